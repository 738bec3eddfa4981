#include "preview/png_writer.hpp"

#include "backup/files.hpp"

#include <fmt/format.h>

#include <array>

namespace kelmora {

namespace {

constexpr uint8_t kSignature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint8_t kZlibHeader[] = {0x78, 0x01};  // deflate, 32 KiB window, no dictionary
constexpr uint32_t kAdlerModulus = 65521;
constexpr uint8_t kBitDepth = 8;
constexpr uint8_t kColourRgba = 6;
constexpr size_t kBytesPerPixel = 4;

constexpr std::array<uint32_t, 256> make_crc_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < table.size(); ++n) {
        uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();

void put_be32(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void put_le16(Bytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Chunk layout: length, type, data, CRC over type and data. The data is appended between
// opening and closing, so a large chunk is built in place.
size_t open_chunk(Bytes& out, std::string_view type) {
    size_t at = out.size();
    put_be32(out, 0);  // the length, known when the chunk is closed
    out.insert(out.end(), type.begin(), type.end());
    return at;
}

void close_chunk(Bytes& out, size_t at) {
    auto type_and_data = std::span(out).subspan(at + 4);
    uint32_t length = static_cast<uint32_t>(type_and_data.size() - 4);
    for (size_t i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    put_be32(out, crc32(type_and_data));
}

// Each row behind filter byte 0 (none), so the screenshot's bytes go in as they are.
Bytes filtered_rows(uint32_t width, uint32_t height, std::span<const uint8_t> rgba) {
    size_t row = size_t{width} * kBytesPerPixel;
    Bytes raw;
    raw.reserve(size_t{height} * (row + 1));
    for (size_t y = 0; y < height; ++y) {
        raw.push_back(0);
        auto pixels = rgba.subspan(y * row, row);
        raw.insert(raw.end(), pixels.begin(), pixels.end());
    }
    return raw;
}

}  // namespace

uint32_t crc32(std::span<const uint8_t> bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : bytes) crc = kCrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

uint32_t adler32(std::span<const uint8_t> bytes) {
    uint32_t a = 1;
    uint32_t b = 0;
    for (uint8_t byte : bytes) {
        a = (a + byte) % kAdlerModulus;
        b = (b + a) % kAdlerModulus;
    }
    return (b << 16) | a;
}

void append_zlib_stored(Bytes& out, std::span<const uint8_t> raw) {
    out.insert(out.end(), std::begin(kZlibHeader), std::end(kZlibHeader));
    size_t at = 0;
    do {
        size_t length = std::min(kStoredBlockMax, raw.size() - at);
        bool final = at + length == raw.size();
        out.push_back(final ? 1 : 0);  // BFINAL; BTYPE 00 is a stored block
        put_le16(out, static_cast<uint16_t>(length));
        put_le16(out, static_cast<uint16_t>(~length));
        out.insert(out.end(), raw.begin() + static_cast<ptrdiff_t>(at), raw.begin() + static_cast<ptrdiff_t>(at + length));
        at += length;
    } while (at < raw.size());
    put_be32(out, adler32(raw));
}

Bytes zlib_stored(std::span<const uint8_t> raw) {
    Bytes out;
    append_zlib_stored(out, raw);
    return out;
}

Bytes encode_png(uint32_t width, uint32_t height, std::span<const uint8_t> rgba) {
    Bytes header;
    put_be32(header, width);
    put_be32(header, height);
    header.insert(header.end(), {kBitDepth, kColourRgba, 0, 0, 0});  // compression, filter, interlace
    Bytes raw = filtered_rows(width, height, rgba);

    Bytes png;
    size_t blocks = raw.size() / kStoredBlockMax + 1;
    png.reserve(sizeof kSignature + 3 * 12 + header.size() + sizeof kZlibHeader + raw.size() + blocks * 5 + 4);
    png.insert(png.end(), std::begin(kSignature), std::end(kSignature));
    size_t chunk = open_chunk(png, "IHDR");
    png.insert(png.end(), header.begin(), header.end());
    close_chunk(png, chunk);
    chunk = open_chunk(png, "IDAT");
    append_zlib_stored(png, raw);
    close_chunk(png, chunk);
    close_chunk(png, open_chunk(png, "IEND"));
    return png;
}

Status write_png(const std::filesystem::path& path, uint32_t width, uint32_t height, std::span<const uint8_t> rgba) {
    if (rgba.size() != size_t{width} * height * kBytesPerPixel)
        return fail(fmt::format("{}: the screenshot does not hold {}x{} pixels.", path_text(path), width, height));
    auto saved = save_through_temporary(path, encode_png(width, height, rgba), {});
    if (saved) return saved;
    // The user named the file, not its temporary companion: the message names the file.
    std::string message = saved.error();
    std::string temporary_text = path_text(temporary_path(path));
    if (message.starts_with(temporary_text)) message.replace(0, temporary_text.size(), path_text(path));
    return fail(message);
}

}  // namespace kelmora
