#pragma once
#include "image/identity.hpp"
#include "device/proto.hpp"

#include <cstdint>
#include <span>

namespace kelmora {

// DD04 command words: bits 0-9 the dword index, the high bits the command.
constexpr uint16_t kIndexMask = 0x3FF;
constexpr uint16_t kCommandMask = 0xFC00;
constexpr uint16_t kCommandNormalRead = 0x8000;
constexpr uint16_t kCommandMarginRead = 0x8800;
constexpr uint16_t kCommandProgram = 0x4000;
constexpr uint16_t kReadBusyBit = 0x8000;
constexpr uint16_t kProgramBusyBit = 0x4000;
constexpr uint16_t kLastNormalRead = kCommandNormalRead | kIndexMask;
constexpr uint8_t kE85bPrepareBits = 0xC4;
constexpr uint16_t kRtl8159Version = 0x2020;
constexpr uint16_t kTcrVersionMask = 0x7CF0;

// The register-read packet for an allowlisted (space, address, count), sentinel-filled.
Result<Bytes> build_read_packet(uint8_t space, uint16_t address, uint16_t count);

// The canonical register-write packet for this value, or the guard's refusal for the
// device's mode. reg is kRegDd00 (4 bytes), kRegDd04 (2 bytes) or kRegE85B (1 byte).
DeviceResult<Bytes> guard_write(const ControlDevice& device, uint16_t reg, std::span<const uint8_t> data);

// A program command may go out once per dword and only right after its data write; passing
// records the attempt, which stays recorded whatever the I/O call does.
DeviceStatus claim_program_command(ControlDevice& device);

// Proves the adapter is an idle RTL8159 with the expected running MAC and captures E85B.
DeviceResult<RegisterSnapshot> arm(ControlDevice& device, const MacAddress& expected_mac);

// The identity checks of arming, also applied to the snapshot at the end of a dump.
DeviceStatus check_snapshot(const RegisterSnapshot& snapshot, const MacAddress& expected_mac);

}  // namespace kelmora
