#include "planning/plan_document.hpp"

#include "image/sha256.hpp"

#include <nlohmann/json.hpp>

namespace kelmora {

namespace {

using Json = nlohmann::ordered_json;

constexpr int kIndent = 2;

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json requests_json(const PlanRequests& requests) {
    Json json;
    json["mac"] = optional_text(requests.mac);
    json["serial"] = optional_text(requests.serial);
    json["serial_follows_mac"] = requests.serial_follows_mac;
    if (requests.serial_none) json["serial_none"] = true;
    if (!requests.kill.empty()) json["kill"] = requests.kill;
    return json;
}

Json record_json(const PlannedRecord& record) {
    Json json;
    json["offset"] = record.offset;
    json["bytes"] = hex_compact(record.bytes);
    json["what"] = record.what;
    return json;
}

Json dword_json(const DwordWrite& write) {
    Json json;
    json["index"] = write.index;
    json["old_dword"] = hex8(write.old_dword);
    json["new_dword"] = hex8(write.new_dword);
    json["program_dword"] = hex8(write.program_dword);
    if (!write.kill_ranges.empty()) {
        Json ranges = Json::array();
        for (const auto& range : write.kill_ranges) ranges.push_back(Json::array({range.start, range.end}));
        json["kill_ranges"] = std::move(ranges);
    }
    return json;
}

Json step_json(const ChangePlan& plan) {
    Json records = Json::array();
    for (const auto& record : plan.records) records.push_back(record_json(record));
    Json dwords = Json::array();
    for (const auto& write : plan.dwords) dwords.push_back(dword_json(write));
    Json json;
    json["format"] = plan.format;
    json["dump_sha256"] = plan.dump_sha256;
    json["requests"] = requests_json(plan.requests);
    json["end_before"] = plan.end_before;
    json["end_after"] = plan.end_after;
    json["free_after"] = plan.free_after;
    json["before"] = identity_json(plan.before);
    json["after"] = identity_json(plan.after);
    json["records"] = std::move(records);
    json["dwords"] = std::move(dwords);
    json["execution_order"] = Json(plan.execution_order);
    json["margin_required"] = plan.margin_required;
    json["counter_updated"] = plan.counter_updated;
    json["version_updated"] = plan.version_updated;
    json["simulation"] = plan.simulation;
    return json;
}

}  // namespace

std::string plan_document(std::span<const ChangePlan> steps) {
    Json document = Json::array();
    for (const auto& step : steps) document.push_back(step_json(step));
    // Replacing invalid UTF-8 instead of throwing: every text the planners produce is valid already,
    // and a document must come out for whatever steps are shown.
    return document.dump(kIndent, ' ', false, Json::error_handler_t::replace);
}

std::string plan_hash(std::span<const ChangePlan> steps) {
    std::string document = plan_document(steps);
    return sha256_hex(std::span(reinterpret_cast<const uint8_t*>(document.data()), document.size()));
}

}  // namespace kelmora
