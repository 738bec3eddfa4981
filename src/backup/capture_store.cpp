#include "backup/capture_store.hpp"

#include "backup/backup_file.hpp"
#include "backup/files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <regex>
#include <system_error>
#include <vector>

namespace kelmora {

namespace {

constexpr std::string_view kCaptureFolderName = "captures";
constexpr std::string_view kCaptureExtension = ".kcap";
constexpr std::string_view kCaptureReadBack = "The capture file did not read back identically.";
constexpr ReadLimit kCaptureLimit{kMaxCaptureBytes, "larger than 8 MiB, so not a Kelmora capture file."};
static_assert(kMaxCaptureBytes == size_t{8} << 20, "the message names the limit");
// The header's first fields, the time among them, sit well inside this; a write's image follows.
constexpr size_t kHeaderStartBytes = 4096;
// Where each character of a capture time must be a digit ('0') or exactly this character.
constexpr std::string_view kCaptureTimeForm = "0000-00-00T00:00:00.000000Z";

std::string stamp_for_file_name(std::string_view utc) {
    std::string stamp(utc);
    std::erase(stamp, ':');
    return stamp;
}

// Two jobs in one second get names of their own rather than one replacing the other.
Result<std::filesystem::path> free_capture_path(const std::filesystem::path& folder, const std::string& name) {
    std::filesystem::path path = folder / name;
    std::string stem = path.stem().string();
    // The stem stays that of the first name, so suffixes do not pile up: a.kcap, then a-2.kcap,
    // then a-3.kcap. The loop ends at the first unused name or on an error.
    for (unsigned n = 2;; ++n) {
        std::error_code error;
        auto status = std::filesystem::symlink_status(path, error);
        if (status.type() == std::filesystem::file_type::not_found) return path;
        if (error) return fail(file_error_text(path, error));
        path = folder / fmt::format("{}-{}{}", stem, n, kCaptureExtension);
    }
}

Status capture_reads_back(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    auto stored = read_file_bytes(path, kCaptureLimit);
    if (!stored) return fail(stored.error());
    if (!std::ranges::equal(*stored, bytes)) return fail(std::string(kCaptureReadBack));
    return {};
}

Status make_capture_folder(const std::filesystem::path& folder) {
    if (is_link(folder))
        return fail(
            fmt::format("{}: a link, not a folder; captures are never saved through links.", path_text(folder)));
    return make_folder(folder);
}

// A real folder at the temporary path is not ours, and the save failed because of it.
void discard_temporary(const std::filesystem::path& path) {
    auto temp = temporary_path(path);
    std::error_code error;
    if (!is_link(temp) && std::filesystem::is_directory(std::filesystem::symlink_status(temp, error))) return;
    (void)remove_entry(temp);
}

bool is_capture_time(std::string_view text) {
    auto fits = [](char form, char c) { return form == '0' ? c >= '0' && c <= '9' : c == form; };
    return std::ranges::equal(kCaptureTimeForm, text, fits);
}

// The file's own time, in the header's form; empty (the oldest) when it cannot be had.
std::string file_time_text(const std::filesystem::path& path) {
    std::error_code error;
    auto written = std::filesystem::last_write_time(path, error);
    if (error) return "";
    return capture_time_text(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::file_clock::to_sys(written)));
}

// A link is never followed to read a time: it goes first, the entry itself.
std::string capture_time(const std::filesystem::path& path) {
    if (is_link(path)) return "";
    if (auto start = read_file_start(path, kHeaderStartBytes)) {
        auto fields = capture_header_start(*start);
        auto time = std::ranges::find(fields, kCaptureTimeField, &CaptureField::first);
        if (time != fields.end() && is_capture_time(time->second)) return time->second;
    }
    return file_time_text(path);
}

struct TimedCapture {
    std::string time;
    std::filesystem::path path;
};

// The program's own captures in the folder apart from `just_saved`, listed without throwing.
Result<std::vector<TimedCapture>> older_captures(const std::filesystem::path& folder,
                                                 const std::filesystem::path& just_saved) {
    std::error_code error;
    std::vector<TimedCapture> captures;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const auto& path = it->path();
        if (path != just_saved && is_capture_file_name(path_text(path.filename())))
            captures.push_back({capture_time(path), path});
    }
    if (error) return fail(file_error_text(folder, error));
    return captures;
}

}  // namespace

std::string capture_time_text(std::chrono::system_clock::time_point time) {
    auto since_1970 = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    uint64_t micros = since_1970 < 0 ? 0 : static_cast<uint64_t>(since_1970);
    std::string text = format_utc(micros / 1'000'000);
    text.insert(text.size() - 1, fmt::format(".{:06}", micros % 1'000'000));
    return text;
}

std::filesystem::path capture_folder(const std::filesystem::path& backup_folder) {
    return backup_folder / kCaptureFolderName;
}

std::string capture_file_name(std::string_view utc, std::string_view job, const std::optional<std::string>& mac) {
    std::string name = fmt::format("{}-{}", stamp_for_file_name(utc), job);
    if (mac) name += "-" + *mac;
    return name + std::string(kCaptureExtension);
}

bool is_capture_file_name(std::string_view name) {
    static const std::regex kForm(R"(\d{4}-\d{2}-\d{2}T\d{6}Z-[a-z]+(-[0-9A-F]{12})?(-[1-9][0-9]*)?\.kcap)");
    return std::regex_match(name.begin(), name.end(), kForm);
}

Result<Capture> read_capture_file(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path, kCaptureLimit);
    if (!bytes) return fail(bytes.error());
    auto capture = decode_capture(*bytes);
    if (!capture) return fail(fmt::format("{}: {}", path_text(path), capture.error()));
    return capture;
}

Result<std::filesystem::path> save_capture(const std::filesystem::path& backup_folder, std::span<const uint8_t> file,
                                           std::string_view job, const std::optional<std::string>& mac) {
    auto folder = capture_folder(backup_folder);
    if (auto made = make_capture_folder(folder); !made) return fail(made.error());
    auto path = free_capture_path(folder, capture_file_name(utc_now(), job, mac));
    if (!path) return path;
    auto saved = save_through_temporary(
        *path, file, [&](const std::filesystem::path& written) { return capture_reads_back(written, file); });
    if (!saved) {
        discard_temporary(*path);
        return fail(saved.error());
    }
    if (auto kept = keep_newest_captures(folder, kCapturesKept, *path); !kept) return fail(kept.error());
    return *path;
}

Status keep_newest_captures(const std::filesystem::path& folder, size_t keep, const std::filesystem::path& just_saved) {
    auto captures = older_captures(folder, just_saved);
    if (!captures) return fail(captures.error());
    size_t others_kept = keep > 0 ? keep - 1 : 0;
    if (captures->size() <= others_kept) return {};
    std::ranges::sort(*captures, std::ranges::greater{}, [](const TimedCapture& c) { return std::tie(c.time, c.path); });
    for (size_t i = others_kept; i < captures->size(); ++i)
        if (auto removed = remove_entry((*captures)[i].path); !removed) return removed;
    return {};
}

}  // namespace kelmora
