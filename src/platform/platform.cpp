#include "platform/platform.hpp"

namespace kelmora {

std::expected<AdapterHold, DeviceError> hold_adapter(const Platform& platform, const std::string& guid) {
    if (platform.hold_adapter) return platform.hold_adapter(guid);
    AdapterHold hold;
    hold.open = [open = platform.open_adapter_device, guid] { return open(guid); };
    return hold;
}

}  // namespace kelmora
