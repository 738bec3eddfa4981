#include "app/window_setup.hpp"

namespace kelmora {

AppState window_app_state(AppState state, const std::optional<std::string>& unlock_setting) {
    auto unlock = load_unlock_payload(unlock_setting);
    if (unlock) {
        state.platform.unlock_payload = *unlock;
        return state;
    }
    std::string message = unlock.error();
    if (!state.platform.sends_unlock) return state;
    state.platform.hold_adapter = nullptr;
    state.platform.open_adapter_device = [message](const std::string&) -> std::expected<Transport, DeviceError> {
        return device_fail(message, DeviceErrorKind::Plain);
    };
    state.error = message;
    add_log(state, message);
    return state;
}

}  // namespace kelmora
