#pragma once
#include "app/flow_fixture.hpp"
#include "ui/keyboard.hpp"
#include "ui/page.hpp"
#include "ui/widgets.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace kelmora::ui {

// The real page on a headless toolkit context: no window and no renderer, the fonts baked at
// 1 pixel per point, a 1100 x 860 display. Frames are driven by the test; mouse and keyboard go
// in through the toolkit's input state; widgets are found by their recorded rectangles.
struct Headless {
    PageRecorder recorder;
    PageOptions options;

    Headless() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.DisplaySize = ImVec2(1100, 860);
        io.DeltaTime = 1.0f / 60.0f;
        // The named keys at codes of their own, clear of the letters and of F5 on either system.
        for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = kNamedKeyCodes + key;
        enable_keyboard_navigation();
        apply_theme();
        build_fonts(1.0f);
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        set_recorder(&recorder);
    }
    ~Headless() {
        set_recorder(nullptr);
        ImGui::DestroyContext();
    }
    Headless(const Headless&) = delete;
    Headless& operator=(const Headless&) = delete;

    // One frame of the page as the window draws it; returns the page's content height.
    float frame(AppState& state) {
        recorder = PageRecorder{};
        ImGui::NewFrame();
        float height = draw_frame(state, options);
        ImGui::Render();
        return height;
    }

    void frames(AppState& state, int n) {
        for (int i = 0; i < n; ++i) frame(state);
    }

    bool drew(std::string_view text) const {
        return std::ranges::find(recorder.texts, text) != recorder.texts.end();
    }

    bool drew_containing(std::string_view part) const {
        return std::ranges::any_of(recorder.texts, [&](const std::string& t) { return t.find(part) != std::string::npos; });
    }

    std::optional<Rect> widget(const std::string& name) const {
        auto found = recorder.widgets.find(name);
        if (found == recorder.widgets.end()) return std::nullopt;
        return found->second;
    }

    // Scrolls the page so that the widget drawn last frame is on the display, as a user would.
    void scroll_into_view(AppState& state, const std::string& name) {
        auto rect = widget(name);
        float display = ImGui::GetIO().DisplaySize.y;
        if (!rect || (rect->y0 >= 0 && rect->y1 <= display)) return;
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
            if (std::string_view(window->Name).find("/page_") == std::string_view::npos) continue;
            ImGui::SetScrollY(window, window->Scroll.y + (rect->y0 + rect->y1) / 2 - display / 2);
        }
        frame(state);
        frame(state);
    }

    // Moves the mouse onto the widget (scrolled into view), presses and releases it. The page is
    // drawn once more first, so that a layout that settles over two frames (the equal card
    // heights) has settled. Fails the test when the widget is not drawn.
    void click(AppState& state, const std::string& name) {
        frame(state);
        scroll_into_view(state, name);
        auto rect = widget(name);
        ASSERT_TRUE(rect) << "not drawn: " << name;
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2((rect->x0 + rect->x1) / 2, (rect->y0 + rect->y1) / 2);
        frame(state);
        io.MouseDown[0] = true;
        frame(state);
        io.MouseDown[0] = false;
        frame(state);
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    }

    // Whether the widget answers the mouse: with the mouse on it (scrolled into view), the
    // toolkit takes it as hovered and not disabled. Fails the test when the widget is not drawn.
    bool enabled(AppState& state, const std::string& name) {
        frame(state);
        scroll_into_view(state, name);
        auto rect = widget(name);
        EXPECT_TRUE(rect) << "not drawn: " << name;
        if (!rect) return false;
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2((rect->x0 + rect->x1) / 2, (rect->y0 + rect->y1) / 2);
        frame(state);
        const ImGuiContext& context = *ImGui::GetCurrentContext();
        bool answers = context.HoveredId != 0 && !context.HoveredIdDisabled;
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        return answers;
    }

    // Presses and releases a key (by its code), with Ctrl held when asked.
    void press_code(AppState& state, int code, bool ctrl = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = ctrl;
        io.KeysDown[code] = true;
        frame(state);
        io.KeysDown[code] = false;
        io.KeyCtrl = false;
        frame(state);
    }

    void press(AppState& state, ImGuiKey key, int times = 1) {
        for (int i = 0; i < times; ++i) press_code(state, ImGui::GetIO().KeyMap[key]);
    }

    // Whether the keyboard focus is on the widget drawn under this name.
    bool has_focus(const std::string& name) const {
        const ImGuiContext& context = *ImGui::GetCurrentContext();
        auto rect = widget(name);
        if (!rect || !context.NavWindow || context.NavId == 0) return false;
        ImRect focus = ImGui::WindowRectRelToAbs(context.NavWindow, context.NavWindow->NavRectRel[context.NavLayer]);
        auto near = [](float a, float b) { return std::abs(a - b) < 0.5f; };
        return near(focus.Min.x, rect->x0) && near(focus.Min.y, rect->y0) && near(focus.Max.x, rect->x1) &&
               near(focus.Max.y, rect->y1);
    }

    // Presses Tab until the widget has the focus, as a keyboard user would; false when a whole
    // round of the page never reached it.
    bool tab_to(AppState& state, const std::string& name) {
        for (int i = 0; i < kLongestTabRound; ++i) {
            if (has_focus(name)) return true;
            press(state, ImGuiKey_Tab);
        }
        return has_focus(name);
    }

    static constexpr int kNamedKeyCodes = 400;
    static constexpr int kLongestTabRound = 80;

    // Types text into the focused box, one frame per character.
    void type(AppState& state, std::string_view text) {
        for (char c : text) {
            ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(c));
            frame(state);
        }
    }
};

}  // namespace kelmora::ui
