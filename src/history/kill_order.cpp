// The dword order of a switch-back: a write can stop after any dword, so the order is chosen
// so that every image on the way stays safe and plannable.
#include "history/kill_check.hpp"
#include "history/kill_plan.hpp"

#include <algorithm>
#include <array>

namespace kelmora {

namespace {

constexpr std::string_view kNoSafeOrder =
    "No safe order for this switch back: an intermediate state would change other settings";

bool same_records(const RecordStream& a, const RecordStream& b) {
    auto same = [](const EfuseRecord& x, const EfuseRecord& y) { return x.offset == y.offset && x.bytes == y.bytes; };
    return a.end == b.end && std::equal(a.records.begin(), a.records.end(), b.records.begin(), b.records.end(), same);
}

bool starts_record(const StartImage& start, size_t offset) {
    size_t position = start.holder[offset];
    return position < start.stream.records.size() && start.stream.records[position].offset == offset;
}

// Where the walk of an image that frames like the start so far can pick up again: the stream
// position of the starting record holding the first byte at or after `offset` that a written
// dword changed, or the record count when that byte lies behind the stream. None when nothing
// changed from `offset` on. `next` moves along `writes` (by ascending index) as the walk does.
std::optional<size_t> next_change(const KillCheck& check, std::span<const uint8_t> candidate,
                                  std::span<const DwordWrite* const> writes, size_t& next, size_t offset) {
    for (; next < writes.size(); ++next) {
        size_t index = writes[next]->index;
        if (index * 4u + 4 <= offset || dword_at(candidate, index) == dword_at(check.start.image, index)) continue;
        size_t changed = std::max<size_t>(offset, index * 4u);
        return changed < check.start.holder.size() ? check.start.holder[changed] : check.start.stream.records.size();
    }
    return std::nullopt;
}

// Past the zeroed bytes of switched-off records from `offset`: each reads as a dead byte, which
// always passes.
size_t past_zeroed(const KillScene& scene, std::span<const uint8_t> candidate, size_t offset) {
    while (offset < kNormalStreamEnd && candidate[offset] == 0 && in_ranges(scene, offset)) ++offset;
    return offset;
}

// The framing part of the badness without building records: most unsafe intermediate images
// fail here, so the full count is only needed for the few that pass. The candidate equals the
// starting image below `unchanged_below`, so the records there frame as they did. With an
// incremental check only the written dwords differ from the start: whenever the walk meets a
// starting record boundary in step with the kept records, it goes straight on to the next
// changed byte, since the unchanged records up to it frame and match as they did.
bool framing_holds(const KillCheck& check, std::span<const uint8_t> candidate, std::span<const DwordWrite* const> writes,
                   size_t unchanged_below) {
    const KillScene& scene = check.scene;
    const auto& records = scene.start.records;
    auto first_touched = std::partition_point(records.begin(), records.end(), [&](const EfuseRecord& r) {
        return r.offset + r.bytes.size() <= unchanged_below;
    });
    size_t offset = first_touched == records.end() ? scene.start.end : first_touched->offset;
    size_t next_kept = check.kept_before[first_touched - records.begin()], next_write = 0;
    while (offset < kNormalStreamEnd && candidate[offset] != kTerminator) {
        if (check.incremental && starts_record(check.start, offset)) {
            // A kept record before this boundary was walked past, so it can never be met.
            if (next_kept < scene.kept.size() && scene.kept[next_kept]->offset < offset) return false;
            auto resume = next_change(check, candidate, writes, next_write, offset);
            if (!resume) return true;
            size_t resume_offset = *resume < records.size() ? records[*resume].offset : scene.start.end;
            if (resume_offset > offset) {
                offset = resume_offset;
                next_kept = check.kept_before[*resume];
                continue;
            }
        }
        if (size_t past = past_zeroed(scene, candidate, offset); past > offset) {
            offset = past;
            continue;
        }
        HeaderInfo info = header_info(candidate[offset]);
        if (offset + info.length > kNormalStreamEnd || info.kind == RecordKind::Invalid) return false;
        auto bytes = candidate.subspan(offset, info.length);
        if (in_ranges(scene, offset)) {
            bool addressed = info.kind == RecordKind::Pla || info.kind == RecordKind::Usb;
            uint16_t addr = addressed ? static_cast<uint16_t>(bytes[1] << 8 | bytes[2]) : 0;
            if (info.kind != RecordKind::Dead && !is_killed_record(scene, static_cast<uint16_t>(offset), info, addr)) return false;
        } else {
            if (next_kept == scene.kept.size()) return false;
            const EfuseRecord& kept = *scene.kept[next_kept++];
            if (kept.offset != offset || !std::equal(bytes.begin(), bytes.end(), kept.bytes.begin(), kept.bytes.end()))
                return false;
        }
        offset += info.length;
    }
    return next_kept == scene.kept.size() && offset == scene.start.end;
}

// When the framing holds, the records outside the kill ranges are the starting ones in their
// order and the rest write where the switched-off records wrote. If those wrote identity fields
// only, no other effective value can differ, so the badness is 0 without counting it.
bool is_safe(const KillCheck& check, std::span<const uint8_t> candidate, std::span<const DwordWrite* const> writes,
             size_t unchanged_below) {
    return framing_holds(check, candidate, writes, unchanged_below) &&
           (check.scene.identity_only || badness(check.scene, candidate) == 0);
}

// The MAC of an image that frames like the start: a switched-off record still writes while its
// header is not yet zeroed, with whatever its payload bytes hold by now.
bool mac_stays_valid(const KillCheck& check, std::span<const uint8_t> candidate) {
    std::array<uint8_t, kMacLength> mac{};
    for (size_t k = 0; k < kMacLength; ++k) {
        const auto& writers = check.start.mac_writers[k];
        auto live = std::find_if(writers.rbegin(), writers.rend(), [&](const MacWriter& w) {
            return !check.killed_at[w.position] || candidate[check.start.stream.records[w.position].offset] != 0;
        });
        if (live == writers.rend()) return false;
        mac[k] = candidate[live->byte];
    }
    bool multicast = (mac[0] & 1) != 0;
    return !multicast && std::any_of(mac.begin(), mac.end(), [](uint8_t b) { return b != 0; });
}

// The free space behind the stream must stay blank; only written dwords can have changed there,
// and of those (by ascending index) only the last few reach past the stream end.
bool tail_stays_blank(const KillCheck& check, std::span<const uint8_t> candidate, std::span<const DwordWrite* const> writes) {
    for (auto write = writes.rbegin(); write != writes.rend() && (*write)->index * 4u + 4 > check.start.stream.end; ++write)
        for (size_t b = (*write)->index * 4u; b < (*write)->index * 4u + 4; ++b)
            if (b >= check.start.stream.end && b < kNormalStreamEnd && candidate[b] != kTerminator) return false;
    return true;
}

// A write can stop after any dword. The image it leaves must still be one every planner accepts
// (a complete, valid MAC above all), or the switch could never be finished or undone. Only asked
// of images whose framing holds.
bool stays_plannable(const KillCheck& check, std::span<const uint8_t> candidate, std::span<const DwordWrite* const> writes) {
    if (!check.incremental) return check_plannable(candidate).has_value();
    return tail_stays_blank(check, candidate, writes) && mac_stays_valid(check, candidate);
}

void set_dword(EfuseDump& image, size_t index, uint32_t value) {
    std::ranges::copy(le32_bytes(value), image.begin() + static_cast<ptrdiff_t>(index * 4));
}

}  // namespace

StartImage make_start(std::span<const uint8_t> image, const RecordStream& stream, bool plannable) {
    auto behind_stream = static_cast<uint16_t>(stream.records.size());
    StartImage start{image, stream, plannable, std::vector<uint16_t>(kNormalStreamEnd, behind_stream), {}};
    for (size_t position = 0; position < stream.records.size(); ++position) {
        const EfuseRecord& record = stream.records[position];
        size_t end = std::min<size_t>(record.offset + record.bytes.size(), kNormalStreamEnd);
        std::fill(start.holder.begin() + record.offset, start.holder.begin() + end, static_cast<uint16_t>(position));
        if (record.kind != RecordKind::Pla) continue;
        for (size_t k = 0; k < record.data.size(); ++k) {
            // 16-bit distance, so that writes wrapping around 0xFFFF land as in the effective map.
            uint16_t slot = static_cast<uint16_t>(record.addr + k - kMacAddr);
            if (slot < kMacLength) start.mac_writers[slot].push_back({position, record.offset + kAddressHeaderLength + k});
        }
    }
    return start;
}

KillCheck make_check(const StartImage& start) {
    return {start, KillScene{start.stream, {}, {}, std::vector<uint8_t>(kEfuseSize), {}, true}, {}, {}, false,
            EfuseDump(start.image.begin(), start.image.end())};
}

void aim(KillCheck& check, const KilledRecords& killed) {
    KillScene& scene = check.scene;
    const auto& records = check.start.stream.records;
    scene.killed = killed;
    for (const ByteRange& range : scene.ranges) mark_range(scene, range, false);
    scene.ranges.clear();
    scene.kept.clear();
    scene.identity_only = true;
    check.killed_at.assign(records.size(), 0);
    check.kept_before.resize(records.size() + 1);
    check.incremental = check.start.plannable;
    for (const EfuseRecord* record : killed) {
        add_range(scene, *record);
        scene.identity_only = scene.identity_only && is_mac_or_serial_record(*record);
        auto it = std::partition_point(records.begin(), records.end(),
                                       [&](const EfuseRecord& r) { return r.offset < record->offset; });
        size_t position = static_cast<size_t>(it - records.begin());
        bool in_stream = it != records.end() && it->offset == record->offset && it->bytes == record->bytes;
        check.incremental = check.incremental && in_stream && !check.killed_at[position];
        if (in_stream) check.killed_at[position] = 1;
    }
    // Stream offsets are unique, so a record shares its offset with a switched-off one exactly
    // when it is one of them.
    for (size_t position = 0; position < records.size(); ++position) {
        const EfuseRecord& record = records[position];
        auto same_offset = [&](const EfuseRecord* k) { return k->offset == record.offset; };
        bool switched_off = check.incremental ? bool(check.killed_at[position]) : std::any_of(killed.begin(), killed.end(), same_offset);
        check.kept_before[position] = static_cast<uint16_t>(scene.kept.size());
        if (!switched_off) scene.kept.push_back(&record);
    }
    check.kept_before[records.size()] = static_cast<uint16_t>(scene.kept.size());
}

Result<std::vector<uint16_t>> kill_order(KillCheck& check, std::span<const DwordWrite> writes) {
    std::vector<const DwordWrite*> all;
    for (const auto& write : writes) all.push_back(&write);
    std::sort(all.begin(), all.end(), [](const DwordWrite* a, const DwordWrite* b) { return a->index < b->index; });
    std::vector<const DwordWrite*> remaining = all;
    EfuseDump& current = check.current;
    size_t unchanged_below = current.size();
    std::vector<uint16_t> order;
    while (!remaining.empty()) {
        // Badness is never negative, so the lowest is 0 exactly when some dword gives 0, and
        // the tie rule picks the first such dword in ascending order.
        auto next = std::find_if(remaining.begin(), remaining.end(), [&](const DwordWrite* write) {
            uint32_t saved = dword_at(current, write->index);
            set_dword(current, write->index, write->new_dword);
            bool safe = is_safe(check, current, all, std::min<size_t>(unchanged_below, write->index * 4u)) &&
                        stays_plannable(check, current, all);
            set_dword(current, write->index, saved);
            return safe;
        });
        if (next == remaining.end()) break;
        const DwordWrite& chosen = **next;
        set_dword(current, chosen.index, chosen.new_dword);
        unchanged_below = std::min<size_t>(unchanged_below, chosen.index * 4u);
        order.push_back(chosen.index);
        remaining.erase(next);
    }
    for (const DwordWrite* write : all) set_dword(current, write->index, dword_at(check.start.image, write->index));
    if (!remaining.empty()) return fail(std::string(kNoSafeOrder));
    return order;
}

Result<std::vector<uint16_t>> safe_kill_order(std::span<const uint8_t> image, const RecordStream& stream,
                                              std::span<const EfuseRecord> killed, std::span<const DwordWrite> writes) {
    auto parsed = check_plannable(image);
    StartImage start = make_start(image, stream, parsed && same_records(*parsed, stream));
    KillCheck check = make_check(start);
    aim(check, pointers_to(killed));
    return kill_order(check, writes);
}

}  // namespace kelmora
