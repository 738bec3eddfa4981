#include "ui/window_mode.hpp"

#include "app/close_request.hpp"
#include "app/frame.hpp"
#include "views/page_model.hpp"
#include "platform/os/window_system.hpp"
#include "ui/keyboard.hpp"
#include "ui/widgets.hpp"
#include "ui/write_guard.hpp"

#include <fmt/format.h>

#include <exception>
#include <string>
#include <string_view>

namespace kelmora::ui {

namespace {

constexpr std::string_view kFrameFailed = "The window stopped: {}";
constexpr int kFrameFailedExit = 1;

const WindowOptions kWindowOptions{.title = "Kelmora", .width = 1100, .height = 860, .min_width = 1000,
                                   .min_height = 700};

// The toolkit's context for the lifetime of the window: no settings or log files of its own.
struct ToolkitContext {
    ToolkitContext() {
        ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        ImGui::GetIO().LogFilename = nullptr;
        enable_keyboard_navigation();
        apply_theme();
    }
    ~ToolkitContext() { ImGui::DestroyContext(); }
    ToolkitContext(const ToolkitContext&) = delete;
    ToolkitContext& operator=(const ToolkitContext&) = delete;
};

// The frame loop until the window is to close: 0, or the preview's exit code.
int run_frames(Window& window, AppState& state, const PageOptions& options, PreviewHook* preview) {
    float scale = content_scale(window);
    build_fonts(scale);
    on_window_created(state);
    if (preview) {
        set_recorder(&preview->recorder);
        // The pointer of whatever display the preview runs on must not hover anything in the picture.
        ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NoMouse;
    }
    std::chrono::milliseconds timeout{0};
    uint32_t frame = 0;
    bool height_fitted = false;
    for (;;) {
        begin_frame(window, timeout);
        // A stop signal is seen here too: a write's redraw period bounds the wait.
        if (take_close_or_stop_request(window) && close_requested(state)) return 0;
        if (!window_drawable(window)) {
            // Minimised: the application goes on (polls, job results), nothing is laid out or drawn.
            timeout = frame_update(state);
            hold_while_writing(window, state);
            if (close_due(state)) return 0;
            continue;
        }
        // Moved to a monitor with another scale: the text is baked again for it.
        if (float now = content_scale(window); now != scale) {
            scale = now;
            build_fonts(scale);
            fonts_changed(window);
        }
        ImGui::NewFrame();
        timeout = frame_update(state);
        float content_height = draw_frame(state, options);
        bool quit_asked = quit_shortcut_pressed();
        ImGui::Render();
        // After drawing: a write started by this frame's "Write now" is held already.
        hold_while_writing(window, state);
        present_frame(window);
        // Ctrl+Q asks as the close box does, and obeys the same rule during a write.
        if (quit_asked && close_requested(state)) return 0;
        if (close_due(state)) return 0;
        if (preview) {
            timeout = std::chrono::milliseconds{0};  // a preview runs its frames back to back
            if (auto exit_code = preview_frame_end(*preview, window, frame, content_height)) {
                set_recorder(nullptr);
                return *exit_code;
            }
        } else if (!height_fitted && height_fit_due(frame, state.loaded.has_value(), state.preview)) {
            set_window_height(window, fitted_window_height(content_height, monitor_height(window)));
            height_fitted = true;
        }
        ++frame;
    }
}

// Whatever escaped a frame ends the window, but never before a running write's result is saved.
int after_frame_failure(AppState& state, std::ostream& err, std::string_view what) {
    std::string line = fmt::format(fmt::runtime(kFrameFailed), what);
    err << line << std::endl;
    add_log(state, line);
    finish_running_write(state);
    return kFrameFailedExit;
}

}  // namespace

int run_window(AppState& state, const PageOptions& options, std::ostream& err, PreviewHook* preview) {
    ToolkitContext context;
    WriteGuard guard(state);
    auto opened = open_window(preview ? preview_window_options(*preview, kWindowOptions) : kWindowOptions);
    if (!opened && preview) return preview_failed(*preview->out, opened.error());
    if (!opened) {
        err << opened.error() << "\n";
        return 1;
    }
    int code = 0;
    try {
        code = run_frames(**opened, state, options, preview);
    } catch (const std::exception& e) {
        code = after_frame_failure(state, err, e.what());
    } catch (...) {
        code = after_frame_failure(state, err, "an unknown failure");
    }
    if (preview) set_recorder(nullptr);
    opened->reset();
    return code;
}

}  // namespace kelmora::ui
