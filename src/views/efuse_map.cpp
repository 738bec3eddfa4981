#include "views/efuse_map.hpp"

#include "history/kill_plan.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kelmora {

namespace {

// Whether an address record writes any register in [first, first + count); addresses wrap.
bool writes_any(const EfuseRecord& record, uint16_t first, size_t count) {
    for (size_t k = 0; k < record.data.size(); ++k) {
        auto addr = static_cast<uint16_t>(record.addr + k);
        if (addr >= first && addr < first + count) return true;
    }
    return false;
}

MapClass record_class(const EfuseRecord& record) {
    switch (record.kind) {
        case RecordKind::Dead: return MapClass::Dead;
        case RecordKind::Pla: return writes_any(record, kMacAddr, kMacLength) ? MapClass::MacRecord : MapClass::OtherPla;
        case RecordKind::Usb:
            if (writes_any(record, kSerialIndexAddr, 1)) return MapClass::SerialIndex;
            if (writes_any(record, kSerialBlockAddr, kSerialBlockLength)) return MapClass::SerialBlock;
            return MapClass::OtherUsb;
        default: return MapClass::OtherRecord;
    }
}

void mark_steps(EfuseMap& map, std::span<const ChangePlan> steps) {
    for (size_t s = 0; s < steps.size(); ++s) {
        // A switch-back's records are the zeros it writes over the records it switches off.
        auto mark = steps[s].format == kKillPlanFormat ? MapMark::Zeroed : MapMark::Appended;
        for (const auto& record : steps[s].records) {
            for (size_t k = 0; k < record.bytes.size(); ++k) {
                size_t offset = record.offset + k;
                if (offset >= map.cells.size()) continue;
                map.cells[offset].mark = mark;
                map.cells[offset].step = static_cast<uint8_t>(s + 1);
            }
        }
    }
}

}  // namespace

EfuseMap classify_bytes(const RecordStream& stream) {
    EfuseMap map;
    map.cells.resize(kNormalStreamEnd);
    size_t covered = 0;
    for (size_t i = 0; i < stream.records.size(); ++i) {
        const auto& record = stream.records[i];
        for (size_t k = 0; k < record.bytes.size(); ++k)
            map.cells[record.offset + k] = {record_class(record), i, MapMark::None, 0};
        covered = record.offset + record.bytes.size();
    }
    if (!stream.problems.empty()) {
        // The record that runs past the boundary is not a record, but its bytes are not free.
        for (size_t offset = covered; offset < kNormalStreamEnd; ++offset) map.cells[offset].kind = MapClass::Unreadable;
    } else if (stream.end < kNormalStreamEnd) {
        map.cells[stream.end].kind = MapClass::End;
    }
    return map;
}

EfuseMap classify_bytes(const RecordStream& stream, std::span<const ChangePlan> steps) {
    auto map = classify_bytes(stream);
    mark_steps(map, steps);
    return map;
}

std::string_view map_class_name(MapClass kind) {
    switch (kind) {
        case MapClass::MacRecord: return "MAC record";
        case MapClass::SerialIndex: return "Serial source record";
        case MapClass::SerialBlock: return "Stored serial record";
        case MapClass::OtherPla: return "Other PLA record";
        case MapClass::OtherUsb: return "Other USB record";
        case MapClass::OtherRecord: return "Other record";
        case MapClass::Dead: return "Dead byte";
        case MapClass::Unreadable: return "Unreadable record";
        case MapClass::End: return "End of stream";
        case MapClass::Free: return "Free";
    }
    return "Free";
}

Rgba map_class_colour(MapClass kind) {
    switch (kind) {
        case MapClass::MacRecord: return kMapMacRecord;
        case MapClass::SerialIndex: return kMapSerialIndex;
        case MapClass::SerialBlock: return kMapSerialBlock;
        case MapClass::OtherPla: return kMapOtherPla;
        case MapClass::OtherUsb: return kMapOtherUsb;
        case MapClass::OtherRecord: return kMapOtherRecord;
        case MapClass::Dead: return kMapDead;
        case MapClass::Unreadable: return kMapUnreadable;
        case MapClass::End: return kMapEnd;
        case MapClass::Free: return kMapFree;
    }
    return kMapFree;
}

