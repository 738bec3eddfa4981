#include "device/simulated_adapter.hpp"

#include "device/guard.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kelmora {

namespace {

constexpr uint32_t kSecondPassCommands = 1025;  // the first command of a dump's second pass
constexpr uint16_t kSecondReadFaultIndex = 5;

Bytes le_bytes(uint32_t value, size_t count) {
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return bytes;
}

Bytes dd04_status(SimulatedAdapter& model) {
    if (model.dd04 & model.busy_bit) {
        ++model.poll_count;
        if (model.poll_count >= model.busy_polls) model.dd04 = static_cast<uint16_t>(model.dd04 & ~model.busy_bit);
    }
    Bytes value = le_bytes(model.dd04, 4);
    value[0] ^= model.dd04_xor;
    return value;
}

Bytes dd00_value(const SimulatedAdapter& model) {
    Bytes value = le_bytes(model.dd00_latch, 4);
    bool second_pass = model.command_count >= kSecondPassCommands;
    if (model.second_read_fault && second_pass && (model.dd04 & kIndexMask) == kSecondReadFaultIndex) value[0] ^= 1;
    return value;
}

Result<Bytes> register_value(SimulatedAdapter& model, uint16_t address) {
    switch (address) {
        case kRegTcr: return le_bytes(model.tcr_register, 4);
        case kRegPlaMac: return Bytes(model.pla_mac.begin(), model.pla_mac.end());
        case kRegE858: return Bytes{0, 0, 0, model.e85b};
        case kRegDd00: return dd00_value(model);
        case kRegDd04: return dd04_status(model);
        default: return fail(fmt::format("unexpected read {:04X}", address));
    }
}

Result<uint32_t> answer_read(SimulatedAdapter& model, std::span<uint8_t> buffer, uint16_t address) {
    auto value = register_value(model, address);
    if (!value) return fail(value.error());
    if (model.sentinel_fault) std::ranges::fill(*value, kReadSentinel);
    std::ranges::copy(*value, buffer.begin() + kPacketDataOffset);
    if (model.header_fault) buffer[kOuterHeaderSize] ^= 1;
    return kReadReplyCount - model.reply_shortfall;
}

void program(SimulatedAdapter& model, uint16_t index) {
    model.busy_bit = kProgramBusyBit;
    model.programmed.push_back(index);
    for (size_t i = 0; i < 4; ++i)
        model.image[4 * size_t{index} + i] &= static_cast<uint8_t>(model.program_latch >> (8 * i));
}

// Latches the dword a read command asks for, spoiled where a fault switch says so.
void latch_read(SimulatedAdapter& model, uint16_t command, uint16_t index) {
    model.busy_bit = kReadBusyBit;
    model.dd00_latch = dword_at(model.image, index);
    bool margin_spoiled = command == kCommandMarginRead && model.margin_fault == index;
    bool normal_spoiled = command == kCommandNormalRead && model.normal_fault == index &&
                          std::ranges::find(model.programmed, index) != model.programmed.end();
    if (margin_spoiled || normal_spoiled) model.dd00_latch ^= 1;
}

Status start_command(SimulatedAdapter& model, uint16_t word) {
    ++model.command_count;
    model.poll_count = 0;
    model.dd04 = word;
    uint16_t index = word & kIndexMask;
    uint16_t command = word & kCommandMask;
    if (command != kCommandProgram) {
        latch_read(model, command, index);
        return {};
    }
    program(model, index);
    if (model.ack_lost) return fail(std::string(kAckLost));
    return {};
}

uint8_t expected_byte_enable(uint16_t address) {
    switch (address) {
        case kRegDd00: return 0x0F;
        case kRegE858: return 0x08;
        case kRegDd04: return 0x03;
        default: return 0;
    }
}

Result<uint32_t> answer_write(SimulatedAdapter& model, std::span<const uint8_t> packet) {
    uint16_t address = le16(packet, 0);
    uint8_t byte_enable = packet[4];
    if (byte_enable == 0 || byte_enable != expected_byte_enable(address)) return fail("unexpected write fields");
    if (model.drop_writes) return kWriteReplyCount;
    auto data = packet.subspan(kPacketHeaderSize, 4);
    if (address == kRegDd00) model.program_latch = le32(data, 0);
    if (address == kRegE858) {
        uint8_t value = data[3];
        model.e85b = model.e85b_flip && value == model.e85b_flip_value ? static_cast<uint8_t>(value ^ 1) : value;
    }
    if (address == kRegDd04) {
        auto started = start_command(model, le16(data, 0));
        if (!started) return fail(started.error());
    }
    return kWriteReplyCount;
}

Result<uint32_t> answer_from_hook(std::span<uint8_t> buffer, const Result<Bytes>& answer) {
    if (!answer) return fail(answer.error());
    auto room = std::min(answer->size(), buffer.size() - kOuterHeaderSize);
    std::copy_n(answer->begin(), room, buffer.begin() + kOuterHeaderSize);
    return static_cast<uint32_t>(kOuterHeaderSize + answer->size());
}

}  // namespace

SimulatedAdapter simulated_adapter(EfuseDump image, const UnlockPayload& unlock) {
    SimulatedAdapter model;
    model.image = std::move(image);
    model.unlock_payload = unlock;
    return model;
}

Result<uint32_t> handle_request(SimulatedAdapter& model, std::span<uint8_t> buffer) {
    if (model.keep_logs) model.request_log.emplace_back(buffer.begin(), buffer.end());
    if (buffer.size() < kOuterHeaderSize || le32(buffer, 4) != 0) return fail("unexpected request tag");
    uint32_t oid = le32(buffer, 0);
    auto payload = buffer.subspan(kOuterHeaderSize);
    if (model.keep_logs && oid == kOidRegisterWrite) model.write_log.emplace_back(payload.begin(), payload.end());
    if (model.reply_hook) {
        auto answer = model.reply_hook(model, oid, payload);
        if (answer) return answer_from_hook(buffer, *answer);
    }
    if (oid == kOidUnlock) {
        if (!std::ranges::equal(payload, model.unlock_payload)) return fail("unexpected unlock request");
        std::ranges::fill(payload, 0);
        return kUnlockReplyCount;
    }
    bool register_request = oid == kOidRegisterRead || oid == kOidRegisterWrite;
    if (!register_request || payload.size() != kPacketSize) return fail("unexpected request");
    if (payload[5] != kPlaSpace) return fail(fmt::format("unexpected space {}", payload[5]));
    if (oid == kOidRegisterRead) return answer_read(model, buffer, le16(payload, 0));
    return answer_write(model, payload);
}

Transport simulated_transport(std::shared_ptr<SimulatedAdapter> model) {
    return [model = std::move(model)](std::span<uint8_t> buffer) { return driver_call(handle_request(*model, buffer)); };
}

ControlDevice simulated_device(std::shared_ptr<SimulatedAdapter> model, std::span<const DwordWrite> plan_dwords) {
    UnlockPayload unlock = model->unlock_payload;
    return make_control_device(simulated_transport(std::move(model)), DeviceMode::PlanBound, unlock, plan_dwords);
}

}  // namespace kelmora
