#include "history/switch_back.hpp"

#include "history/history.hpp"
#include "image/identity.hpp"
#include "image/sha256.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

namespace kelmora {

namespace {

constexpr std::string_view kOffsetsNotUnique = "Switch-back offsets must be unique record starts";
constexpr std::string_view kFactoryRecord = "The factory MAC record at 0x000 may not be switched off";
constexpr std::string_view kFramingChanged = "Switching back would change framing, other settings or free space";
constexpr std::string_view kNoSafeOrder =
    "No safe order for this switch back: an intermediate state would change other settings";
constexpr size_t kNewestCandidates = 10;
constexpr size_t kUnparseable = std::numeric_limits<size_t>::max();
constexpr size_t kAddressHeaderLength = 3;  // the header byte and the two address bytes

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

using KilledRecords = std::vector<const EfuseRecord*>;

KilledRecords pointers_to(std::span<const EfuseRecord> records) {
    KilledRecords pointers;
    for (const auto& record : records) pointers.push_back(&record);
    return pointers;
}

// What every image on the way through a switch-back is compared with, computed once.
struct KillScene {
    const RecordStream& start;
    KilledRecords killed;
    std::vector<ByteRange> ranges;
    std::vector<uint8_t> in_ranges;         // by offset: whether a byte lies in one of `ranges`
    std::vector<const EfuseRecord*> kept;  // the starting records that are not switched off
    bool identity_only = true;            // every switched-off record writes identity fields only
};

void mark_range(KillScene& scene, ByteRange range, bool inside) {
    for (size_t b = range.start; b < std::min<size_t>(range.end, scene.in_ranges.size()); ++b) scene.in_ranges[b] = inside;
}

// Adds a switched-off record's bytes to the scene's ranges.
void add_range(KillScene& scene, const EfuseRecord& record) {
    scene.ranges.push_back(range_of(record));
    mark_range(scene, scene.ranges.back(), true);
}

// Every check of an intermediate image asks this of the bytes it walks, so it is one lookup.
bool in_ranges(const KillScene& scene, size_t offset) { return offset < scene.in_ranges.size() && scene.in_ranges[offset]; }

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

// One PLA write to a MAC byte: the writing record's stream position and the byte it writes.
struct MacWriter {
    size_t position;
    size_t byte;
};

// The starting image of a search and what checking its intermediate images needs from it,
// computed once and shared by every subset the search tries. Bytes behind the stream are held
// by the record count.
struct StartImage {
    std::span<const uint8_t> image;
    const RecordStream& stream;
    bool plannable = false;                                      // and `stream` is its parse
    std::vector<uint16_t> holder;                                // by offset: stream position of its record
    std::array<std::vector<MacWriter>, kMacLength> mac_writers;  // per MAC byte, in stream order
};

bool same_records(const RecordStream& a, const RecordStream& b) {
    auto same = [](const EfuseRecord& x, const EfuseRecord& y) { return x.offset == y.offset && x.bytes == y.bytes; };
    return a.end == b.end && std::equal(a.records.begin(), a.records.end(), b.records.begin(), b.records.end(), same);
}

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

// One subset's switch-back seen from its starting image. When the start is plannable and the
// switched-off records are distinct records of its stream (`incremental`), an intermediate image
// that frames like the start can only differ from it in the bytes of the written dwords and in
// which switched-off records still count, so both checks look at those alone.
struct KillCheck {
    const StartImage& start;
    KillScene scene;
    std::vector<uint8_t> killed_at;     // by stream position
    std::vector<uint16_t> kept_before;  // by stream position and one past the last: kept records before it
    bool incremental = false;
    EfuseDump current;            // the starting image while no order is being searched
};

KillCheck make_check(const StartImage& start) {
    return {start, KillScene{start.stream, {}, {}, std::vector<uint8_t>(kEfuseSize), {}, true}, {}, {}, false,
            EfuseDump(start.image.begin(), start.image.end())};
}

// Points the check at one subset. A search tries many, so the buffers of the last one are reused.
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

EfuseDump zeroed(std::span<const uint8_t> image, std::span<const EfuseRecord> killed) {
    EfuseDump after(image.begin(), image.end());
    for (const auto& record : killed) std::fill_n(after.begin() + record.offset, record.bytes.size(), uint8_t{0});
    return after;
}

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

bool is_upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// The six pairs whose pairs_hex is the text; none when no image can show that text.
std::optional<PairList> mac_pairs_of(std::string_view text) {
    if (text.size() != 2 * kMacLength) return std::nullopt;
    PairList pairs(kMacLength);
    for (size_t k = 0; k < kMacLength; ++k) {
        std::string_view piece = text.substr(2 * k, 2);
        if (piece == "??") continue;
        if (!is_upper_hex(piece[0]) || !is_upper_hex(piece[1])) return std::nullopt;
        pairs[k] = {true, parse_hex(piece).value()[0]};
    }
    return pairs;
}

// The serial source index that a short serial label implies; none when no index gives it.
std::optional<int> index_of_label(std::string_view label) {
    constexpr std::string_view kUnsupported = "unsupported source ";
    if (label == "none") return kSerialNone;
    if (label == kDefaultSerialLabel) return kSerialFollowsMac;
    if (label == "zeros" || label.starts_with("custom ")) return kSerialCustom;
    if (!label.starts_with(kUnsupported)) return std::nullopt;
    std::string_view digits = label.substr(kUnsupported.size());
    if (digits.size() != 2 || !is_upper_hex(digits[0]) || !is_upper_hex(digits[1])) return std::nullopt;
    int index = parse_hex(digits).value()[0];
    if (index == kSerialNone || index == kSerialCustom || index == kSerialFollowsMac) return std::nullopt;
    return index;
}

// The stored serial block that gives a "zeros" or plain ASCII "custom {serial}" label: for
// those a byte comparison decides; other labels are compared as text.
std::optional<Bytes> block_of_label(std::string_view label) {
    constexpr std::string_view kCustom = "custom ";
    std::string serial = label == "zeros" ? std::string(kSerialDigits, '0') : "";
    if (label.starts_with(kCustom)) serial = label.substr(kCustom.size());
    bool plain = serial.size() == kSerialDigits && std::all_of(serial.begin(), serial.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    bool all_zeros = std::all_of(serial.begin(), serial.end(), [](char c) { return c == '0'; });
    // An all-zero stored serial always reads "zeros", never "custom 000000000000000".
    if (!plain || (all_zeros && label != "zeros")) return std::nullopt;
    return serial_block(serial);
}

// The identity fields of the stream with any subset of candidate records left out, read from
// per-address lists of writers instead of re-walking the records for each of the 1023 subsets.
class SubsetIdentity {
public:
    SubsetIdentity(const RecordStream& stream, std::span<const size_t> candidates) {
        for (size_t position = 0; position < stream.records.size(); ++position) {
            const EfuseRecord& record = stream.records[position];
            auto found = std::find(candidates.begin(), candidates.end(), position);
            uint16_t bit = 0;
            if (found != candidates.end()) bit = static_cast<uint16_t>(1u << (found - candidates.begin()));
            for (size_t k = 0; k < record.data.size() && writes_identity(record); ++k) {
                Writer writer{bit, record.data[k]};
                if (record.kind == RecordKind::Pla) add(mac_, kMacAddr, record.addr + k, writer);
                if (record.kind == RecordKind::Usb) {
                    add(std::span(&index_, 1), kSerialIndexAddr, record.addr + k, writer);
                    add(block_, kSerialBlockAddr, record.addr + k, writer);
                }
            }
        }
    }

    // True when "mac" of the identity without the subset is the text given as pairs.
    bool mac_is(unsigned mask, const PairList& target) const {
        for (size_t k = 0; k < kMacLength; ++k)
            if (value(mac_[k], mask) != target[k]) return false;
        return true;
    }

    // True when serial_label_short of the identity without the subset is the label.
    bool serial_is(unsigned mask, const std::string& label, int label_index, const std::optional<Bytes>& label_block) const {
        Pair index = value(index_, mask);
        int serial_index = index.present ? index.value : kSerialFollowsMac;
        if (serial_index != label_index) return false;
        if (serial_index != kSerialCustom) return true;  // every other index has a single label
        if (label_block) {
            for (size_t k = 0; k < kSerialBlockLength; ++k)
                if (value(block_[k], mask) != Pair{true, (*label_block)[k]}) return false;
            return true;
        }
        Identity id;
        id.serial_index = serial_index;
        PairList block(kSerialBlockLength);
        for (size_t k = 0; k < kSerialBlockLength; ++k) block[k] = value(block_[k], mask);
        id.stored_serial = decode_stored_serial(block);
        return serial_label_short(id) == label;
    }

    // The candidates that every subset giving the target must switch off: at each address the
    // writers newer than the newest one that writes the target value. None when no subset can
    // give the target. Most subsets lack some of them and are passed over at the cost of a mask test.
    std::optional<unsigned> must_switch_off(const PairList& mac, int label_index, const std::optional<Bytes>& label_block) const {
        unsigned bits = 0;
        auto add_bits = [&](const Writers& writers, std::optional<uint8_t> target, bool absent_ok) {
            auto found = newer_than_target(writers, target, absent_ok);
            if (found) bits |= *found;
            return found.has_value();
        };
        for (size_t k = 0; k < kMacLength; ++k) {
            auto target = mac[k].present ? std::optional(mac[k].value) : std::nullopt;
            if (!add_bits(mac_[k], target, !mac[k].present)) return std::nullopt;
        }
        // An absent serial source reads as "follows MAC".
        if (!add_bits(index_, static_cast<uint8_t>(label_index), label_index == kSerialFollowsMac)) return std::nullopt;
        if (label_index == kSerialCustom && label_block)
            for (size_t k = 0; k < kSerialBlockLength; ++k)
                if (!add_bits(block_[k], (*label_block)[k], false)) return std::nullopt;
        return bits;
    }

private:
    struct Writer {
        uint16_t bit;  // the candidate's mask bit; 0 for records that always stay
        uint8_t value;
    };
    using Writers = std::vector<Writer>;

    // True when the record writes one of `count` addresses from `first` (16-bit wrap-around).
    static bool covers(const EfuseRecord& record, uint16_t first, size_t count) {
        return static_cast<uint16_t>(first - record.addr) < record.data.size() || static_cast<uint16_t>(record.addr - first) < count;
    }

    // Most records write elsewhere; their bytes need not be looked at one by one.
    static bool writes_identity(const EfuseRecord& record) {
        if (record.kind == RecordKind::Pla) return covers(record, kMacAddr, kMacLength);
        return record.kind == RecordKind::Usb &&
               (covers(record, kSerialIndexAddr, 1) || covers(record, kSerialBlockAddr, kSerialBlockLength));
    }

    static void add(std::span<Writers> slots, uint16_t first, size_t addr, Writer writer) {
        // 16-bit distance, so that writes wrapping around 0xFFFF land as in the effective map.
        uint16_t slot = static_cast<uint16_t>(addr - first);
        if (slot < slots.size()) slots[slot].push_back(writer);
    }

    // The mask bits of the writers above the newest one that writes `target`; none when a writer
    // above it always stays, or when no writer writes it and the address may not be left unwritten.
    static std::optional<unsigned> newer_than_target(const Writers& writers, std::optional<uint8_t> target, bool absent_ok) {
        unsigned bits = 0;
        for (auto it = writers.rbegin(); it != writers.rend(); ++it) {
            if (target && it->value == *target) return bits;
            if (it->bit == 0) return std::nullopt;
            bits |= it->bit;
        }
        if (!absent_ok) return std::nullopt;
        return bits;
    }

    static Pair value(const Writers& writers, unsigned mask) {
        for (auto it = writers.rbegin(); it != writers.rend(); ++it)
            if (!(it->bit & mask)) return {true, it->value};
        return {};
    }

    std::array<Writers, kMacLength> mac_;
    Writers index_;
    std::array<Writers, kSerialBlockLength> block_;
};

// A record whose header and a non-zero address byte lie in different dwords never has a safe
// order, whatever else is switched off with it: whichever of the two dwords is written first,
// the image after it is unsafe. Header first: the header and any address byte beside it read
// as dead bytes and the non-zero address byte after them starts a record inside the kill range.
// Address first: the record keeps its framing but writes to another address. Subsets with such
// a record fail plan_kill anyway.
bool never_killable(const EfuseRecord& record) {
    size_t next_dword = (record.offset / 4 + 1) * 4;
    size_t split_byte = next_dword - record.offset;  // the record's first byte in the next dword
    return split_byte < kAddressHeaderLength && record.bytes[split_byte] != 0;
}

// Every non-empty subset of 10 candidates: fewer records first, then the smaller mask.
const std::vector<uint16_t>& subset_order() {
    static const std::vector<uint16_t> order = [] {
        std::vector<uint16_t> masks;
        for (unsigned mask = 1; mask < (1u << kNewestCandidates); ++mask) masks.push_back(static_cast<uint16_t>(mask));
        std::stable_sort(masks.begin(), masks.end(), [](uint16_t a, uint16_t b) { return std::popcount(a) < std::popcount(b); });
        return masks;
    }();
    return order;
}

std::string serial_target_label(const std::optional<std::string>& custom_serial, bool follows, bool none,
                                 const std::string& current_label) {
    if (none) return "none";
    if (custom_serial) {
        bool zeros = std::all_of(custom_serial->begin(), custom_serial->end(), [](char c) { return c == '0'; });
        return zeros ? "zeros" : "custom " + *custom_serial;
    }
    if (follows) return std::string(kDefaultSerialLabel);
    return current_label;
}

size_t appended_bytes(std::span<const ChangePlan> steps) {
    size_t total = 0;
    for (const auto& step : steps) total += step.end_after - step.end_before;
    return total;
}

// A switch-back of one value followed by the append of the whole request.
std::optional<ChangeProposal> two_steps(const std::optional<ChangePlan>& kill, const PlanRequest& request,
                                        std::string_view first, std::string_view second) {
    if (!kill) return std::nullopt;
    auto append = plan_append(kill->after_image, request);
    if (!append) return std::nullopt;
    std::string description = fmt::format("Step 1 of 2: switches the {} back for free. Step 2 writes the {} ({} bytes).",
                                          first, second, append->end_after - append->end_before);
    return ChangeProposal{{*kill, std::move(*append)}, std::move(description)};
}

bool beats(const std::optional<ChangeProposal>& option, const Result<ChangePlan>& plain) {
    return option && (!plain || appended_bytes(option->steps) < appended_bytes(std::span(&*plain, 1)));
}

Result<ChangeProposal> single_step(Result<ChangePlan> plain) {
    if (!plain) return fail(plain.error());
    return ChangeProposal{{std::move(*plain)}, std::nullopt};
}

std::string display_value(ValueKind kind, const std::string& value) {
    return kind == ValueKind::Mac ? mac_colon_form(value) : value;
}

struct UsedValue {
    ValueKind kind;
    std::string value;
    bool operator==(const UsedValue&) const = default;
};

void add_killed_values(std::vector<UsedValue>& used, std::span<const uint8_t> image, ValueKind kind,
                       std::span<const uint16_t> kill) {
    auto history = value_history(image, kind);
    if (!history) return;
    for (const auto& entry : history->entries) {
        UsedValue value{kind, entry.value};
        bool killed = std::find(kill.begin(), kill.end(), entry.offset) != kill.end();
        if (killed && std::find(used.begin(), used.end(), value) == used.end()) used.push_back(value);
    }
}

// The values whose records the steps switch off, so that they cannot take effect again.
std::vector<UsedValue> used_up_values(std::span<const uint8_t> image, std::span<const ChangePlan> steps) {
    std::vector<UsedValue> used;
    std::span<const uint8_t> step_image = image;
    for (const auto& step : steps) {
        if (!step.requests.kill.empty()) {
            add_killed_values(used, step_image, ValueKind::Mac, step.requests.kill);
            add_killed_values(used, step_image, ValueKind::Serial, step.requests.kill);
        }
        step_image = step.after_image;
    }
    return used;
}

// A kill plan's checks, each of which can refuse it, and what the plan is built from.
struct CheckedKill {
    RecordStream stream;
    std::vector<uint16_t> sorted;
    std::vector<EfuseRecord> killed;
    EfuseDump after;
    RecordStream after_stream;
    std::vector<DwordWrite> writes;
    std::vector<uint16_t> order;
};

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

}  // namespace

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

size_t kill_badness(std::span<const uint8_t> candidate, const RecordStream& start, std::span<const EfuseRecord> killed) {
    return badness(make_scene(start, pointers_to(killed)), candidate);
}

Result<std::vector<uint16_t>> safe_kill_order(std::span<const uint8_t> image, const RecordStream& stream,
                                              std::span<const EfuseRecord> killed, std::span<const DwordWrite> writes) {
    auto parsed = check_plannable(image);
    StartImage start = make_start(image, stream, parsed && same_records(*parsed, stream));
    KillCheck check = make_check(start);
    aim(check, pointers_to(killed));
    return kill_order(check, writes);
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

std::optional<ChangePlan> find_switch_back(std::span<const uint8_t> image, const std::optional<std::string>& target_mac,
                                           const std::optional<std::string>& target_serial_label) {
    auto stream = check_plannable(image);
    if (!stream) return std::nullopt;
    return find_switch_back(image, *stream, target_mac, target_serial_label);
}

std::optional<ChangePlan> find_switch_back(std::span<const uint8_t> image, const RecordStream& stream,
                                           const std::optional<std::string>& target_mac,
                                           const std::optional<std::string>& target_serial_label) {
    auto offsets = switch_back_offsets(image, stream, target_mac, target_serial_label);
    if (!offsets) return std::nullopt;
    auto plan = plan_kill(image, *offsets);  // passes: the search made the same checks
    if (!plan) return std::nullopt;
    return std::move(*plan);
}

std::optional<std::vector<uint16_t>> switch_back_offsets(std::span<const uint8_t> image, const RecordStream& stream,
                                                         const std::optional<std::string>& target_mac,
                                                         const std::optional<std::string>& target_serial_label) {
    Identity current = identity_of(stream.records);
    std::string current_label = serial_label_short(current);
    std::string mac = target_mac.value_or(current.mac);
    std::string label = target_serial_label.value_or(current_label);
    if (mac == current.mac && label == current_label) return std::nullopt;

    std::vector<size_t> candidates;
    for (size_t position = 0; position < stream.records.size(); ++position) {
        const EfuseRecord& record = stream.records[position];
        if (record.kind != RecordKind::Dead && record.offset != 0 && is_mac_or_serial_record(record)) candidates.push_back(position);
    }
    if (candidates.size() > kNewestCandidates) candidates.erase(candidates.begin(), candidates.end() - kNewestCandidates);

    unsigned unkillable = 0;
    for (size_t j = 0; j < candidates.size(); ++j)
        if (never_killable(stream.records[candidates[j]])) unkillable |= 1u << j;

    auto mac_pairs = mac_pairs_of(mac);
    auto label_index = index_of_label(label);
    if (!mac_pairs || !label_index) return std::nullopt;
    auto label_block = block_of_label(label);
    SubsetIdentity subsets(stream, candidates);
    auto required = subsets.must_switch_off(*mac_pairs, *label_index, label_block);
    if (!required) return std::nullopt;
    // Built at the first subset that gives the target: most searches find none.
    std::optional<StartImage> start;
    std::optional<KillCheck> check;
    for (uint16_t mask : subset_order()) {
        if (mask >> candidates.size() || (mask & unkillable) || (mask & *required) != *required) continue;
        if (!subsets.mac_is(mask, *mac_pairs) || !subsets.serial_is(mask, label, *label_index, label_block)) continue;
        KilledRecords killed;
        std::vector<uint16_t> offsets;
        for (size_t j = 0; j < candidates.size(); ++j) {
            if (!(mask >> j & 1u)) continue;
            killed.push_back(&stream.records[candidates[j]]);
            offsets.push_back(killed.back()->offset);
        }
        // Most matching subsets that fail do so for want of a safe order; finding that out
        // first spares the other checks for them.
        if (!check) check.emplace(make_check(start.emplace(make_start(image, stream, true))));
        aim(*check, killed);
        if (!kill_order(*check, kill_writes(image, check->scene))) continue;
        if (check_kill(image, offsets)) return offsets;
    }
    return std::nullopt;
}

Result<ChangeProposal> propose_change(std::span<const uint8_t> image, const std::string& target_mac,
                                      const std::optional<std::string>& custom_serial, bool serial_follows_mac,
                                      bool serial_none) {
    PlanRequest request{target_mac, custom_serial, serial_follows_mac, serial_none};
    auto plain = plan_append(image, request);
    // A request the planner refuses as contradictory, or with a custom serial it could never
    // store, must not turn into a switch-back either ("000" would otherwise match stored zeros).
    int serial_wishes = int(custom_serial.has_value()) + int(serial_follows_mac) + int(serial_none);
    bool unstorable_serial = custom_serial && !check_custom_serial(*custom_serial);
    if (!plain && (serial_wishes > 1 || unstorable_serial)) return fail(plain.error());
    auto stream = check_plannable(image);
    if (!stream) return fail(stream.error());
    auto mac = MacAddress::parse_text(target_mac);
    if (!mac) return fail(mac.error());

    Identity current = identity_of(stream->records);
    std::string current_label = serial_label_short(current);
    std::string mac_text = mac->canonical();
    std::string label = serial_target_label(custom_serial, serial_follows_mac, serial_none, current_label);
    if (auto full = find_switch_back(image, *stream, mac_text, label)) return ChangeProposal{{std::move(*full)}, std::nullopt};
    if (mac_text == current.mac || label == current_label) return single_step(std::move(plain));

    auto mac_first = two_steps(find_switch_back(image, *stream, mac_text, std::nullopt), request, "MAC", "serial");
    if (beats(mac_first, plain)) return std::move(*mac_first);
    auto serial_first = two_steps(find_switch_back(image, *stream, std::nullopt, label), request, "serial", "MAC");
    if (beats(serial_first, plain)) return std::move(*serial_first);
    return single_step(std::move(plain));
}

std::optional<std::string> switch_back_notes(std::span<const uint8_t> image, std::span<const ChangePlan> steps) {
    auto start = check_plannable(image);
    std::span<const uint8_t> final_image = steps.empty() ? image : std::span<const uint8_t>(steps.back().after_image);
    auto final_stream = check_plannable(final_image);
    if (!start || !final_stream) return std::nullopt;
    auto current_of = [](const RecordStream& stream, ValueKind kind) { return value_after(stream.records, kind); };

    std::vector<std::string> notes;
    auto used = used_up_values(image, steps);
    for (const auto& value : used) {
        if (value.value == current_of(*final_stream, value.kind)) continue;
        auto status = value_status(final_image, value.kind, value.value);
        if (!status || status->state != RowState::NeedsEntry) continue;
        std::string shown = display_value(value.kind, value.value);
        notes.push_back(status->fits ? fmt::format("Going back to \"{}\" later costs {} bytes: this switch-back uses that entry up.",
                                                   shown, status->bytes)
                                     : fmt::format("Going back to \"{}\" later will not fit: this switch-back uses that entry up.", shown));
    }
    for (ValueKind kind : {ValueKind::Mac, ValueKind::Serial}) {
        std::string old_value = current_of(*start, kind);
        bool used_up = std::find(used.begin(), used.end(), UsedValue{kind, old_value}) != used.end();
        if (old_value == current_of(*final_stream, kind) || used_up || old_value.find('?') != std::string::npos) continue;
        auto status = value_status(final_image, kind, old_value);
        if (!status || status->state == RowState::Current) continue;
        std::string shown = display_value(kind, old_value);
        if (status->state == RowState::SwitchBack)
            notes.push_back(fmt::format("Switching back to \"{}\" later stays free.", shown));
        else if (status->fits)
            notes.push_back(fmt::format("Going back to \"{}\" later costs {} bytes.", shown, status->bytes));
        else
            notes.push_back(fmt::format("Going back to \"{}\" later will not fit.", shown));
    }
    if (notes.empty()) return std::nullopt;
    std::string text = notes.front();
    for (size_t i = 1; i < notes.size(); ++i) text += " " + notes[i];
    return text;
}

}  // namespace kelmora
