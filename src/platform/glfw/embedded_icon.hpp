#pragma once

// The icon's PNG renderings for the window, embedded at build time, smallest first.
struct EmbeddedPng {
    const unsigned char* bytes;
    unsigned long size;
};
extern const EmbeddedPng kelmora_icon_pngs[];
extern const unsigned long kelmora_icon_png_count;
