#include "ui/widgets.hpp"

#include "ui/embedded_fonts.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace kelmora::ui {

namespace {

constexpr std::array<float, 7> kPointSizes = {kBodySize, kSmallSize, 16, 17, 18, 20, 22};
constexpr size_t kFaces = 3;

std::array<ImFont*, kPointSizes.size() * kFaces> fonts{};
PageRecorder* active_recorder = nullptr;

// Latin text, the general punctuation the page uses (dashes, ellipsis, bullets) and arrows.
constexpr ImWchar kGlyphRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0x2190, 0x2193, 0};

ImFont* add_face(const unsigned char* data, unsigned long size, float pixels) {
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;  // the bytes are the program's own constant arrays
    config.OversampleH = 2;
    config.OversampleV = 1;
    config.PixelSnapH = false;
    void* bytes = const_cast<unsigned char*>(data);
    return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(bytes, static_cast<int>(size), pixels, &config, kGlyphRanges);
}

std::string_view visible_label(std::string_view label) {
    return label.substr(0, label.find("##"));
}

}  // namespace

ImFont* font(TextSize size, Face face) {
    ImFont* found = fonts[static_cast<size_t>(face) * kPointSizes.size() + static_cast<size_t>(size)];
    return found ? found : ImGui::GetFont();
}

void build_fonts(float pixels_per_point) {
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    for (size_t f = 0; f < kFaces; ++f) {
        for (size_t s = 0; s < kPointSizes.size(); ++s) {
            float points = f == static_cast<size_t>(Face::mono) && s == 0 ? kMonoSize : kPointSizes[s];
            float pixels = std::round(points * pixels_per_point);
            ImFont* added = f == 0   ? add_face(kelmora_font_regular, kelmora_font_regular_size, pixels)
                            : f == 1 ? add_face(kelmora_font_bold, kelmora_font_bold_size, pixels)
                                     : add_face(kelmora_font_mono, kelmora_font_mono_size, pixels);
            fonts[f * kPointSizes.size() + s] = added;
        }
    }
    io.Fonts->Build();
    // Baked in pixels, drawn in points: crisp at the monitor's scale.
    io.FontGlobalScale = 1.0f / pixels_per_point;
    io.FontDefault = fonts[0];
}

void apply_theme() {
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowPadding = ImVec2(8, 8);
    style.FramePadding = ImVec2(8, 4);
    style.ItemSpacing = ImVec2(8, 4);
    style.ItemInnerSpacing = ImVec2(6, 4);
    style.FrameRounding = 4;
    style.GrabRounding = 4;
    style.WindowRounding = 6;
    style.ScrollbarSize = 12;
    style.ScrollbarRounding = 6;
    style.WindowBorderSize = 0;
    style.FrameBorderSize = 1;
    const ToolkitTheme& t = kToolkitTheme;
    auto set = [&style](ImGuiCol slot, ThemeColour c) { style.Colors[slot] = ImVec4(c.r, c.g, c.b, c.a); };
    set(ImGuiCol_WindowBg, t.window);
    set(ImGuiCol_ChildBg, t.child);
    set(ImGuiCol_PopupBg, t.popup);
    set(ImGuiCol_Border, t.border);
    set(ImGuiCol_Text, t.text);
    set(ImGuiCol_TextDisabled, t.text_disabled);
    set(ImGuiCol_FrameBg, t.frame);
    set(ImGuiCol_FrameBgHovered, t.frame_hovered);
    set(ImGuiCol_FrameBgActive, t.frame_active);
    set(ImGuiCol_Button, t.button);
    set(ImGuiCol_ButtonHovered, t.button_hovered);
    set(ImGuiCol_ButtonActive, t.button_active);
    set(ImGuiCol_Header, t.header);
    set(ImGuiCol_HeaderHovered, t.header_hovered);
    set(ImGuiCol_HeaderActive, t.header_active);
    set(ImGuiCol_CheckMark, t.check_mark);
    set(ImGuiCol_NavHighlight, t.focus_ring);
    set(ImGuiCol_PlotHistogram, t.progress);
    set(ImGuiCol_ModalWindowDimBg, t.modal_dim);
    set(ImGuiCol_TitleBg, t.title);
    set(ImGuiCol_TitleBgActive, t.title_active);
}

ImU32 colour(Rgba rgba) {
    // The page's translucent fills are given premultiplied; the renderer blends straight alpha.
    if (rgba.a == 0 || rgba.a == 255) return IM_COL32(rgba.r, rgba.g, rgba.b, rgba.a);
    auto straight = [&](uint8_t channel) {
        return static_cast<int>(std::min(255, static_cast<int>(channel) * 255 / rgba.a));
    };
    return IM_COL32(straight(rgba.r), straight(rgba.g), straight(rgba.b), rgba.a);
}

ImU32 weak_text_colour() { return ImGui::GetColorU32(ImGuiCol_TextDisabled); }

void set_recorder(PageRecorder* recorder) { active_recorder = recorder; }

PageRecorder* recorder() { return active_recorder; }

void record_metric(const std::string& name, const ImVec2& min, const ImVec2& max) {
    if (active_recorder) active_recorder->metrics[name] = Rect{min.x, min.y, max.x, max.y};
}

void record_widget(const std::string& name) {
    if (!active_recorder) return;
    ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    active_recorder->widgets[name] = Rect{min.x, min.y, max.x, max.y};
}

void record_text(std::string_view s) {
    if (active_recorder) active_recorder->texts.emplace_back(s);
}

void text(std::string_view s, TextSize size, Face face, std::optional<Rgba> rgba) {
    ImGui::PushFont(font(size, face));
    if (rgba) ImGui::PushStyleColor(ImGuiCol_Text, colour(*rgba));
    ImGui::TextUnformatted(s.data(), s.data() + s.size());
    if (rgba) ImGui::PopStyleColor();
    ImGui::PopFont();
    record_text(s);
}

void strong_text(std::string_view s, std::optional<Rgba> rgba) { text(s, TextSize::body, Face::strong, rgba); }

void weak_text(std::string_view s, TextSize size) {
    ImGui::PushStyleColor(ImGuiCol_Text, weak_text_colour());
    text(s, size);
    ImGui::PopStyleColor();
}

void mono_text(std::string_view s) { text(s, TextSize::body, Face::mono); }

void wrapped_text(std::string_view s, TextSize size, std::optional<Rgba> rgba) {
    ImGui::PushTextWrapPos(0.0f);
    text(s, size, Face::regular, rgba);
    ImGui::PopTextWrapPos();
}

bool button(std::string_view label, bool enabled) {
    std::string id(label);
    ImGui::BeginDisabled(!enabled);
    bool clicked = ImGui::Button(id.c_str());
    ImGui::EndDisabled();
    std::string shown(visible_label(label));
    record_widget(shown);
    record_text(shown);
    return clicked && enabled;
}

void space(float points) {
    ImGui::Dummy(ImVec2(0.0f, std::max(0.0f, points - ImGui::GetStyle().ItemSpacing.y)));
}

}  // namespace kelmora::ui
