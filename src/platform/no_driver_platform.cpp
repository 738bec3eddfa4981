/*
 * Supplies a Platform for running without the driver: listing succeeds with no adapters, and
 * opening one fails with a message that points to --simulate.
 */
#include "platform/no_driver_platform.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace kelmora {

namespace {

constexpr std::string_view kNoDriver =
    "The Realtek driver's control device is only available on Windows; use --simulate to practise here.";

bool running_as_administrator() {
#ifdef _WIN32
    return false;
#else
    return geteuid() == 0;
#endif
}

}  // namespace

Platform no_driver_platform() {
    // The system_identity function stays empty, so callers must test it before calling; an empty
    // std::function throws.
    Platform platform;
    platform.list_adapters = [] { return Result<std::vector<AdapterEntry>>(std::vector<AdapterEntry>{}); };
    platform.open_adapter_device = [](const std::string&) -> std::expected<Transport, DeviceError> {
        return device_fail(std::string(kNoDriver), DeviceErrorKind::CallFailed);
    };
    platform.administrator = running_as_administrator();
    return platform;
}

}  // namespace kelmora
