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

bool is_program_command(std::span<const uint8_t> buffer) {
    if (buffer.size() < kOuterHeaderSize + kPacketHeaderSize + 2 || le32(buffer, 0) != kOidRegisterWrite) return false;
    auto payload = buffer.subspan(kOuterHeaderSize);
    return le16(payload, 0) == kRegDd04 && (le16(payload, kPacketHeaderSize) & kCommandMask) == kCommandProgram;
}

// Held back before the request reaches the simulated device, whose lock the window's thread
// needs too: the window goes on drawing meanwhile.
Transport slowed(Transport inner) {
    return [inner = std::move(inner)](std::span<uint8_t> buffer) {
        if (is_program_command(buffer)) std::this_thread::sleep_for(kSlowProgramDelay);
        return inner(buffer);
    };
}

}  // namespace

std::optional<TestWrite> start_test_write_switch(AppState& state, std::optional<std::string> mac) {
    if (!mac) return std::nullopt;
    state.platform.open_adapter_device = [open = state.platform.open_adapter_device](const std::string& guid)
        -> std::expected<Transport, DeviceError> {
        auto transport = open(guid);
        if (!transport) return transport;
        return slowed(std::move(*transport));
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
