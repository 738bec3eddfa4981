#pragma once
#include "image/result.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace kelmora {

// An exclusive advisory lock on a device node, released when the last copy is dropped.
using NodeLock = std::shared_ptr<void>;

// Takes the node's lock without waiting: none when another open of the node holds it (another
// program, or another job of this one), so two sequences of register commands never interleave.
Result<std::optional<NodeLock>> lock_node(const std::filesystem::path& node);

}  // namespace kelmora
