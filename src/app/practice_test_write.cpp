#include "app/practice_test_write.hpp"

#include "app/editor.hpp"
#include "app/review_actions.hpp"
#include "device/guard.hpp"
#include "device/proto.hpp"
#include "image/hex.hpp"
#include "image/identity.hpp"

#include <thread>

namespace kelmora {

namespace {

bool is_program_command(uint32_t oid, std::span<const uint8_t> payload) {
    return oid == kOidRegisterWrite && payload.size() >= kPacketHeaderSize + 2 && le16(payload, 0) == kRegDd04 &&
           (le16(payload, kPacketHeaderSize) & kCommandMask) == kCommandProgram;
}

}  // namespace

std::optional<TestWrite> start_test_write_switch(Practice& practice, std::optional<std::string> mac) {
    if (!mac) return std::nullopt;
    SimulatedDevice& device = *practice.devices.front();
    std::scoped_lock lock(device.lock);
    device.model->reply_hook = [](SimulatedAdapter&, uint32_t oid,
                                  std::span<const uint8_t> payload) -> std::optional<Result<Bytes>> {
        if (is_program_command(oid, payload)) std::this_thread::sleep_for(kSlowProgramDelay);
        return std::nullopt;
    };
    return TestWrite{std::move(*mac), false};
}

void drive_test_write(TestWrite& write, AppState& state) {
    if (write.started || !state.loaded || state.job) return;
    write.started = true;
    auto mac = MacAddress::parse_text(write.mac);
    apply_value(state, ValueKind::Mac, mac ? mac->canonical() : write.mac);
    open_review(state);
    state.confirm_ticked = true;
    write_now(state);
}

}  // namespace kelmora
