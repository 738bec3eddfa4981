#include "device/guard.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kelmora {

namespace {

constexpr std::string_view kReadOutsideAllowlist = "Register read outside the fixed allowlist";
constexpr std::string_view kDumpNotArmed = "Write requires PLA space and a captured original E85B byte";
constexpr std::string_view kDumpOutside = "Write outside the E85B / normal-read DD04 allowlist";
constexpr std::string_view kPlanNotArmed = "Device is not armed";
constexpr std::string_view kPlanOutside = "Write is outside the exact plan-bound allowlist";
constexpr std::string_view kProgramRefused = "Program command has no fresh bound data or was already attempted";
constexpr std::string_view kStateOnlyArm = "State-only device cannot arm writes";
constexpr std::string_view kMacMismatch = "PLA D000 MAC does not match the expected MAC";
constexpr std::string_view kBusyAtStart = "DD04 read/program busy at start; refusing all register writes";

constexpr uint16_t kIdleBelow = 0x4000;  // neither the program nor the read busy bit

struct ReadEntry {
    uint16_t address;
    uint16_t count;
};
constexpr ReadEntry kReadAllowlist[] = {
    {kRegTcr, 4}, {kRegPlaMac, 8}, {kRegE858, 4}, {kRegDd00, 4}, {kRegDd04, 4},
};

Bytes write_packet(uint16_t address, uint8_t byte_enable, std::array<uint8_t, 4> lanes) {
    Bytes packet(kPacketSize, 0);
    packet[0] = static_cast<uint8_t>(address);
    packet[1] = static_cast<uint8_t>(address >> 8);
    packet[2] = 4;
    packet[4] = byte_enable;
    packet[5] = kPlaSpace;
    std::ranges::copy(lanes, packet.begin() + kPacketHeaderSize);
    return packet;
}

Bytes e85b_packet(uint8_t value) { return write_packet(kRegE858, 0x08, {0, 0, 0, value}); }

Bytes command_packet(uint16_t word) {
    return write_packet(kRegDd04, 0x03, {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), 0, 0});
}

Bytes data_packet(uint32_t value) {
    return write_packet(kRegDd00, 0x0F, le32_bytes(value));
}

uint16_t word_of(std::span<const uint8_t> data) { return static_cast<uint16_t>(data[0] | data[1] << 8); }

uint32_t dword_of(std::span<const uint8_t> data) {
    return static_cast<uint32_t>(data[0] | data[1] << 8 | data[2] << 16) | static_cast<uint32_t>(data[3]) << 24;
}

uint8_t lane(uint32_t value, size_t i) { return static_cast<uint8_t>(value >> (8 * i)); }

bool e85b_allowed(const ControlDevice& device, uint8_t value) {
    return value == device.captured_e85b || value == (device.captured_e85b | kE85bPrepareBits);
}

bool is_normal_read(uint16_t word) { return word >= kCommandNormalRead && word <= kLastNormalRead; }

DeviceResult<Bytes> guard_dump(const ControlDevice& device, uint16_t reg, std::span<const uint8_t> data) {
    if (!device.armed) return device_fail(std::string(kDumpNotArmed));
    if (reg == kRegE85B && data.size() == 1 && e85b_allowed(device, data[0])) return e85b_packet(data[0]);
    if (reg == kRegDd04 && data.size() == 2 && is_normal_read(word_of(data))) return command_packet(word_of(data));
    return device_fail(std::string(kDumpOutside));
}

bool in_kill_range(const DwordWrite& write, size_t position) {
    return std::ranges::any_of(write.kill_ranges,
                               [&](const ByteRange& r) { return position >= r.start && position < r.end; });
}

// A switch-back may only zero its kill ranges; every other lane of the dword stays as it is.
bool lanes_follow_kill_ranges(const DwordWrite& write) {
    for (size_t i = 0; i < 4; ++i) {
        size_t position = 4 * size_t{write.index} + i;
        uint8_t old_byte = lane(write.old_dword, i), new_byte = lane(write.new_dword, i);
        bool ok = in_kill_range(write, position)
                      ? new_byte == 0x00
                      : old_byte == new_byte && lane(write.program_dword, i) == 0xFF;
        if (!ok) return false;
    }
    return true;
}

