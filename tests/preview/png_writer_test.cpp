#include "preview/png_writer.hpp"

#include "backup/files.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <string_view>

using namespace kelmora;

namespace {

Bytes ascii_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

uint32_t be32(const Bytes& bytes, size_t at) {
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

uint16_t le16(const Bytes& bytes, size_t at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); }

}  // namespace

TEST(PngWriter, ChecksumsMatchKnownValues) {
    struct Case { Bytes data; uint32_t crc, adler; };
    Bytes counting;
    for (int i = 0; i < 300 * 256; ++i) counting.push_back(static_cast<uint8_t>(i));
    const Case cases[] = {
        {{}, 0x00000000, 0x00000001},
        {ascii_bytes("123456789"), 0xCBF43926, 0x091E01DE},
        {ascii_bytes("Wikipedia"), 0xADAAC02E, 0x11E60398},
        {ascii_bytes("IEND"), 0xAE426082, 0x02D70121},
        {Bytes(100000, 0xFF), 0x68C6CEC4, 0x149A302C},  // both sums wrap the modulus many times
        {counting, 0xBB9CF916, 0x09F872BC},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crc32(c.data), c.crc) << c.data.size() << " bytes";
        EXPECT_EQ(adler32(c.data), c.adler) << c.data.size() << " bytes";
    }
}

TEST(PngWriter, StoredBlocksHoldAtMost65535Bytes) {
    struct Case { size_t raw; std::vector<size_t> blocks; };
    const Case cases[] = {
        {1, {1}},
        {65535, {65535}},
        {65536, {65535, 1}},
        {3 * 65535 + 7, {65535, 65535, 65535, 7}},
    };
    for (const auto& c : cases) {
        Bytes raw(c.raw);
        for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 7);
        Bytes stream = zlib_stored(raw);
        ASSERT_GE(stream.size(), 2u);
        EXPECT_EQ(stream[0], 0x78);
        EXPECT_EQ(stream[1], 0x01);
        size_t at = 2;
        Bytes data;
        for (size_t i = 0; i < c.blocks.size(); ++i) {
            ASSERT_LE(at + 5, stream.size()) << c.raw;
            bool last = i + 1 == c.blocks.size();
            EXPECT_EQ(stream[at], last ? 1 : 0) << c.raw << " block " << i;
            EXPECT_EQ(le16(stream, at + 1), c.blocks[i]) << c.raw << " block " << i;
            EXPECT_EQ(le16(stream, at + 3), static_cast<uint16_t>(~c.blocks[i])) << c.raw << " block " << i;
            data.insert(data.end(), stream.begin() + static_cast<ptrdiff_t>(at + 5),
                        stream.begin() + static_cast<ptrdiff_t>(at + 5 + c.blocks[i]));
            at += 5 + c.blocks[i];
        }
        EXPECT_EQ(data, raw) << c.raw;
        ASSERT_EQ(stream.size(), at + 4) << c.raw;
        EXPECT_EQ(be32(stream, at), adler32(raw)) << c.raw;
    }
}

TEST(PngWriter, FileHasHeaderOneIdatAndValidChunks) {
    const uint32_t width = 3, height = 2;
    Bytes rgba(width * height * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i);
    Bytes png = encode_png(width, height, rgba);

    const Bytes signature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    ASSERT_GT(png.size(), signature.size());
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), png.begin()));
    std::vector<std::string> types;
    size_t at = signature.size();
    while (at + 12 <= png.size()) {
        uint32_t length = be32(png, at);
        ASSERT_LE(at + 12 + length, png.size());
        std::string type(png.begin() + static_cast<ptrdiff_t>(at + 4), png.begin() + static_cast<ptrdiff_t>(at + 8));
        Bytes covered(png.begin() + static_cast<ptrdiff_t>(at + 4), png.begin() + static_cast<ptrdiff_t>(at + 8 + length));
        EXPECT_EQ(be32(png, at + 8 + length), crc32(covered)) << type;
        if (type == "IHDR") {
            ASSERT_EQ(length, 13u);
            EXPECT_EQ(be32(png, at + 8), width);
            EXPECT_EQ(be32(png, at + 12), height);
            EXPECT_EQ(Bytes(png.begin() + static_cast<ptrdiff_t>(at + 16), png.begin() + static_cast<ptrdiff_t>(at + 21)),
                      (Bytes{8, 6, 0, 0, 0}));
        }
        if (type == "IDAT") {
            Bytes raw;
            for (uint32_t y = 0; y < height; ++y) {
                raw.push_back(0);
                raw.insert(raw.end(), rgba.begin() + y * width * 4, rgba.begin() + (y + 1) * width * 4);
            }
            EXPECT_EQ(Bytes(covered.begin() + 4, covered.end()), zlib_stored(raw));
        }
        types.push_back(type);
        at += 12 + length;
    }
    EXPECT_EQ(at, png.size());
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
}

TEST(PngWriter, WritingReplacesTheFileOrNamesThePath) {
    TempFolder temp;
    auto path = temp.path / "shot.png";
    Bytes rgba(4 * 4 * 4, 0x80);
    ASSERT_TRUE(write_file_synced(path, ascii_bytes("old")));
    auto written = write_png(path, 4, 4, rgba);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_file_bytes(path), encode_png(4, 4, rgba));
    EXPECT_FALSE(std::filesystem::exists(temp.path / "shot.tmp"));

    auto missing = temp.path / "no-such-folder" / "shot.png";
    auto refused = write_png(missing, 4, 4, rgba);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with(path_text(missing) + ": ")) << refused.error();
    EXPECT_FALSE(std::filesystem::exists(missing));

    auto short_image = write_png(path, 5, 4, rgba);
    ASSERT_FALSE(short_image);
    EXPECT_EQ(read_file_bytes(path), encode_png(4, 4, rgba));  // the earlier file stays
}
