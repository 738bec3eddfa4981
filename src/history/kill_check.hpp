#pragma once
// Shared by the kill planner and the switch-back search only: what checking the images on the
// way through a switch-back needs, built once per starting image and aimed at one subset of
// records at a time.
#include "image/efuse.hpp"
#include "image/result.hpp"
#include "planning/append_planner.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kelmora {

constexpr size_t kAddressHeaderLength = 3;  // the header byte and the two address bytes

using KilledRecords = std::vector<const EfuseRecord*>;

KilledRecords pointers_to(std::span<const EfuseRecord> records);

// What every image on the way through a switch-back is compared with, computed once.
struct KillScene {
    const RecordStream& start;
    KilledRecords killed;
    std::vector<ByteRange> ranges;
    std::vector<uint8_t> in_ranges;         // by offset: whether a byte lies in one of `ranges`
    std::vector<const EfuseRecord*> kept;  // the starting records that are not switched off
    bool identity_only = true;            // every switched-off record writes identity fields only
};

void mark_range(KillScene& scene, ByteRange range, bool inside);
// Adds a switched-off record's bytes to the scene's ranges.
void add_range(KillScene& scene, const EfuseRecord& record);
// Every check of an intermediate image asks this of the bytes it walks, so it is one lookup.
inline bool in_ranges(const KillScene& scene, size_t offset) {
    return offset < scene.in_ranges.size() && scene.in_ranges[offset];
}
KillScene make_scene(const RecordStream& start, KilledRecords killed);
// A partly zeroed switched-off record still frames and addresses like the original.
bool is_killed_record(const KillScene& scene, uint16_t offset, const HeaderInfo& info, uint16_t addr);
// How much the candidate differs from the scene's start in anything but the identity fields
// and the records being switched off; 0 means safe.
size_t badness(const KillScene& scene, std::span<const uint8_t> candidate);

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

StartImage make_start(std::span<const uint8_t> image, const RecordStream& stream, bool plannable);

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

KillCheck make_check(const StartImage& start);
// Points the check at one subset. A search tries many, so the buffers of the last one are reused.
void aim(KillCheck& check, const KilledRecords& killed);

// One write per dword that holds a byte of a kill range and changes when those bytes are zeroed.
std::vector<DwordWrite> kill_writes(std::span<const uint8_t> image, const KillScene& scene);

// The dword order of a switch-back: at each step the first remaining dword (by index) after
// which the image stays safe and plannable; refused when some step has none.
Result<std::vector<uint16_t>> kill_order(KillCheck& check, std::span<const DwordWrite> writes);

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

Result<CheckedKill> check_kill(std::span<const uint8_t> image, std::span<const uint16_t> offsets);

}  // namespace kelmora
