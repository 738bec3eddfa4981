#include "platform/windows/windows_platform.hpp"

#include "platform/windows/admin.hpp"
#include "platform/windows/discovery.hpp"
#include "platform/windows/driver_transport.hpp"

namespace kelmora {

Platform windows_platform() {
    Platform platform;
    platform.list_adapters = list_adapters;
    platform.open_adapter_device = open_adapter_device;
    platform.administrator = is_user_admin();
    platform.access_name = "driver";
    platform.capture_traffic = true;
    return platform;
}

}  // namespace kelmora
