#pragma once
#include "backup/files.hpp"
#include "history/interrupted_switch.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelmora {

// folder / "{factory_mac}.rtl8159.interrupted.json": beside the adapter's backup file, so a
// switch-back that stopped half way is still known after the program was closed or crashed.
std::filesystem::path interrupted_switch_path(const std::filesystem::path& folder, std::string_view factory_mac);

// The file's text: the adapter's GUID, the image the switch-back was planned from, the records it
// switches off, and the hash of the plan, so loading rebuilds exactly the plan that stopped.
std::string encode_interrupted_switch(const InterruptedSwitch& record);

// Written through a temporary file like a backup, and read back before and after it replaces
// anything.
Status save_interrupted_switch(const std::filesystem::path& path, const InterruptedSwitch& record);

// The recorded switch; none when there is no file; a message when the file cannot be used.
Result<std::optional<InterruptedSwitch>> load_interrupted_switch(const std::filesystem::path& path);

// Removes the file; none there is no failure.
Status remove_interrupted_switch(const std::filesystem::path& path);

}  // namespace kelmora
