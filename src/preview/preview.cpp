#include "preview/preview.hpp"

#include "app/editor.hpp"
#include "app/job_results.hpp"
#include "preview/png_writer.hpp"
#include "app/review_actions.hpp"
#include "backup/backup_store.hpp"
#include "image/synthetic_image.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace kelmora {

namespace {

constexpr uint32_t kSettleFrame = 2;         // the first frame whose layout counts as settled
constexpr uint32_t kScreenshotDelay = 6;     // frames between settling and the screenshot
constexpr uint32_t kScreenshotPatience = 200;
constexpr std::string_view kFirstImageNote = "preview";
constexpr double kLargestSide = 16384;       // points; far beyond any screen, within every window system
constexpr uint8_t kShownChange = 0x34;       // flips two bits of the last MAC byte to show a change

uint32_t saturating_add(uint32_t a, uint32_t b) {
    return a > std::numeric_limits<uint32_t>::max() - b ? std::numeric_limits<uint32_t>::max() : a + b;
}

// The synthetic image when the dump can have grown from it, so the history starts there.
EfuseDump base_image(const EfuseDump& dump) {
    EfuseDump synthetic = synthetic_image();
    return can_come_from(synthetic, dump) ? synthetic : dump;
}


struct DatedImage {
    EfuseDump image;
    std::string utc;
};

std::vector<DatedImage> preview_reads(const EfuseDump& base, const EfuseDump& dump) {
    std::vector<DatedImage> reads{{base, std::string(kPreviewFirstTime)}};
    if (dump != base) reads.push_back({dump, std::string(kPreviewSecondTime)});
    return reads;
}

Result<LoadedBackup> generated_backup(const std::filesystem::path& folder, const std::vector<DatedImage>& reads) {
    std::vector<Event> history;
    for (const auto& read : reads) {
        auto event = make_event(read.image, read.utc, kEventRead, nullptr, std::nullopt);
        if (!event) return fail(event.error());
        history.push_back(std::move(*event));
    }
    auto adapter = make_adapter_info(reads.front().image, std::string(kPreviewUsbRevision), kPreviewChipTcr);
    if (!adapter) return fail(adapter.error());
    return create_backup(folder, *adapter,
                         make_stored_image(reads.front().image, reads.front().utc, std::string(kFirstImageNote)),
                         make_stored_image(reads.back().image, reads.back().utc, std::nullopt), std::move(history));
}

// A given backup is used only when it is of this very dump, and only as a copy in the preview
// folder, so the preview can never change it.
std::optional<LoadedBackup> copied_backup(const std::string& given, const std::filesystem::path& folder,
                                          const EfuseDump& dump) {
    auto loaded = load_backup(path_from_text(given));
    if (!loaded || loaded->latest_image != dump) return std::nullopt;
    if (!make_folder(folder)) return std::nullopt;
    auto copy = backup_path(folder, loaded->file.adapter.factory_mac);
    if (!save_backup(copy, loaded->file)) return std::nullopt;
    auto reloaded = load_backup(copy);
    if (!reloaded) return std::nullopt;
    return std::move(*reloaded);
}

// The serial a plugged-in adapter would be named by: a plain predicted serial, else its port.
std::string instance_suffix(const Identity& id) {
    const auto& serial = id.effective_serial_prediction;
    if (id.serial_index == kSerialNone || !serial || serial->starts_with("[")) return std::string(kPreviewPortSuffix);
    return *serial;
}

AdapterEntry preview_adapter(const Identity& id) {
    std::string suffix = instance_suffix(id);
    return AdapterEntry{std::string(kPreviewGuid),
                        std::string(kPreviewFriendlyName),
                        std::string(kPreviewDescription),
                        id.mac,
                        "USB\\VID_0BDA&PID_815A\\" + suffix,
                        suffix,
                        std::string(kPreviewUsbRevision)};
}

// A twin of the fabricated adapter: the same MAC and the same serial (or, without a real one,
// the same kind of made-up id) on another port.
AdapterEntry duplicate_adapter(const AdapterEntry& entry) {
    AdapterEntry twin = entry;
    twin.guid = kDuplicateGuid;
    twin.friendly_name = kDuplicateFriendlyName;
    if (twin.instance_suffix == kPreviewPortSuffix) {
        twin.instance_suffix = kDuplicatePortSuffix;
        twin.pnp_instance_id = "USB\\VID_0BDA&PID_815A\\" + twin.instance_suffix;
    }
    return twin;
}

// The preview lists its fabricated adapters and refuses every device: nothing it does can
// reach real hardware.
Platform preview_platform(const std::vector<AdapterEntry>& entries) {
    Platform platform;
    platform.list_adapters = [entries]() -> Result<std::vector<AdapterEntry>> { return entries; };
    platform.open_adapter_device = [](const std::string&) -> std::expected<Transport, DeviceError> {
        return std::unexpected(DeviceError{"A preview opens no device."});
    };
    platform.administrator = true;
    return platform;
}

int serial_choice_of(std::string_view select) {
    if (select == "custom") return kChoiceCustom;
    if (select == "zeros") return kChoiceZeros;
    if (select == "none") return kChoiceNoSerial;
    return kChoiceFollowsMac;
}

// The editor as the options set it, in this order; the values were checked before.
void apply_editor_options(AppState& state, const PreviewOptions& options) {
    set_advanced(state, options.tab == "advanced");
    if (options.select) state.serial_choice = serial_choice_of(*options.select);
    if (options.mac_boxes) state.mac_boxes = *options.mac_boxes;
    if (options.custom) {
        state.custom_serial = *options.custom;
        state.custom_entered = true;  // as if typed
    }
    state.details_open_at_start = options.details;
}

// The screen the preview shows: "choose", "review" or "done".
void apply_screen(AppState& state, const PreviewOptions& options) {
    if (options.state == "done") {
        state.replug = ReplugWait{std::string(kPreviewGuid), state.loaded->identity.mac, std::nullopt, false};
        return;
    }
    if (!options.mac_boxes) show_a_change(state);
    if (options.state == "review") open_review(state);  // a refused plan leaves the review closed
}

}  // namespace

