#pragma once
#include "views/tone.hpp"

#include <cmath>
#include <cstdint>
#include <optional>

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
constexpr Rgba kCardFill{32, 32, 32, 255};
constexpr Rgba kReviewButtonFill{70, 86, 110};    // blue-grey
constexpr Rgba kWriteNowFill{138, 54, 54, 153};   // dark red

// The colour a tone's text is drawn in; none for the tones that keep the text colour and only
// change its weight.
constexpr std::optional<Rgba> tone_colour(Tone tone) {
    switch (tone) {
        case Tone::Green: return kGreen;
        case Tone::Blue: return kBlue;
        case Tone::Amber: return kAmber;
        case Tone::Grey: return kGrey;
        case Tone::Red: return kRed;
        case Tone::Normal:
        case Tone::Weak:
        case Tone::Strong: break;
    }
    return std::nullopt;
}

// The eFuse map's byte classes: blue, orange and yellow against greys, told apart without red
// and green. What a change under review writes and zeroes is outlined in the page's own blue
// and amber.
constexpr Rgba kMapMacRecord{0, 114, 178};       // blue
constexpr Rgba kMapSerialIndex{230, 159, 0};     // orange
constexpr Rgba kMapSerialBlock{240, 228, 66};    // yellow
constexpr Rgba kMapOtherPla{86, 100, 120};       // slate
constexpr Rgba kMapOtherUsb{120, 104, 136};      // muted purple
constexpr Rgba kMapOtherRecord{104, 104, 104};   // grey
constexpr Rgba kMapDead{20, 20, 20};             // nearly black: nothing left
constexpr Rgba kMapUnreadable{204, 121, 167};    // reddish purple
constexpr Rgba kMapEnd{255, 255, 255};
constexpr Rgba kMapFree{46, 46, 46};             // the card's own tone, outlined
constexpr Rgba kMapAppendedOutline = kBlue;      // the choice blue: what the change writes
constexpr Rgba kMapZeroedOutline = kAmber;       // what a switch-back turns off

// The toolkit's own colours for the window, its frames, buttons and headers, as fractions.
struct ThemeColour {
    float r = 0, g = 0, b = 0, a = 1;
};
struct ToolkitTheme {
    ThemeColour window{0.106f, 0.106f, 0.106f};
    ThemeColour child{0, 0, 0, 0};
    ThemeColour popup{0.125f, 0.125f, 0.125f};
    ThemeColour border{0.26f, 0.26f, 0.26f};
    ThemeColour text{0.86f, 0.86f, 0.86f};
    ThemeColour text_disabled{0.55f, 0.55f, 0.55f};
    ThemeColour frame{0.08f, 0.08f, 0.08f};
    ThemeColour frame_hovered{0.14f, 0.14f, 0.14f};
    ThemeColour frame_active{0.17f, 0.17f, 0.17f};
    ThemeColour button{0.24f, 0.24f, 0.24f};
    ThemeColour button_hovered{0.32f, 0.32f, 0.32f};
    ThemeColour button_active{0.40f, 0.40f, 0.40f};
    ThemeColour header{0.19f, 0.23f, 0.29f};
    ThemeColour header_hovered{0.24f, 0.29f, 0.37f};
    ThemeColour header_active{0.28f, 0.35f, 0.45f};
    ThemeColour check_mark{0.55f, 0.75f, 1.0f};
    ThemeColour focus_ring{0.55f, 0.75f, 1.0f};
    ThemeColour progress{0.35f, 0.63f, 0.94f};
    ThemeColour modal_dim{0, 0, 0, 0.55f};
    ThemeColour title{0.125f, 0.125f, 0.125f};
    ThemeColour title_active{0.16f, 0.16f, 0.16f};
};
constexpr ToolkitTheme kToolkitTheme{};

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
