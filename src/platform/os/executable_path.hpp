#pragma once
#include "image/result.hpp"

#include <filesystem>
#include <optional>

namespace kelmora {

// The running program's own file, wherever it was started from: the backups live beside it.
Result<std::filesystem::path> executable_path();

// The user's own data folder where the system has one: $XDG_DATA_HOME, else ~/.local/share
// (Linux); none on Windows, where the program is a file the user put in a folder of their own.
std::optional<std::filesystem::path> user_data_folder();

}  // namespace kelmora
