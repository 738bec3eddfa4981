#include "planning/plan_simulation.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace kelmora {

namespace {

constexpr std::string_view kProblemSeparator = "; ";

bool same_record(const EfuseRecord& record, uint16_t offset, std::span<const uint8_t> bytes) {
    return record.offset == offset && std::ranges::equal(record.bytes, bytes);
}

// The records a stream had before the plan must still open it, unchanged and in order.
bool keeps_existing(std::span<const EfuseRecord> records, std::span<const EfuseRecord> existing) {
    if (records.size() < existing.size()) return false;
    for (size_t i = 0; i < existing.size(); ++i)
        if (!same_record(records[i], existing[i].offset, existing[i].bytes)) return false;
    return true;
}

// Behind the existing records come exactly the planned ones.
bool appends_exactly(std::span<const EfuseRecord> records, size_t existing, std::span<const PlannedRecord> planned) {
    if (records.size() != existing + planned.size()) return false;
    for (size_t i = 0; i < planned.size(); ++i)
        if (!same_record(records[existing + i], planned[i].offset, planned[i].bytes)) return false;
    return true;
}

void add_written_addresses(std::span<const EfuseRecord> records, RecordKind kind, std::vector<uint16_t>& addresses) {
    for (const auto& record : records) {
        if (record.kind != kind) continue;
        for (size_t k = 0; k < record.data.size(); ++k) addresses.push_back(static_cast<uint16_t>(record.addr + k));
    }
}

// A record whose addresses (without wrapping past 0xFFFF) all lie outside [low, high].
bool misses(const EfuseRecord& record, uint16_t low, uint16_t high) {
    size_t last = size_t(record.addr) + record.data.size() - 1;
    return last <= 0xFFFF && (record.addr > high || last < low);
}

// The effective pair at each of the (sorted) addresses.
PairList values_at(std::span<const EfuseRecord> records, RecordKind kind, const std::vector<uint16_t>& addresses) {
    PairList values(addresses.size());
    for (const auto& record : records) {
        if (record.kind != kind || misses(record, addresses.front(), addresses.back())) continue;
        for (size_t k = 0; k < record.data.size(); ++k) {
            auto addr = static_cast<uint16_t>(record.addr + k);
            auto it = std::lower_bound(addresses.begin(), addresses.end(), addr);
            if (it != addresses.end() && *it == addr) values[size_t(it - addresses.begin())] = {true, record.data[k]};
        }
    }
    return values;
}

// Addresses of one space whose effective byte differs between the two streams, ascending. Only an
// address written behind the records both streams share can end with another byte, so only those
// are looked up instead of building both whole maps.
std::vector<uint16_t> changed_addresses(std::span<const EfuseRecord> before, std::span<const EfuseRecord> after,
                                        RecordKind kind) {
    size_t shared = 0;
    while (shared < before.size() && shared < after.size() && before[shared].bytes == after[shared].bytes) ++shared;
    std::vector<uint16_t> candidates;
    add_written_addresses(before.subspan(shared), kind, candidates);
    add_written_addresses(after.subspan(shared), kind, candidates);
    if (candidates.empty()) return {};
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    auto old_values = values_at(before, kind, candidates);
    auto new_values = values_at(after, kind, candidates);
    std::vector<uint16_t> changed;
    for (size_t i = 0; i < candidates.size(); ++i)
        if (old_values[i] != new_values[i]) changed.push_back(candidates[i]);
    return changed;
}

bool within(uint16_t addr, uint16_t first, size_t count) { return addr >= first && addr < first + count; }

// Whether a target field covers the address; the serial source counts only once it is planned.
bool in_target_field(RecordKind kind, uint16_t addr, const SimulationTargets& targets, bool with_serial_source) {
    if (kind == RecordKind::Pla) return targets.mac && within(addr, kMacAddr, kMacLength);
    if (targets.serial && within(addr, kSerialBlockAddr, kSerialBlockLength)) return true;
    return with_serial_source && addr == kSerialIndexAddr && targets.target_index != targets.current_index;
}

void check_effective_changes(const SimulationInput& input, std::span<const EfuseRecord> records,
                             std::vector<std::string>& problems) {
    for (auto kind : {RecordKind::Pla, RecordKind::Usb})
        for (uint16_t addr : changed_addresses(input.start_records, records, kind))
            if (!in_target_field(kind, addr, input.targets, false))
                problems.push_back(fmt::format("{} {} effective value changed outside the target field", kind_name(kind), hex4(addr)));
}

void check_mac(const SimulationInput& input, std::span<const EfuseRecord> records, std::vector<std::string>& problems) {
    auto pairs = effective_pairs(records, RecordKind::Pla, kMacAddr, kMacLength);
    if (input.targets.mac) {
        PairList wanted;
        for (uint8_t byte : input.targets.mac->bytes) wanted.push_back({true, byte});
        if (pairs != wanted)
            problems.push_back(fmt::format("effective MAC {} != target {}", pairs_hex(pairs), input.targets.mac->canonical()));
    } else if (pairs != effective_pairs(input.start_records, RecordKind::Pla, kMacAddr, kMacLength)) {
        problems.push_back("effective MAC changed without a MAC target");
    }
}

void check_serial(const SimulationInput& input, std::span<const EfuseRecord> records, std::vector<std::string>& problems) {
    auto block = effective_pairs(records, RecordKind::Usb, kSerialBlockAddr, kSerialBlockLength);
    if (input.targets.serial) {
        if (decode_stored_serial(block) != input.targets.serial)
            problems.push_back(fmt::format("effective serial {} != target {}", pairs_hex(block), *input.targets.serial));
    } else if (block != effective_pairs(input.start_records, RecordKind::Usb, kSerialBlockAddr, kSerialBlockLength)) {
        problems.push_back("effective serial changed without a serial target");
    }
}

bool changed_unwritten(std::span<const uint8_t> start, const Simulation& simulation) {
    auto changed = differing_offsets(start, simulation.image);
    return std::any_of(changed.begin(), changed.end(), [&](size_t k) { return !simulation.written[k]; });
}

}  // namespace

