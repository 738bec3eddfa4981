#pragma once
#include <cstdint>
#include <string>

namespace kelmora {

// How a line of the page is meant to look; the window turns each tone into its colour or style.
enum class Tone : uint8_t {
    Normal,
    Weak,    // explanations and unchanged values
    Strong,
    Green,   // what the adapter uses now, done
    Blue,    // the user's choice, free switch-backs
    Amber,   // changes and warnings
    Grey,    // costs that still fit
    Red,     // refusals and errors
};

struct ToneText {
    std::string text;
    Tone tone = Tone::Normal;
    bool operator==(const ToneText&) const = default;
};

}  // namespace kelmora
