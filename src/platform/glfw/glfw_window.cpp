// The window on Linux: GLFW for the window and its input, OpenGL 3 for drawing.
#include "platform/os/window_system.hpp"

#include "platform/glfw/display_connection.hpp"
#include "platform/glfw/window_icon.hpp"
#include "platform/os/key_labels.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

namespace kelmora {

struct Window {
    GLFWwindow* native = nullptr;
    // Input arrived: the toolkit needs a few frames in a row to settle hover, press and release.
    int frames_to_run = 0;
    // The last frame shown, as a digest of its draw lists; an equal frame is not painted again
    // (software OpenGL spends far more on painting than the page on drawing).
    uint64_t shown_digest = 0;
    bool repaint = true;  // exposed, resized or the fonts changed: paint whatever comes
};

namespace {

// The frames drawn without waiting after any input event.
constexpr int kFramesAfterInput = 3;
// Overrides the monitor's content scale, for looking at the page at other scales.
constexpr const char* kScaleVariable = "KELMORA_CONTENT_SCALE";
constexpr std::string_view kNoDisplay =
    "No window can be opened here (no display). Use --list, --read and --write to change an adapter from "
    "this terminal (kelmora --help), or run it under a virtual display (xvfb-run kelmora --simulate, or "
    "xvfb-run kelmora --preview DUMP).";

// The keys that type a character, whose labels the layout decides.
constexpr int kPrintableKeys[] = {GLFW_KEY_APOSTROPHE, GLFW_KEY_COMMA, GLFW_KEY_MINUS, GLFW_KEY_PERIOD,
                                  GLFW_KEY_SLASH, GLFW_KEY_SEMICOLON, GLFW_KEY_EQUAL, GLFW_KEY_LEFT_BRACKET,
                                  GLFW_KEY_BACKSLASH, GLFW_KEY_RIGHT_BRACKET, GLFW_KEY_GRAVE_ACCENT,
                                  GLFW_KEY_A, GLFW_KEY_B, GLFW_KEY_C, GLFW_KEY_D, GLFW_KEY_E, GLFW_KEY_F,
                                  GLFW_KEY_G, GLFW_KEY_H, GLFW_KEY_I, GLFW_KEY_J, GLFW_KEY_K, GLFW_KEY_L,
                                  GLFW_KEY_M, GLFW_KEY_N, GLFW_KEY_O, GLFW_KEY_P, GLFW_KEY_Q, GLFW_KEY_R,
                                  GLFW_KEY_S, GLFW_KEY_T, GLFW_KEY_U, GLFW_KEY_V, GLFW_KEY_W, GLFW_KEY_X,
                                  GLFW_KEY_Y, GLFW_KEY_Z};

// Jobs wake the loop from their own threads, possibly while the window is being closed.
std::mutex wake_lock;
bool glfw_running = false;

std::optional<float> scale_override() {
    const char* text = std::getenv(kScaleVariable);
    if (!text) return std::nullopt;
    char* end = nullptr;
    float value = std::strtof(text, &end);
    if (end == text || !(value >= 0.5f && value <= 4.0f)) return std::nullopt;
    return value;
}

float scale_of(GLFWwindow* native) {
    if (auto forced = scale_override()) return *forced;
    float x = 1, y = 1;
    glfwGetWindowContentScale(native, &x, &y);
    return std::max(x, 0.5f);
}

// Framebuffer pixels per window coordinate: 1 on X11, the scale on systems that scale windows.
float pixel_ratio(GLFWwindow* native) {
    int w = 0, h = 0, fw = 0, fh = 0;
    glfwGetWindowSize(native, &w, &h);
    glfwGetFramebufferSize(native, &fw, &fh);
    return w > 0 && fw > 0 ? static_cast<float>(fw) / static_cast<float>(w) : 1.0f;
}

// Logical points to window coordinates.
int to_window(GLFWwindow* native, float points) {
    return static_cast<int>(std::lround(points * scale_of(native) / pixel_ratio(native)));
}

void note_input(GLFWwindow* native) {
    if (auto* window = static_cast<Window*>(glfwGetWindowUserPointer(native)))
        window->frames_to_run = kFramesAfterInput;
}

// Installed before the toolkit's own callbacks, which chain to these.
void install_input_callbacks(GLFWwindow* native) {
    glfwSetCursorPosCallback(native, [](GLFWwindow* w, double, double) { note_input(w); });
    glfwSetMouseButtonCallback(native, [](GLFWwindow* w, int, int, int) { note_input(w); });
    glfwSetScrollCallback(native, [](GLFWwindow* w, double, double) { note_input(w); });
    glfwSetKeyCallback(native, [](GLFWwindow* w, int, int, int, int) { note_input(w); });
    glfwSetCharCallback(native, [](GLFWwindow* w, unsigned) { note_input(w); });
    glfwSetWindowFocusCallback(native, [](GLFWwindow* w, int) { note_input(w); });
    glfwSetCursorEnterCallback(native, [](GLFWwindow* w, int) { note_input(w); });
    glfwSetWindowSizeCallback(native, [](GLFWwindow* w, int, int) {
        note_input(w);
        if (auto* window = static_cast<Window*>(glfwGetWindowUserPointer(w))) window->repaint = true;
    });
    glfwSetWindowContentScaleCallback(native, [](GLFWwindow* w, float, float) { note_input(w); });
    glfwSetWindowRefreshCallback(native, [](GLFWwindow* w) {
        note_input(w);
        if (auto* window = static_cast<Window*>(glfwGetWindowUserPointer(w))) window->repaint = true;
    });
}

// The title bar's and the task bar's icon. Systems that draw none of their own (Wayland) refuse
// it with an error, which nobody listens to: the window stays as it is.
void set_window_icon(GLFWwindow* native) {
    std::vector<IconImage> images = window_icon_images();
    std::vector<GLFWimage> sizes;
    for (IconImage& image : images) sizes.push_back({image.width, image.height, image.rgba.data()});
    if (!sizes.empty()) glfwSetWindowIcon(native, static_cast<int>(sizes.size()), sizes.data());
}

// FNV-1a over the frame's vertices, indices, commands and display size.
uint64_t frame_digest(const ImDrawData& data) {
    uint64_t digest = 1469598103934665603ull;
    auto mix = [&digest](const void* bytes, size_t size) {
        const auto* p = static_cast<const unsigned char*>(bytes);
        for (size_t i = 0; i < size; ++i) digest = (digest ^ p[i]) * 1099511628211ull;
    };
    mix(&data.DisplaySize, sizeof data.DisplaySize);
    mix(&data.FramebufferScale, sizeof data.FramebufferScale);
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList* list = data.CmdLists[n];
        mix(list->VtxBuffer.Data, static_cast<size_t>(list->VtxBuffer.size_in_bytes()));
        mix(list->IdxBuffer.Data, static_cast<size_t>(list->IdxBuffer.size_in_bytes()));
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            mix(&cmd.ClipRect, sizeof cmd.ClipRect);
            mix(&cmd.TextureId, sizeof cmd.TextureId);
            mix(&cmd.ElemCount, sizeof cmd.ElemCount);
        }
    }
    return digest;
}

}  // namespace

