#include "history/history.hpp"
#include "history/history_fixtures.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace kelmora;
using namespace kelmora::history_fixtures;

namespace {

const std::string kSerial1 = "0123456789ABCDE";
const std::string kSerial2 = "1123456789ABCDE";

EfuseDump one_change() { return mac_changed(aligned_image(), "88C9B34A710F"); }
EfuseDump custom_twice() { return serial_changed(serial_changed(aligned_image(), kSerial1), kSerial2); }
// Serial source 05 at 0x023, then back to follows-MAC at 0x027 (a header that ends a dword).
EfuseDump unsupported_then_follows() {
    return changed(with_records(synthetic_image(), {{0x40, 0xC0, 0x12, 0x05}}), {{}, {}, true, false});
}
// The MAC written in two halves, the later half first.
EfuseDump mac_in_halves() {
    return with_records(EfuseDump(kEfuseSize, 0xFF), {{0x22, 0xC0, 0x03, 0x4A, 0x71, 0x0E}, {0x22, 0xC0, 0x00, 0x88, 0xC9, 0xB3}});
}
EfuseDump not_plannable() {
    EfuseDump image = one_change();
    image[0x30] = 0x00;
    return image;
}

std::string status_text(const RowStatus& status) {
    switch (status.state) {
        case RowState::Current: return "current";
        case RowState::SwitchBack: {
            std::string text = "switch-back";
            for (uint16_t offset : status.kill) text += " " + hex4(offset);
            return text;
        }
        case RowState::NeedsEntry: return status.fits ? fmt::format("needs {} bytes", status.bytes) : "does not fit";
    }
    return "?";
}

std::vector<std::string> row_texts(const Result<std::vector<HistoryRow>>& rows) {
    if (!rows) return {rows.error()};
    std::vector<std::string> texts;
    for (const auto& row : *rows) texts.push_back(row.value + ": " + status_text(row.status) + (row.factory ? ", factory" : ""));
    return texts;
}

}  // namespace

TEST(ValueHistory, OneEntryPerRelevantRecordOldestFirst) {
    auto history = value_history(custom_twice(), ValueKind::Serial);
    ASSERT_TRUE(history) << history.error();
    const std::vector<HistoryEntry> want{
        {"follows MAC", 0x28, 21},  // the block alone: the source is still the default
        {"custom " + kSerial1, 0x3D, 4},
        {"custom " + kSerial2, 0x41, 18},
    };
    EXPECT_EQ(history->entries, want);
    EXPECT_EQ(history->current, "custom " + kSerial2);
    EXPECT_EQ(history->default_value, "follows MAC");

    auto macs = value_history(mac_in_halves(), ValueKind::Mac);
    ASSERT_TRUE(macs);
    EXPECT_EQ(macs->entries, (std::vector<HistoryEntry>{{"??????4A710E", 0x00, 6}, {"88C9B34A710E", 0x06, 6}}));
    EXPECT_FALSE(macs->default_value);
    EXPECT_EQ(value_history(not_plannable(), ValueKind::Mac).error(), "Nonblank bytes after the stream end");
}

