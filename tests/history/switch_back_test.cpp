#include "planning/plan_cost.hpp"
#include "planning/plan_document.hpp"
#include "image/sha256.hpp"
#include "history/kill_plan.hpp"
#include "history/switch_back_search.hpp"
#include "history/propose_change.hpp"
#include "history/switch_back_notes.hpp"
#include "history/history_fixtures.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace kelmora;
using namespace kelmora::history_fixtures;

namespace {

const std::string kFactoryMac = "88C9B34A710E";
const std::string kSerial1 = "0123456789ABCDE";
const std::string kSerial2 = "1123456789ABCDE";

// Factory MAC, then ..0F at 0x028 (one dword).
EfuseDump one_change() { return mac_changed(aligned_image(), "88C9B34A710F"); }
// ..0E -> ..0F at 0x028 -> ..0D at 0x02C.
EfuseDump two_changes() { return mac_changed(one_change(), "88C9B34A710D"); }
// ..0E -> 4A720F (bytes 4-5 at 0x028) -> 4A720E (byte 5 at 0x02D): switching off the first
// change alone gives the factory MAC back.
EfuseDump overlapping_changes() { return mac_changed(mac_changed(aligned_image(), "88C9B34A720F"), "88C9B34A720E"); }
// The first change appended at 0x023, whose header is the last byte of dword 8.
EfuseDump unaligned_change() { return mac_changed(synthetic_image(), "88C9B34A710F"); }
// Block 0x028, serial source 6 at 0x03D, second block from byte 3 at 0x041.
EfuseDump custom_twice() { return serial_changed(serial_changed(aligned_image(), kSerial1), kSerial2); }
// Twelve MAC changes of byte 5 (0x10, 0x11, ... 0x1B), one dword each from 0x028.
EfuseDump many_changes() {
    EfuseDump image = aligned_image();
    for (unsigned last = 0x10; last <= 0x1B; ++last) image = mac_changed(image, "88C9B34A71" + hex2(last));
    return image;
}

std::string kill_text(const std::optional<ChangePlan>& plan) {
    if (!plan) return "none";
    std::string text;
    for (uint16_t offset : plan->requests.kill) text += (text.empty() ? "" : " ") + hex4(offset);
    return text;
}

}  // namespace

TEST(IsMacOrSerialRecord, OnlyRecordsWithinTheIdentityFields) {
    struct Case { Bytes bytes; bool want; };
    const Case cases[] = {
        {{0x25, 0xC0, 0x00, 0x88, 0xC9, 0xB3, 0x4A, 0x71, 0x0E}, true},  // the whole MAC
        {{0x20, 0xC0, 0x05, 0x0F}, true},
        {{0x21, 0xC0, 0x05, 0x0F, 0x00}, false},                         // runs into C006
        {{0x20, 0xBF, 0xFF, 0x00}, false},
        {{0x40, 0xC0, 0x05, 0x0F}, false},                               // USB, not PLA
        {{0x40, 0xC0, 0x12, 0x06}, true},
        {{0x41, 0xC0, 0x12, 0x06, 0x00}, false},                         // serial source and C013
        {{0x40, 0xC0, 0x11, 0x06}, false},
        {{0x51, 0xC9, 0xC0, 0xFF, 0x20, 0x03, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x41, 0x42, 0x43,
          0x44, 0x45},
         true},
        {{0x40, 0xC9, 0xD1, 0x45}, true},
        {{0x41, 0xC9, 0xD1, 0x45, 0x00}, false},                         // runs into C9D2
        {{0x20, 0xC9, 0xC0, 0xFF}, false},                               // PLA at the serial block
        {{0xC0, 0xC0, 0x00, 0x00}, false},                               // SWDEF
    };
    for (const auto& c : cases) {
        auto stream = parse_stream(with_records(synthetic_image(), {c.bytes}));
        ASSERT_TRUE(stream);
        EXPECT_EQ(is_mac_or_serial_record(stream->records.back()), c.want) << hex_spaced(c.bytes);
    }
}

