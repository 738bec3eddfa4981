#include "image/efuse.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <iterator>

namespace kelmora {

std::string_view kind_name(RecordKind kind) {
    switch (kind) {
        case RecordKind::Dead: return "dead";
        case RecordKind::Invalid: return "invalid";
        case RecordKind::Pla: return "PLA";
        case RecordKind::Usb: return "USB";
        case RecordKind::Gphy: return "GPHY";
        case RecordKind::Uphy20: return "UPHY20";
        case RecordKind::Uphy30: return "UPHY30";
        case RecordKind::Swdef: return "SWDEF";
        case RecordKind::E0: return "E0";
    }
    return "invalid";
}

HeaderInfo header_info(uint8_t header) {
    if (header == 0x00) return {RecordKind::Dead, 1};
    if (header < 0x20) return {RecordKind::Invalid, 1};
    size_t address_length = (header & 0x1Fu) + 4u;
    if (header < 0x40) return {RecordKind::Pla, address_length};
    if (header < 0x60) return {RecordKind::Usb, address_length};
    if (header < 0x80) return {RecordKind::Uphy30, 5};
    if (header < 0xA0) return {RecordKind::Gphy, 5};
    if (header < 0xC0) return {RecordKind::Uphy20, 4};
    if (header < 0xE0) return {RecordKind::Swdef, 4};
    return {RecordKind::E0, 7};
}

// Enough for every image seen in practice, so parsing does not regrow the list.
constexpr size_t kTypicalRecordCount = 96;

RecordBytes::RecordBytes(std::span<const uint8_t> bytes) : size_(static_cast<uint8_t>(bytes.size())) {
    assert(bytes.size() <= kLongestRecord);
    std::copy(bytes.begin(), bytes.end(), values_.begin());
}

bool RecordBytes::operator==(const RecordBytes& other) const { return std::ranges::equal(*this, other); }

static bool is_address_kind(RecordKind kind) { return kind == RecordKind::Pla || kind == RecordKind::Usb; }

Result<RecordStream> parse_stream(std::span<const uint8_t> image) {
    if (image.size() < kNormalStreamEnd)
        return fail(fmt::format("eFuse dump is {:#x} bytes, needs at least {:#x}", image.size(), kNormalStreamEnd));
    RecordStream stream;
    stream.records.reserve(kTypicalRecordCount);
    size_t offset = 0;
    while (offset < kNormalStreamEnd) {
        uint8_t header = image[offset];
        if (header == kTerminator) {
            stream.end = static_cast<uint16_t>(offset);
            return stream;
        }
        auto [kind, length] = header_info(header);
        if (offset + length > kNormalStreamEnd) {
            stream.problems.push_back(fmt::format("record at {} ({}, {} bytes) runs past boundary {}", hex4(unsigned(offset)),
                                                  kind_name(kind), length, hex4(kNormalStreamEnd)));
            break;
        }
        EfuseRecord record{static_cast<uint16_t>(offset), kind, RecordBytes(image.subspan(offset, length)), 0, {}};
        if (is_address_kind(kind)) {
            record.addr = static_cast<uint16_t>(record.bytes[1] << 8 | record.bytes[2]);
            record.data = RecordBytes(image.subspan(offset + 3, length - 3));
        }
        stream.records.push_back(std::move(record));
        offset += length;
    }
    stream.end = kNormalStreamEnd;
    return stream;
}

EffectiveMap effective_map(std::span<const EfuseRecord> records, RecordKind kind) {
    EffectiveMap map;
    for (const auto& record : records) {
        if (record.kind != kind) continue;
        for (size_t k = 0; k < record.data.size(); ++k) map[static_cast<uint16_t>(record.addr + k)] = record.data[k];
    }
    return map;
}

PairList pair_list(const EffectiveMap& map, uint16_t first, size_t count) {
    PairList pairs(count);
    for (size_t k = 0; k < count; ++k) {
        auto it = map.find(static_cast<uint16_t>(first + k));
        if (it != map.end()) pairs[k] = {true, it->second};
    }
    return pairs;
}

PairList effective_pairs(std::span<const EfuseRecord> records, RecordKind kind, uint16_t first, size_t count) {
    PairList pairs(count);
    for (const auto& record : records) {
        if (record.kind != kind) continue;
        // 16-bit distance from the range start, so writes that wrap around 0xFFFF land too.
        size_t start = static_cast<uint16_t>(record.addr - first);
        if (start >= count && start + record.data.size() <= 0x10000) continue;  // covers none of the range
        for (size_t k = 0; k < record.data.size(); ++k) {
            uint16_t slot = static_cast<uint16_t>(start + k);
            if (slot < count) pairs[slot] = {true, record.data[k]};
        }
    }
    return pairs;
}

std::optional<std::string> decode_stored_serial(const PairList& block) {
    if (block.size() != kSerialBlockLength) return std::nullopt;
    for (const auto& pair : block)
        if (!pair.present) return std::nullopt;
    if (block[0].value != 0xFF || block[1].value != 0x20 || block[2].value != 0x03) return std::nullopt;
    Bytes text;
    for (size_t k = 3; k < block.size(); ++k) text.push_back(block[k].value);
    return utf8_lossy(text);
}

std::string pairs_hex(const PairList& pairs) {
    std::string out;
    for (const auto& pair : pairs) out += pair.present ? hex2(pair.value) : "??";
    return out;
}

// Validates the way the WHATWG decoder does, so each maximal invalid subpart is one sequence.
Utf8Sequence utf8_sequence_at(std::span<const uint8_t> bytes, size_t i) {
    uint8_t lead = bytes[i];
    size_t need = 0;
    uint8_t lower = 0x80, upper = 0xBF;
    if (lead < 0x80) {
        return {1, true};
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) lower = 0xA0;
        if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) lower = 0x90;
        if (lead == 0xF4) upper = 0x8F;
    } else {
        return {1, false};
    }
    size_t j = i + 1;
    for (size_t seen = 0; seen < need; ++seen, ++j) {
        if (j >= bytes.size() || bytes[j] < lower || bytes[j] > upper) break;
        lower = 0x80;
        upper = 0xBF;
    }
    return {j - i, j - i == need + 1};
}