TEST(HistoryRows, ValuesNewestFirstWithWhatGoingBackTakes) {
    struct Case {
        const char* name;
        EfuseDump image;
        ValueKind kind;
        std::vector<std::string> extra;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"factory only", synthetic_image(), ValueKind::Mac, {}, {"88C9B34A710E: current, factory"}},
        {"factory serial", synthetic_image(), ValueKind::Serial, {}, {"follows MAC: current, factory"}},
        {"one change", one_change(), ValueKind::Mac, {},
         {"88C9B34A710F: current", "88C9B34A710E: switch-back 0028, factory"}},
        // A zeroed record never takes effect again: its value comes back only from the backup.
        {"switched back", switched_off(one_change(), {0x28}), ValueKind::Mac, {"88C9B34A710E", "88C9B34A710F"},
         {"88C9B34A710E: current, factory", "88C9B34A710F: needs 4 bytes"}},
        {"custom twice", custom_twice(), ValueKind::Serial, {},
         {"custom 1123456789ABCDE: current", "custom 0123456789ABCDE: switch-back 0041", "follows MAC: switch-back 003D, factory"}},
        {"backup values after the image's", one_change(), ValueKind::Mac, {"88C9B34A7100", "88C9B34A710F", "88C9B34A??0E"},
         {"88C9B34A710F: current", "88C9B34A710E: switch-back 0028, factory", "88C9B34A7100: needs 4 bytes"}},
        {"unsupported source", unsupported_then_follows(), ValueKind::Serial, {},
         {"follows MAC: current, factory", "unsupported source 05: does not fit"}},
        {"serial labels from the backup", synthetic_image(), ValueKind::Serial, {"none", "zeros", "custom (incomplete)", "custom"},
         {"follows MAC: current, factory", "none: needs 4 bytes", "zeros: needs 25 bytes", "custom (incomplete): does not fit",
          "custom: does not fit"}},
        {"partial MAC never listed", mac_in_halves(), ValueKind::Mac, {}, {"88C9B34A710E: current"}},
        {"not plannable", not_plannable(), ValueKind::Mac, {}, {"Nonblank bytes after the stream end"}},
    };
    for (const auto& c : cases) EXPECT_EQ(row_texts(history_rows(c.image, c.kind, c.extra)), c.want) << c.name;
}

TEST(ValueStatus, TheStatusOfOneValue) {
    struct Case { const char* name; EfuseDump image; std::string value; std::string want; };
    const Case cases[] = {
        {"current", one_change(), "88C9B34A710F", "current"},
        {"stored", one_change(), "88C9B34A710E", "switch-back 0028"},
        {"new", one_change(), "88C9B34A7100", "needs 4 bytes"},
        {"partial", one_change(), "88C9B34A??0E", "none"},
        {"not plannable", not_plannable(), "88C9B34A710E", "none"},
    };
    for (const auto& c : cases) {
        auto status = value_status(c.image, ValueKind::Mac, c.value);
        EXPECT_EQ(status ? status_text(*status) : "none", c.want) << c.name;
    }
}

TEST(HistoryRows, BackupFirstImageNamesTheFactorySerial) {
    auto rows = history_rows(custom_twice(), ValueKind::Serial, {});
    ASSERT_TRUE(rows);
    auto factory_values = [](const std::vector<HistoryRow>& list) {
        std::vector<std::string> values;
        for (const auto& row : list)
            if (row.factory) values.push_back(row.value);
        return values;
    };
    EXPECT_EQ(factory_values(with_backup_factory_serial(*rows, serial_changed(aligned_image(), kSerial1))),
              std::vector<std::string>{"custom " + kSerial1});
    EXPECT_EQ(factory_values(with_backup_factory_serial(*rows, Bytes(0x100, 0xFF))), std::vector<std::string>{"follows MAC"});
}

TEST(FirstSeen, FactoryThenTheOldestBackupEvent) {
    const std::vector<SeenEvent> events{
        {"2026-11-09T16:41:20Z", "88C9B34A710E", "follows MAC"},
        {"2026-11-10T09:47:45Z", "88C9B34A710F", "custom 0123456789ABCDE"},
        {"2026-11-12T08:00:00Z", "88C9B34A710F", "custom 0123456789ABCDE"},
    };
    struct Case { const char* name; HistoryRow row; ValueKind kind; std::vector<SeenEvent> events; const char* want; };
    const Case cases[] = {
        {"factory", {"88C9B34A710E", {}, true}, ValueKind::Mac, events, "factory"},
        {"oldest event", {"88C9B34A710F", {}, false}, ValueKind::Mac, events, "2026-11-10"},
        {"serial label", {"custom 0123456789ABCDE", {}, false}, ValueKind::Serial, events, "2026-11-10"},
        {"MAC text is not a serial", {"88C9B34A710F", {}, false}, ValueKind::Serial, events, "before this app"},
        {"no backup", {"88C9B34A710F", {}, false}, ValueKind::Mac, {}, "before this app"},
    };
    for (const auto& c : cases) EXPECT_EQ(first_seen(c.row, c.kind, c.events), c.want) << c.name;
}
