#pragma once
#include <cmath>
#include <cstdint>

namespace kelmora {

struct Rgba {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 255;
    bool operator==(const Rgba&) const = default;
};

// The page's named colours.
constexpr Rgba kGreen{70, 190, 110};
constexpr Rgba kRed{230, 90, 90};
constexpr Rgba kBlue{90, 160, 240};
constexpr Rgba kAmber{240, 200, 80};
constexpr Rgba kGrey{160, 160, 160};
constexpr Rgba kDarkGrey{90, 90, 90};
constexpr Rgba kWhite{255, 255, 255};

// The colour at an opacity: each channel times the opacity, rounded, and the alpha to match
// (premultiplied, as the fills of badges and pills are given).
constexpr Rgba with_opacity(Rgba colour, float opacity) {
    auto scaled = [opacity](uint8_t channel) {
        return static_cast<uint8_t>(static_cast<float>(channel) * opacity + 0.5f);
    };
    return {scaled(colour.r), scaled(colour.g), scaled(colour.b), scaled(255)};
}

// Each channel, alpha included, times the factor, rounded, at most 255.
constexpr Rgba brightened(Rgba colour, float factor) {
    auto scaled = [factor](uint8_t channel) {
        float value = static_cast<float>(channel) * factor + 0.5f;
        return static_cast<uint8_t>(value > 255 ? 255 : value);
    };
    return {scaled(colour.r), scaled(colour.g), scaled(colour.b), scaled(colour.a)};
}

}  // namespace kelmora
