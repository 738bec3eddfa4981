#include "backup/backup_store.hpp"

#include "image/sha256.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace kelmora {

namespace {

constexpr std::string_view kFolderName = "backups";
constexpr std::string_view kFirstReadNote = "first full read by this app";

constexpr std::string_view kNotIdentical = "Backup file did not read back identically.";
constexpr std::string_view kChangedOnDisk = "Backup file changed on disk since it was loaded; nothing appended.";
constexpr std::string_view kForeignImage = "New image does not belong to this backup; nothing appended.";
constexpr std::string_view kHistoryChanged = "Backup history changed while appending.";
constexpr std::string_view kOtherAdapter = "The backup file with this factory MAC belongs to a different adapter.";

// Anything at all at the path counts, a folder or a dangling link included.
Result<bool> something_at(const std::filesystem::path& path) {
    std::error_code error;
    auto status = std::filesystem::symlink_status(path, error);
    // The type is tested before the error, because a missing path may set the error too and must
    // still count as free.
    if (status.type() == std::filesystem::file_type::not_found) return false;
    if (error) return fail(file_error_text(path, error));
    return true;
}

// save_backup runs this on the temporary file and again on the final path. Going through
// load_backup puts parsing and validation to the test too, before the old backup is replaced.
Status reads_back_as(const std::filesystem::path& path, const BackupFile& file) {
    auto loaded = load_backup(path);
    if (!loaded) return fail(loaded.error());
    if (loaded->file != file) return fail(std::string(kNotIdentical));
    return {};
}

struct ReadOutcome {
    Result<LoadedBackup> backup;
    bool created = false;
};

ReadOutcome store_read(const std::filesystem::path& folder, std::span<const uint8_t> image,
                       const std::string& revision, uint16_t chip_tcr) {
    auto info = make_adapter_info(image, revision, chip_tcr);
    if (!info) return {fail(info.error())};
    auto path = backup_path(folder, info->factory_mac);
    std::string stamp = utc_now();
    auto event = make_event(image, stamp, kEventRead, nullptr, std::nullopt);
    if (!event) return {fail(event.error())};
    auto exists = something_at(path);
    if (!exists) return {fail(exists.error())};
    if (!*exists) {
        // Both stored images hold the same bytes here, and only the first carries the note. Later
        // appends replace the last one and keep the first.
        auto created = create_backup(folder, *info, make_stored_image(image, stamp, std::string(kFirstReadNote)),
                                     make_stored_image(image, stamp, std::nullopt), {*event});
        bool ok = created.has_value();
        return {std::move(created), ok};
    }
    auto loaded = load_backup(path);
    if (!loaded) return {fail(loaded.error())};
    if (!can_come_from(loaded->first_image, image)) return {fail(std::string(kOtherAdapter))};
    // An unchanged image writes nothing: reading the same adapter twice leaves one event in the
    // history, not two.
    if (std::ranges::equal(loaded->latest_image, image)) return {std::move(loaded)};
    return {append_event(*loaded, *event, image)};
}

}  // namespace

std::filesystem::path backup_dir(const std::optional<std::filesystem::path>& executable) {
    if (!executable || !executable->has_parent_path()) return std::filesystem::path(kFolderName);
    return executable->parent_path() / kFolderName;
}

std::filesystem::path backup_path(const std::filesystem::path& folder, std::string_view factory_mac) {
    return folder / fmt::format("{}{}", factory_mac, kBackupSuffix);
}

Result<LoadedBackup> load_backup(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) {
        // The read error starts with the path, which this message names already.
        std::string_view reason = bytes.error();
        // For the path a/b.json, the error "a/b.json: denied" is cut to "denied"; an error without
        // that prefix is used whole.
        if (std::string prefix = path_text(path) + ": "; reason.starts_with(prefix)) reason.remove_prefix(prefix.size());
        return fail(fmt::format("Cannot read the backup file {}: {}", path_text(path), reason));
    }
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    auto file = parse_backup(text);
    if (!file) return fail(fmt::format("Backup file is corrupt: {}", file.error()));
    return validate_backup(path, *file);
}

Status save_backup(const std::filesystem::path& path, const BackupFile& file, StopAfter stop) {
    std::string text = encode_backup(file);
    return save_through_temporary(
        path, text_bytes(text), [&](const std::filesystem::path& written) { return reads_back_as(written, file); },
        stop);
}

