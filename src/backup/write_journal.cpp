#include "backup/write_journal.hpp"

#include "backup/backup_file.hpp"
#include "device/efuse_program.hpp"
#include "history/interrupted_switch.hpp"
#include "image/base64.hpp"
#include "image/identity.hpp"
#include "image/sha256.hpp"
#include "planning/plan_document.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <system_error>

namespace kelmora {

namespace {

constexpr uint32_t kJournalFormat = 1;
// A journal holds one image per step and the start image; a few steps make tens of KiB.
constexpr ReadLimit kJournalLimit{kMaxReadBytes, "larger than 1 MiB, so not a write journal."};
constexpr std::string_view kJournalNotReadBack = "The write journal did not read back identically.";
constexpr std::string_view kNotAJournal = "it is not a write journal of this program.";
constexpr std::string_view kImageMalformed = "an image in it is malformed.";
constexpr std::string_view kStepsDiffer = "the steps planned again from its start image are not the ones it records.";
constexpr std::string_view kHashDiffers = "its plan hash is not the hash of the steps it records.";

using Json = nlohmann::json;

nlohmann::ordered_json stored_image_json(std::span<const uint8_t> image) {
    nlohmann::ordered_json json;
    json["base64"] = base64_encode(image);
    json["sha256"] = sha256_hex(image);
    return json;
}

nlohmann::ordered_json requests_json(const PlanRequests& requests) {
    nlohmann::ordered_json json;
    json["mac"] = requests.mac ? nlohmann::ordered_json(*requests.mac) : nlohmann::ordered_json(nullptr);
    json["serial"] = requests.serial ? nlohmann::ordered_json(*requests.serial) : nlohmann::ordered_json(nullptr);
    json["serial_follows_mac"] = requests.serial_follows_mac;
    json["serial_none"] = requests.serial_none;
    json["kill"] = requests.kill;
    return json;
}

// The dwords in the order they are programmed, so a reader sees which one a cut stopped at.
nlohmann::ordered_json dwords_json(const ChangePlan& plan) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (uint16_t index : plan.execution_order) {
        auto write = std::ranges::find(plan.dwords, index, &DwordWrite::index);
        if (write == plan.dwords.end()) continue;
        nlohmann::ordered_json json;
        json["index"] = write->index;
        json["old"] = hex8(write->old_dword);
        json["new"] = hex8(write->new_dword);
        json["program"] = hex8(write->program_dword);
        list.push_back(std::move(json));
    }
    return list;
}

nlohmann::ordered_json step_json(const ChangePlan& plan, const std::string& plan_sha256) {
    nlohmann::ordered_json json;
    json["kind"] = plan.requests.kill.empty() ? kEventWrite : kEventKill;
    json["plan_sha256"] = plan_sha256;
    json["requests"] = requests_json(plan.requests);
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    for (const auto& record : plan.records) {
        nlohmann::ordered_json entry;
        entry["offset"] = record.offset;
        entry["bytes"] = hex_compact(record.bytes);
        records.push_back(std::move(entry));
    }
    json["records"] = std::move(records);
    json["dwords"] = dwords_json(plan);
    json["expected_image"] = stored_image_json(plan.after_image);
    return json;
}

// Reading: every member must be there with its type, else the text is not a journal.

bool has_text(const Json& json, const char* key) { return json.is_object() && json.contains(key) && json[key].is_string(); }

std::optional<std::string> optional_text(const Json& json, const char* key) {
    if (!json.contains(key) || json[key].is_null()) return std::nullopt;
    return json[key].get<std::string>();
}

Result<EfuseDump> image_from(const Json& json) {
    if (!has_text(json, "base64") || !has_text(json, "sha256")) return fail(std::string(kNotAJournal));
    auto image = base64_decode(json["base64"].get<std::string>());
    if (!image || image->size() != kEfuseSize || sha256_hex(*image) != json["sha256"].get<std::string>())
        return fail(std::string(kImageMalformed));
    return std::move(*image);
}

Result<JournalAdapter> adapter_from(const Json& json) {
    for (const char* key : {"factory_mac", "interface_guid", "instance_id", "usb_serial"})
        if (!has_text(json, key)) return fail(std::string(kNotAJournal));
    return JournalAdapter{json["factory_mac"].get<std::string>(), json["interface_guid"].get<std::string>(),
                          json["instance_id"].get<std::string>(), json["usb_serial"].get<std::string>()};
}

Result<PlanRequests> requests_from(const Json& json) {
    auto text_or_null = [&](const char* key) { return json.contains(key) && (json[key].is_string() || json[key].is_null()); };
    auto flag = [&](const char* key) { return json.contains(key) && json[key].is_boolean(); };
    if (!json.is_object() || !text_or_null("mac") || !text_or_null("serial") || !flag("serial_follows_mac") ||
        !flag("serial_none") || !json.contains("kill") || !json["kill"].is_array())
        return fail(std::string(kNotAJournal));
    PlanRequests requests{optional_text(json, "mac"), optional_text(json, "serial"),
                          json["serial_follows_mac"].get<bool>(), json["serial_none"].get<bool>(), {}};
    for (const auto& offset : json["kill"]) {
        if (!offset.is_number_unsigned() || offset.get<uint64_t>() > std::numeric_limits<uint16_t>::max())
            return fail(std::string(kNotAJournal));
        requests.kill.push_back(static_cast<uint16_t>(offset.get<uint64_t>()));
    }
    return requests;
}

// The step planned again from the image before it must be the step the text records, in every
// field it shows: so a journal that was edited or damaged is never taken for a real one.
Result<ChangePlan> step_from(const Json& json, const EfuseDump& before, const std::string& plan_sha256) {
    if (!json.is_object() || !has_text(json, "plan_sha256") || !json.contains("requests") ||
        !json.contains("expected_image"))
        return fail(std::string(kNotAJournal));
    if (json["plan_sha256"].get<std::string>() != plan_sha256) return fail(std::string(kHashDiffers));
    auto requests = requests_from(json["requests"]);
    if (!requests) return fail(requests.error());
    auto expected = image_from(json["expected_image"]);
    if (!expected) return fail(expected.error());
    ChangePlan asked;
    asked.requests = std::move(*requests);
    auto plan = recompute_step(before, asked);
    if (!plan) return fail(fmt::format("{} {}", kStepsDiffer, plan.error()));
    if (plan->after_image != *expected || Json::parse(step_json(*plan, plan_sha256).dump()) != json)
        return fail(std::string(kStepsDiffer));
    return std::move(*plan);
}

Result<WriteJournal> journal_from(const Json& json) {
    bool format_known = json.is_object() && json.contains("format") && json["format"].is_number_unsigned() &&
                        json["format"].get<uint64_t>() == kJournalFormat;
    if (!format_known || !json.contains("adapter") || !json.contains("start_image") || !has_text(json, "plan_sha256") ||
        !json.contains("steps") || !json["steps"].is_array() || json["steps"].empty())
        return fail(std::string(kNotAJournal));
    auto adapter = adapter_from(json["adapter"]);
    if (!adapter) return fail(adapter.error());
    auto start = image_from(json["start_image"]);
    if (!start) return fail(start.error());
    WriteJournal journal{std::move(*adapter), std::move(*start), {}, json["plan_sha256"].get<std::string>()};
    for (const auto& step : json["steps"]) {
        auto plan = step_from(step, image_before_step(journal, journal.steps.size()), journal.plan_sha256);
        if (!plan) return fail(plan.error());
        journal.steps.push_back(std::move(*plan));
    }
    if (plan_hash(journal.steps) != journal.plan_sha256) return fail(std::string(kHashDiffers));
    return journal;
}

std::string unusable(const std::filesystem::path& path, std::string_view reason) {
    return fmt::format("The write journal {} cannot be used: {} It is left as it is.", path_text(path), reason);
}

// Byte for byte: the text is what a later read relies on, so a short or changed file is a failed save.
Status reads_back_identically(const std::filesystem::path& path, std::string_view text) {
    auto bytes = read_file_bytes(path, kJournalLimit);
    if (!bytes) return fail(bytes.error());
    if (!std::ranges::equal(*bytes, text_bytes(text))) return fail(std::string(kJournalNotReadBack));
    return {};
}

}  // namespace

