#pragma once
#include "core/hex.hpp"
#include "core/result.hpp"

#include <filesystem>

namespace kelmora {

// The whole file, or "{path}: {system error text}".
Result<Bytes> read_file_bytes(const std::filesystem::path& path);

}  // namespace kelmora