bool data_allowed(const ControlDevice& device, uint32_t value) {
    if (!device.bound_index) return false;
    auto entry = device.plan_allowlist.find(*device.bound_index);
    if (entry == device.plan_allowlist.end()) return false;
    const DwordWrite& write = entry->second;
    if ((write.old_dword & write.program_dword) != write.new_dword) return false;
    if (!write.kill_ranges.empty() && !lanes_follow_kill_ranges(write)) return false;
    return value == write.program_dword;
}

bool command_allowed(const ControlDevice& device, uint16_t word) {
    uint16_t index = word & kIndexMask;
    if (!device.plan_allowlist.contains(index)) return false;
    if (is_normal_read(word)) return true;
    uint16_t command = word & kCommandMask;
    bool bound_command = command == kCommandProgram || command == kCommandMarginRead;
    return bound_command && device.bound_index == index;
}

DeviceResult<Bytes> guard_plan_bound(const ControlDevice& device, uint16_t reg, std::span<const uint8_t> data) {
    if (!device.armed) return device_fail(std::string(kPlanNotArmed));
    if (reg == kRegE85B) {
        if (data.size() == 1 && e85b_allowed(device, data[0])) return e85b_packet(data[0]);
        return device_fail(std::string(kDumpOutside));
    }
    if (reg == kRegDd04 && data.size() == 2 && command_allowed(device, word_of(data)))
        return command_packet(word_of(data));
    if (reg == kRegDd00 && data.size() == 4 && data_allowed(device, dword_of(data)))
        return data_packet(dword_of(data));
    return device_fail(std::string(kPlanOutside));
}

}  // namespace

Result<Bytes> build_read_packet(uint8_t space, uint16_t address, uint16_t count) {
    bool listed = std::ranges::any_of(kReadAllowlist,
                                      [&](const ReadEntry& e) { return e.address == address && e.count == count; });
    if (space != kPlaSpace || !listed) return fail(std::string(kReadOutsideAllowlist));
    Bytes packet(kPacketSize, kReadSentinel);
    packet[0] = static_cast<uint8_t>(address);
    packet[1] = static_cast<uint8_t>(address >> 8);
    packet[2] = static_cast<uint8_t>(count);
    packet[3] = static_cast<uint8_t>(count >> 8);
    packet[4] = kReadByteEnable;
    packet[5] = space;
    return packet;
}

DeviceResult<Bytes> guard_write(const ControlDevice& device, uint16_t reg, std::span<const uint8_t> data) {
    switch (device.mode) {
        case DeviceMode::Dump: return guard_dump(device, reg, data);
        case DeviceMode::PlanBound: return guard_plan_bound(device, reg, data);
        case DeviceMode::StateOnly: break;
    }
    return device_fail(std::string(kWritesNotArmed));
}

DeviceStatus claim_program_command(ControlDevice& device) {
    // The data must have been written for this very dword, as the last write before this command.
    if (!device.bound_index || device.fresh_data != device.bound_index || device.attempted.contains(*device.bound_index))
        return device_fail(std::string(kProgramRefused));
    device.attempted.insert(*device.bound_index);
    device.fresh_data.reset();
    return {};
}

DeviceStatus check_snapshot(const RegisterSnapshot& snapshot, const MacAddress& expected_mac) {
    if (snapshot.tcr_version != kRtl8159Version)
        return device_fail(fmt::format("Not RTL8159 TCR 0x2020: got 0x{:04X}", snapshot.tcr_version));
    if (snapshot.mac != expected_mac.bytes) return device_fail(std::string(kMacMismatch));
    if (snapshot.dd04 >= kIdleBelow) return device_fail(std::string(kBusyAtStart));
    return {};
}

DeviceResult<RegisterSnapshot> arm(ControlDevice& device, const MacAddress& expected_mac) {
    if (device.mode == DeviceMode::StateOnly) return device_fail(std::string(kStateOnlyArm));
    device.armed = false;
    auto snapshot = take_snapshot(device);
    if (!snapshot) return snapshot;
    auto checked = check_snapshot(*snapshot, expected_mac);
    if (!checked) return std::unexpected(checked.error());
    device.armed = true;
    device.captured_e85b = snapshot->e85b;
    return snapshot;
}

}  // namespace kelmora
