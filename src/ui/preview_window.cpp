#include "ui/preview_window.hpp"

#include "views/page_model.hpp"

#include <algorithm>

namespace kelmora::ui {

WindowOptions preview_window_options(const PreviewHook& hook, const WindowOptions& window_mode) {
    WindowOptions options = window_mode;
    options.width = hook.width;
    options.height = hook.height;
    options.min_width = std::min(hook.width, window_mode.min_width);
    options.min_height = std::min(hook.height, window_mode.min_height);
    return options;
}

std::optional<int> preview_frame_end(PreviewHook& hook, Window& window, uint32_t frame, float content_height) {
    PreviewStep step = preview_step(frame, hook.screenshot_frame, hook.settings.auto_height);
    hook.screenshot_frame = step.screenshot_frame;
    if (step.fit_height) set_window_height(window, fitted_window_height(content_height, monitor_height(window)));
    if (step.save) {
        write_metrics(hook.settings, hook.recorder.metrics, content_scale(window));
        // The frame just shown is the settled page; what is on screen is what is saved.
        WindowPixels shot = read_pixels(window);
        if (shot.width > 0 && shot.height > 0)
            return save_screenshot(hook.settings, static_cast<uint32_t>(shot.width), static_cast<uint32_t>(shot.height),
                                   shot.rgba, *hook.out);
    }
    if (step.give_up) return preview_failed(*hook.out, kNoScreenshot, kNoScreenshotExit);
    return std::nullopt;
}

}  // namespace kelmora::ui
