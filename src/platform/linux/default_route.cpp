#include "platform/linux/default_route.hpp"

#include <fstream>
#include <sstream>
#include <vector>

namespace kelmora {

namespace {

std::vector<std::string> fields_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string field; in >> field;) fields.push_back(std::move(field));
    return fields;
}

// net/route: "Iface Destination Gateway Flags RefCnt Use Metric Mask ...", hex addresses; the
// default route has destination and mask 0.
bool ipv4_default_through(const std::filesystem::path& table, const std::string& interface_name) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        auto fields = fields_of(line);
        if (fields.size() >= 8 && fields[0] == interface_name && fields[1] == "00000000" && fields[7] == "00000000")
            return true;
    }
    return false;
}

// net/ipv6_route: "destination prefix-length source prefix-length next-hop metric refs use flags
// device", no heading; the default route is ::/0.
bool ipv6_default_through(const std::filesystem::path& table, const std::string& interface_name) {
    const std::string any_address(32, '0');
    std::ifstream in(table);
    for (std::string line; std::getline(in, line);) {
        auto fields = fields_of(line);
        if (fields.size() >= 10 && fields[9] == interface_name && fields[0] == any_address && fields[1] == "00")
            return true;
    }
    return false;
}

}  // namespace

bool carries_default_route(const std::filesystem::path& proc_root, const std::string& interface_name) {
    return ipv4_default_through(proc_root / "net" / "route", interface_name) ||
           ipv6_default_through(proc_root / "net" / "ipv6_route", interface_name);
}

}  // namespace kelmora