std::filesystem::path journal_path(const std::filesystem::path& folder, std::string_view factory_mac) {
    return folder / fmt::format("{}{}", factory_mac, kJournalSuffix);
}

Result<WriteJournal> make_journal(JournalAdapter adapter, const EfuseDump& start_image, std::vector<ChangePlan> steps,
                                  std::string plan_sha256) {
    auto mac = factory_mac_of(start_image);
    if (!mac) return fail(std::string(kNoFactoryMac));
    adapter.factory_mac = mac->canonical();
    return WriteJournal{std::move(adapter), start_image, std::move(steps), std::move(plan_sha256)};
}

std::string encode_journal(const WriteJournal& journal) {
    nlohmann::ordered_json json;
    json["format"] = kJournalFormat;
    json["adapter"] = {{"factory_mac", journal.adapter.factory_mac},
                       {"interface_guid", journal.adapter.interface_guid},
                       {"instance_id", journal.adapter.instance_id},
                       {"usb_serial", journal.adapter.usb_serial}};
    json["start_image"] = stored_image_json(journal.start_image);
    json["plan_sha256"] = journal.plan_sha256;
    json["steps"] = nlohmann::ordered_json::array();
    for (const auto& step : journal.steps) json["steps"].push_back(step_json(step, journal.plan_sha256));
    return json.dump(2) + "\n";
}

