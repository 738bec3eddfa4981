#include "backup/backup_file.hpp"

#include "image/base64.hpp"
#include "image/identity.hpp"
#include "image/sha256.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

namespace kelmora {

namespace {

constexpr std::string_view kCorrupt = "Backup file is corrupt: ";
constexpr size_t kSha256Digits = 64;

std::string corrupt(std::string_view what) { return fmt::format("{}{}", kCorrupt, what); }

nlohmann::ordered_json stored_image_json(const StoredImage& image) {
    nlohmann::ordered_json json;
    json["base64"] = image.base64;
    json["sha256"] = image.sha256;
    json["utc"] = image.utc;
    if (image.note) json["note"] = *image.note;
    return json;
}

nlohmann::ordered_json event_json(const Event& event) {
    nlohmann::ordered_json json;
    json["utc"] = event.utc;
    json["kind"] = event.kind;
    json["offsets"] = event.offsets;
    json["bytes"] = event.bytes;
    json["mac_after"] = event.mac_after;
    json["serial_after"] = event.serial_after;
    json["serial_setting_after"] = event.serial_setting_after;
    json["image_sha256_after"] = event.image_sha256_after;
    if (event.plan_sha256) json["plan_sha256"] = *event.plan_sha256;
    return json;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

bool is_sha256_text(std::string_view text) {
    return text.size() == kSha256Digits && std::all_of(text.begin(), text.end(), is_hex_digit);
}

bool is_event_kind(std::string_view kind) { return kind == kEventRead || kind == kEventWrite || kind == kEventKill; }

bool is_well_formed(const Event& event) {
    return is_utc_stamp(event.utc) && is_event_kind(event.kind) && is_sha256_text(event.image_sha256_after) &&
           (!event.plan_sha256 || is_sha256_text(*event.plan_sha256)) && event.offsets.size() == event.bytes.size();
}

bool factory_mac_matches(std::span<const uint8_t> first_image, const std::string& factory_mac_text) {
    auto stream = parse_stream(first_image);
    if (!stream) return false;
    auto mac = factory_mac(stream->records);
    return mac && mac->canonical() == factory_mac_text;
}

// What the last history entry claims about the adapter, derived from the latest image.
bool identity_matches(const RecordStream& latest, const Event& last) {
    Identity identity = identity_of(latest.records);
    return identity.mac == last.mac_after &&
           identity.effective_serial_prediction.value_or("") == last.serial_after &&
           serial_label_short(identity) == last.serial_setting_after;
}

}  // namespace

std::string encode_backup(const BackupFile& file) {
    nlohmann::ordered_json json;
    json["format"] = file.format;
    json["adapter"] = {{"factory_mac", file.adapter.factory_mac},
                       {"usb_vid", file.adapter.usb_vid},
                       {"usb_pid", file.adapter.usb_pid},
                       {"bcd_device", file.adapter.bcd_device},
                       {"chip_tcr", file.adapter.chip_tcr}};
    json["first_image"] = stored_image_json(file.first_image);
    json["last_image"] = stored_image_json(file.last_image);
    json["history"] = nlohmann::ordered_json::array();
    for (const auto& event : file.history) json["history"].push_back(event_json(event));
    // Replacing invalid UTF-8 keeps encoding total; the read-back comparison of every save
    // then refuses a file whose text would not reproduce it.
    return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

Result<LoadedBackup> validate_backup(const std::filesystem::path& path, const BackupFile& file) {
    if (file.format != kBackupFormat) return fail(fmt::format("Backup file has unknown format {}.", file.format));
    auto first = decode_image(file.first_image, "first");
    if (!first) return fail(first.error());
    auto latest = decode_image(file.last_image, "latest");
    if (!latest) return fail(latest.error());
    if (!can_come_from(*first, *latest)) return fail(corrupt("the latest image cannot come from the first one."));
    if (!factory_mac_matches(*first, file.adapter.factory_mac))
        return fail(corrupt("the factory MAC does not match the first image."));
    if (file.history.empty() || file.history.back().image_sha256_after != file.last_image.sha256)
        return fail(corrupt("the history does not end at the latest image."));
    if (!std::all_of(file.history.begin(), file.history.end(), is_well_formed))
        return fail(corrupt("a history entry is malformed."));
    if (!is_utc_stamp(file.first_image.utc) || !is_utc_stamp(file.last_image.utc))
        return fail(corrupt("an image date is malformed."));
    auto stream = check_plannable(*latest);
    if (!stream) return fail(corrupt("the latest image does not parse."));
    if (!identity_matches(*stream, file.history.back()))
        return fail(corrupt("the history does not match the latest image."));
    return LoadedBackup{path, file, std::move(*first), std::move(*latest)};
}

Result<EfuseDump> decode_image(const StoredImage& image, std::string_view label) {
    auto bytes = base64_decode(image.base64);
    if (!bytes) return fail(corrupt("an image is not valid base64."));
    if (bytes->size() != kEfuseSize || sha256_hex(*bytes) != ascii_lower(image.sha256))
        return fail(corrupt(fmt::format("the {} image does not match its checksum.", label)));
    return std::move(*bytes);
}

StoredImage make_stored_image(std::span<const uint8_t> image, std::string utc, std::optional<std::string> note) {
    return StoredImage{base64_encode(image), sha256_hex(image), std::move(utc), std::move(note)};
}

Result<Event> make_event(std::span<const uint8_t> image_after, std::string utc, std::string_view kind,
                         const ChangePlan* plan, std::optional<std::string> plan_sha256) {
    auto stream = check_plannable(image_after);
    if (!stream) return fail(stream.error());
    Identity identity = identity_of(stream->records);
    Event event;
    event.utc = std::move(utc);
    event.kind = std::string(kind);
    if (plan) {
        for (const auto& record : plan->records) {
            event.offsets.push_back(record.offset);
            event.bytes.push_back(hex_compact(record.bytes));
        }
    }
    event.mac_after = identity.mac;
    event.serial_after = identity.effective_serial_prediction.value_or("");
    event.serial_setting_after = serial_label_short(identity);
    event.image_sha256_after = sha256_hex(image_after);
    event.plan_sha256 = std::move(plan_sha256);
    return event;
}

Result<AdapterInfo> make_adapter_info(std::span<const uint8_t> first_image, std::string bcd_device, uint16_t chip_tcr) {
    auto stream = parse_stream(first_image);
    if (!stream) return fail(stream.error());
    auto mac = factory_mac(stream->records);
    if (!mac) return fail(std::string(kNoFactoryMac));
    return AdapterInfo{mac->canonical(), std::string(kUsbVid), std::string(kUsbPid), std::move(bcd_device), hex4(chip_tcr)};
}

bool can_come_from(std::span<const uint8_t> older, std::span<const uint8_t> newer) {
    if (older.size() != newer.size()) return false;
    for (size_t i = 0; i < older.size(); ++i)
        if ((newer[i] & ~older[i]) != 0) return false;
    return true;
}

bool is_utc_stamp(std::string_view text) {
    constexpr std::string_view kPattern = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != kPattern.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        bool ok = kPattern[i] == 'd' ? text[i] >= '0' && text[i] <= '9' : text[i] == kPattern[i];
        if (!ok) return false;
    }
    return true;
}

std::string format_utc(uint64_t seconds_since_1970) {
    constexpr uint64_t kSecondsPerDay = 86400;
    // Civil date from a day count (proleptic Gregorian, eras of 400 years); unsigned, since
    // the count never precedes 1970.
    uint64_t z = seconds_since_1970 / kSecondsPerDay + 719468;
    uint64_t era = z / 146097;
    uint64_t day_of_era = z - era * 146097;
    uint64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    uint64_t month_index = (5 * day_of_year + 2) / 153;  // March = 0
    uint64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
    uint64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
    uint64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    uint64_t second_of_day = seconds_since_1970 % kSecondsPerDay;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, second_of_day / 3600,
                       second_of_day / 60 % 60, second_of_day % 60);
}

std::string utc_now() {
    auto since_1970 = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return format_utc(since_1970.count() < 0 ? 0 : static_cast<uint64_t>(since_1970.count()));
}

}  // namespace kelmora
