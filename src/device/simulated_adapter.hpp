#pragma once
#include "image/efuse.hpp"
#include "device/proto.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kelmora {

struct SimulatedAdapter;

// May answer a request in place of the model: an error text, a reply payload (sent after the
// request's outer header), or nothing to let the model answer.
using ReplyHook = std::function<std::optional<Result<Bytes>>(SimulatedAdapter& model, uint32_t oid,
                                                              std::span<const uint8_t> payload)>;

// An offline RTL8159 behind the control device: a one-time-programmable image that keeps
// old AND data when programmed, its registers, and switches that make it misbehave.
struct SimulatedAdapter {
    EfuseDump image;
    UnlockPayload unlock_payload{};
    std::vector<uint16_t> programmed;   // indexes that received a program command, in order
    std::vector<Bytes> write_log;       // payload of every register write that reached the model
    std::vector<Bytes> request_log;     // every outer buffer that reached the model
    bool keep_logs = true;              // off for long runs that never look at the two logs
    std::array<uint8_t, 8> pla_mac = {0x88, 0xC9, 0xB3, 0x4A, 0x71, 0x0E, 0x00, 0x00};
    std::optional<uint16_t> margin_fault;  // margin reads of this index come back wrong
    std::optional<uint16_t> normal_fault;  // normal reads of this index come back wrong once programmed
    uint32_t tcr_register = 0x23200800;
    uint32_t poll_count = 0;
    uint32_t busy_polls = 1;
    uint32_t dd00_latch = 0xFFFFFFFF;
    uint32_t program_latch = 0xFFFFFFFF;
    uint32_t command_count = 0;
    uint16_t dd04 = 0;
    uint16_t busy_bit = 0x8000;
    uint8_t e85b = 0x02;
    uint8_t e85b_flip_value = 0x02;
    bool e85b_flip = false;           // an E85B write of e85b_flip_value stores it XOR 1
    uint8_t reply_shortfall = 0;      // subtracted from every read reply's byte count
    bool sentinel_fault = false;      // read replies keep the sentinel in place of the value
    bool header_fault = false;        // read replies have their address low byte XOR 1
    uint8_t dd04_xor = 0;             // XORed into the low byte of every DD04 read
    bool ack_lost = false;            // a program command is applied, then the request fails
    bool drop_writes = false;         // writes are acknowledged but not applied
    bool second_read_fault = false;   // from the 1025th command on, DD00 reads of dword 5 flip bit 0
    ReplyHook reply_hook;
};

constexpr std::string_view kAckLost = "acknowledgement lost after irreversible programming";

// The model with the self-test's values around the given image.
SimulatedAdapter simulated_adapter(EfuseDump image, const UnlockPayload& unlock);

// The model answering one request: the buffer is rewritten in place with the reply.
Result<uint32_t> handle_request(SimulatedAdapter& model, std::span<uint8_t> buffer);

// A transport over the shared model; the caller keeps its own pointer to inspect it afterwards.
Transport simulated_transport(std::shared_ptr<SimulatedAdapter> model);

// A plan-bound device for the plan's dwords backed by the model: unarmed, no bound index.
ControlDevice simulated_device(std::shared_ptr<SimulatedAdapter> model, std::span<const DwordWrite> plan_dwords);

}  // namespace kelmora
