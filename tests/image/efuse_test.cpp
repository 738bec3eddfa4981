#include "image/efuse.hpp"
#include "image/synthetic_image.hpp"

#include <gtest/gtest.h>

using namespace kelmora;

namespace {

EfuseDump blank_image() { return EfuseDump(kEfuseSize, 0xFF); }

void put(EfuseDump& image, size_t offset, std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<long>(offset));
}

}  // namespace

TEST(DumpReport, SyntheticImageGivesTheReferenceReport) {
    const char* want =
        "chip RTL8159 (grammar type 7), medium efuse, dump 0x1000 bytes\n"
        "stream 0000..0508\n"
        "  0000 PLA    C000 len= 6 88 C9 B3 4A 71 0E\n"
        "  0009 PLA    DD8A len= 8 00 00 BF 03 00 00 BF 01\n"
        "  0014 PLA    E85B len= 1 02\n"
        "  0018 PLA    E822 len= 1 0A\n"
        "  001C PLA    D3A0 len= 4 10 01 01 01\n"
        "dead 0x00 bytes: 0\n"
        "end of stream 0023, free 1253 bytes up to 0508\n"
        "effective MAC    88C9B34A710E\n"
        "effective serial ????????????????????????????????????  digits=None\n"
        "write counter at 050E/050F: 0 bits cleared";
    EXPECT_EQ(dump_report(synthetic_image()), want);
}

TEST(ParseStream, SyntheticImageRecords) {
    auto stream = parse_stream(synthetic_image());
    ASSERT_TRUE(stream);
    ASSERT_EQ(stream->records.size(), 5u);
    const uint16_t offsets[] = {0x000, 0x009, 0x014, 0x018, 0x01C};
    const uint16_t addrs[] = {0xC000, 0xDD8A, 0xE85B, 0xE822, 0xD3A0};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(stream->records[i].offset, offsets[i]);
        EXPECT_EQ(stream->records[i].kind, RecordKind::Pla);
        EXPECT_EQ(stream->records[i].addr, addrs[i]);
    }
    EXPECT_EQ(stream->end, 0x023);
    EXPECT_EQ(stream->free_bytes(), 1253u);
    EXPECT_TRUE(stream->problems.empty());
}

TEST(ParseStream, RefusesShortImages) {
    EXPECT_EQ(parse_stream(Bytes(0x100, 0xFF)).error(), "eFuse dump is 0x100 bytes, needs at least 0x508");
    EXPECT_EQ(dump_report(Bytes(0x507, 0xFF)), "eFuse dump is 0x507 bytes, needs at least 0x508");
    EXPECT_TRUE(parse_stream(Bytes(0x508, 0xFF)));
}

TEST(ParseStream, HeaderGrammar) {
    struct Case { uint8_t header; RecordKind kind; size_t length; };
    const Case cases[] = {
        {0x00, RecordKind::Dead, 1},   {0x01, RecordKind::Invalid, 1}, {0x1F, RecordKind::Invalid, 1},
        {0x20, RecordKind::Pla, 4},    {0x3F, RecordKind::Pla, 35},    {0x40, RecordKind::Usb, 4},
        {0x5F, RecordKind::Usb, 35},   {0x60, RecordKind::Uphy30, 5},  {0x80, RecordKind::Gphy, 5},
        {0xA0, RecordKind::Uphy20, 4}, {0xC0, RecordKind::Swdef, 4},   {0xE0, RecordKind::E0, 7},
        {0xFE, RecordKind::E0, 7},
    };
    for (const auto& c : cases) {
        auto image = blank_image();
        std::fill_n(image.begin(), 40, 0x11);  // non-terminator filler after the record
        image[0] = c.header;
        auto stream = parse_stream(image);
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->records[0].kind, c.kind) << int(c.header);
        EXPECT_EQ(stream->records[0].bytes.size(), c.length) << int(c.header);
        EXPECT_EQ(stream->records[1].offset, c.length) << int(c.header);
    }
}

