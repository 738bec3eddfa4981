// The badness measure: what an image on the way through a switch-back changes beyond the
// identity fields and the records being switched off.
#include "history/kill_check.hpp"
#include "history/kill_plan.hpp"

#include <algorithm>
#include <limits>

namespace kelmora {

namespace {

constexpr size_t kUnparseable = std::numeric_limits<size_t>::max();

ByteRange range_of(const EfuseRecord& record) {
    return {record.offset, static_cast<uint16_t>(record.offset + record.bytes.size())};
}

bool is_identity_address(RecordKind kind, uint16_t addr) {
    if (kind == RecordKind::Pla) return addr >= kMacAddr && addr < kMacAddr + kMacLength;
    return addr == kSerialIndexAddr || (addr >= kSerialBlockAddr && addr < kSerialBlockAddr + kSerialBlockLength);
}

// Addresses outside the identity fields whose effective value differs between the two maps.
size_t map_differences(const EffectiveMap& a, const EffectiveMap& b, RecordKind kind) {
    size_t count = 0;
    auto differs = [&](uint16_t addr) {
        if (!is_identity_address(kind, addr)) ++count;
    };
    auto ia = a.begin(), ib = b.begin();
    while (ia != a.end() || ib != b.end()) {
        if (ib == b.end() || (ia != a.end() && ia->first < ib->first)) {
            differs((ia++)->first);
        } else if (ia == a.end() || ib->first < ia->first) {
            differs((ib++)->first);
        } else {
            if (ia->second != ib->second) differs(ia->first);
            ++ia;
            ++ib;
        }
    }
    return count;
}

}  // namespace

KilledRecords pointers_to(std::span<const EfuseRecord> records) {
    KilledRecords pointers;
    for (const auto& record : records) pointers.push_back(&record);
    return pointers;
}

void mark_range(KillScene& scene, ByteRange range, bool inside) {
    for (size_t b = range.start; b < std::min<size_t>(range.end, scene.in_ranges.size()); ++b) scene.in_ranges[b] = inside;
}

void add_range(KillScene& scene, const EfuseRecord& record) {
    scene.ranges.push_back(range_of(record));
    mark_range(scene, scene.ranges.back(), true);
}

KillScene make_scene(const RecordStream& start, KilledRecords killed) {
    KillScene scene{start, std::move(killed), {}, std::vector<uint8_t>(kEfuseSize), {}, true};
    for (const EfuseRecord* record : scene.killed) {
        add_range(scene, *record);
        scene.identity_only = scene.identity_only && is_mac_or_serial_record(*record);
    }
    for (const auto& record : start.records) {
        bool switched_off = std::any_of(scene.killed.begin(), scene.killed.end(),
                                        [&](const EfuseRecord* k) { return k->offset == record.offset; });
        if (!switched_off) scene.kept.push_back(&record);
    }
    return scene;
}

// A partly zeroed switched-off record still frames and addresses like the original.
bool is_killed_record(const KillScene& scene, uint16_t offset, const HeaderInfo& info, uint16_t addr) {
    return std::any_of(scene.killed.begin(), scene.killed.end(), [&](const EfuseRecord* k) {
        return k->offset == offset && k->bytes.size() == info.length && k->kind == info.kind && k->addr == addr;
    });
}

size_t badness(const KillScene& scene, std::span<const uint8_t> candidate) {
    auto parsed = parse_stream(candidate);
    if (!parsed) return kUnparseable;
    size_t count = parsed->problems.size();
    std::vector<const EfuseRecord*> outside;
    for (const auto& record : parsed->records) {
        if (record.kind == RecordKind::Invalid) ++count;
        if (!in_ranges(scene, record.offset)) {
            outside.push_back(&record);
        } else if (record.kind != RecordKind::Dead &&
                   !is_killed_record(scene, record.offset, {record.kind, record.bytes.size()}, record.addr)) {
            ++count;
        }
    }
    bool same_outside = std::equal(outside.begin(), outside.end(), scene.kept.begin(), scene.kept.end(),
                                   [](const EfuseRecord* a, const EfuseRecord* b) { return a->offset == b->offset && a->bytes == b->bytes; });
    if (!same_outside) ++count;
    if (parsed->end != scene.start.end) ++count;
    for (RecordKind kind : {RecordKind::Pla, RecordKind::Usb})
        count += map_differences(effective_map(scene.start.records, kind), effective_map(parsed->records, kind), kind);
    return count;
}

size_t kill_badness(std::span<const uint8_t> candidate, const RecordStream& start, std::span<const EfuseRecord> killed) {
    return badness(make_scene(start, pointers_to(killed)), candidate);
}

}  // namespace kelmora
