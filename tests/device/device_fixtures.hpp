#pragma once
#include "device/efuse_program.hpp"
#include "device/guard.hpp"
#include "planning/append_planner.hpp"
#include "device/proto.hpp"
#include "device/simulated_adapter.hpp"
#include "history/kill_plan.hpp"
#include "image/synthetic_image.hpp"
#include "history/propose_change.hpp"

#include <memory>
#include <string>

// Simulated adapters and devices for the adapter-access tests, with the self-test's values.
namespace kelmora::fixtures {

using Model = std::shared_ptr<SimulatedAdapter>;

inline Model model_of(EfuseDump image = synthetic_image()) {
    return std::make_shared<SimulatedAdapter>(simulated_adapter(std::move(image), kDefaultUnlockPayload));
}

// For whole dumps: the same model without its request and write logs.
inline Model quiet_model_of(EfuseDump image = synthetic_image()) {
    Model model = model_of(std::move(image));
    model->keep_logs = false;
    return model;
}

inline ControlDevice device_on(const Model& model, DeviceMode mode, std::span<const DwordWrite> plan = {}) {
    return make_control_device(simulated_transport(model), mode, kDefaultUnlockPayload, plan);
}

inline MacAddress mac(std::string_view text) { return *MacAddress::parse_text(text); }
inline MacAddress fabricated_mac() { return mac("88C9B34A710E"); }

inline void set_running_mac(SimulatedAdapter& model, const MacAddress& running) {
    std::copy(running.bytes.begin(), running.bytes.end(), model.pla_mac.begin());
}

inline ChangePlan append_plan(const EfuseDump& image, PlanRequest request) { return *plan_append(image, request); }

// The synthetic image's MAC ..0E -> ..0F: dwords 8 and 9, order 9, 8.
inline ChangePlan mac_plan() { return append_plan(synthetic_image(), PlanRequest{"88C9B34A710F", {}, false, false}); }

// A custom serial on the synthetic image: dwords 8 to 14.
inline ChangePlan serial_plan() {
    return append_plan(synthetic_image(), PlanRequest{{}, "0123456789ABCDE", false, false});
}

// The synthetic image with a dead byte at 0x023, so the next record starts dword 9: a record
// whose header ends a dword cannot be switched off safely, one that starts a dword can.
inline EfuseDump aligned_image() {
    EfuseDump image = synthetic_image();
    image[0x23] = 0x00;
    return image;
}

// The aligned image after its MAC was changed to ..0F (record 20 C0 05 0F at 0x024).
inline EfuseDump changed_image() {
    return append_plan(aligned_image(), PlanRequest{"88C9B34A710F", {}, false, false}).after_image;
}

// The aligned image with the custom serial 0123456789ABCDE: block record at 0x024, source at 0x039.
inline EfuseDump serial_image() {
    return append_plan(aligned_image(), PlanRequest{{}, "0123456789ABCDE", false, false}).after_image;
}

// Switching the serial of serial_image() back to following the MAC: seven dwords, zeroed in a safe order.
inline ChangePlan serial_switch_back() { return *plan_kill(serial_image(), std::vector<uint16_t>{0x24, 0x39}); }

// The 4096-byte write packet for a DD04 command word.
inline Bytes command_packet(uint16_t word) {
    Bytes packet(kPacketSize, 0);
    packet[0] = 0x04, packet[1] = 0xDD, packet[2] = 4, packet[4] = 0x03, packet[5] = 1;
    packet[6] = static_cast<uint8_t>(word), packet[7] = static_cast<uint8_t>(word >> 8);
    return packet;
}

// Opens every path onto the one model, counting the opens.
struct SimulatedOpener {
    explicit SimulatedOpener(Model shared) : model(std::move(shared)) {}

    Model model;
    int opens = 0;
    std::function<void(SimulatedAdapter&, int open)> on_open;

    DeviceAccess access() {
        return {[this](const std::string&) -> DeviceResult<Transport> {
                    ++opens;
                    if (on_open) on_open(*model, opens);
                    return simulated_transport(model);
                },
                kDefaultUnlockPayload};
    }
};

}  // namespace kelmora::fixtures
