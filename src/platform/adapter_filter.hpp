#pragma once
#include "platform/adapter_entry.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace kelmora {

// The decisions of adapter discovery and driver access, on plain inputs so that they are the
// same on every platform; the Windows call layer only gathers the inputs.

// Exactly "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with hex digits of either case.
bool is_exact_guid(std::string_view text);

// The RTL8159's USB identity at the start of its Plug and Play instance id, in any case.
bool is_rtl8159_instance(std::string_view pnp_instance_id);

// An adapter is listed when it is an RTL8159 with a proper interface GUID and the Realtek
// driver has created its control device. The control device is looked up last, and only for
// an exact GUID, because its name is built from the GUID.
bool keep_adapter(const AdapterEntry& entry,
                  const std::function<bool(const std::string& guid)>& control_device_exists);

// The part after the last backslash: the USB serial number or the id Windows made up.
std::string instance_suffix(std::string_view pnp_instance_id);

// Up to four characters after the first "&REV_" of the upper-cased "HardwareID" multi-string
// (strings separated by '\0'), never past the end of the string it is found in.
std::string usb_revision(std::string_view hardware_ids);

// The physical address as upper-case hex: as many bytes as its stated length, at most 8.
std::string running_mac_text(std::span<const uint8_t> address, uint32_t length);

// "RealTekUsbCard{GUID}", the driver's name in the DOS device namespace, and the path that
// opens it.
std::string control_device_name(std::string_view guid);
std::string control_device_path(std::string_view guid);

}  // namespace kelmora
