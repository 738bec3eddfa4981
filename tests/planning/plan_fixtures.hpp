#pragma once
#include "image/efuse.hpp"
#include "image/synthetic_image.hpp"

#include <algorithm>
#include <string>

// Small readable images for the planner tests: the synthetic image plus a few appended records.
namespace kelmora::fixtures {

// The image with the records written behind its stream end, in order.
inline EfuseDump with_records(EfuseDump image, std::initializer_list<Bytes> records) {
    size_t at = parse_stream(image)->end;
    for (const auto& record : records) {
        std::copy(record.begin(), record.end(), image.begin() + static_cast<long>(at));
        at += record.size();
    }
    return image;
}

// The synthetic image with its serial source set to the index.
inline EfuseDump index_image(uint8_t index) { return with_records(synthetic_image(), {{0x40, 0xC0, 0x12, index}}); }

// The synthetic image with a stored serial block and serial source 6.
inline EfuseDump stored_serial_image(const std::string& serial) {
    Bytes block{0x51, 0xC9, 0xC0, 0xFF, 0x20, 0x03};
    block.insert(block.end(), serial.begin(), serial.end());
    return with_records(synthetic_image(), {block, {0x40, 0xC0, 0x12, 0x06}});
}

// The image with filler PLA records (outside every identity field) up to the stream end given.
inline EfuseDump filled_to(EfuseDump image, size_t end) {
    constexpr size_t kLongest = 35;
    constexpr size_t kShortest = 4;
    size_t at = parse_stream(image)->end;
    while (at < end) {
        size_t left = end - at;
        size_t length = left >= kLongest + kShortest ? kLongest : left > kLongest ? left - kShortest : left;
        Bytes record{static_cast<uint8_t>(0x20 | (length - 4)), 0xE1, 0x00};
        record.resize(length, 0x5A);
        image = with_records(std::move(image), {record});
        at += length;
    }
    return image;
}

}  // namespace kelmora::fixtures