bool map_holds(const EfuseMap& map, MapClass kind) {
    return std::ranges::any_of(map.cells, [kind](const MapCell& cell) { return cell.kind == kind; });
}

bool map_has_mark(const EfuseMap& map, MapMark mark) {
    return std::ranges::any_of(map.cells, [mark](const MapCell& cell) { return cell.mark == mark; });
}

std::string map_marks_caption(const EfuseMap& map) {
    bool appended = map_has_mark(map, MapMark::Appended);
    bool zeroed = map_has_mark(map, MapMark::Zeroed);
    if (appended && zeroed) return "On the eFuse: blue outlines are written, amber outlines are set to zero.";
    if (zeroed) return "On the eFuse: amber outlines are set to zero.";
    if (appended) return "On the eFuse: blue outlines are written.";
    return "On the eFuse: nothing changes.";
}

namespace {

std::string record_text(const EfuseRecord& record, MapClass kind) {
    if (record.kind == RecordKind::Pla || record.kind == RecordKind::Usb)
        return fmt::format("record at {:04X}: {} {:04X}, {} payload bytes ({})", record.offset, kind_name(record.kind),
                           record.addr, record.data.size(), map_class_name(kind));
    return fmt::format("record at {:04X}: {}, {} bytes", record.offset, kind_name(record.kind), record.bytes.size());
}

std::string mark_text(const MapCell& cell) {
    switch (cell.mark) {
        case MapMark::Appended: return fmt::format("\nstep {} writes this byte", cell.step);
        case MapMark::Zeroed: return fmt::format("\nstep {} sets this byte to zero", cell.step);
        case MapMark::None: break;
    }
    return {};
}

}  // namespace

std::string map_cell_text(const EfuseMap& map, const RecordStream& stream, size_t offset) {
    const auto& cell = map.cells.at(offset);
    std::string text;
    switch (cell.kind) {
        case MapClass::Dead: text = fmt::format("{:04X}: dead byte, what is left of a switched-off record", offset); break;
        case MapClass::Unreadable: text = fmt::format("{:04X}: a record that runs past the boundary", offset); break;
        case MapClass::End: text = fmt::format("{:04X}: end of the record stream", offset); break;
        case MapClass::Free:
            text = fmt::format("{:04X}: free, {} bytes free from {:04X}", offset, stream.free_bytes(), stream.end);
            break;
        default: text = fmt::format("{:04X}: {}", offset, record_text(stream.records.at(*cell.record), cell.kind)); break;
    }
    return text + mark_text(cell);
}

std::optional<size_t> map_cell_at(float column, float row, size_t cells) {
    // Negative and non-finite values never reach the conversion to an index.
    if (!(column >= 0 && column < static_cast<float>(kMapBytesPerRow) && row >= 0 &&
          row < static_cast<float>(cells / kMapBytesPerRow + 1)))
        return std::nullopt;
    size_t offset = static_cast<size_t>(row) * kMapBytesPerRow + static_cast<size_t>(column);
    if (offset >= cells) return std::nullopt;
    return offset;
}

size_t moved_map_cursor(size_t offset, MapMove move, size_t cells) {
    if (cells == 0) return 0;
    offset = std::min(offset, cells - 1);
    switch (move) {
        case MapMove::left: return offset % kMapBytesPerRow == 0 ? offset : offset - 1;
        case MapMove::right: return (offset + 1) % kMapBytesPerRow == 0 || offset + 1 == cells ? offset : offset + 1;
        case MapMove::up: return offset < kMapBytesPerRow ? offset : offset - kMapBytesPerRow;
        case MapMove::down: return offset + kMapBytesPerRow >= cells ? offset : offset + kMapBytesPerRow;
    }
    return offset;
}

}  // namespace kelmora