void WindowDeleter::operator()(Window* window) const {
    if (!window) return;
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    std::scoped_lock lock(wake_lock);
    glfw_running = false;
    glfwDestroyWindow(window->native);
    glfwTerminate();
    delete window;
}

void set_forced_end_hook(std::function<void()> hook) { watch_display_connection(std::move(hook)); }

Result<WindowHandle> open_window(const WindowOptions& options) {
    glfwSetErrorCallback(nullptr);
    if (!glfwInit()) return fail(std::string(kNoDisplay));
    float scale = 1;
    if (auto forced = scale_override()) {
        scale = *forced;
    } else if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
        float y = 1;
        glfwGetMonitorContentScale(monitor, &scale, &y);
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_FALSE);
    GLFWwindow* native = glfwCreateWindow(static_cast<int>(std::lround(options.width * scale)),
                                          static_cast<int>(std::lround(options.height * scale)),
                                          options.title.c_str(), nullptr, nullptr);
    if (!native) {
        glfwTerminate();
        return fail("The window could not be created: this display offers no OpenGL 3.3. Use --self-test, "
                    "--report or --plan instead.");
    }
    WindowHandle window(new Window);
    window->native = native;
    window->frames_to_run = kFramesAfterInput;
    glfwSetWindowUserPointer(native, window.get());
    set_window_icon(native);
    glfwSetWindowSizeLimits(native, to_window(native, options.min_width), to_window(native, options.min_height),
                            GLFW_DONT_CARE, GLFW_DONT_CARE);
    glfwMakeContextCurrent(native);
    glfwSwapInterval(1);
    install_input_callbacks(native);
    ImGui_ImplGlfw_InitForOpenGL(native, true);
    ImGui_ImplOpenGL3_Init("#version 330 core");
    std::scoped_lock lock(wake_lock);
    glfw_running = true;
    return window;
}

