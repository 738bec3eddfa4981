#pragma once
#include <string>

namespace kelmora {

// One plugged-in RTL8159 as the adapter list shows it. Text fields are empty when absent.
struct AdapterEntry {
    std::string guid;              // interface GUID with braces
    std::string friendly_name;
    std::string description;
    std::string mac;               // running MAC, upper-case hex without separators
    std::string pnp_instance_id;
    std::string instance_suffix;   // after the last backslash: the USB serial or a made-up id
    std::string usb_revision;      // up to four characters after "&REV_"
    // The USB device number, new at every plug-in even in the same port; 0 where the system
    // names devices otherwise.
    unsigned device_number = 0;
    bool operator==(const AdapterEntry&) const = default;
};

}  // namespace kelmora
