#include "planning/append_planner.hpp"
#include "planning/plan_document.hpp"
#include "image/sha256.hpp"
#include "planning/plan_fixtures.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

using namespace kelmora;
using namespace kelmora::fixtures;

namespace {

// "offset bytes" of each planned record, or "empty", or the refusal message.
std::string outcome(const Result<ChangePlan>& plan) {
    if (!plan) return plan.error();
    if (plan->records.empty()) return "empty";
    std::string out;
    for (const auto& record : plan->records)
        out += (out.empty() ? "" : ", ") + hex4(record.offset) + " " + hex_compact(record.bytes);
    return out;
}

PlanRequest mac_request(const char* mac) { return {mac, std::nullopt, false, false}; }

}  // namespace

TEST(PlanAppend, WorkedExampleMacLastByte) {
    auto image = synthetic_image();
    auto plan = plan_append(image, mac_request("88-c9-b3-4a-71-0f"));
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->format, "rtl8159-identity-append-v1");
    EXPECT_EQ(plan->dump_sha256, sha256_hex(image));
    EXPECT_EQ(plan->requests, (PlanRequests{"88C9B34A710F", std::nullopt, false, false, {}}));
    ASSERT_EQ(plan->records.size(), 1u);
    EXPECT_EQ(plan->records[0], (PlannedRecord{0x023, {0x20, 0xC0, 0x05, 0x0F}, "PLA C005 MAC bytes 5-5"}));
    EXPECT_EQ(plan->end_before, 35);
    EXPECT_EQ(plan->end_after, 39);
    EXPECT_EQ(plan->free_after, 1249);
    const std::vector<DwordWrite> want{{8, 0xFF010101, 0x20010101, 0x20FFFFFF, {}},
                                       {9, 0xFFFFFFFF, 0xFF0F05C0, 0xFF0F05C0, {}}};
    EXPECT_EQ(plan->dwords, want);
    EXPECT_EQ(plan->execution_order, (std::vector<uint16_t>{9, 8}));
    EXPECT_EQ(plan->before.mac, "88C9B34A710E");
    EXPECT_EQ(plan->after.mac, "88C9B34A710F");
    EXPECT_EQ(plan->after.effective_serial_prediction, "000388C9B34A710F");
    EXPECT_TRUE(plan->margin_required);
    EXPECT_FALSE(plan->counter_updated);
    EXPECT_FALSE(plan->version_updated);
    auto after = with_records(image, {{0x20, 0xC0, 0x05, 0x0F}});
    EXPECT_EQ(plan->after_image, after);
    EXPECT_EQ(plan->simulation, dump_report(after));
}

TEST(PlanAppend, PlanningBackAppendsAnotherRecord) {
    auto changed = plan_append(synthetic_image(), mac_request("88C9B34A710F"));
    ASSERT_TRUE(changed);
    auto back = plan_append(changed->after_image, mac_request("88C9B34A710E"));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(outcome(back), "0027 20C0050E");
    EXPECT_EQ(back->end_before, 0x27);
    EXPECT_EQ(back->end_after, 0x2B);
    EXPECT_EQ(back->after.mac, "88C9B34A710E");
    EXPECT_EQ(back->execution_order, (std::vector<uint16_t>{10, 9}));
}

// A plan made for its cost only is the whole plan without the document's checksum and report,
// and refuses exactly what the whole plan refuses.
TEST(PlanAppend, CostOnlyIsTheSamePlanWithoutTheDocumentParts) {
    const PlanRequest requests[] = {
        mac_request("88C9B34A710F"),
        {std::nullopt, "ABCDEF012345678", false, false},
        {"02C9B34A7110", std::nullopt, true, false},
        mac_request("01005E000001"),  // refused
    };
    for (const auto& request : requests) {
        auto whole = plan_append(synthetic_image(), request);
        auto cost = plan_append(synthetic_image(), request, PlanDetail::CostOnly);
        ASSERT_EQ(whole.has_value(), cost.has_value()) << request.mac.value_or("-");
        if (!whole) {
            EXPECT_EQ(whole.error(), cost.error());
            continue;
        }
        EXPECT_TRUE(cost->dump_sha256.empty());
        EXPECT_TRUE(cost->simulation.empty());
        cost->dump_sha256 = whole->dump_sha256;
        cost->simulation = whole->simulation;
        EXPECT_EQ(*cost, *whole) << request.mac.value_or("-");
    }
}

