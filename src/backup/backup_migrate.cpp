#include "backup/backup_migrate.hpp"

#include "backup/backup_store.hpp"
#include "backup/files.hpp"
#include "image/sha256.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <system_error>

namespace kelmora {

namespace {

constexpr std::string_view kOriginalFile = "efuse-original.bin";
constexpr std::string_view kLastKnownFile = "last-known.bin";
constexpr std::string_view kIdentityFile = "identity.json";
constexpr std::string_view kChecksumFile = "SHA256SUMS.txt";
constexpr std::string_view kMigratedNote = "first read by this app (migrated from the old backup folder)";
constexpr uint16_t kDefaultChipTcr = 0x2020;

bool is_old_folder(const std::filesystem::directory_entry& entry) {
    std::error_code error;
    // A link or junction to a folder is not a folder of ours to remove.
    if (is_link(entry.path()) || !std::filesystem::is_directory(entry.symlink_status(error)) || error) return false;
    // Only a real file of that name marks the old layout.
    auto original = entry.path() / kOriginalFile;
    return !is_link(original) && std::filesystem::is_regular_file(std::filesystem::symlink_status(original, error));
}

// Listed before any folder is removed, so removing does not disturb the listing.
std::vector<std::filesystem::path> old_folders(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (is_old_folder(*it)) found.push_back(it->path());
    return found;
}

nlohmann::json read_identity(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return nlohmann::json::object();
    auto json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    return json.is_discarded() ? nlohmann::json::object() : json;
}

// Milliseconds since 1970 as a decimal string; anything else counts as 0.
uint64_t created_seconds(const nlohmann::json& identity) {
    if (!identity.is_object()) return 0;
    auto member = identity.find("created_unix_ms");
    if (member == identity.end() || !member->is_string()) return 0;
    std::string_view text = member->get_ref<const std::string&>();
    if (text.starts_with('+')) text.remove_prefix(1);
    uint64_t milliseconds = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return 0;
    // A time past the year 9999 has no stamp in the file's form; it is as unusable as an overflow.
    constexpr uint64_t kFirstSecondOfYear10000 = 253402300800;
    return milliseconds / 1000 < kFirstSecondOfYear10000 ? milliseconds / 1000 : 0;
}

uint16_t chip_tcr(const nlohmann::json& identity) {
    if (!identity.is_object()) return kDefaultChipTcr;
    auto dump = identity.find("dump");
    if (dump == identity.end() || !dump->is_object()) return kDefaultChipTcr;
    auto tcr = dump->find("tcr");
    // The parser keeps every non-negative integer as unsigned.
    if (tcr == dump->end() || !tcr->is_number_unsigned()) return kDefaultChipTcr;
    return static_cast<uint16_t>(tcr->get<uint64_t>() & 0xFFFF);
}

std::string ascii_lower(std::span<const uint8_t> bytes) {
    std::string text(bytes.begin(), bytes.end());
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

// The latest image, or the first one when the folder never had a latest. A latest image that is
// there but cannot be read keeps the folder: converting would delete it with the folder.
Result<Bytes> read_last_known(const std::filesystem::path& path, const Bytes& first) {
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return first;
    return read_file_bytes(path);
}

Result<std::filesystem::path> convert_folder(const std::filesystem::path& backups, const std::filesystem::path& old) {
    auto first = read_file_bytes(old / kOriginalFile);
    if (!first) return fail(first.error());
    auto last = read_last_known(old / kLastKnownFile, *first);
    if (!last) return fail(last.error());
    nlohmann::json identity = read_identity(old / kIdentityFile);
    if (auto sums = read_file_bytes(old / kChecksumFile); sums && ascii_lower(*sums).find(sha256_hex(*first)) == std::string::npos)
        return fail(fmt::format("{}: efuse-original.bin does not match SHA256SUMS.txt; left as is.", path_text(old)));
    std::string stamp = format_utc(created_seconds(identity));

    auto first_read = migrate_read(*first, identity);
    if (!first_read) return fail(first_read.error());
    first_read->event.utc = stamp;
    std::vector<Event> history{first_read->event};
    if (*last != *first) {
        auto last_read = migrate_read(*last, identity);
        if (!last_read) return fail(last_read.error());
        last_read->event.utc = stamp;
        history.push_back(last_read->event);
    }
    auto created = create_backup(backups, first_read->info, make_stored_image(*first, stamp, std::string(kMigratedNote)),
                                 make_stored_image(*last, stamp, std::nullopt), std::move(history));
    if (!created) return fail(created.error());
    if (created->first_image != *first || created->latest_image != *last)
        return fail("Migrated backup did not verify; old folder kept.");

    if (auto removed = remove_folder(old); !removed) return fail(removed.error());
    return created->path;
}

}  // namespace

Result<MigratedRead> migrate_read(std::span<const uint8_t> image, const nlohmann::json& identity) {
    auto info = make_adapter_info(image, "", chip_tcr(identity));
    if (!info) return fail(info.error());
    auto event = make_event(image, "", kEventRead, nullptr, std::nullopt);
    if (!event) return fail(event.error());
    return MigratedRead{std::move(*info), std::move(*event)};
}

std::vector<MigrationResult> migrate_old_backups(const std::filesystem::path& folder) {
    std::vector<MigrationResult> results;
    for (const auto& old : old_folders(folder)) results.push_back({old, convert_folder(folder, old)});
    return results;
}

std::string migration_log_line(const MigrationResult& result) {
    return result.outcome ? fmt::format("Old backup folder converted to {}", path_text(*result.outcome))
                          : fmt::format("Old backup folder kept: {}", result.outcome.error());
}

}  // namespace kelmora