Result<LoadedBackup> create_backup(const std::filesystem::path& folder, const AdapterInfo& adapter,
                                   const StoredImage& first, const StoredImage& last, std::vector<Event> history) {
    if (auto made = make_folder(folder); !made) return fail(made.error());
    auto path = backup_path(folder, adapter.factory_mac);
    auto exists = something_at(path);
    if (!exists) return fail(exists.error());
    if (*exists) return fail(fmt::format("{} already exists; nothing overwritten.", path_text(path)));
    BackupFile file{kBackupFormat, adapter, first, last, std::move(history)};
    if (auto valid = validate_backup(path, file); !valid) return fail(valid.error());
    if (auto saved = save_backup(path, file); !saved) return fail(saved.error());
    return load_backup(path);
}

Result<LoadedBackup> append_event(const LoadedBackup& loaded, const Event& event, std::span<const uint8_t> image) {
    auto fresh = load_backup(loaded.path);
    if (!fresh) return fail(fresh.error());
    // The history serves as the file's version: with 3 events in the caller's copy and 4 on disk,
    // the append stops here.
    if (fresh->file.history != loaded.file.history) return fail(std::string(kChangedOnDisk));
    // The hash ties the image to its event, and can_come_from must hold against both the first and
    // the latest image before anything is written.
    if (sha256_hex(image) != event.image_sha256_after || !can_come_from(fresh->first_image, image) ||
        !can_come_from(fresh->latest_image, image))
        return fail(std::string(kForeignImage));
    BackupFile next = fresh->file;
    next.history.push_back(event);
    next.last_image = make_stored_image(image, event.utc, std::nullopt);
    if (auto saved = save_backup(loaded.path, next); !saved) return fail(saved.error());
    auto saved = load_backup(loaded.path);
    if (!saved) return fail(saved.error());
    const auto& old_history = fresh->file.history;
    const auto& new_history = saved->file.history;
    // The size test comes first because std::equal takes its length from the old history and would
    // run past the end of a shorter new one. Growing from 3 to 4 events, the first 3 are compared.
    if (new_history.size() < old_history.size() || !std::equal(old_history.begin(), old_history.end(), new_history.begin()))
        return fail(std::string(kHistoryChanged));
    return saved;
}

BackupUpdate record_read(const std::filesystem::path& folder, std::span<const uint8_t> image,
                         const std::string& revision, uint16_t chip_tcr) {
    auto outcome = store_read(folder, image, revision, chip_tcr);
    BackupUpdate update{std::move(outcome.backup), {}};
    if (outcome.created) update.log.push_back("Backup saved.");
    update.log.push_back(update.backup ? fmt::format("Backup file: {}", path_text(update.backup->path))
                                       : fmt::format("Backup problem: {}", update.backup.error()));
    return update;
}

BackupUpdate record_steps(const LoadedBackup& loaded, std::span<const StepRecord> steps, const std::string& plan_sha256) {
    // Each append returns the state the next one needs. Starting from 2 events, the first step
    // leaves 3 on disk, so passing the original copy to the second step would be refused. Without
    // steps, the caller's copy comes back as it was.
    Result<LoadedBackup> current = loaded;
    for (const auto& step : steps) {
        auto kind = step.plan.requests.kill.empty() ? kEventWrite : kEventKill;
        auto event = make_event(step.readback, utc_now(), kind, &step.plan, plan_sha256);
        if (!event) {
            current = fail(event.error());
            break;
        }
        current = append_event(*current, *event, step.readback);
        // The first failure ends the loop: events already appended stay in the file, and later
        // steps go unrecorded.
        if (!current) break;
    }
    BackupUpdate update{std::move(current), {}};
    if (!update.backup)
        update.log.push_back(
            fmt::format("The change was written, but the backup file could not be updated: {}", update.backup.error()));
    return update;
}

bool backup_unchanged(const LoadedBackup& loaded, std::span<const uint8_t> image) {
    auto fresh = load_backup(loaded.path);
    // Stricter than append_event, which compares only histories: the whole file must match here. A
    // file that no longer loads counts as changed.
    return fresh && fresh->file == loaded.file && std::ranges::equal(fresh->latest_image, image);
}

}  // namespace kelmora
