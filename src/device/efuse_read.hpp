#pragma once
#include "image/efuse.hpp"
#include "image/identity.hpp"
#include "device/proto.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace kelmora {

constexpr uint32_t kPollLimit = 10000;          // status reads per eFuse command
constexpr uint32_t kDumpProgressTotal = 2 * kDwordCount;

// Receives the running count 1..2048 after each dword a dump reads.
using Progress = std::function<void(uint32_t)>;

struct DumpResult {
    EfuseDump first_image;
    EfuseDump second_image;
    bool passes_equal = false;
    size_t differing_bytes = 0;
    WriteCounts write_counts;
    RegisterSnapshot arming_snapshot;
    std::string mac_text;           // the arming snapshot's MAC, 12 upper-case hex digits
    uint8_t captured_e85b = 0;
    bool e85b_prepare_bits_set = false;  // any of the 0xC4 bits already set at arming
    uint8_t e85b_masked = 0;        // captured byte AND 0x3B
};

constexpr std::string_view kUnexpectedModeOrIndex = "DD04 unexpected mode or index";
constexpr std::string_view kPollLimitReached = "DD04 poll reached 10000 reads";

// Polls DD04 until its busy bit clears: every status word, masked, must show the expected mode
// and index, and a command still busy after the poll limit is abandoned.
DeviceStatus poll_status(ControlDevice& device, uint16_t mask, uint16_t expected, uint16_t busy_bit,
                         std::string_view mismatch, std::string_view timeout);

// One dword by a normal-read command, with E85B prepared before and always restored after.
DeviceResult<uint32_t> prepared_read(ControlDevice& device, uint32_t index);

// A normal (0x8000) or margin (0x8800) read of one dword without E85B handling.
DeviceResult<uint32_t> command_read(ControlDevice& device, uint16_t index, uint16_t command);

// Puts E85B back and proves it; a failure is of the never-retry kind.
DeviceStatus restore_e85b(ControlDevice& device, uint8_t original, bool prefixed);

// Arms the dump-mode device, reads all 1024 dwords twice and checks the adapter again after.
DeviceResult<DumpResult> read_dump(ControlDevice& device, const MacAddress& expected_mac, const Progress& progress);

}  // namespace kelmora
