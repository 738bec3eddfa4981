#pragma once
#include "image/result.hpp"

#include <filesystem>

namespace kelmora {

// The running program's own file, wherever it was started from: the backups live beside it.
Result<std::filesystem::path> executable_path();

}  // namespace kelmora