Simulation write_planned(std::span<const uint8_t> start, std::span<const PlannedRecord> records) {
    Simulation simulation{EfuseDump(start.begin(), start.end()), std::vector<bool>(start.size()), {}};
    for (const auto& record : records) {
        for (size_t k = 0; k < record.bytes.size(); ++k) {
            size_t offset = record.offset + k;
            if (offset >= simulation.image.size()) continue;  // lost; the re-parse shows the record missing
            uint8_t old_byte = simulation.image[offset];
            uint8_t new_byte = record.bytes[k];
            if (new_byte & ~old_byte)
                simulation.problems.push_back(fmt::format("{}: {} -> {} needs a 0->1 bit change (impossible on OTP)",
                                                          hex4(unsigned(offset)), hex2(old_byte), hex2(new_byte)));
            simulation.image[offset] = new_byte;
            simulation.written[offset] = true;
        }
    }
    return simulation;
}

Status verify_written(const SimulationInput& input, const Simulation& simulation) {
    std::vector<std::string> problems = simulation.problems;
    auto copy = parse_stream(simulation.image);
    if (!copy) return fail(copy.error());
    if (changed_unwritten(input.start, simulation)) problems.push_back("bytes outside the plan changed");
    if (!copy->problems.empty()) problems.push_back(fmt::format("re-parse problems: {}", fmt::join(copy->problems, kProblemSeparator)));
    if (!keeps_existing(copy->records, input.start_records)) problems.push_back("existing records changed");
    if (!appends_exactly(copy->records, input.start_records.size(), input.records))
        problems.push_back("appended records differ from the plan");
    if (copy->end != input.planned_end)
        problems.push_back(fmt::format("new end {} != planned {}", hex4(copy->end), hex4(input.planned_end)));
    check_effective_changes(input, copy->records, problems);
    check_mac(input, copy->records, problems);
    check_serial(input, copy->records, problems);
    if (!problems.empty()) return fail(fmt::format("Simulation failed: {}", fmt::join(problems, kProblemSeparator)));
    return {};
}

Status verify_final(const SimulationInput& input, std::span<const uint8_t> simulated,
                    std::span<const EfuseRecord> simulated_records, uint16_t simulated_end) {
    bool prefix_kept = std::equal(input.start.begin(), input.start.begin() + input.end_before, simulated.begin());
    if (simulated_end != input.planned_end || !prefix_kept)
        return fail("Simulation altered existing records or the terminator");
    if (!keeps_existing(simulated_records, input.start_records)) return fail("Existing records changed");
    if (!appends_exactly(simulated_records, input.start_records.size(), input.records))
        return fail("Appended records do not match the requested plan");
    for (auto kind : {RecordKind::Pla, RecordKind::Usb})
        for (uint16_t addr : changed_addresses(input.start_records, simulated_records, kind))
            if (!in_target_field(kind, addr, input.targets, true)) return fail("Effective nonidentity setting changed");
    return {};
}

}  // namespace kelmora
