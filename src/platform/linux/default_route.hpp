#pragma once
#include <filesystem>
#include <string>

namespace kelmora {

// Whether the kernel's routing tables (under `proc_root`, normally /proc) send the default route,
// IPv4 or IPv6, through this network interface: a write takes the interface down, so the
// connections of the whole machine may drop with it. A table that cannot be read counts as none.
bool carries_default_route(const std::filesystem::path& proc_root, const std::string& interface_name);

}  // namespace kelmora
