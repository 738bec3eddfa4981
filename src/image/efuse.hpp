#pragma once
#include "image/hex.hpp"
#include "image/result.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelmora {

constexpr size_t kEfuseSize = 4096;
constexpr size_t kDwordCount = kEfuseSize / 4;
constexpr size_t kNormalStreamEnd = 0x508;  // the normal-stream boundary
constexpr size_t kWriteCounterLow = 0x50E;
constexpr size_t kWriteCounterHigh = 0x50F;
constexpr uint8_t kTerminator = 0xFF;

// The whole eFuse image as read: 4096 bytes, 1024 little-endian dwords.
using EfuseDump = std::vector<uint8_t>;

// Register addresses of the identity fields.
constexpr uint16_t kMacAddr = 0xC000;
constexpr size_t kMacLength = 6;
constexpr uint16_t kSerialIndexAddr = 0xC012;
constexpr uint16_t kSerialBlockAddr = 0xC9C0;
constexpr size_t kSerialBlockLength = 18;
constexpr uint16_t kBcdDeviceLowAddr = 0xC018;
constexpr uint16_t kBcdDeviceHighAddr = 0xC019;

enum class RecordKind : uint8_t { Dead = 0, Invalid = 1, Pla = 2, Usb = 3, Gphy = 4, Uphy20 = 5, Uphy30 = 6, Swdef = 7, E0 = 8 };

std::string_view kind_name(RecordKind kind);

constexpr size_t kLongestRecord = 35;  // an address record with a 32-byte payload

// A record's bytes, held inside the record: the planners parse whole streams several times on
// every editor frame, and a heap block per record would dominate that time.
class RecordBytes {
public:
    RecordBytes() = default;
    explicit RecordBytes(std::span<const uint8_t> bytes);

    const uint8_t* data() const { return values_.data(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const uint8_t* begin() const { return data(); }
    const uint8_t* end() const { return data() + size_; }
    uint8_t operator[](size_t k) const { return values_[k]; }
    bool operator==(const RecordBytes& other) const;

private:
    std::array<uint8_t, kLongestRecord> values_{};
    uint8_t size_ = 0;
};

struct EfuseRecord {
    uint16_t offset = 0;
    RecordKind kind = RecordKind::Dead;
    RecordBytes bytes;  // the whole record, header included
    uint16_t addr = 0;  // address records (PLA, USB) only
    RecordBytes data;   // address records only: the payload
};

struct RecordStream {
    std::vector<EfuseRecord> records;
    std::vector<std::string> problems;  // at most one: a record running past the boundary
    uint16_t end = 0;                   // terminator offset, or the boundary

    size_t free_bytes() const { return kNormalStreamEnd - end; }
};

// Kind and total length fixed by a header byte; the terminator 0xFF has none.
struct HeaderInfo {
    RecordKind kind;
    size_t length;
};
HeaderInfo header_info(uint8_t header);

Result<RecordStream> parse_stream(std::span<const uint8_t> image);

// Address -> the byte the last record writes there, for the PLA or USB space.
using EffectiveMap = std::map<uint16_t, uint8_t>;
EffectiveMap effective_map(std::span<const EfuseRecord> records, RecordKind kind);

struct Pair {
    bool present = false;
    uint8_t value = 0;
    bool operator==(const Pair&) const = default;
};
using PairList = std::vector<Pair>;

PairList pair_list(const EffectiveMap& map, uint16_t first, size_t count);
// The same as pair_list(effective_map(records, kind), first, count), without building the map.
PairList effective_pairs(std::span<const EfuseRecord> records, RecordKind kind, uint16_t first, size_t count);

std::optional<std::string> decode_stored_serial(const PairList& block);
std::string pairs_hex(const PairList& pairs);

// The UTF-8 sequence starting at bytes[i]: its length, and whether it is valid. An invalid one is
// its maximal invalid subpart (at least one byte), which a decoder replaces with one U+FFFD.
struct Utf8Sequence {
    size_t length = 1;
    bool valid = false;
};
Utf8Sequence utf8_sequence_at(std::span<const uint8_t> bytes, size_t i);

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string utf8_lossy(std::span<const uint8_t> bytes);

std::string dump_report(std::span<const uint8_t> image);  // or the parse error text
// The same for an image whose stream is already parsed.
std::string dump_report(std::span<const uint8_t> image, const RecordStream& stream);

uint32_t dword_at(std::span<const uint8_t> image, size_t index);

// The offsets at which two images of one size differ, ascending.
std::vector<size_t> differing_offsets(std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace kelmora
