// Recognising the written adapter when it comes back after the replug.
#include "app/replug.hpp"

#include <gtest/gtest.h>

using namespace kelmora;

TEST(Replug, PortNumberOfAnInstanceId) {
    struct Case { const char* id; std::optional<std::string> want; };
    const Case cases[] = {
        {"USB\\VID_0BDA&PID_815A\\6&2F8A1B3C&0&21", "21"},
        {"6&2F8A1B3C&0&3", "3"},
        {"USB\\VID_0BDA&PID_815A\\000388C9B34A710E", std::nullopt},
        {"USB\\VID_0BDA&PID_815A\\6&2F8A1B3C&0&", std::nullopt},
        {"USB\\VID_0BDA&PID_815A\\6&2F8A1B3C&0&2A", std::nullopt},
        {"USB\\VID_0BDA&PID_815A\\6&2F8A1B3C&0&21&5", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(port_number(c.id), c.want) << c.id;
}

namespace {

constexpr const char* kWritten = "{5EC00001-8159-4000-8000-000000000001}";
constexpr const char* kOther = "{5EC00002-8159-4000-8000-000000000002}";
constexpr const char* kNew = "{5EC00003-8159-4000-8000-000000000003}";

AdapterEntry listed(const char* guid, std::string suffix, std::string mac = "88C9B34A710F") {
    return AdapterEntry{guid, "Ethernet", "", std::move(mac), "USB\\VID_0BDA&PID_815A\\" + suffix, suffix, "3104"};
}

// The adapter as written: listed under kWritten with the given suffix, kOther plugged in too.
AppState waiting(int serial_index, std::string old_suffix, std::optional<std::string> expected_serial,
                 bool unplugged_seen) {
    AppState state;
    LoadedAdapter loaded;
    loaded.entry = listed(kWritten, std::move(old_suffix), "88C9B34A710E");
    loaded.identity.serial_index = serial_index;
    loaded.other_guids = {kOther};
    state.loaded = std::move(loaded);
    state.replug = ReplugWait{kWritten, "88C9B34A710F", std::move(expected_serial), unplugged_seen};
    return state;
}

}  // namespace

TEST(Replug, CandidateRules) {
    const std::string serial = "000388C9B34A710F";
    const std::string port_id = "6&2F8A1B3C&0&21";
    struct Case {
        const char* what;
        AppState state;
        std::vector<AdapterEntry> adapters;
        std::optional<std::string> want;
    };
    Case cases[] = {
        {"serial kept, replugged before a poll saw it gone: new MAC",
         waiting(6, "ABCDEF012345678", "ABCDEF012345678", false), {listed(kWritten, "ABCDEF012345678")}, kWritten},
        {"serial kept, not replugged yet: old MAC",
         waiting(6, "ABCDEF012345678", "ABCDEF012345678", false),
         {listed(kWritten, "ABCDEF012345678", "88C9B34A710E")}, std::nullopt},
        {"same GUID after the unplug was seen", waiting(7, serial, serial, true),
         {listed(kWritten, serial, "88C9B34A710E")}, kWritten},
        {"serial changes: the old instance is still listed", waiting(7, "000388C9B34A710E", serial, false),
         {listed(kWritten, "000388C9B34A710E", "88C9B34A710E")}, std::nullopt},
        {"serial changes: back under a new GUID", waiting(7, "000388C9B34A710E", serial, true),
         {listed(kNew, serial)}, kNew},
        {"serial changes: new serial in upper and lower case", waiting(7, "000388C9B34A710E", "000388c9b34a710f", true),
         {listed(kNew, serial)}, kNew},
        {"serial changes: an adapter listed at the write is not it", waiting(7, "000388C9B34A710E", serial, true),
         {listed(kOther, serial)}, std::nullopt},
        {"serial changes: two candidates", waiting(7, "000388C9B34A710E", serial, true),
         {listed(kNew, serial), listed("{5EC00004-8159-4000-8000-000000000004}", serial)}, std::nullopt},
        {"serial kept but GUID gone", waiting(6, "ABCDEF012345678", "ABCDEF012345678", true),
         {listed(kNew, "ABCDEF012345678")}, std::nullopt},
        {"no serial: same port", waiting(0, port_id, std::nullopt, true), {listed(kNew, "6&11111111&0&21")}, kNew},
        {"no serial: other port", waiting(0, port_id, std::nullopt, true), {listed(kNew, "6&11111111&0&22")},
         std::nullopt},
        {"no serial: an id without a port never qualifies", waiting(0, serial, std::nullopt, true),
         {listed(kNew, serial)}, std::nullopt},
        {"no serial, written id without port: any port", waiting(0, serial, std::nullopt, true),
         {listed(kNew, "6&11111111&0&7")}, kNew},
        {"no serial: same GUID replugged quickly", waiting(0, port_id, std::nullopt, false),
         {listed(kWritten, port_id)}, kWritten},
    };
    for (auto& c : cases) {
        c.state.adapters = c.adapters;
        auto candidate = replug_candidate(c.state);
        EXPECT_EQ(candidate ? std::optional(candidate->guid) : std::nullopt, c.want) << c.what;
    }
}
