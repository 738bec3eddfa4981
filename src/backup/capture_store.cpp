#include "backup/capture_store.hpp"

#include "backup/backup_file.hpp"
#include "backup/files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <vector>

namespace kelmora {

namespace {

constexpr std::string_view kCaptureFolderName = "captures";
constexpr std::string_view kCaptureExtension = ".kcap";
constexpr std::string_view kCaptureReadBack = "The capture file did not read back identically.";

std::string stamp_for_file_name(std::string_view utc) {
    std::string stamp(utc);
    std::erase(stamp, ':');
    return stamp;
}

// Two jobs in one second get names of their own rather than one replacing the other.
Result<std::filesystem::path> free_capture_path(const std::filesystem::path& folder, const std::string& name) {
    std::filesystem::path path = folder / name;
    std::string stem = path.stem().string();
    for (unsigned n = 2;; ++n) {
        std::error_code error;
        auto status = std::filesystem::symlink_status(path, error);
        if (status.type() == std::filesystem::file_type::not_found) return path;
        if (error) return fail(file_error_text(path, error));
        path = folder / fmt::format("{}-{}{}", stem, n, kCaptureExtension);
    }
}

Status capture_reads_back(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    auto stored = read_file_bytes(path);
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

}  // namespace

std::filesystem::path capture_folder(const std::filesystem::path& backup_folder) {
    return backup_folder / kCaptureFolderName;
}

std::string capture_file_name(std::string_view utc, std::string_view job, const std::optional<std::string>& mac) {
    std::string name = fmt::format("{}-{}", stamp_for_file_name(utc), job);
    if (mac) name += "-" + *mac;
    return name + std::string(kCaptureExtension);
}

Result<std::filesystem::path> save_capture(const std::filesystem::path& backup_folder, std::span<const uint8_t> file,
                                           std::string_view job, const std::optional<std::string>& mac) {
    auto folder = capture_folder(backup_folder);
    if (auto made = make_capture_folder(folder); !made) return fail(made.error());
    auto path = free_capture_path(folder, capture_file_name(utc_now(), job, mac));
    if (!path) return path;
    auto saved = save_through_temporary(
        *path, file, [&](const std::filesystem::path& written) { return capture_reads_back(written, file); });
    if (!saved) return fail(saved.error());
    if (auto kept = keep_newest_captures(folder, kCapturesKept); !kept) return fail(kept.error());
    return *path;
}

Status keep_newest_captures(const std::filesystem::path& folder, size_t keep) {
    std::error_code error;
    std::vector<std::filesystem::path> captures;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == kCaptureExtension) captures.push_back(entry.path());
    if (error) return fail(file_error_text(folder, error));
    if (captures.size() <= keep) return {};
    std::ranges::sort(captures);
    for (size_t i = 0; i + keep < captures.size(); ++i)
        if (auto removed = remove_entry(captures[i]); !removed) return removed;
    return {};
}

}  // namespace kelmora