Result<WriteJournal> parse_journal(std::string_view text) {
    auto json = Json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded()) return fail("it is not valid JSON.");
    return journal_from(json);
}

Status save_journal(const std::filesystem::path& path, const WriteJournal& journal, StopAfter stop) {
    std::string text = encode_journal(journal);
    return save_through_temporary(
        path, text_bytes(text), [&](const std::filesystem::path& written) { return reads_back_identically(written, text); },
        stop);
}

Result<std::optional<WriteJournal>> load_journal(const std::filesystem::path& path) {
    std::error_code error;
    auto status = std::filesystem::symlink_status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
    auto bytes = read_file_bytes(path, kJournalLimit);
    if (!bytes) return fail(unusable(path, bytes.error()));
    auto journal = parse_journal(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!journal) return fail(unusable(path, journal.error()));
    return std::optional(std::move(*journal));
}

Status remove_journal(const std::filesystem::path& path) { return remove_entry(path); }

const EfuseDump& image_before_step(const WriteJournal& journal, size_t index) {
    return index == 0 ? journal.start_image : journal.steps[index - 1].after_image;
}

JournalFinding reconcile_journal(const WriteJournal& journal, std::span<const uint8_t> image) {
    auto equals = [&](const EfuseDump& other) { return std::ranges::equal(image, other); };
    if (equals(journal.start_image)) return {JournalVerdict::NothingWritten, 0, {}, {}};
    for (size_t k = journal.steps.size(); k >= 1; --k)
        if (equals(journal.steps[k - 1].after_image)) return {JournalVerdict::StepsComplete, k, {}, {}};
    for (size_t k = 1; k <= journal.steps.size(); ++k) {
        const ChangePlan& plan = journal.steps[k - 1];
        if (!plan_consistent(plan, image)) continue;
        JournalFinding cut{JournalVerdict::CutInsideStep, k, plan.execution_order, {}};
        for (uint16_t index : plan.execution_order) {
            auto write = std::ranges::find(plan.dwords, index, &DwordWrite::index);
            if (write != plan.dwords.end() && le32(image, 4 * size_t{index}) == write->new_dword)
                cut.programmed.push_back(index);
        }
        return cut;
    }
    return {JournalVerdict::Unrecognised, 0, {}, {}};
}

Result<StepsToRecord> steps_to_record(const WriteJournal& journal, size_t complete,
                                      std::span<const uint8_t> backup_latest, std::span<const uint8_t> image_read) {
    if (std::ranges::equal(backup_latest, image_read)) return StepsToRecord{complete, 0};
    for (size_t s = complete + 1; s-- > 0;)
        if (std::ranges::equal(backup_latest, image_before_step(journal, s))) return StepsToRecord{s, complete - s};
    return fail("The backup does not end at an image of the journaled write, so its steps were not recorded.");
}

}  // namespace kelmora
