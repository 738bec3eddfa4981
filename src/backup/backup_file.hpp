#pragma once
#include "image/efuse.hpp"
#include "planning/append_planner.hpp"
#include "image/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

constexpr uint32_t kBackupFormat = 1;
constexpr std::string_view kUsbVid = "0BDA";
constexpr std::string_view kUsbPid = "815A";

// Event kinds: an image read that differed from the latest one, an append step, a switch-back step.
constexpr std::string_view kEventRead = "read";
constexpr std::string_view kEventWrite = "write";
constexpr std::string_view kEventKill = "kill";

// A backup, and the journal of a write, are named after the image's factory MAC.
constexpr std::string_view kNoFactoryMac = "No factory MAC record in the image";

// Which adapter a backup file belongs to; fixed when the file is created.
struct AdapterInfo {
    std::string factory_mac;  // 12 upper-case hex digits
    std::string usb_vid;
    std::string usb_pid;
    std::string bcd_device;   // empty when unknown
    std::string chip_tcr;     // 4 upper-case hex digits
    bool operator==(const AdapterInfo&) const = default;
};

struct StoredImage {
    std::string base64;  // the 4096 bytes, padded standard Base64
    std::string sha256;  // lower-case when written, either case accepted
    std::string utc;
    std::optional<std::string> note;
    bool operator==(const StoredImage&) const = default;
};

// One read or written step, with the identity the adapter had afterwards.
struct Event {
    std::string utc;
    std::string kind;
    std::vector<uint64_t> offsets;   // offsets of the records the step wrote
    std::vector<std::string> bytes;  // each record's new content, upper-case hex
    std::string mac_after;
    std::string serial_after;        // empty when the identity predicts none
    std::string serial_setting_after;
    std::string image_sha256_after;
    std::optional<std::string> plan_sha256;
    bool operator==(const Event&) const = default;
};

struct BackupFile {
    uint32_t format = kBackupFormat;
    AdapterInfo adapter;
    StoredImage first_image;
    StoredImage last_image;
    std::vector<Event> history;  // oldest first, never empty in a valid file
    bool operator==(const BackupFile&) const = default;
};

// A backup file that passed every check, with both images decoded.
struct LoadedBackup {
    std::filesystem::path path;
    BackupFile file;
    EfuseDump first_image;
    EfuseDump latest_image;
};

// The pretty JSON text of the file, followed by one line feed.
std::string encode_backup(const BackupFile& file);

// The file's records from JSON text, or the reader's message ending in
// " at line {line} column {column}". Shape only: no semantic checks.
Result<BackupFile> parse_backup(std::string_view text);

// The records of a file the strict reader refuses but whose values can still be told: a value
// that ended is read whatever follows it (a power loss can leave NUL bytes), its history
// entries as they stand and its format number not at all; only the adapter and both images
// must have their shape. Fails with the strict reader's kind of message otherwise.
Result<BackupFile> parse_backup_leniently(std::string_view text);

// Every integrity check, in order; the first failure is the result.
Result<LoadedBackup> validate_backup(const std::filesystem::path& path, const BackupFile& file);

// The 4096 image bytes; label is "first" or "latest".
Result<EfuseDump> decode_image(const StoredImage& image, std::string_view label);

StoredImage make_stored_image(std::span<const uint8_t> image, std::string utc, std::optional<std::string> note);

// The event for the image after a read (no plan) or a written step (its plan and hash).
Result<Event> make_event(std::span<const uint8_t> image_after, std::string utc, std::string_view kind,
                         const ChangePlan* plan, std::optional<std::string> plan_sha256);

Result<AdapterInfo> make_adapter_info(std::span<const uint8_t> first_image, std::string bcd_device, uint16_t chip_tcr);

// True when the newer image sets no bit the older one has cleared: programming can lead there.
bool can_come_from(std::span<const uint8_t> older, std::span<const uint8_t> newer);

bool is_utc_stamp(std::string_view text);
std::string format_utc(uint64_t seconds_since_1970);
std::string utc_now();

}  // namespace kelmora
