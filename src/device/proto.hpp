#pragma once
#include "image/hex.hpp"
#include "planning/append_planner.hpp"
#include "image/result.hpp"
#include "device/transport.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>

namespace kelmora {

// The driver's private request interface behind its control device.
constexpr uint32_t kIoctlCode = 0x12C818;
constexpr uint32_t kOidUnlock = 0xFF815201;
constexpr uint32_t kOidRegisterRead = 0xFF815216;
constexpr uint32_t kOidRegisterWrite = 0xFF815215;

constexpr size_t kOuterHeaderSize = 8;     // OID, then a tag that is always 0
constexpr size_t kPacketSize = 4102;       // register-read and register-write packets
constexpr size_t kPacketHeaderSize = 6;    // address, count, byte-enable, space
constexpr size_t kUnlockPayloadSize = 4;
constexpr size_t kWriteReplySize = 10;     // what the driver returns after the outer header
constexpr size_t kPacketDataOffset = kOuterHeaderSize + kPacketHeaderSize;  // a packet's data in a whole buffer
constexpr uint32_t kReadReplyCount = kOuterHeaderSize + kPacketSize;
constexpr uint32_t kWriteReplyCount = kOuterHeaderSize + kWriteReplySize;
constexpr uint32_t kUnlockReplyCount = kOuterHeaderSize + kUnlockPayloadSize;
constexpr uint8_t kReadSentinel = 0xA5;
constexpr uint8_t kReadByteEnable = 0xFF;
constexpr uint8_t kPlaSpace = 1;

// Registers reached through the PLA space.
constexpr uint16_t kRegTcr = 0xE610;
constexpr uint16_t kRegPlaMac = 0xD000;
constexpr uint16_t kRegE858 = 0xE858;   // the dword that holds E85B in its byte 3
constexpr uint16_t kRegE85B = 0xE85B;   // the byte itself, as write_register names it
constexpr uint16_t kRegDd00 = 0xDD00;   // eFuse data dword
constexpr uint16_t kRegDd04 = 0xDD04;   // eFuse command and status word

// The key the driver expects with the unlock request. It is a setting: this default can be
// replaced at start, and it never appears in a message or a log.
using UnlockPayload = std::array<uint8_t, kUnlockPayloadSize>;
constexpr UnlockPayload kDefaultUnlockPayload = {0x4B, 0x4C, 0x4D, 0x52};
constexpr std::string_view kUnlockPayloadVariable = "KELMORA_UNLOCK_PAYLOAD";

// The configured unlock payload: the default when the variable is unset, otherwise its
// exactly 8 hex digits in byte order.
Result<UnlockPayload> load_unlock_payload(std::optional<std::string> env_value);

enum class DeviceErrorKind : uint8_t {
    Plain,       // refused before I/O, or a reply failed a check
    CallFailed,  // the I/O call itself failed
    NeverRetry,  // the adapter may be changed or in an unknown state: never repeat
};

struct DeviceError {
    std::string message;
    DeviceErrorKind kind = DeviceErrorKind::Plain;
    bool operator==(const DeviceError&) const = default;
};

template <class T>
using DeviceResult = std::expected<T, DeviceError>;
using DeviceStatus = std::expected<void, DeviceError>;

inline std::unexpected<DeviceError> device_fail(std::string message,
                                                DeviceErrorKind kind = DeviceErrorKind::Plain) {
    return std::unexpected(DeviceError{std::move(message), kind});
}

enum class DeviceMode : uint8_t { StateOnly, Dump, PlanBound };

struct RegisterSnapshot {
    uint32_t dd00 = 0;
    uint16_t tcr_version = 0;  // chip version: the word at E612 masked with 0x7CF0
    std::array<uint8_t, 6> mac{};
    uint16_t dd04 = 0;
    uint8_t e85b = 0;
    bool operator==(const RegisterSnapshot&) const = default;
};

// Refusal of every write on a state-only device; the request layer and the guard share it.
constexpr std::string_view kWritesNotArmed = "Register writes are not armed or have an invalid packet size";

using WriteCounts = std::map<std::string, uint32_t>;

// One open control device and the guard state that decides what may be sent through it.
// Owned by the thread that opened it; the transport is released when it is dropped.
struct ControlDevice {
    Transport transport;
    UnlockPayload unlock_payload{};
    DeviceMode mode = DeviceMode::StateOnly;
    WriteCounts write_counts;                     // keys fixed at construction
    std::map<uint16_t, DwordWrite> plan_allowlist;  // PlanBound only
    std::set<uint16_t> attempted;                 // indexes that were sent a program command
    std::optional<uint16_t> bound_index;
    std::optional<uint16_t> fresh_data;           // the bound index of a data write that nothing followed yet
    bool armed = false;
    uint8_t captured_e85b = 0;
};

// Purpose names of the guarded writes.
constexpr std::string_view kPurposeE85bPrepare = "E85B_prepare";
constexpr std::string_view kPurposeE85bRestore = "E85B_restore";
constexpr std::string_view kPurposeNormalRead = "DD04_normal_read";
constexpr std::string_view kPurposeData = "DD00_data";
constexpr std::string_view kPurposeProgram = "DD04_program";
constexpr std::string_view kPurposeMargin = "DD04_margin";

// An unarmed device in the given mode; the plan's dwords become the allowlist (PlanBound only).
ControlDevice make_control_device(Transport transport, DeviceMode mode, const UnlockPayload& unlock,
                                  std::span<const DwordWrite> plan_dwords = {});

// The one operation that performs I/O: every check before and after the transport call.
// Returns the reply payload (4 bytes for unlock, 4102 for a read, 10 for a write).
DeviceResult<Bytes> send_request(ControlDevice& device, uint32_t oid, std::span<const uint8_t> payload);

DeviceResult<Bytes> read_register(ControlDevice& device, uint16_t address, uint16_t count);
DeviceResult<uint8_t> read_e85b(ControlDevice& device);
DeviceResult<uint32_t> read_dword_register(ControlDevice& device, uint16_t address);
// register: kRegDd00 (4 data bytes), kRegDd04 (2, the command word little-endian) or kRegE85B (1).
DeviceStatus write_register(ControlDevice& device, uint16_t reg, std::span<const uint8_t> data,
                            std::string_view purpose);
DeviceStatus write_command(ControlDevice& device, uint16_t word, std::string_view purpose);
DeviceStatus write_e85b(ControlDevice& device, uint8_t value, std::string_view purpose);
DeviceResult<RegisterSnapshot> take_snapshot(ControlDevice& device);

// The outer request buffer: OID, tag 0, payload.
Bytes outer_buffer(uint32_t oid, std::span<const uint8_t> payload);

}  // namespace kelmora