TEST(PlanAppend, WorkedExampleCustomSerial) {
    auto plan = plan_append(synthetic_image(), {std::nullopt, "0123456789ABCDE", false, false});
    ASSERT_TRUE(plan) << plan.error();
    ASSERT_EQ(plan->records.size(), 2u);
    EXPECT_EQ(plan->records[0].offset, 0x023);
    EXPECT_EQ(hex_spaced(plan->records[0].bytes), "51 C9 C0 FF 20 03 30 31 32 33 34 35 36 37 38 39 41 42 43 44 45");
    EXPECT_EQ(plan->records[0].what, "USB C9C0 serial bytes 0-17");
    EXPECT_EQ(plan->records[1], (PlannedRecord{0x038, {0x40, 0xC0, 0x12, 0x06}, "USB C012 serial source"}));
    EXPECT_EQ(plan->end_after - plan->end_before, 25);
    EXPECT_EQ(plan->end_after, 0x03C);
    std::vector<uint16_t> indexes;
    for (const auto& write : plan->dwords) indexes.push_back(write.index);
    EXPECT_EQ(indexes, (std::vector<uint16_t>{8, 9, 10, 11, 12, 13, 14}));
    EXPECT_EQ(plan->execution_order, (std::vector<uint16_t>{14, 13, 12, 11, 10, 9, 8}));
    EXPECT_EQ(plan->after.serial_index, 6);
    EXPECT_EQ(plan->after.effective_serial_prediction, "0123456789ABCDE");
    EXPECT_EQ(plan->requests.mac, std::nullopt);
    EXPECT_EQ(plan->requests.serial, "0123456789ABCDE");
}