void show_a_change(AppState& state) {
    std::string& box = state.mac_boxes.back();
    auto byte = parse_hex(box);
    uint8_t value = byte && byte->size() == 1 ? (*byte)[0] : 0;
    box = fmt::format("{:02X}", value ^ kShownChange);
}

Result<std::filesystem::path> preview_folder(uint32_t process_id) {
    std::error_code error;
    auto temp = std::filesystem::temp_directory_path(error);
    if (error) return fail(fmt::format("no usable temporary folder: {}", error.message()));
    return temp / fmt::format("rtl8159-preview-{}", process_id);
}

Result<Preview> build_preview(const PreviewOptions& options, const std::filesystem::path& folder,
                              RedrawRequest request_redraw) {
    // The window system refuses (or aborts on) sizes below a pixel or beyond its limits.
    auto usable = [](double side) { return side >= 1 && side <= kLargestSide; };
    if (!usable(options.width) || (options.height > 0 && !usable(options.height)))
        return fail(fmt::format("window size {}x{} is outside 1 to {} points", options.width, options.height, kLargestSide));
    auto dump = read_file_bytes(path_from_text(options.dump_path));
    if (!dump) return fail(dump.error());
    auto stream = parse_stream(*dump);
    if (!stream) return fail(stream.error());
    EfuseDump base = base_image(*dump);
    remove_scratch_folder(folder);  // an earlier run's of the same process id
    auto reads = preview_reads(base, *dump);

    std::optional<LoadedBackup> backup;
    if (options.backup) backup = copied_backup(*options.backup, folder, *dump);
    if (!backup) {
        auto generated = generated_backup(folder, reads);
        if (!generated) return fail(generated.error());
        backup = std::move(*generated);
    }

    Identity id = identity_of(stream->records);
    AdapterEntry entry = preview_adapter(id);
    std::vector<AdapterEntry> entries{entry};
    if (options.duplicate) entries.push_back(duplicate_adapter(entry));
    Preview preview;
    preview.state = new_app_state(preview_platform(entries), steady_clock(), folder, std::move(request_redraw));
    preview.state.preview = true;
    preview.state.adapters = entries;
    auto running_mac = MacAddress::parse_text(id.mac);
    auto loaded = load_read_result(preview.state, entry, *dump, running_mac.value_or(MacAddress{}), kPreviewChipTcr,
                                   std::move(*backup));
    if (!loaded) return fail(loaded.error());

    // Only tab, selection and state can be wrong, and they are applied in this order.
    if (auto reason = check_preview_choices(options)) return fail(*reason);
    apply_editor_options(preview.state, options);
    apply_screen(preview.state, options);

    preview.settings = PreviewSettings{options.out, !(options.height > 0)};
    preview.width = options.width;
    preview.height = options.height > 0 ? options.height : kAutoHeightStart;
    return preview;
}

PreviewStep preview_step(uint32_t frame, std::optional<uint32_t> screenshot_frame, bool auto_height) {
    PreviewStep step{screenshot_frame};
    if (!screenshot_frame && frame >= kSettleFrame) {
        step.screenshot_frame = frame;
        step.fit_height = auto_height;
        return step;
    }
    if (!screenshot_frame) return step;
    step.save = frame == saturating_add(*screenshot_frame, kScreenshotDelay);
    step.give_up = frame > saturating_add(*screenshot_frame, kScreenshotPatience);
    return step;
}

std::filesystem::path metrics_path(const std::string& output) {
    return path_from_text(output).replace_extension("json");
}

std::string metrics_json(const Metrics& metrics, float pixels_per_point) {
    // std::round halves away from zero, as the rectangles are specified.
    auto pixels = [&](float points) { return std::llround(static_cast<double>(points) * pixels_per_point); };
    nlohmann::json json = nlohmann::json::object();  // a std::map underneath: keys in byte order
    for (const auto& [name, rect] : metrics)
        json[name] = {pixels(rect.x0), pixels(rect.y0), pixels(rect.x1), pixels(rect.y1)};
    return json.dump(2) + "\n";
}

void write_metrics(const PreviewSettings& settings, const Metrics& metrics, float pixels_per_point) {
    std::string text = metrics_json(metrics, pixels_per_point);
    auto path = metrics_path(settings.output);
    auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (!save_through_temporary(path, bytes, {})) (void)remove_entry(temporary_path(path));
}

int save_screenshot(const PreviewSettings& settings, uint32_t width, uint32_t height, std::span<const uint8_t> rgba,
                    std::ostream& out) {
    auto path = path_from_text(settings.output);
    auto written = write_png(path, width, height, rgba);
    if (!written) {
        for (const auto& left : {temporary_path(path), metrics_path(settings.output)}) (void)remove_entry(left);
        return preview_failed(out, written.error());
    }
    out << fmt::format("PREVIEW SAVED {} ({}x{})\n", settings.output, width, height) << std::flush;
    return 0;
}

int preview_failed(std::ostream& out, std::string_view reason, int exit_code) {
    out << fmt::format("PREVIEW FAILED: {}\n", reason) << std::flush;
    return exit_code;
}

}  // namespace kelmora
