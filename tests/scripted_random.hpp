#pragma once
#include "image/hex.hpp"
#include "image/unique_value.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace kelmora {

// A random source that hands out the given draws (hex texts) in order and then the last one
// again and again; it counts its calls, so a test sees how often a generator drew.
struct ScriptedRandom {
    std::vector<std::string> draws;
    size_t calls = 0;
};

inline RandomSource scripted_random(std::shared_ptr<ScriptedRandom> script) {
    return [script](std::span<uint8_t> out) -> Status {
        const std::string& hex = script->draws[std::min(script->calls, script->draws.size() - 1)];
        ++script->calls;
        auto bytes = parse_hex(hex).value_or(Bytes{});
        if (bytes.size() != out.size()) return fail("draw " + hex + " does not fit " + std::to_string(out.size()));
        std::ranges::copy(bytes, out.begin());
        return {};
    };
}

}  // namespace kelmora
