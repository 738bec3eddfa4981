#pragma once
#include <optional>
#include <string>

namespace kelmora {

// What the operating system itself knows about an adapter, outside the register path: the
// serial string the device gave when it was plugged in, and the permanent MAC the network
// driver read for the interface it bound to it.
struct SystemIdentity {
    std::optional<std::string> usb_serial;       // none when the device reports no serial
    std::optional<std::string> interface_name;   // none when no network driver is bound
    std::optional<std::string> permanent_mac;    // 12 upper-case hex digits; only with an interface
    bool operator==(const SystemIdentity&) const = default;
};

}  // namespace kelmora