TEST(PlanAppend, RequestsSpaceAndSerialRules) {
    struct Case {
        const char* name;
        std::function<EfuseDump()> image;
        PlanRequest request;
        std::string want;
    };
    const auto synthetic = [] { return synthetic_image(); };
    const std::string zeros(15, '0');
    const Case cases[] = {
        {"custom serial with no serial, MAC given", synthetic, {"88C9B34A710F", "0123456789ABCDE", false, true},
         "Custom serial, serial-follows-MAC and no serial are mutually exclusive"},
        {"follows with no serial", synthetic, {std::nullopt, std::nullopt, true, true},
         "Custom serial, serial-follows-MAC and no serial are mutually exclusive"},
        {"nothing asked", synthetic, {}, "Specify a MAC, a serial, or serial-follows-MAC"},
        {"image not complete", [] { return EfuseDump(0x508, 0xFF); }, mac_request("88C9B34A710F"),
         "A complete 4096-byte RTL8159 binary dump is required"},
        {"MAC too short", synthetic, mac_request("88:C9:B3:4A:71"), "MAC 88C9B34A71: need 12 hex digits"},
        {"multicast MAC", synthetic, mac_request("01005E000001"),
         "MAC 01005E000001: multicast bit set, the Realtek writer refuses it"},
        {"same MAC, follows on default index", synthetic, {"88C9B34A710E", std::nullopt, true, false}, "empty"},
        {"no serial on default index", synthetic, {std::nullopt, std::nullopt, false, true}, "0023 40C01200"},
        {"lower-case serial", synthetic, {std::nullopt, "0123456789abcde", false, false},
         "serial 0123456789abcde: only 0-9 and upper-case A-F are accepted"},
        {"short serial", synthetic, {std::nullopt, "0123", false, false}, "serial 0123: RTL8159 stores exactly 15 digits"},
        {"serial already stored", [&] { return stored_serial_image(zeros); }, {std::nullopt, zeros, false, false}, "empty"},
        {"serial differs in last digit", [&] { return stored_serial_image(zeros); },
         {std::nullopt, "000000000000001", false, false}, "003C 40C9D131"},
        {"zeros from follows: block and source", synthetic, {std::nullopt, zeros, false, false},
         "0023 51C9C0FF2003303030303030303030303030303030, 0038 40C01206"},
        {"MAC first byte: whole MAC", synthetic, mac_request("8AC9B34A710E"), "0023 25C0008AC9B34A710E"},
        {"MAC and serial: MAC record first", synthetic, {"88C9B34A710F", std::nullopt, false, true},
         "0023 20C0050F, 0027 40C01200"},
        {"5 bytes free, MAC first byte", [] { return filled_to(synthetic_image(), 0x503); }, mac_request("8AC9B34A710E"),
         "plan needs 9 bytes at 0503, only 5 free before 0508"},
        {"unsupported index, MAC only", [] { return index_image(0x05); }, mac_request("88C9B34A710F"),
         "Serial source is not qualified; explicitly request a supported serial mode"},
        {"unsupported index, follows", [] { return index_image(0x05); }, {"88C9B34A710F", std::nullopt, true, false},
         "0027 20C0050F, 002B 40C01207"},
        {"index 6 without stored serial, MAC only", [] { return index_image(0x06); }, mac_request("88C9B34A710F"),
         "Index 06 has no valid stored serial"},
        {"MAC record ends exactly at the boundary", [] { return filled_to(synthetic_image(), 0x504); },
         mac_request("88C9B34A710F"), "0504 20C0050F"},
        {"serial source record would end at 0509", [] { return filled_to(synthetic_image(), 0x505); },
         {std::nullopt, std::nullopt, false, true}, "Serial-index record crosses 0x508"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(plan_append(c.image(), c.request)), c.want) << c.name;
}

TEST(PlanAppend, EmptyPlanIsValid) {
    auto plan = plan_append(synthetic_image(), mac_request("88C9B34A710E"));
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_TRUE(plan->records.empty());
    EXPECT_TRUE(plan->dwords.empty());
    EXPECT_TRUE(plan->execution_order.empty());
    EXPECT_EQ(plan->end_after, plan->end_before);
    EXPECT_EQ(plan->after, plan->before);
    EXPECT_EQ(plan->after_image, synthetic_image());
}

TEST(PlanAppend, IsDeterministic) {
    auto image = filled_to(synthetic_image(), 0x400);
    PlanRequest request{"02-11-22-33-44-55", "0123456789ABCDE", false, false};
    auto first = plan_append(image, request);
    auto second = plan_append(image, request);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(plan_hash(std::span(&*first, 1)), plan_hash(std::span(&*second, 1)));
}

TEST(DwordWrites, ChecksEveryByteAndLane) {
    struct Case {
        const char* name;
        size_t changed_at;
        uint8_t new_byte;
        size_t start, end;
        std::string want;
    };
    const Case cases[] = {
        {"range beyond the boundary", 0x030, 0x00, 0x023, 0x509, "Append crosses the normal-stream boundary"},
        {"start after end", 0x030, 0x00, 0x030, 0x02F, "Append crosses the normal-stream boundary"},
        {"a bit raised", 0x005, 0xFF, 0x023, 0x040, "0->1 bit change at 0005"},
        {"change before the range", 0x022, 0x00, 0x023, 0x040, "Change outside appended range or to an existing record"},
        {"change at the range end", 0x040, 0x00, 0x023, 0x040, "Change outside appended range or to an existing record"},
        {"change inside the range", 0x024, 0x12, 0x023, 0x040, "9 FFFFFFFF FFFFFF12 FFFFFF12"},
    };
    for (const auto& c : cases) {
        auto old_image = synthetic_image();
        auto new_image = old_image;
        new_image[c.changed_at] = c.new_byte;
        auto writes = dword_writes(old_image, new_image, c.start, c.end);
        std::string got = writes ? "" : writes.error();
        if (writes)
            for (const auto& w : *writes)
                got += fmt::format("{} {} {} {}", w.index, hex8(w.old_dword), hex8(w.new_dword), hex8(w.program_dword));
        EXPECT_EQ(got, c.want) << c.name;
    }
    EXPECT_EQ(dword_writes(synthetic_image(), synthetic_image(), 0x23, 0x23).value(), std::vector<DwordWrite>{});
    EXPECT_EQ(dword_writes(synthetic_image(), EfuseDump(100, 0xFF), 0x23, 0x23).error(),
              "Append crosses the normal-stream boundary");
}
