// The PNG writer against an inflate and checksums of the fuzzer's own: any image up to 32 x 32
// pixels, and raw data of up to 2048 bytes or within a few bytes of one full 65535-byte stored
// block (so that one block is filled or a second one started), must come back byte for byte
// from the stored deflate blocks, with correct sums. Lengths in between add nothing but time.
#include "preview/png_writer.hpp"

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using kelmora::Bytes;

// The checker's own byte loops need no coverage feedback; tracing their every comparison
// would take most of each run's time.
#define CHECKER_LOOP __attribute__((no_sanitize("coverage")))

void require(bool condition) {
    if (!condition) std::abort();
}

uint32_t be32(const Bytes& bytes, size_t at) {
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

// A table of its own, built bit by bit from the polynomial, so it shares nothing with the writer's.
CHECKER_LOOP std::array<uint32_t, 256> own_crc_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t crc = n;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        table[n] = crc;
    }
    return table;
}

CHECKER_LOOP uint32_t slow_crc32(const uint8_t* data, size_t size) {
    static const std::array<uint32_t, 256> table = own_crc_table();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Sums kept below overflow and reduced every 5552 bytes, unlike the writer's byte-by-byte form.
CHECKER_LOOP uint32_t slow_adler32(const Bytes& data) {
    constexpr size_t kRun = 5552;
    uint64_t a = 1, b = 0;
    for (size_t start = 0; start < data.size(); start += kRun) {
        size_t end = std::min(data.size(), start + kRun);
        for (size_t i = start; i < end; ++i) {
            a += data[i];
            b += a;
        }
        a %= 65521;
        b %= 65521;
    }
    return static_cast<uint32_t>(b << 16 | a);
}

// The input repeated to the given length.
CHECKER_LOOP Bytes repeated(const uint8_t* data, size_t size, size_t length) {
    Bytes out(data, data + std::min(size, length));
    while (out.size() < length) out.insert(out.end(), out.begin(), out.begin() + static_cast<long>(std::min(out.size(), length - out.size())));
    return out;
}

// Inflates a zlib stream that may hold stored blocks only; none when it is not one.
CHECKER_LOOP std::optional<Bytes> inflate_stored(const Bytes& z) {
    if (z.size() < 6 || z[0] != 0x78 || (z[0] * 256 + z[1]) % 31 != 0) return std::nullopt;
    Bytes out;
    size_t at = 2;
    for (bool last = false; !last;) {
        if (at + 5 > z.size() || (z[at] & 0xFE) != 0) return std::nullopt;  // stored type, no other bits
        last = z[at] & 1;
        size_t len = z[at + 1] | z[at + 2] << 8;
        size_t nlen = z[at + 3] | z[at + 4] << 8;
        if ((len ^ nlen) != 0xFFFF || at + 5 + len > z.size()) return std::nullopt;
        out.insert(out.end(), z.begin() + static_cast<long>(at + 5), z.begin() + static_cast<long>(at + 5 + len));
        at += 5 + len;
    }
    if (at + 4 != z.size() || be32(z, at) != slow_adler32(out)) return std::nullopt;
    return out;
}

constexpr size_t kStoredBlock = 65535;
constexpr size_t kShortMax = 2048;

// First byte 0xFF: near one full block; otherwise a short length.
size_t raw_length(const uint8_t* data, size_t size) {
    if (size < 3) return size;
    if (data[0] == 0xFF) return kStoredBlock + data[2] % 9 - 4;
    return (size_t{data[1]} << 8 | data[2]) % (kShortMax + 1);
}

void check_raw(const uint8_t* data, size_t size) {
    size_t length = raw_length(data, size);
    Bytes raw = repeated(data, size, length);
    auto back = inflate_stored(kelmora::zlib_stored(raw));
    require(back && *back == raw);
    require(kelmora::adler32(raw) == slow_adler32(raw));
    require(kelmora::crc32(raw) == slow_crc32(raw.data(), raw.size()));
}

void check_png(const uint8_t* data, size_t size) {
    if (size < 2) return;
    uint32_t width = data[0] % 32 + 1, height = data[1] % 32 + 1;
    size_t pixels_size = size_t{width} * height * 4;
    Bytes rgba = size > 2 ? repeated(data + 2, size - 2, pixels_size) : Bytes(pixels_size);
    Bytes png = kelmora::encode_png(width, height, rgba);

    const uint8_t signature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    require(png.size() > 8 && std::memcmp(png.data(), signature, 8) == 0);
    std::vector<std::string> types;
    Bytes idat;
    for (size_t at = 8; at < png.size();) {
        require(at + 12 <= png.size());
        size_t length = be32(png, at);
        require(at + 12 + length <= png.size());
        std::string type(png.begin() + static_cast<long>(at + 4), png.begin() + static_cast<long>(at + 8));
        require(be32(png, at + 8 + length) == slow_crc32(png.data() + at + 4, length + 4));
        if (type == "IHDR") {
            require(length == 13 && be32(png, at + 8) == width && be32(png, at + 12) == height);
            require(png[at + 16] == 8 && png[at + 17] == 6 && png[at + 18] == 0 && png[at + 19] == 0 && png[at + 20] == 0);
        }
        if (type == "IDAT") idat.assign(png.begin() + static_cast<long>(at + 8), png.begin() + static_cast<long>(at + 8 + length));
        types.push_back(type);
        at += 12 + length;
    }
    require(types == std::vector<std::string>{"IHDR", "IDAT", "IEND"});
    auto raw = inflate_stored(idat);
    require(raw && raw->size() == size_t{height} * (size_t{width} * 4 + 1));
    for (uint32_t y = 0; y < height; ++y) {
        size_t row = y * (size_t{width} * 4 + 1);
        require((*raw)[row] == 0);
        require(std::memcmp(raw->data() + row + 1, rgba.data() + size_t{y} * width * 4, size_t{width} * 4) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    check_raw(data, size);
    check_png(data, size);
    return 0;
}