TEST(PlanKill, RefusesWithTheFirstFailingCheck) {
    EfuseDump dirty = one_change();
    dirty[0x30] = 0x00;
    struct Case { const char* name; EfuseDump image; std::vector<uint16_t> offsets; const char* want; };
    const Case cases[] = {
        {"twice", one_change(), {0x28, 0x28}, "Switch-back offsets must be unique record starts"},
        {"empty", one_change(), {}, "Switch-back offsets must be unique record starts"},
        {"factory", one_change(), {0x28, 0}, "The factory MAC record at 0x000 may not be switched off"},
        {"inside a record", one_change(), {0x29}, "No live record starts at 0029"},
        {"dead byte", switched_off(one_change(), {0x28}), {0x28}, "No live record starts at 0028"},
        {"other setting", one_change(), {0x23}, "Record at 0023 is not a MAC or serial record"},
        {"source and C013", with_records(aligned_image(), {{0x41, 0xC0, 0x12, 0x06, 0x00}}), {0x28},
         "Record at 0028 is not a MAC or serial record"},
        {"not plannable", dirty, {0x28}, "Nonblank bytes after the stream end"},
        {"header ends a dword", unaligned_change(), {0x23},
         "No safe order for this switch back: an intermediate state would change other settings"},
    };
    for (const auto& c : cases) {
        auto plan = plan_kill(c.image, c.offsets);
        EXPECT_EQ(plan ? "planned" : plan.error(), c.want) << c.name;
    }
}

TEST(PlanKill, SwitchingOffTheNewestMacGivesTheFactoryMac) {
    EfuseDump image = one_change();
    auto plan = plan_kill(image, std::vector<uint16_t>{0x28});
    ASSERT_TRUE(plan) << plan.error();
    expect_kill_applies(image, *plan, kFactoryMac, "follows MAC");
    ASSERT_EQ(plan->records.size(), 1u);
    EXPECT_EQ(plan->records[0].offset, 0x28);
    EXPECT_EQ(plan->records[0].bytes, Bytes(4, 0x00));
    EXPECT_EQ(plan->records[0].what, "was 20 C0 05 0F");
    ASSERT_EQ(plan->dwords.size(), 1u);
    EXPECT_EQ(plan->dwords[0], (DwordWrite{10, 0x0F05C020, 0x00000000, 0xF0FA3FDF, {{0x28, 0x2C}}}));
    EXPECT_EQ(plan->execution_order, std::vector<uint16_t>{10});
    EXPECT_EQ(plan->before.mac, "88C9B34A710F");
    EXPECT_EQ(plan->dump_sha256, sha256_hex(image));
    EXPECT_EQ(plan->simulation, dump_report(plan->after_image));
    EXPECT_TRUE(plan->margin_required);
    EXPECT_FALSE(plan->counter_updated);
    EXPECT_FALSE(plan->version_updated);
}

TEST(PlanKill, ZeroesSharedDwordsLastAndListsTheRangesTheyHold) {
    // The record 21 C0 04 72 0F at 0x028 ends in dword 11, which also holds the next record's
    // header: zeroing dword 10 first would turn its last byte 0F into an invalid header.
    EfuseDump image = overlapping_changes();
    auto plan = plan_kill(image, std::vector<uint16_t>{0x28});
    ASSERT_TRUE(plan) << plan.error();
    expect_kill_applies(image, *plan, "88C9B34A710E", "follows MAC");
    EXPECT_EQ(plan->execution_order, (std::vector<uint16_t>{11, 10}));
    ASSERT_EQ(plan->dwords.size(), 2u);
    EXPECT_EQ(plan->dwords[1].old_dword, 0x05C0200F);
    EXPECT_EQ(plan->dwords[1].new_dword, 0x05C02000);
    EXPECT_EQ(plan->dwords[1].kill_ranges, (std::vector<ByteRange>{{0x28, 0x2D}}));
}

TEST(PlanKill, TwoRecordsInOnePlan) {
    EfuseDump image = custom_twice();
    auto plan = plan_kill(image, std::vector<uint16_t>{0x41, 0x3D});
    ASSERT_TRUE(plan) << plan.error();
    expect_kill_applies(image, *plan, kFactoryMac, "follows MAC");
    EXPECT_EQ(plan->requests.kill, (std::vector<uint16_t>{0x3D, 0x41}));
    // Dword 16 holds the source record's value byte and the second block's header.
    auto shared = std::find_if(plan->dwords.begin(), plan->dwords.end(), [](const DwordWrite& w) { return w.index == 16; });
    ASSERT_NE(shared, plan->dwords.end());
    EXPECT_EQ(shared->kill_ranges, (std::vector<ByteRange>{{0x3D, 0x41}, {0x41, 0x53}}));
}

