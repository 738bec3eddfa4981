#pragma once
#include "views/theme.hpp"
#include "planning/append_planner.hpp"
#include "image/efuse.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelmora {

// What a byte of the record area holds, for the eFuse map.
enum class MapClass : uint8_t {
    MacRecord,       // a PLA record that writes part of the MAC
    SerialIndex,     // a USB record that writes the serial source index
    SerialBlock,     // a USB record that writes part of the stored serial block
    OtherPla,
    OtherUsb,
    OtherRecord,     // PHY, SWDEF, E0 and invalid records: stored whole, not interpreted
    Dead,            // a zeroed byte: what is left of a switched-off record
    Unreadable,      // a record that runs past the boundary
    End,             // the terminator that ends the stream
    Free,
};

// What a proposal will do to a byte.
enum class MapMark : uint8_t { None, Appended, Zeroed };

struct MapCell {
    MapClass kind = MapClass::Free;
    std::optional<size_t> record;  // index into the stream's records
    MapMark mark = MapMark::None;
    uint8_t step = 0;              // the step (1 or 2) that appends or zeroes the byte
};

// Every byte of the record area 0x000-0x507, in order.
struct EfuseMap {
    std::vector<MapCell> cells;
};

EfuseMap classify_bytes(const RecordStream& stream);

// The same, with the bytes each step of the proposal appends or sets to zero marked.
EfuseMap classify_bytes(const RecordStream& stream, std::span<const ChangePlan> steps);

// The name shown in the legend and the hover text.
std::string_view map_class_name(MapClass kind);

// A class's colour from the theme; the class is also in the legend and the hover text.
Rgba map_class_colour(MapClass kind);

// The classes in legend order, and whether the map holds any byte of each.
constexpr MapClass kMapLegend[] = {MapClass::MacRecord, MapClass::SerialIndex, MapClass::SerialBlock,
                                   MapClass::OtherPla,  MapClass::OtherUsb,    MapClass::OtherRecord,
                                   MapClass::Dead,      MapClass::Unreadable,  MapClass::End,
                                   MapClass::Free};
bool map_holds(const EfuseMap& map, MapClass kind);
bool map_has_mark(const EfuseMap& map, MapMark mark);

// The line above the review's compact map: which outlines it shows.
std::string map_marks_caption(const EfuseMap& map);

// The hover text of one cell: its offset, and its record's offset, kind, address and meaning.
std::string map_cell_text(const EfuseMap& map, const RecordStream& stream, size_t offset);

// The map is drawn as rows of this many cells, row offsets on the left.
constexpr size_t kMapBytesPerRow = 64;

// The cell at a point, given in cells from the map's top-left corner (a column and a row, with
// their fractions); none off the map: left of it or above it, past a row's end or past the last
// cell.
std::optional<size_t> map_cell_at(float column, float row, size_t cells);

// The keyboard's cell cursor, moved by an arrow key: a cell left or right, a row up or down. It
// stays where it is at the map's edges, and a cursor off the map comes back to its last cell.
enum class MapMove : uint8_t { left, right, up, down };
size_t moved_map_cursor(size_t offset, MapMove move, size_t cells);

}  // namespace kelmora
