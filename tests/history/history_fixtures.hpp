#pragma once
#include "image/efuse.hpp"
#include "history/history.hpp"
#include "image/identity.hpp"
#include "planning/append_planner.hpp"
#include "history/kill_plan.hpp"
#include "image/synthetic_image.hpp"
#include "planning/plan_fixtures.hpp"

#include <gtest/gtest.h>

#include <string>

// Images with a history, built by planning and applying changes from the synthetic image.
// A namespace of their own: other test fixtures have helpers of the same names.
namespace kelmora::history_fixtures {

using fixtures::filled_to;
using fixtures::with_records;

// The synthetic image ends at 0x023, so a record appended there has its header in the last byte
// of dword 8 and can never be switched off safely. This filler (PLA D3A4, outside every identity
// field) moves the stream end to the dword boundary 0x028.
inline EfuseDump aligned_image() { return with_records(synthetic_image(), {{0x21, 0xD3, 0xA4, 0x10, 0x01}}); }

inline EfuseDump changed(const EfuseDump& image, const PlanRequest& request) {
    auto plan = plan_append(image, request);
    EXPECT_TRUE(plan) << plan.error();
    return plan ? plan->after_image : image;
}
inline EfuseDump mac_changed(const EfuseDump& image, const std::string& mac) { return changed(image, {mac, {}, false, false}); }
inline EfuseDump serial_changed(const EfuseDump& image, const std::string& serial) {
    return changed(image, {{}, serial, false, false});
}
inline EfuseDump switched_off(const EfuseDump& image, std::vector<uint16_t> offsets) {
    auto plan = plan_kill(image, offsets);
    EXPECT_TRUE(plan) << plan.error();
    return plan ? plan->after_image : image;
}

inline void set_dword(EfuseDump& image, size_t index, uint32_t value) {
    std::ranges::copy(le32_bytes(value), image.begin() + static_cast<ptrdiff_t>(index * 4));
}

// The image after the first `count` dwords of the plan, programmed as the chip does: it keeps
// old AND program.
inline EfuseDump programmed(EfuseDump image, const ChangePlan& plan, size_t count) {
    for (size_t i = 0; i < count && i < plan.execution_order.size(); ++i) {
        uint16_t index = plan.execution_order[i];
        auto write = std::find_if(plan.dwords.begin(), plan.dwords.end(), [&](const DwordWrite& w) { return w.index == index; });
        set_dword(image, index, dword_at(image, index) & write->program_dword);
    }
    return image;
}

inline std::string serial_label_of(std::span<const uint8_t> image) {
    return serial_label_short(identity_of(parse_stream(image)->records));
}

// Programs a kill plan dword by dword and checks every state on the way: nothing but the
// identity changes at any point, and the end is the requested identity with the stream end kept.
inline void expect_kill_applies(const EfuseDump& image, const ChangePlan& plan, const std::string& mac,
                                const std::string& serial_label) {
    auto start = parse_stream(image).value();
    std::vector<EfuseRecord> killed;
    for (uint16_t offset : plan.requests.kill)
        for (const auto& record : start.records)
            if (record.offset == offset) killed.push_back(record);
    ASSERT_EQ(killed.size(), plan.requests.kill.size());
    EXPECT_TRUE(std::is_sorted(plan.requests.kill.begin(), plan.requests.kill.end()));
    EXPECT_EQ(plan.format, kKillPlanFormat);
    EXPECT_EQ(plan.execution_order.size(), plan.dwords.size());
    for (size_t done = 1; done <= plan.execution_order.size(); ++done) {
        EfuseDump partial = programmed(image, plan, done);
        EXPECT_EQ(kill_badness(partial, start, killed), 0u) << "after " << done << " dwords";
        auto plannable = check_plannable(partial);
        EXPECT_TRUE(plannable) << "after " << done << " dwords: " << plannable.error();
    }
    EfuseDump after = programmed(image, plan, plan.execution_order.size());
    EXPECT_EQ(after, plan.after_image);
    for (size_t b = 0; b < after.size(); ++b) {
        bool in_kill = std::any_of(killed.begin(), killed.end(),
                                   [&](const EfuseRecord& r) { return b >= r.offset && b < r.offset + r.bytes.size(); });
        EXPECT_EQ(after[b], in_kill ? 0x00 : image[b]) << "byte " << b;
    }
    auto stream = parse_stream(after).value();
    Identity id = identity_of(stream.records);
    EXPECT_EQ(id.mac, mac);
    EXPECT_EQ(serial_label_short(id), serial_label);
    EXPECT_EQ(plan.after, id);
    EXPECT_EQ(stream.end, start.end);
    EXPECT_EQ(plan.end_before, start.end);
    EXPECT_EQ(plan.end_after, start.end);
    EXPECT_EQ(plan.free_after, kNormalStreamEnd - start.end);
}

}  // namespace kelmora::history_fixtures