float content_scale(const Window& window) { return scale_of(window.native); }

void begin_frame(Window& window, std::chrono::milliseconds timeout) {
    if (window.frames_to_run > 0) {
        --window.frames_to_run;
        glfwPollEvents();
    } else {
        glfwWaitEventsTimeout(std::chrono::duration<double>(timeout).count());
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    // The backend speaks window coordinates; the page is laid out in logical points.
    ImGuiIO& io = ImGui::GetIO();
    float ratio = pixel_ratio(window.native);
    float scale = scale_of(window.native);
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(window.native, &fw, &fh);
    io.DisplaySize = ImVec2(static_cast<float>(fw) / scale, static_cast<float>(fh) / scale);
    io.DisplayFramebufferScale = ImVec2(scale, scale);
    if (io.MousePos.x != -FLT_MAX)
        io.MousePos = ImVec2(io.MousePos.x * ratio / scale, io.MousePos.y * ratio / scale);
}

int f5_key_code() { return GLFW_KEY_F5; }

int letter_key_code(char letter) {
    // GLFW's key codes are US positions; the layout's label of a printable key is its name.
    std::vector<LabelledKey> keys;
    {
        std::scoped_lock lock(wake_lock);
        if (glfw_running)
            for (int code : kPrintableKeys)
                if (const char* name = glfwGetKeyName(code, 0)) keys.push_back({code, name});
    }
    return key_code_for_letter(letter, keys);
}

bool window_drawable(const Window& window) {
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(window.native, &fw, &fh);
    return !glfwGetWindowAttrib(window.native, GLFW_ICONIFIED) && fw > 0 && fh > 0;
}

bool take_close_request(Window& window) {
    if (!glfwWindowShouldClose(window.native)) return false;
    // GLFW only raises the flag; lowered again, the window stays until the loop ends.
    glfwSetWindowShouldClose(window.native, GLFW_FALSE);
    return true;
}

// A Linux desktop gives a program no say in ending the session.
void block_shutdown(Window&, std::optional<std::string_view>) {}

namespace {

// Paints the toolkit's finished frame into the back buffer.
void paint(Window& window) {
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(window.native, &fw, &fh);
    glViewport(0, 0, fw, fh);
    ImVec4 clear = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    glClearColor(clear.x, clear.y, clear.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

}  // namespace

void present_frame(Window& window) {
    uint64_t digest = frame_digest(*ImGui::GetDrawData());
    if (!window.repaint && digest == window.shown_digest) return;
    window.shown_digest = digest;
    window.repaint = false;
    paint(window);
    glfwSwapBuffers(window.native);
}

void fonts_changed(Window& window) {
    window.repaint = true;
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
}

WindowPixels read_pixels(Window& window) {
    WindowPixels pixels;
    glfwGetFramebufferSize(window.native, &pixels.width, &pixels.height);
    size_t row = static_cast<size_t>(pixels.width) * 4;
    std::vector<uint8_t> bottom_up(row * static_cast<size_t>(pixels.height));
    // The shown frame is painted again and read from the back buffer: a software display does
    // not keep the front buffer readable after the swap (it reads back as zeros under Xvfb).
    paint(window);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, pixels.width, pixels.height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    pixels.rgba.resize(bottom_up.size());
    for (int y = 0; y < pixels.height; ++y)
        std::copy_n(bottom_up.begin() + static_cast<std::ptrdiff_t>(row * static_cast<size_t>(pixels.height - 1 - y)),
                    row, pixels.rgba.begin() + static_cast<std::ptrdiff_t>(row * static_cast<size_t>(y)));
    return pixels;
}

float window_width(const Window& window) {
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(window.native, &fw, &fh);
    return static_cast<float>(fw) / scale_of(window.native);
}

std::optional<float> monitor_height(const Window& window) {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (!mode) return std::nullopt;
    return static_cast<float>(mode->height) * pixel_ratio(window.native) / scale_of(window.native);
}

void set_window_height(Window& window, float height) {
    int w = 0, h = 0;
    glfwGetWindowSize(window.native, &w, &h);
    glfwSetWindowSize(window.native, w, to_window(window.native, height));
}

void wake_window() {
    if (display_connection_lost()) return;
    std::scoped_lock lock(wake_lock);
    if (glfw_running) glfwPostEmptyEvent();
}

}  // namespace kelmora
