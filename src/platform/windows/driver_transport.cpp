#include "platform/windows/driver_transport.hpp"

#include "platform/adapter_filter.hpp"
#include "platform/os/windows/system_text.hpp"

#include <fmt/format.h>

#include <memory>

namespace kelmora {

Transport driver_transport(HANDLE handle) {
    std::shared_ptr<void> owned(handle, CloseHandle);
    return [owned](std::span<uint8_t> buffer) -> Result<uint32_t> {
        // One buffer in both directions: the driver writes its reply over the request.
        auto size = static_cast<DWORD>(buffer.size());
        DWORD returned = 0;
        if (!DeviceIoControl(owned.get(), kIoctlCode, buffer.data(), size, buffer.data(), size, &returned, nullptr))
            return driver_call(fail(windows_error_text(GetLastError())));
        return static_cast<uint32_t>(returned);
    };
}

std::expected<Transport, DeviceError> open_adapter_device(const std::string& guid) {
    if (!is_exact_guid(guid)) return device_fail("Device name must be an exact {InterfaceGuid}");
    HANDLE handle = CreateFileW(wide_from_ascii(control_device_path(guid)).c_str(), GENERIC_READ | GENERIC_WRITE,
                                0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return device_fail(fmt::format("Cannot open the control device: {}", windows_error_text(GetLastError())),
                           DeviceErrorKind::CallFailed);
    return driver_transport(handle);
}

}  // namespace kelmora