std::string utf8_lossy(std::span<const uint8_t> bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        auto [length, valid] = utf8_sequence_at(bytes, i);
        if (valid)
            out.append(reinterpret_cast<const char*>(bytes.data() + i), length);
        else
            out += kReplacement;
        i += length;
    }
    return out;
}

uint32_t dword_at(std::span<const uint8_t> image, size_t index) { return le32(image, index * 4); }

// Plans differ from their image in a few dozen bytes, so whole equal blocks are skipped at memcmp speed.
constexpr size_t kCompareBlock = 64;

std::vector<size_t> differing_offsets(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    assert(a.size() == b.size());
    std::vector<size_t> offsets;
    for (size_t block = 0; block < a.size(); block += kCompareBlock) {
        size_t length = std::min(kCompareBlock, a.size() - block);
        if (std::equal(a.begin() + block, a.begin() + block + length, b.begin() + block)) continue;
        for (size_t k = block; k < block + length; ++k)
            if (a[k] != b[k]) offsets.push_back(k);
    }
    return offsets;
}

std::string dump_report(std::span<const uint8_t> image) {
    auto stream = parse_stream(image);
    if (!stream) return stream.error();
    return dump_report(image, *stream);
}

// The report is rebuilt with every plan, so it is written straight into one text reserved up front,
// its record lines by hand: "  0000 PLA    C000 len= 6 88 C9 B3 4A 71 0E".
constexpr size_t kReportLineLength = 64;
constexpr size_t kReportOtherLines = 8;
constexpr size_t kKindColumn = 6;
constexpr size_t kLengthColumn = 2;

static void append_record_line(std::string& report, const EfuseRecord& record) {
    report += "  ";
    append_hex4(report, record.offset);
    report += ' ';
    std::string_view kind = kind_name(record.kind);
    report += kind;
    if (kind.size() < kKindColumn) report.append(kKindColumn - kind.size(), ' ');
    report += ' ';
    if (is_address_kind(record.kind)) {
        append_hex4(report, record.addr);
        std::string length = std::to_string(record.data.size());
        report += " len=";
        if (length.size() < kLengthColumn) report.append(kLengthColumn - length.size(), ' ');
        report += length;
        report += ' ';
    }
    append_hex_spaced(report, is_address_kind(record.kind) ? record.data : record.bytes);
    report += '\n';
}

std::string dump_report(std::span<const uint8_t> image, const RecordStream& stream) {
    std::string report;
    report.reserve(kReportLineLength * (stream.records.size() + kReportOtherLines));
    auto out = std::back_inserter(report);
    fmt::format_to(out, FMT_COMPILE("chip RTL8159 (grammar type 7), medium efuse, dump {:#x} bytes\n"), image.size());
    fmt::format_to(out, FMT_COMPILE("stream 0000..{:04X}\n"), kNormalStreamEnd);
    size_t dead = 0;
    for (const auto& record : stream.records) {
        if (record.kind == RecordKind::Dead) {
            ++dead;
            continue;
        }
        append_record_line(report, record);
    }
    fmt::format_to(out, FMT_COMPILE("dead 0x00 bytes: {}\n"), dead);
    for (const auto& problem : stream.problems) fmt::format_to(out, FMT_COMPILE("PROBLEM: {}\n"), problem);
    fmt::format_to(out, FMT_COMPILE("end of stream {:04X}, free {} bytes up to {:04X}\n"), stream.end, stream.free_bytes(),
                   kNormalStreamEnd);
    auto pla = effective_pairs(stream.records, RecordKind::Pla, kMacAddr, kMacLength);
    auto block = effective_pairs(stream.records, RecordKind::Usb, kSerialBlockAddr, kSerialBlockLength);
    fmt::format_to(out, FMT_COMPILE("effective MAC    {}\n"), pairs_hex(pla));
    fmt::format_to(out, FMT_COMPILE("effective serial {}  digits={}\n"), pairs_hex(block), decode_stored_serial(block).value_or("None"));
    if (image.size() >= kWriteCounterHigh + 1) {
        int cleared = 16 - std::popcount(image[kWriteCounterLow]) - std::popcount(image[kWriteCounterHigh]);
        fmt::format_to(out, FMT_COMPILE("write counter at {:04X}/{:04X}: {} bits cleared"), kWriteCounterLow, kWriteCounterHigh, cleared);
    } else {
        report += "write counter not in dump";
    }
    return report;
}

}  // namespace kelmora
