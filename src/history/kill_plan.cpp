// A switch-back step as a plan: the records it switches off, the checks that may refuse it,
// and the dwords it writes.
#include "history/kill_plan.hpp"

#include "history/kill_check.hpp"
#include "image/identity.hpp"
#include "image/sha256.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kelmora {

namespace {

constexpr std::string_view kOffsetsNotUnique = "Switch-back offsets must be unique record starts";
constexpr std::string_view kFactoryRecord = "The factory MAC record at 0x000 may not be switched off";
constexpr std::string_view kFramingChanged = "Switching back would change framing, other settings or free space";

EfuseDump zeroed(std::span<const uint8_t> image, std::span<const EfuseRecord> killed) {
    EfuseDump after(image.begin(), image.end());
    for (const auto& record : killed) std::fill_n(after.begin() + record.offset, record.bytes.size(), uint8_t{0});
    return after;
}

Result<std::vector<EfuseRecord>> records_to_kill(const RecordStream& stream, std::span<const uint16_t> offsets) {
    std::vector<EfuseRecord> killed;
    for (uint16_t offset : offsets) {
        if (offset == 0) return fail(std::string(kFactoryRecord));
        auto it = std::find_if(stream.records.begin(), stream.records.end(),
                               [&](const EfuseRecord& r) { return r.offset == offset && r.kind != RecordKind::Dead; });
        if (it == stream.records.end()) return fail(fmt::format("No live record starts at {}", hex4(offset)));
        if (!is_mac_or_serial_record(*it)) return fail(not_mac_or_serial_message(offset));
        killed.push_back(*it);
    }
    return killed;
}

}  // namespace

// One write per dword that holds a byte of a kill range and changes when those bytes are zeroed.
std::vector<DwordWrite> kill_writes(std::span<const uint8_t> image, const KillScene& scene) {
    std::vector<uint16_t> indexes;
    for (const ByteRange& range : scene.ranges)
        for (size_t b = range.start; b < range.end; ++b) indexes.push_back(static_cast<uint16_t>(b / 4));
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    std::vector<DwordWrite> writes;
    for (uint16_t index : indexes) {
        uint32_t old_dword = dword_at(image, index), new_dword = old_dword;
        for (size_t k = 0; k < 4; ++k)
            if (in_ranges(scene, index * 4u + k)) new_dword &= ~(uint32_t{0xFF} << (8 * k));
        if (old_dword == new_dword) continue;
        DwordWrite write{index, old_dword, new_dword, ~old_dword | new_dword, {}};
        for (const ByteRange& range : scene.ranges)
            if (range.start < index * 4 + 4 && range.end > index * 4) write.kill_ranges.push_back(range);
        writes.push_back(std::move(write));
    }
    return writes;
}

Result<CheckedKill> check_kill(std::span<const uint8_t> image, std::span<const uint16_t> offsets) {
    auto stream = check_plannable(image);
    if (!stream) return fail(stream.error());
    std::vector<uint16_t> sorted(offsets.begin(), offsets.end());
    std::sort(sorted.begin(), sorted.end());
    if (sorted.empty() || std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        return fail(std::string(kOffsetsNotUnique));
    auto killed = records_to_kill(*stream, sorted);
    if (!killed) return fail(killed.error());
    EfuseDump after = zeroed(image, *killed);
    auto after_stream = check_plannable(after);
    if (!after_stream) return fail(after_stream.error());
    if (badness(make_scene(*stream, pointers_to(*killed)), after) != 0 || after_stream->end != stream->end)
        return fail(std::string(kFramingChanged));
    StartImage start = make_start(image, *stream, true);
    KillCheck check = make_check(start);
    aim(check, pointers_to(*killed));
    auto writes = kill_writes(image, check.scene);
    auto order = kill_order(check, writes);
    if (!order) return fail(order.error());
    return CheckedKill{std::move(*stream), std::move(sorted), std::move(*killed), std::move(after),
                       std::move(*after_stream), std::move(writes), std::move(*order)};
}

bool is_mac_or_serial_record(const EfuseRecord& record) {
    size_t first = record.addr, end = record.addr + record.data.size();
    if (record.kind == RecordKind::Pla) return first >= kMacAddr && end <= kMacAddr + kMacLength;
    if (record.kind != RecordKind::Usb) return false;
    bool block = first >= kSerialBlockAddr && end <= kSerialBlockAddr + kSerialBlockLength;
    bool index = record.addr == kSerialIndexAddr && record.data.size() == 1;
    return block || index;
}

std::string not_mac_or_serial_message(uint16_t offset) {
    return fmt::format("Record at {} is not a MAC or serial record", hex4(offset));
}

Result<ChangePlan> plan_kill(std::span<const uint8_t> image, std::span<const uint16_t> offsets) {
    auto kill = check_kill(image, offsets);
    if (!kill) return fail(kill.error());
    const RecordStream& stream = kill->stream;
    ChangePlan plan;
    plan.format = kKillPlanFormat;
    plan.dump_sha256 = sha256_hex(image);
    plan.requests.kill = std::move(kill->sorted);
    plan.end_before = stream.end;
    plan.end_after = stream.end;
    plan.free_after = static_cast<uint16_t>(kNormalStreamEnd - stream.end);
    plan.before = identity_of(stream.records);
    plan.after = identity_of(kill->after_stream.records);
    for (const auto& record : kill->killed)
        plan.records.push_back({record.offset, Bytes(record.bytes.size(), 0x00), "was " + hex_spaced(record.bytes)});
    plan.dwords = std::move(kill->writes);
    plan.execution_order = std::move(kill->order);
    plan.margin_required = true;
    plan.counter_updated = false;
    plan.version_updated = false;
    plan.simulation = dump_report(kill->after, kill->after_stream);
    plan.after_image = std::move(kill->after);
    return plan;
}

}  // namespace kelmora
