#include "planning/append_planner.hpp"

#include "planning/plan_simulation.hpp"
#include "image/sha256.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace kelmora {

namespace {

constexpr uint8_t kPlaHeader = 0x20;
constexpr uint8_t kUsbHeader = 0x40;
constexpr size_t kSerialSourceRecordLength = 4;

PlannedRecord address_record(uint8_t kind_header, size_t offset, uint16_t addr, std::span<const uint8_t> payload,
                             std::string what) {
    Bytes bytes{static_cast<uint8_t>(kind_header | (payload.size() - 1)), static_cast<uint8_t>(addr >> 8),
                static_cast<uint8_t>(addr & 0xFF)};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return {static_cast<uint16_t>(offset), std::move(bytes), std::move(what)};
}

// Index of the first effective byte that is absent or differs from the wanted one; the size when all match.
size_t first_difference(const PairList& pairs, std::span<const uint8_t> wanted) {
    for (size_t i = 0; i < wanted.size(); ++i)
        if (!pairs[i].present || pairs[i].value != wanted[i]) return i;
    return wanted.size();
}

Status check_requests(const PlanRequest& request) {
    int serial_wishes = int(request.serial.has_value()) + int(request.serial_follows_mac) + int(request.serial_none);
    if (serial_wishes > 1) return fail("Custom serial, serial-follows-MAC and no serial are mutually exclusive");
    if (!request.mac && serial_wishes == 0) return fail("Specify a MAC, a serial, or serial-follows-MAC");
    return {};
}

int target_serial_index(const PlanRequest& request, int current) {
    if (request.serial) return kSerialCustom;
    if (request.serial_follows_mac) return kSerialFollowsMac;
    if (request.serial_none) return kSerialNone;
    return current;
}

bool is_supported_index(int index) {
    return index == kSerialNone || index == kSerialCustom || index == kSerialFollowsMac;
}

std::optional<PlannedRecord> mac_record(std::span<const EfuseRecord> records, const MacAddress& mac, size_t position) {
    auto pairs = effective_pairs(records, RecordKind::Pla, kMacAddr, kMacLength);
    size_t first = first_difference(pairs, mac.bytes);
    if (first == kMacLength) return std::nullopt;
    auto addr = static_cast<uint16_t>(kMacAddr + first);
    return address_record(kPlaHeader, position, addr, std::span(mac.bytes).subspan(first),
                          fmt::format("PLA {} MAC bytes {}-{}", hex4(addr), first, kMacLength - 1));
}

std::optional<PlannedRecord> serial_block_record(std::span<const EfuseRecord> records, std::string_view serial,
                                                 size_t position) {
    auto pairs = effective_pairs(records, RecordKind::Usb, kSerialBlockAddr, kSerialBlockLength);
    Bytes block = serial_block(serial);
    size_t first = first_difference(pairs, block);
    if (first == kSerialBlockLength) return std::nullopt;
    auto addr = static_cast<uint16_t>(kSerialBlockAddr + first);
    return address_record(kUsbHeader, position, addr, std::span(block).subspan(first),
                          fmt::format("USB {} serial bytes {}-{}", hex4(addr), first, kSerialBlockLength - 1));
}

PlannedRecord serial_source_record(size_t position, int index) {
    const uint8_t payload[] = {static_cast<uint8_t>(index)};
    return address_record(kUsbHeader, position, kSerialIndexAddr, payload, "USB C012 serial source");
}

// The dword order of an append. Highest dword first: the lowest one overwrites the old
// terminator, so until the last write the new records stay invisible to the parser and an
// interrupted plan changes nothing.
std::vector<uint16_t> highest_first(const std::vector<DwordWrite>& dwords) {
    std::vector<uint16_t> order;
    for (const auto& write : dwords) order.push_back(write.index);
    std::sort(order.begin(), order.end(), std::greater<>());
    return order;
}

uint16_t end_of(const std::vector<PlannedRecord>& records, uint16_t end_before) {
    if (records.empty()) return end_before;
    return static_cast<uint16_t>(records.back().offset + records.back().bytes.size());
}

// The MAC and serial block records behind the stream end, in that order, if they fit.
Result<std::vector<PlannedRecord>> identity_records(const RecordStream& stream, const std::optional<MacAddress>& mac,
                                                    const std::optional<std::string>& serial) {
    std::vector<PlannedRecord> records;
    if (mac)
        if (auto record = mac_record(stream.records, *mac, end_of(records, stream.end))) records.push_back(std::move(*record));
    if (serial) {
        if (auto serial_ok = check_custom_serial(*serial); !serial_ok) return fail(serial_ok.error());
        if (auto record = serial_block_record(stream.records, *serial, end_of(records, stream.end)))
            records.push_back(std::move(*record));
    }
    size_t needed = end_of(records, stream.end) - stream.end;
    if (needed > stream.free_bytes())
        return fail(fmt::format("plan needs {} bytes at {}, only {} free before {}", needed, hex4(stream.end),
                                stream.free_bytes(), hex4(kNormalStreamEnd)));
    return records;
}

}  // namespace