TEST(ParseStream, BoundaryCases) {
    struct Case { const char* name; size_t header_at; uint8_t header; uint16_t end; const char* problem; };
    const Case cases[] = {
        {"terminator at 0x507", 0x507, 0xFF, 0x507, nullptr},
        {"record overruns the boundary", 0x504, 0x25, 0x508, "record at 0504 (PLA, 9 bytes) runs past boundary 0508"},
        {"record ends exactly at the boundary", 0x504, 0x20, 0x508, nullptr},
    };
    for (const auto& c : cases) {
        auto image = blank_image();
        std::fill_n(image.begin(), c.header_at, 0x00);  // dead bytes up to the record
        image[c.header_at] = c.header;
        auto stream = parse_stream(image);
        ASSERT_TRUE(stream) << c.name;
        EXPECT_EQ(stream->end, c.end) << c.name;
        if (c.problem) {
            ASSERT_EQ(stream->problems.size(), 1u) << c.name;
            EXPECT_EQ(stream->problems[0], c.problem) << c.name;
            EXPECT_EQ(stream->records.size(), c.header_at) << "overrunning record must not be listed";
        } else {
            EXPECT_TRUE(stream->problems.empty()) << c.name;
        }
    }
}

TEST(ParseStream, OverrunIsReportedAsProblem) {
    auto image = blank_image();
    std::fill_n(image.begin(), 0x504, 0x00);
    image[0x504] = 0x25;
    auto report = dump_report(image);
    EXPECT_NE(report.find("\nPROBLEM: record at 0504 (PLA, 9 bytes) runs past boundary 0508\n"), std::string::npos);
    EXPECT_NE(report.find("dead 0x00 bytes: 1284\n"), std::string::npos);
    EXPECT_NE(report.find("end of stream 0508, free 0 bytes up to 0508"), std::string::npos);
}

TEST(DumpReport, AllBlankImage) {
    auto stream = parse_stream(blank_image());
    ASSERT_TRUE(stream);
    EXPECT_TRUE(stream->records.empty());
    EXPECT_EQ(stream->end, 0);
    EXPECT_EQ(stream->free_bytes(), 1288u);
    EXPECT_NE(dump_report(blank_image()).find("effective MAC    ????????????\n"), std::string::npos);
}

TEST(DumpReport, DeadAndOtherRecords) {
    auto image = synthetic_image();
    put(image, 0x23, {0x00, 0x00, 0xC1, 0x02, 0x03, 0x04, 0x00});
    auto report = dump_report(image);
    EXPECT_NE(report.find("  0025 SWDEF  C1 02 03 04\ndead 0x00 bytes: 3\n"), std::string::npos) << report;
    EXPECT_NE(report.find("end of stream 002A, free 1246 bytes"), std::string::npos) << report;
}

TEST(DumpReport, WriteCounter) {
    struct Case { size_t size; uint8_t low, high; const char* line; };
    const Case cases[] = {
        {0x508, 0xFF, 0xFF, "write counter not in dump"},
        {0x50F, 0xFF, 0xFF, "write counter not in dump"},
        {0x510, 0xFF, 0xFF, "write counter at 050E/050F: 0 bits cleared"},
        {kEfuseSize, 0xFE, 0x00, "write counter at 050E/050F: 9 bits cleared"},
    };
    for (const auto& c : cases) {
        Bytes image(c.size, 0xFF);
        if (c.size >= 0x510) {
            image[0x50E] = c.low;
            image[0x50F] = c.high;
        }
        auto report = dump_report(image);
        EXPECT_EQ(report.substr(report.rfind('\n') + 1), c.line) << c.size;
    }
}

