#pragma once
#include <expected>
#include <string>

namespace kelmora {

// Every operation returns its value or a message meant for the user, never throws.
template <class T>
using Result = std::expected<T, std::string>;

// For operations that succeed without a value.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected(std::move(message));
}

}  // namespace kelmora
