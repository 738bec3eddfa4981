#pragma once
#include "image/efuse.hpp"
#include "image/identity.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

constexpr std::string_view kAppendPlanFormat = "rtl8159-identity-append-v1";

// What the user asks the append planner for, besides the image.
struct PlanRequest {
    std::optional<std::string> mac;     // any form MacAddress::parse_text accepts
    std::optional<std::string> serial;  // custom serial, exactly as entered
    bool serial_follows_mac = false;
    bool serial_none = false;
    bool operator==(const PlanRequest&) const = default;
};

// The requests a plan records: enough to plan the same step again from a fresh read.
struct PlanRequests {
    std::optional<std::string> mac;     // canonical 12-digit text
    std::optional<std::string> serial;  // the custom serial as received
    bool serial_follows_mac = false;
    bool serial_none = false;
    std::vector<uint16_t> kill;         // offsets of the records switched off; empty for append plans
    bool operator==(const PlanRequests&) const = default;
};

// One record a plan writes: appended, or a switched-off record's zeros.
struct PlannedRecord {
    uint16_t offset = 0;
    Bytes bytes;
    std::string what;
    bool operator==(const PlannedRecord&) const = default;
};

// A switched-off byte range [start, end), written as the pair [start, end].
struct ByteRange {
    uint16_t start = 0;
    uint16_t end = 0;
    bool operator==(const ByteRange&) const = default;
};

struct DwordWrite {
    uint16_t index = 0;
    uint32_t old_dword = 0;
    uint32_t new_dword = 0;
    uint32_t program_dword = 0;        // (NOT old) OR new: its 0 bits are the bits to burn
    std::vector<ByteRange> kill_ranges;  // empty for append plans
    bool operator==(const DwordWrite&) const = default;
};

// One planned step. The field order is the order of the plan document.
struct ChangePlan {
    std::string format;
    std::string dump_sha256;
    PlanRequests requests;
    uint16_t end_before = 0;
    uint16_t end_after = 0;
    uint16_t free_after = 0;
    Identity before;
    Identity after;
    std::vector<PlannedRecord> records;
    std::vector<DwordWrite> dwords;          // ascending index
    std::vector<uint16_t> execution_order;
    bool margin_required = true;
    bool counter_updated = false;
    bool version_updated = false;
    std::string simulation;                  // dump report of the image after the plan
    EfuseDump after_image;                   // not part of the plan document
    bool operator==(const ChangePlan&) const = default;
};

// How much of a plan to make: the whole document, or only what its cost needs (everything but the
// dump's SHA-256 and the simulation report, which are the slow part and only a document shows).
enum class PlanDetail { Document, CostOnly };

// The request's records appended behind the stream end, simulated and verified.
Result<ChangePlan> plan_append(std::span<const uint8_t> image, const PlanRequest& request,
                               PlanDetail detail = PlanDetail::Document);

// Every changed dword between the images, checked to change only [start, end) and only 1 -> 0.
Result<std::vector<DwordWrite>> dword_writes(std::span<const uint8_t> old_image, std::span<const uint8_t> new_image,
                                             size_t start, size_t end);

}  // namespace kelmora
