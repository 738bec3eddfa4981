// Which interface the machine's default route goes through, from the kernel's routing tables.
#include "platform/linux/default_route.hpp"

#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace kelmora;

namespace {

constexpr const char* kIpv4Heading = "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n";
constexpr const char* kZero6 = "00000000000000000000000000000000";

std::string ipv6_row(const std::string& destination, const char* prefix, const char* device) {
    return destination + " " + prefix + " " + kZero6 + " 00 fe800000000000000000000000000001 00000400 00000001 "
           "00000000 00000003 " + device + "\n";
}

}  // namespace

TEST(DefaultRoute, OnlyADefaultRouteThroughTheInterfaceCounts) {
    const struct {
        const char* name;
        std::optional<std::string> ipv4;
        std::optional<std::string> ipv6;
        bool through_enx;
    } cases[] = {
        {"no tables", std::nullopt, std::nullopt, false},
        {"IPv4 default", std::string(kIpv4Heading) + "enx0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         std::nullopt, true},
        {"IPv4 default through another", std::string(kIpv4Heading) +
                                             "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                                             "enx0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
         std::nullopt, false},
        {"an interface whose name starts the same", std::string(kIpv4Heading) +
                                                        "enx01\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         std::nullopt, false},
        {"IPv6 default", std::nullopt, ipv6_row(kZero6, "00", "enx0"), true},
        {"IPv6 local network only", std::nullopt, ipv6_row("fe800000000000000000000000000000", "40", "enx0"), false},
        {"IPv6 default on another", std::nullopt, ipv6_row(kZero6, "00", "lo"), false},
    };
    for (const auto& c : cases) {
        TempFolder proc;
        std::filesystem::create_directories(proc.path / "net");
        if (c.ipv4) std::ofstream(proc.path / "net" / "route") << *c.ipv4;
        if (c.ipv6) std::ofstream(proc.path / "net" / "ipv6_route") << *c.ipv6;
        EXPECT_EQ(carries_default_route(proc.path, "enx0"), c.through_enx) << c.name;
    }
}
