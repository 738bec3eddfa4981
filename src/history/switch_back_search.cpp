// The switch-back search: the fewest of the newest MAC and serial records whose switching off
// gives the target values and has a safe order.
#include "history/switch_back_search.hpp"

#include "history/kill_check.hpp"
#include "history/history.hpp"
#include "history/kill_plan.hpp"
#include "image/identity.hpp"

#include <algorithm>
#include <array>
#include <bit>

namespace kelmora {

namespace {

constexpr size_t kNewestCandidates = 10;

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

}  // namespace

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

}  // namespace kelmora