TEST(KillBadness, CountsWhatAnIntermediateImageChanges) {
    // Switching off 20 C0 05 0F at 0x023: its header is in dword 8, the rest in dword 9.
    EfuseDump image = unaligned_change();
    auto start = parse_stream(image).value();
    std::vector<EfuseRecord> killed{start.records.back()};
    EfuseDump header_first = image, rest_first = image, both = image;
    header_first[0x23] = 0x00;
    std::fill_n(rest_first.begin() + 0x24, 3, 0x00);
    std::fill_n(both.begin() + 0x23, 4, 0x00);
    EfuseDump other_setting = image;
    other_setting[0x1F] = 0x11;
    struct Case { const char* name; EfuseDump candidate; size_t want; };
    const Case cases[] = {
        {"unchanged", image, 0},
        {"all zero", both, 0},
        // SWDEF C0 05 0F FF appears inside the range and the end moves to 0x028.
        {"header first", header_first, 2},
        // 20 00 00 00 keeps its place but writes PLA 0000.
        {"address first", rest_first, 2},
        // D3A0 record bytes differ, and PLA D3A0 changes value.
        {"other setting", other_setting, 2},
        {"too short to parse", Bytes(0x100, 0xFF), std::numeric_limits<size_t>::max()},
    };
    for (const auto& c : cases) EXPECT_EQ(kill_badness(c.candidate, start, killed), c.want) << c.name;
}

TEST(SafeKillOrder, RefusesWhenEveryFirstDwordIsUnsafe) {
    EfuseDump image = unaligned_change();
    auto start = parse_stream(image).value();
    std::vector<EfuseRecord> killed{start.records.back()};
    const std::vector<DwordWrite> writes{{8, 0x20010101, 0x00010101, 0xDFFFFFFF, {{0x23, 0x27}}},
                                         {9, 0xFF0F05C0, 0xFF000000, 0xFFF0FA3F, {{0x23, 0x27}}}};
    auto order = safe_kill_order(image, start, killed, writes);
    EXPECT_EQ(order ? "ordered" : order.error(),
              "No safe order for this switch back: an intermediate state would change other settings");
}

TEST(SafeKillOrder, NeverPassesThroughAnAllZeroMac) {
    // The newest MAC record holds all six bytes and starts one byte into dword 10: zeroing its
    // data dwords first would leave MAC 000000000000, which no planner accepts, and zeroing its
    // header first turns its data into invalid headers. So there is no safe order.
    EfuseDump image = with_records(synthetic_image(), {{0x22, 0xE1, 0x00, 0x5A, 0x5A, 0x5A},
                                                       {0x25, 0xC0, 0x00, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55}});
    auto kill = plan_kill(image, std::vector<uint16_t>{0x29});
    EXPECT_EQ(kill ? "planned" : kill.error(),
              "No safe order for this switch back: an intermediate state would change other settings");
    auto proposal = propose_change(image, kFactoryMac, std::nullopt, false, false);
    ASSERT_TRUE(proposal) << proposal.error();
    ASSERT_EQ(proposal->steps.size(), 1u);
    EXPECT_EQ(proposal->steps[0].format, kAppendPlanFormat);
}

TEST(FindSwitchBack, FewestNewestRecordsThatGiveTheTarget) {
    std::vector<std::string> many_offsets;
    for (uint16_t offset = 0x30; offset <= 0x54; offset += 4) many_offsets.push_back(hex4(offset));
    std::string all_ten;
    for (const auto& offset : many_offsets) all_ten += (all_ten.empty() ? "" : " ") + offset;
    struct Case {
        const char* name;
        EfuseDump image;
        std::optional<std::string> mac;
        std::optional<std::string> serial;
        std::string want;
    };
    const Case cases[] = {
        {"one change back", one_change(), kFactoryMac, {}, "0028"},
        {"already current", one_change(), "88C9B34A710F", "follows MAC", "none"},
        {"never stored", one_change(), "88C9B34A7100", {}, "none"},
        {"A->B->C to B", two_changes(), "88C9B34A710F", {}, "002C"},
        {"A->B->C to A", two_changes(), kFactoryMac, {}, "0028 002C"},
        {"older record alone", overlapping_changes(), kFactoryMac, {}, "0028"},
        {"header ends a dword", unaligned_change(), kFactoryMac, {}, "none"},
        {"first custom serial", custom_twice(), {}, "custom " + kSerial1, "0041"},
        {"follows MAC again", custom_twice(), {}, "follows MAC", "003D"},
        {"MAC and serial at once", one_change(), kFactoryMac, "none", "none"},
        {"zeros again", serial_changed(serial_changed(aligned_image(), "000000000000000"), kSerial1), {}, "zeros", "0041"},
        {"incomplete block", custom_twice(), {}, "custom (incomplete)", "0028"},
        {"no serial again", changed(changed(aligned_image(), {{}, {}, false, true}), {{}, {}, true, false}), {}, "none", "002C"},
        {"unsupported source again", changed(with_records(aligned_image(), {{0x40, 0xC0, 0x12, 0x05}}), {{}, {}, true, false}), {},
         "unsupported source 05", "002C"},
        {"custom zeros is never a label", serial_changed(serial_changed(aligned_image(), "000000000000000"), kSerial1), {},
         "custom 000000000000000", "none"},
        {"ten newest", many_changes(), "88C9B34A7111", {}, all_ten},
        {"eleventh newest", many_changes(), "88C9B34A7110", {}, "none"},
    };
    for (const auto& c : cases) {
        auto plan = find_switch_back(c.image, c.mac, c.serial);
        EXPECT_EQ(kill_text(plan), c.want) << c.name;
        if (plan) expect_kill_applies(c.image, *plan, c.mac.value_or(plan->before.mac), c.serial.value_or(serial_label_of(c.image)));
    }
}