Result<ChangePlan> plan_append(std::span<const uint8_t> image, const PlanRequest& request, PlanDetail detail) {
    if (auto requests_ok = check_requests(request); !requests_ok) return fail(requests_ok.error());
    auto stream = check_plannable(image);
    if (!stream) return fail(stream.error());
    std::optional<MacAddress> mac;
    if (request.mac) {
        auto parsed = MacAddress::parse_text(*request.mac);
        if (!parsed) return fail(parsed.error());
        mac = *parsed;
    }
    if (!stream->problems.empty()) return fail(fmt::format("stream is malformed: {}", fmt::join(stream->problems, "; ")));
    auto records = identity_records(*stream, mac, request.serial);
    if (!records) return fail(records.error());

    Identity before = identity_of(stream->records);
    SimulationInput input{image, stream->records, stream->end, *records, end_of(*records, stream->end),
                          {mac, request.serial, before.serial_index, target_serial_index(request, before.serial_index)}};
    Simulation simulation = write_planned(image, *records);
    if (auto written_ok = verify_written(input, simulation); !written_ok) return fail(written_ok.error());

    int target = input.targets.target_index;
    if (!is_supported_index(target)) return fail("Serial source is not qualified; explicitly request a supported serial mode");
    if (target == kSerialCustom && !request.serial && !before.stored_serial) return fail("Index 06 has no valid stored serial");
    if (target != before.serial_index) {
        if (input.planned_end + kSerialSourceRecordLength > kNormalStreamEnd) return fail("Serial-index record crosses 0x508");
        PlannedRecord record = serial_source_record(input.planned_end, target);
        std::copy(record.bytes.begin(), record.bytes.end(), simulation.image.begin() + record.offset);
        records->push_back(std::move(record));
    }
    auto simulated = check_plannable(simulation.image);
    if (!simulated) return fail(simulated.error());
    input.records = *records;
    input.planned_end = end_of(*records, stream->end);
    if (auto final_ok = verify_final(input, simulation.image, simulated->records, simulated->end); !final_ok)
        return fail(final_ok.error());
    auto dwords = dword_writes(image, simulation.image, input.end_before, input.planned_end);
    if (!dwords) return fail(dwords.error());

    ChangePlan plan;
    plan.format = kAppendPlanFormat;
    if (detail == PlanDetail::Document) plan.dump_sha256 = sha256_hex(image);
    plan.requests = {mac ? std::optional(mac->canonical()) : std::nullopt, request.serial, request.serial_follows_mac,
                     request.serial_none, {}};
    plan.end_before = input.end_before;
    plan.end_after = input.planned_end;
    plan.free_after = static_cast<uint16_t>(kNormalStreamEnd - input.planned_end);
    plan.before = std::move(before);
    plan.after = identity_of(simulated->records);
    plan.records = std::move(*records);
    plan.execution_order = highest_first(*dwords);
    plan.dwords = std::move(*dwords);
    if (detail == PlanDetail::Document) plan.simulation = dump_report(simulation.image, *simulated);
    plan.after_image = std::move(simulation.image);
    return plan;
}

Result<std::vector<DwordWrite>> dword_writes(std::span<const uint8_t> old_image, std::span<const uint8_t> new_image,
                                             size_t start, size_t end) {
    bool dwords_inside = (end + 3) / 4 * 4 <= old_image.size();
    if (old_image.size() != new_image.size() || start > end || end > kNormalStreamEnd || !dwords_inside)
        return fail("Append crosses the normal-stream boundary");
    // Both byte rules concern changed bytes only.
    for (size_t k : differing_offsets(old_image, new_image)) {
        if (new_image[k] & ~old_image[k]) return fail(fmt::format("0->1 bit change at {}", hex4(unsigned(k))));
        if (k < start || k >= end) return fail("Change outside appended range or to an existing record");
    }
    std::vector<DwordWrite> writes;
    for (size_t index = start / 4; index < (end + 3) / 4; ++index) {
        uint32_t old_dword = dword_at(old_image, index);
        uint32_t new_dword = dword_at(new_image, index);
        if (old_dword == new_dword) continue;
        uint32_t program_dword = ~old_dword | new_dword;
        for (size_t lane = 0; lane < 4; ++lane) {
            size_t k = index * 4 + lane;
            bool outside = k < start || k >= end;
            if (outside && (program_dword >> (8 * lane) & 0xFF) != 0xFF)
                return fail("Program mask would touch a lane outside appended range");
        }
        writes.push_back({static_cast<uint16_t>(index), old_dword, new_dword, program_dword, {}});
    }
    return writes;
}

}  // namespace kelmora
