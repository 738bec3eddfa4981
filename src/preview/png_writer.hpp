#pragma once
#include "image/hex.hpp"
#include "image/result.hpp"

#include <cstdint>
#include <filesystem>
#include <span>

namespace kelmora {

// The largest stored deflate block: its length field is 16 bits.
constexpr size_t kStoredBlockMax = 65535;

// CRC-32 with the reflected polynomial 0xEDB88320, as PNG chunks carry it.
uint32_t crc32(std::span<const uint8_t> bytes);

// Adler-32 (modulus 65521, starting from 1), as the zlib stream ends with it.
uint32_t adler32(std::span<const uint8_t> bytes);

// A zlib stream of uncompressed deflate blocks: no compression library, and the file size
// follows from the image size alone.
Bytes zlib_stored(std::span<const uint8_t> raw);

// A complete RGBA PNG, 8 bits per channel; rgba holds width * height * 4 bytes, rows top-down.
Bytes encode_png(uint32_t width, uint32_t height, std::span<const uint8_t> rgba);

// Encodes the image and puts it at the path through a temporary file beside it, so the path
// holds either its old content or the whole new image, never a part. Errors are
// "{path}: {system error text}".
Status write_png(const std::filesystem::path& path, uint32_t width, uint32_t height, std::span<const uint8_t> rgba);

}  // namespace kelmora