TEST(ProposeChange, FreeSwitchBackToAStoredMac) {
    EfuseDump image = with_records(synthetic_image(), {{0x25, 0xC0, 0x00, 0x8A, 0xC9, 0xB3, 0x4A, 0x71, 0x0E}, {0x20, 0xC0, 0x05, 0x0F}});
    auto proposal = propose_change(image, "8A:C9:B3:4A:71:0E", std::nullopt, false, false);
    ASSERT_TRUE(proposal) << proposal.error();
    ASSERT_EQ(proposal->steps.size(), 1u);
    EXPECT_FALSE(proposal->description);
    const ChangePlan& step = proposal->steps[0];
    EXPECT_EQ(step.requests.kill, std::vector<uint16_t>{44});
    ASSERT_EQ(step.records.size(), 1u);
    EXPECT_EQ(hex_compact(step.records[0].bytes), "00000000");
    EXPECT_EQ(step.end_after, 48);
    EXPECT_EQ(plan_cost_line(proposal->steps), "Costs 0 bytes (free switch-back), 1240 left");
    expect_kill_applies(image, step, "8AC9B34A710E", "follows MAC");
    std::string document = plan_document(proposal->steps);
    EXPECT_NE(document.find("\"kill\": [\n        44\n      ]"), std::string::npos) << document;
    EXPECT_NE(document.find("\"kill_ranges\": [\n          [\n            44,\n            48\n          ]"), std::string::npos)
        << document;
}

TEST(ProposeChange, FallsBackToAnAppendWhenNoSafeOrderExists) {
    auto proposal = propose_change(unaligned_change(), kFactoryMac, std::nullopt, false, false);
    ASSERT_TRUE(proposal) << proposal.error();
    ASSERT_EQ(proposal->steps.size(), 1u);
    const ChangePlan& step = proposal->steps[0];
    EXPECT_EQ(step.format, kAppendPlanFormat);
    ASSERT_EQ(step.records.size(), 1u);
    EXPECT_EQ(step.records[0].offset, 0x27);
    EXPECT_EQ(hex_compact(step.records[0].bytes), "20C0050E");
}

TEST(ProposeChange, TwoStepsWhenOneValueComesBackForFree) {
    struct Case {
        const char* name;
        EfuseDump image;
        std::string mac;
        std::optional<std::string> serial;
        bool follows;
        std::string first_kill;
        std::string description;
    };
    const Case cases[] = {
        // The plain plan needs 4 + 25 bytes.
        {"MAC first", one_change(), kFactoryMac, kSerial1, false, "0028",
         "Step 1 of 2: switches the MAC back for free. Step 2 writes the serial (25 bytes)."},
        // The plain plan needs 4 + 4 bytes.
        {"serial first", custom_twice(), "88C9B34A710F", std::nullopt, true, "003D",
         "Step 1 of 2: switches the serial back for free. Step 2 writes the MAC (4 bytes)."},
    };
    for (const auto& c : cases) {
        auto proposal = propose_change(c.image, c.mac, c.serial, c.follows, false);
        ASSERT_TRUE(proposal) << c.name << ": " << proposal.error();
        ASSERT_EQ(proposal->steps.size(), 2u) << c.name;
        EXPECT_EQ(proposal->description.value_or(""), c.description) << c.name;
        const ChangePlan& kill = proposal->steps[0];
        const ChangePlan& append = proposal->steps[1];
        EXPECT_EQ(kill_text(kill), c.first_kill) << c.name;
        EXPECT_EQ(append.dump_sha256, sha256_hex(kill.after_image)) << c.name;
        EXPECT_EQ(append.after.mac, c.mac) << c.name;
        EXPECT_EQ(serial_label_of(append.after_image), c.serial ? "custom " + *c.serial : "follows MAC") << c.name;
        auto plain = plan_append(c.image, {c.mac, c.serial, c.follows, false});
        ASSERT_TRUE(plain);
        EXPECT_LT(append.end_after - append.end_before, plain->end_after - plain->end_before) << c.name;
    }
}