TEST(EffectiveMap, LaterRecordWinsAndAddressesWrap) {
    auto image = blank_image();
    put(image, 0, {0x20, 0xC0, 0x05, 0x0E,   // PLA C005 = 0E
                   0x20, 0xC0, 0x05, 0x0F,   // PLA C005 = 0F, later
                   0x41, 0xFF, 0xFF, 0xAA, 0xBB});  // USB FFFF = AA, 0000 = BB
    auto stream = parse_stream(image);
    ASSERT_TRUE(stream);
    auto pla = effective_map(stream->records, RecordKind::Pla);
    EXPECT_EQ(pla.at(0xC005), 0x0F);
    auto usb = effective_map(stream->records, RecordKind::Usb);
    EXPECT_EQ(usb.at(0xFFFF), 0xAA);
    EXPECT_EQ(usb.at(0x0000), 0xBB);
    EXPECT_EQ(usb.size(), 2u);
    // The direct lookup agrees with the map for ranges that start inside, before and after a record,
    // wrap-around included.
    for (uint16_t first : std::initializer_list<uint16_t>{0xFFFE, 0xFFFF, 0x0000, 0x0001})
        for (size_t count : std::initializer_list<size_t>{1, 2, 3})
            EXPECT_EQ(effective_pairs(stream->records, RecordKind::Usb, first, count), pair_list(usb, first, count))
                << first << " " << count;
    for (uint16_t first : std::initializer_list<uint16_t>{0xC003, 0xC004, 0xC005, 0xC006})
        EXPECT_EQ(effective_pairs(stream->records, RecordKind::Pla, first, 2), pair_list(pla, first, 2)) << first;
    EXPECT_EQ(pairs_hex(pair_list(pla, 0xC004, 3)), "??0F??");
}

TEST(DifferingOffsets, FindsEveryChangedByte) {
    struct Case { size_t size; std::vector<size_t> changed; };
    const Case cases[] = {
        {kEfuseSize, {}},
        {kEfuseSize, {0}},
        {kEfuseSize, {63, 64}},             // both sides of a block edge
        {kEfuseSize, {0x507, 0x508, 4095}},
        {100, {99}},                        // a last block shorter than the others
    };
    for (const auto& c : cases) {
        Bytes a(c.size, 0xFF);
        Bytes b = a;
        for (size_t k : c.changed) b[k] = 0x00;
        EXPECT_EQ(differing_offsets(a, b), c.changed) << c.size;
    }
}

TEST(StoredSerial, DecodesOnlyCompleteBlocks) {
    auto block = [](std::initializer_list<uint8_t> head, uint8_t fill, size_t count = 18) {
        PairList pairs;
        for (uint8_t b : head) pairs.push_back({true, b});
        while (pairs.size() < count) pairs.push_back({true, fill});
        return pairs;
    };
    EXPECT_EQ(decode_stored_serial(block({0xFF, 0x20, 0x03}, '0')), "000000000000000");
    EXPECT_EQ(decode_stored_serial(block({0xFF, 0x20, 0x04}, '0')), std::nullopt);
    auto missing = block({0xFF, 0x20, 0x03}, '1');
    missing[7].present = false;
    EXPECT_EQ(decode_stored_serial(missing), std::nullopt);
    // Invalid UTF-8 becomes U+FFFD, one per invalid sequence.
    auto bad = block({0xFF, 0x20, 0x03, 0x80, 0xC3}, 'A');
    EXPECT_EQ(decode_stored_serial(bad), "\xEF\xBF\xBD\xEF\xBF\xBD" "AAAAAAAAAAAAA");
}

TEST(Utf8Lossy, ReplacesInvalidSequences) {
    struct Case { Bytes in; std::string want; };
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {{'a', 'b'}, "ab"},
        {{0xC3, 0xA9}, "\xC3\xA9"},
        {{0xE2, 0x82}, r},              // truncated three-byte sequence: one replacement
        {{0xE2, 0x82, 'x'}, r + "x"},
        {{0xF0, 0x9F, 0x98, 0x80}, "\xF0\x9F\x98\x80"},
        {{0xED, 0xA0, 0x80}, r + r + r},  // surrogates are invalid
        {{0xC0, 0xAF}, r + r},            // overlong forms are invalid
        {{0xFF}, r},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.want) << hex_spaced(c.in);
}
