#include "views/efuse_map.hpp"
#include "history/history_fixtures.hpp"
#include "history/propose_change.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace kelmora {
namespace {

using history_fixtures::aligned_image;
using history_fixtures::mac_changed;
using history_fixtures::switched_off;

// One expected cell: what the byte at the offset is, and what the proposal does to it.
struct CellWant {
    size_t offset;
    MapClass kind;
    MapMark mark = MapMark::None;
    uint8_t step = 0;
};

struct MapCase {
    const char* name;
    EfuseDump image;
    std::optional<std::string> mac;     // a change to propose, when set
    std::optional<std::string> serial;  // with this custom serial
    std::vector<CellWant> cells;
    std::map<MapClass, size_t> counts;  // classes whose number of bytes is checked
    size_t appended = 0;
    size_t zeroed = 0;
};

EfuseDump unreadable_tail() {
    EfuseDump image = fixtures::filled_to(synthetic_image(), 0x506);
    image[0x506] = 0x3F;  // a 35-byte PLA record two bytes before the boundary
    return image;
}

const std::string kSerial = "0123456789ABCDE";

TEST(EfuseMap, ClassifiesEveryByteAndMarksWhatAProposalDoes) {
    const MapCase cases[] = {
        {"synthetic image", synthetic_image(), {}, {},
         {{0x000, MapClass::MacRecord}, {0x008, MapClass::MacRecord}, {0x009, MapClass::OtherPla},
          {0x022, MapClass::OtherPla}, {0x023, MapClass::End}, {0x024, MapClass::Free}, {0x507, MapClass::Free}},
         {{MapClass::MacRecord, 9}, {MapClass::OtherPla, 26}, {MapClass::End, 1}, {MapClass::Free, 0x508 - 0x24},
          {MapClass::Dead, 0}}},
        {"serial records", fixtures::stored_serial_image(kSerial), {}, {},
         {{0x023, MapClass::SerialBlock}, {0x037, MapClass::SerialBlock}, {0x038, MapClass::SerialIndex}, {0x03C, MapClass::End}},
         {{MapClass::SerialBlock, 21}, {MapClass::SerialIndex, 4}}},
        {"switched-off MAC record", switched_off(mac_changed(aligned_image(), "88C9B34A710F"), {0x28}), {}, {},
         {{0x027, MapClass::OtherPla}, {0x028, MapClass::Dead}, {0x02B, MapClass::Dead}, {0x02C, MapClass::End}},
         {{MapClass::Dead, 4}}},
        {"full to the boundary", fixtures::filled_to(synthetic_image(), 0x508), {}, {},
         {{0x507, MapClass::OtherPla}}, {{MapClass::End, 0}, {MapClass::Free, 0}}},
        {"record past the boundary", unreadable_tail(), {}, {},
         {{0x505, MapClass::OtherPla}, {0x506, MapClass::Unreadable}, {0x507, MapClass::Unreadable}},
         {{MapClass::End, 0}, {MapClass::Free, 0}, {MapClass::Unreadable, 2}}},
        {"MAC append", synthetic_image(), "88C9B34A710F", {},
         {{0x022, MapClass::OtherPla}, {0x023, MapClass::End, MapMark::Appended, 1},
          {0x026, MapClass::Free, MapMark::Appended, 1}, {0x027, MapClass::Free}},
         {}, 4, 0},
        {"free switch-back", mac_changed(aligned_image(), "88C9B34A710F"), "88C9B34A710E", {},
         {{0x028, MapClass::MacRecord, MapMark::Zeroed, 1}, {0x02B, MapClass::MacRecord, MapMark::Zeroed, 1},
          {0x02C, MapClass::End}},
         {}, 0, 4},
        {"switch-back then append", mac_changed(aligned_image(), "88C9B34A710F"), "88C9B34A710E", kSerial,
         {{0x028, MapClass::MacRecord, MapMark::Zeroed, 1}, {0x02C, MapClass::End, MapMark::Appended, 2}},
         {}, 25, 4},
    };
    for (const auto& c : cases) {
        auto stream = parse_stream(c.image);
        ASSERT_TRUE(stream) << c.name;
        std::vector<ChangePlan> steps;
        if (c.mac) {
            auto proposal = propose_change(c.image, *c.mac, c.serial, false, false);
            ASSERT_TRUE(proposal) << c.name << ": " << proposal.error();
            steps = proposal->steps;
        }
        auto map = classify_bytes(*stream, steps);
        ASSERT_EQ(map.cells.size(), kNormalStreamEnd) << c.name;
        for (const auto& want : c.cells) {
            const auto& cell = map.cells[want.offset];
            EXPECT_EQ(map_class_name(cell.kind), map_class_name(want.kind)) << c.name << " at " << want.offset;
            EXPECT_EQ(cell.mark, want.mark) << c.name << " at " << want.offset;
            EXPECT_EQ(cell.step, want.step) << c.name << " at " << want.offset;
        }
        std::map<MapClass, size_t> counts;
        size_t appended = 0, zeroed = 0;
        for (const auto& cell : map.cells) {
            ++counts[cell.kind];
            appended += cell.mark == MapMark::Appended;
            zeroed += cell.mark == MapMark::Zeroed;
        }
        for (const auto& [kind, count] : c.counts) EXPECT_EQ(counts[kind], count) << c.name << ": " << map_class_name(kind);
        EXPECT_EQ(appended, c.appended) << c.name;
        EXPECT_EQ(zeroed, c.zeroed) << c.name;
    }
}

TEST(EfuseMap, CaptionNamesTheOutlinesShown) {
    auto image = mac_changed(aligned_image(), "88C9B34A710F");
    auto stream = parse_stream(image).value();
    struct Case { std::optional<std::string> serial; std::string want; };
    const Case cases[] = {
        {std::nullopt, "On the eFuse: amber outlines are set to zero."},
        {kSerial, "On the eFuse: blue outlines are written, amber outlines are set to zero."},
    };
    for (const auto& c : cases) {
        auto proposal = propose_change(image, "88C9B34A710E", c.serial, false, false).value();
        EXPECT_EQ(map_marks_caption(classify_bytes(stream, proposal.steps)), c.want);
    }
    EXPECT_EQ(map_marks_caption(classify_bytes(stream)), "On the eFuse: nothing changes.");
    auto append = propose_change(image, "88C9B34A7110", std::nullopt, false, false).value();
    EXPECT_EQ(map_marks_caption(classify_bytes(stream, append.steps)), "On the eFuse: blue outlines are written.");
}

TEST(EfuseMap, HoverTextNamesOffsetRecordAndWhatHappens) {
    auto image = mac_changed(aligned_image(), "88C9B34A710F");
    auto stream = parse_stream(image).value();
    auto proposal = propose_change(image, "88C9B34A710E", std::nullopt, false, false).value();
    auto map = classify_bytes(stream, proposal.steps);
    EXPECT_EQ(map_cell_text(map, stream, 0x003),
              "0003: record at 0000: PLA C000, 6 payload bytes (MAC record)");
    EXPECT_EQ(map_cell_text(map, stream, 0x029),
              "0029: record at 0028: PLA C005, 1 payload bytes (MAC record)\nstep 1 sets this byte to zero");
    EXPECT_EQ(map_cell_text(map, stream, 0x02C), "002C: end of the record stream");
    EXPECT_EQ(map_cell_text(map, stream, 0x100), "0100: free, 1244 bytes free from 002C");
}

// The record area: 20 whole rows of 64 cells and 8 cells on the last row.
constexpr size_t kCells = 0x508;

TEST(EfuseMap, APointFindsItsCellAndNothingOffTheMap) {
    struct Case { float column, row; std::optional<size_t> want; };
    const Case cases[] = {
        {0, 0, 0},
        {63.9f, 0.5f, 63},
        {1.5f, 2.5f, 2 * 64 + 1},
        {7.9f, 20.2f, 0x507},            // the last cell
        {8, 20, std::nullopt},           // past the last cell, on its row
        {64, 0, std::nullopt},           // past a row's end
        {-0.5f, 3, std::nullopt},        // left of the map: never an index from a negative value
        {3, -0.01f, std::nullopt},       // above it
        {-1e30f, -1e30f, std::nullopt},  // the pointer's "nowhere"
        {0, 21, std::nullopt},
        {std::nanf(""), 0, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(map_cell_at(c.column, c.row, kCells), c.want) << c.column << ", " << c.row;
}

TEST(EfuseMap, TheArrowKeysMoveTheCursorAndStopAtTheEdges) {
    struct Case { size_t from; MapMove move; size_t want; };
    const Case cases[] = {
        {0, MapMove::right, 1},         {5, MapMove::left, 4},        {0, MapMove::left, 0},
        {63, MapMove::right, 63},       {64, MapMove::left, 64},      {0, MapMove::up, 0},
        {10, MapMove::down, 74},        {74, MapMove::up, 10},        {0x507, MapMove::right, 0x507},
        {0x4C5, MapMove::down, 0x505},  {0x4D0, MapMove::down, 0x4D0},  // no cell below on the short last row
        {0x505, MapMove::up, 0x4C5},    {5000, MapMove::left, 0x506},    // off the map: back from the last cell
    };
    for (const auto& c : cases)
        EXPECT_EQ(moved_map_cursor(c.from, c.move, kCells), c.want) << c.from << " " << static_cast<int>(c.move);
}

}  // namespace
}  // namespace kelmora
