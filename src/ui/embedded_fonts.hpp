#pragma once

// The font files' bytes, embedded at build time from the installed TrueType files.
extern const unsigned char kelmora_font_regular[];
extern const unsigned long kelmora_font_regular_size;
extern const unsigned char kelmora_font_bold[];
extern const unsigned long kelmora_font_bold_size;
extern const unsigned char kelmora_font_mono[];
extern const unsigned long kelmora_font_mono_size;
