#pragma once
#include "preview/preview.hpp"
#include "platform/os/window_system.hpp"
#include "ui/widgets.hpp"

#include <cstdint>
#include <optional>
#include <ostream>

namespace kelmora::ui {

// The preview's part of the frame loop: the rectangles the page records, the settle frame, and
// where the result line goes.
struct PreviewHook {
    PreviewSettings settings;
    float width = 0;   // the window's inner size in logical points
    float height = 0;
    std::ostream* out = nullptr;
    PageRecorder recorder;
    std::optional<uint32_t> screenshot_frame;
};

// The window mode's options at the preview's size; the minimum size never exceeds it.
WindowOptions preview_window_options(const PreviewHook& hook, const WindowOptions& window_mode);

// After the frame counted `frame` (from 0) was drawn and shown: the height fit, the rectangles
// and the screenshot when they are due. The process's exit code once the preview is over.
std::optional<int> preview_frame_end(PreviewHook& hook, Window& window, uint32_t frame, float content_height);

}  // namespace kelmora::ui
