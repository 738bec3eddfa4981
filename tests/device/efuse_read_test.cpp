#include "device/device_fixtures.hpp"
#include "device/efuse_read.hpp"

#include <gtest/gtest.h>

namespace kelmora {
namespace {

using namespace fixtures;

ControlDevice armed_dump_device(const Model& model) {
    ControlDevice device = device_on(model, DeviceMode::Dump);
    EXPECT_TRUE(arm(device, fabricated_mac()));
    return device;
}

TEST(PreparedRead, ReadsTheDwordAndRestoresE85b) {
    auto model = model_of();
    ControlDevice device = armed_dump_device(model);
    EXPECT_EQ(prepared_read(device, 2), dword_at(model->image, 2));
    EXPECT_EQ(model->e85b, 0x02);
    const WriteCounts want = {{"DD04_normal_read", 1}, {"E85B_prepare", 1}, {"E85B_restore", 1}};
    EXPECT_EQ(device.write_counts, want);
}

TEST(PreparedRead, RefusesBeforeAnyIo) {
    struct Case { const char* name; uint32_t index; bool armed; uint8_t e85b; const char* want; };
    const Case cases[] = {
        {"index 0x400", 0x400, true, 0x02, "Dword index must be 0..0x3FF"},
        {"unarmed", 0, false, 0x02, "E85B differs from its captured original byte; refusing to prepare"},
    };
    for (const auto& c : cases) {
        auto model = model_of();
        ControlDevice device = device_on(model, DeviceMode::Dump);
        device.armed = c.armed;
        device.captured_e85b = 0x02;
        EXPECT_EQ(prepared_read(device, c.index).error().message, c.want) << c.name;
        EXPECT_TRUE(model->request_log.empty()) << c.name;
    }
}

TEST(PreparedRead, ChangedE85bIsNotPreparedOrRestored) {
    auto model = model_of();
    ControlDevice device = armed_dump_device(model);
    model->e85b = 0x03;
    EXPECT_EQ(prepared_read(device, 0).error().message,
              "E85B differs from its captured original byte; refusing to prepare");
    EXPECT_TRUE(model->write_log.empty());
}

struct PollCase {
    const char* name;
    uint32_t busy_polls;
    std::string want;
};

TEST(PreparedRead, PollsAtMost10000StatusReads) {
    const PollCase cases[] = {
        {"completes on read 9999", 9999, "read"},
        {"still busy after 10000", 10001, "DD04 poll timeout at index 0x005 after 10000 reads"},
    };
    for (const auto& c : cases) {
        auto model = quiet_model_of();
        ControlDevice device = armed_dump_device(model);
        model->busy_polls = c.busy_polls;
        auto dword = prepared_read(device, 5);
        EXPECT_EQ(dword ? "read" : dword.error().message, c.want) << c.name;
        EXPECT_EQ(model->e85b, 0x02) << c.name;
    }
}

TEST(PreparedRead, RestoresE85bAfterEveryFailure) {
    struct Case { const char* name; std::function<void(SimulatedAdapter&)> fault; const char* want; };
    const Case cases[] = {
        {"status shows another index", [](SimulatedAdapter& m) { m.dd04_xor = 1; },
         "DD04 mode/index readback differs from the normal-read command"},
        {"prepared value dropped", [](SimulatedAdapter& m) { m.drop_writes = true; },
         "E85B preparation readback failed; write may have been skipped"},
    };
    for (const auto& c : cases) {
        auto model = model_of();
        ControlDevice device = armed_dump_device(model);
        c.fault(*model);
        EXPECT_EQ(prepared_read(device, 4).error(), (DeviceError{c.want, DeviceErrorKind::Plain})) << c.name;
        EXPECT_EQ(model->write_log.back()[9], 0x02) << c.name;  // the restore went out last
        EXPECT_EQ(device.write_counts.at("E85B_restore"), 1u) << c.name;
    }
}

TEST(PreparedRead, RestorationFailureReplacesAGoodRead) {
    auto model = model_of();
    ControlDevice device = armed_dump_device(model);
    model->e85b_flip = true;  // the restore of 0x02 is stored as 0x03
    EXPECT_EQ(prepared_read(device, 4).error(),
              (DeviceError{"E85B RESTORATION NOT VERIFIED: original 0x02: Restored E85B did not read back as the "
                           "original byte",
                           DeviceErrorKind::NeverRetry}));
}

TEST(RestoreE85b, ShowsTheByteWithOrWithoutPrefix) {
    for (bool prefixed : {true, false}) {
        auto model = model_of();
        ControlDevice device = armed_dump_device(model);
        model->e85b_flip = true;
        auto restored = restore_e85b(device, 0x02, prefixed);
        EXPECT_EQ(restored.error().message,
                  std::string("E85B RESTORATION NOT VERIFIED: original ") + (prefixed ? "0x02" : "02") +
                      ": Restored E85B did not read back as the original byte");
    }
}

TEST(CommandRead, MarginReadKeepsItsBitInTheStatus) {
    auto model = quiet_model_of();
    ControlDevice device = device_on(model, DeviceMode::PlanBound, mac_plan().dwords);
    ASSERT_TRUE(arm(device, fabricated_mac()));
    device.bound_index = 8;
    EXPECT_EQ(command_read(device, 8, kCommandMarginRead), 0xFF010101u);
    EXPECT_EQ(device.write_counts.at("DD04_margin"), 1u);
    model->dd04_xor = 0x01;
    EXPECT_EQ(command_read(device, 8, kCommandNormalRead).error().message, "DD04 unexpected mode or index");
    model->dd04_xor = 0;
    model->busy_polls = 10001;
    EXPECT_EQ(command_read(device, 8, kCommandNormalRead).error().message, "DD04 poll reached 10000 reads");
}

TEST(ReadDump, ReadsEveryDwordTwiceWithProgress) {
    auto model = quiet_model_of();
    ControlDevice device = device_on(model, DeviceMode::Dump);
    std::vector<uint32_t> progress;
    auto dump = read_dump(device, fabricated_mac(), [&](uint32_t n) { progress.push_back(n); });
    ASSERT_TRUE(dump) << dump.error().message;
    EXPECT_EQ(dump->first_image, model->image);
    EXPECT_TRUE(dump->passes_equal);
    EXPECT_EQ(dump->differing_bytes, 0u);
    EXPECT_EQ(dump->mac_text, "88C9B34A710E");
    EXPECT_EQ(dump->captured_e85b, 0x02);
    EXPECT_FALSE(dump->e85b_prepare_bits_set);
    EXPECT_EQ(dump->e85b_masked, 0x02);
    const WriteCounts want = {{"DD04_normal_read", 2048}, {"E85B_prepare", 2048}, {"E85B_restore", 2048}};
    EXPECT_EQ(dump->write_counts, want);
    ASSERT_EQ(progress.size(), 2048u);
    for (uint32_t i = 0; i < progress.size(); ++i) ASSERT_EQ(progress[i], i + 1);
}

TEST(ReadDump, ChecksTheAdapterAgainAtTheEnd) {
    // The chip register is read when arming and then first again by the final snapshot.
    struct Case { const char* name; std::function<void(SimulatedAdapter&)> change; const char* want; };
    const Case cases[] = {
        {"E85B changed", [](SimulatedAdapter& m) { m.e85b = 0x03; }, "Final E85B differs from the original"},
        {"MAC changed", [](SimulatedAdapter& m) { m.pla_mac[0] = 0; }, "PLA D000 MAC does not match the expected MAC"},
        {"chip changed", [](SimulatedAdapter& m) { m.tcr_register = 0; }, "Not RTL8159 TCR 0x2020: got 0x0000"},
        {"DD04 busy", [](SimulatedAdapter& m) { m.dd04 = 0x4000, m.busy_bit = 0; },
         "DD04 read/program busy at start; refusing all register writes"},
    };
    for (const auto& c : cases) {
        auto model = quiet_model_of();
        auto tcr_reads = std::make_shared<int>(0);
        model->reply_hook = [&c, tcr_reads](SimulatedAdapter& m, uint32_t oid,
                                            std::span<const uint8_t> payload) -> std::optional<Result<Bytes>> {
            bool tcr_read = oid == kOidRegisterRead && payload[0] == 0x10 && payload[1] == 0xE6;
            if (tcr_read && ++*tcr_reads == 2) c.change(m);
            return std::nullopt;
        };
        ControlDevice device = device_on(model, DeviceMode::Dump);
        auto dump = read_dump(device, fabricated_mac(), {});
        EXPECT_EQ(dump ? "read" : dump.error().message, c.want) << c.name;
        EXPECT_EQ(*tcr_reads, 2) << c.name;
    }
}

TEST(ReadDump, StopsAtTheFirstFailureWithoutPartialImages) {
    auto model = quiet_model_of();
    model->reply_hook = [](SimulatedAdapter& m, uint32_t, std::span<const uint8_t>) -> std::optional<Result<Bytes>> {
        if (m.command_count == 700) m.dd04_xor = 1;
        return std::nullopt;
    };
    ControlDevice device = device_on(model, DeviceMode::Dump);
    uint32_t last = 0;
    auto dump = read_dump(device, fabricated_mac(), [&](uint32_t n) { last = n; });
    EXPECT_EQ(dump.error().message, "DD04 mode/index readback differs from the normal-read command");
    EXPECT_EQ(last, 699u);
}

}  // namespace
}  // namespace kelmora
