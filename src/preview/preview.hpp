#pragma once
#include "app/app_state.hpp"
#include "preview/preview_options.hpp"
#include "preview/metrics.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>

namespace kelmora {

// The fabricated adapter a preview shows; fixed, so every preview of a dump looks the same.
constexpr std::string_view kPreviewGuid = "{00000000-0000-0000-0000-000000000005}";
constexpr std::string_view kPreviewFriendlyName = "Ethernet 5";
constexpr std::string_view kPreviewDescription = "Realtek USB 10GbE Family Controller";
constexpr std::string_view kPreviewPortSuffix = "6&2F8A1B3C&0&21";
constexpr std::string_view kPreviewUsbRevision = "3000";
// The second adapter "--duplicate" adds: the same MAC and serial on another port.
constexpr std::string_view kDuplicateGuid = "{00000000-0000-0000-0000-000000000006}";
constexpr std::string_view kDuplicateFriendlyName = "Ethernet 6";
constexpr std::string_view kDuplicatePortSuffix = "6&2F8A1B3C&0&22";
constexpr uint16_t kPreviewChipTcr = 0x2020;
constexpr std::string_view kPreviewFirstTime = "2026-11-09T16:41:20Z";
constexpr std::string_view kPreviewSecondTime = "2026-11-10T09:47:45Z";
constexpr double kAutoHeightStart = 860;  // the window's height until the height fit

// What the window needs to know for a preview run; fixed before the window opens.
struct PreviewSettings {
    std::string output;         // the PNG path as given; the JSON goes beside it
    bool auto_height = false;   // the window's height is fitted to the page once it settles
};

// A preview ready to be shown: the fabricated state and the window it opens in.
struct Preview {
    AppState state;
    PreviewSettings settings;
    double width = 0;    // inner size in logical points
    double height = 0;
};

// The system's temporary folder joined with "rtl8159-preview-{pid}"; fails with the reason when
// the system names no usable temporary folder.
Result<std::filesystem::path> preview_folder(uint32_t process_id);

// Builds the fabricated adapter, history and backup for the dump in the preview folder and
// applies the options in their fixed order; the first failure is the reason. Never touches the
// real backups folder and never opens a device.
Result<Preview> build_preview(const PreviewOptions& options, const std::filesystem::path& folder,
                              RedrawRequest request_redraw);

// The last MAC box changed so that the editor shows a change: its two hex digits read as a
// byte (0 when they are not) and flipped in two bits.
void show_a_change(AppState& state);

// What the window does after drawing one preview frame.
struct PreviewStep {
    std::optional<uint32_t> screenshot_frame;  // the settle frame, once known
    bool fit_height = false;   // fit the window's height to the page now
    bool save = false;         // write the rectangles, then the screenshot of this frame
    bool give_up = false;      // no screenshot came: "PREVIEW FAILED: no screenshot", exit 2
};

// frame: frames drawn before this one. The page counts as settled at the third frame; six
// frames later the screenshot is taken, and 200 frames after settling the run gives up.
PreviewStep preview_step(uint32_t frame, std::optional<uint32_t> screenshot_frame, bool auto_height);

// The output path with its extension replaced by "json".
std::filesystem::path metrics_path(const std::string& output);

// Every rectangle in physical pixels, keys in byte order, two-space indentation.
std::string metrics_json(const Metrics& metrics, float pixels_per_point);

// Writes the JSON beside the PNG path; a failure is ignored (no temporary file stays), the
// screenshot still matters.
void write_metrics(const PreviewSettings& settings, const Metrics& metrics, float pixels_per_point);

// Writes the screenshot and prints "PREVIEW SAVED ..." or the failure; returns the exit code.
// A failure leaves nothing beside the path: neither a temporary PNG nor the JSON written for it.
int save_screenshot(const PreviewSettings& settings, uint32_t width, uint32_t height, std::span<const uint8_t> rgba,
                    std::ostream& out);

// Prints "PREVIEW FAILED: {reason}" and returns the exit code to end with (1 unless given).
int preview_failed(std::ostream& out, std::string_view reason, int exit_code = 1);

constexpr std::string_view kNoScreenshot = "no screenshot";
constexpr int kNoScreenshotExit = 2;

}  // namespace kelmora