TEST(ProposeChange, BothValuesBackInOneSwitch) {
    EfuseDump image = changed(mac_changed(aligned_image(), "88C9B34A710F"), {{}, kSerial1, false, false});
    auto proposal = propose_change(image, kFactoryMac, std::nullopt, true, false);
    ASSERT_TRUE(proposal) << proposal.error();
    ASSERT_EQ(proposal->steps.size(), 1u);
    EXPECT_EQ(kill_text(proposal->steps[0]), "0028 0041");
    expect_kill_applies(image, proposal->steps[0], kFactoryMac, "follows MAC");
}

TEST(ProposeChange, RefusesWithTheFirstProblem) {
    // A "none" record that a switch-back could bring back must not hide a contradictory request.
    EfuseDump none_then_follows = changed(changed(aligned_image(), {{}, {}, false, true}), {{}, {}, true, false});
    EfuseDump dirty = one_change();
    dirty[0x30] = 0x00;
    EfuseDump zeros_then_custom = serial_changed(serial_changed(synthetic_image(), "000000000000000"), kSerial1);
    EfuseDump lower_then_zeros = serial_changed(fixtures::stored_serial_image("abcdef012345678"), "000000000000000");
    struct Case { const char* name; EfuseDump image; std::string mac; std::optional<std::string> serial; bool none; const char* want; };
    const Case cases[] = {
        {"contradictory", none_then_follows, kFactoryMac, kSerial1, true,
         "Custom serial, serial-follows-MAC and no serial are mutually exclusive"},
        {"bad MAC", one_change(), "88C9B34A71", std::nullopt, false, "MAC 88C9B34A71: need 12 hex digits"},
        {"not plannable", dirty, kFactoryMac, std::nullopt, false, "Nonblank bytes after the stream end"},
        // Serials the planner would refuse are refused even where a stored value looks like them.
        {"short zeros", zeros_then_custom, kFactoryMac, "000", false, "serial 000: RTL8159 stores exactly 15 digits"},
        {"lower case", lower_then_zeros, kFactoryMac, "abcdef012345678", false,
         "serial abcdef012345678: only 0-9 and upper-case A-F are accepted"},
    };
    for (const auto& c : cases) {
        auto proposal = propose_change(c.image, c.mac, c.serial, false, c.none);
        EXPECT_EQ(proposal ? "proposed" : proposal.error(), c.want) << c.name;
    }
    auto none_again = propose_change(none_then_follows, kFactoryMac, std::nullopt, false, true);
    ASSERT_TRUE(none_again);
    EXPECT_EQ(kill_text(none_again->steps[0]), "002C");
}

TEST(SwitchBackNotes, SayWhatTheChangeGivesUp) {
    struct Case {
        const char* name;
        EfuseDump image;
        std::string mac;
        std::optional<std::string> serial;
        bool follows;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"switch-back uses the entry up", one_change(), kFactoryMac, std::nullopt, false,
         "Going back to \"88:C9:B3:4A:71:0F\" later costs 4 bytes: this switch-back uses that entry up."},
        {"append leaves a free way back", aligned_image(), "88C9B34A710F", std::nullopt, false,
         "Switching back to \"88:C9:B3:4A:71:0E\" later stays free."},
        {"append leaves a paid way back", synthetic_image(), "88C9B34A710F", std::nullopt, false,
         "Going back to \"88:C9:B3:4A:71:0E\" later costs 4 bytes."},
        {"no room to go back", filled_to(synthetic_image(), 0x503), "88C9B34A710F", std::nullopt, false,
         "Going back to \"88:C9:B3:4A:71:0E\" later will not fit."},
        {"serial used up and left", custom_twice(), kFactoryMac, std::nullopt, true,
         "Going back to \"custom 0123456789ABCDE\" later costs 22 bytes: this switch-back uses that entry up. "
         "Going back to \"custom 1123456789ABCDE\" later costs 4 bytes."},
        {"nothing changes", synthetic_image(), kFactoryMac, std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto proposal = propose_change(c.image, c.mac, c.serial, c.follows, false);
        ASSERT_TRUE(proposal) << c.name << ": " << proposal.error();
        EXPECT_EQ(switch_back_notes(c.image, proposal->steps), c.want) << c.name;
    }
}
