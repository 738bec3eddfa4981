// The system's error texts and UTF-16 names in the program's own form.
#include "platform/os/system_texts.hpp"

#include <gtest/gtest.h>

using namespace kelmora;

TEST(SystemTexts, SystemErrorText) {
    struct Case { const char* message; uint32_t error; const char* text; };
    const Case cases[] = {
        {"The system cannot find the file specified.\r\n", 2, "The system cannot find the file specified. (0x80070002)"},
        {"Access is denied.", 5, "Access is denied. (0x80070005)"},
        {"", 1167, "0x8007048F"},    // no message: the HRESULT alone
        {" \r\n", 31, "0x8007001F"},
    };
    for (const auto& c : cases) EXPECT_EQ(system_error_text(c.message, c.error), c.text) << c.error;
}

TEST(SystemTexts, Utf16ToUtf8ReplacesInvalidUnits) {
    struct Case { std::u16string utf16; std::string utf8; };
    const Case cases[] = {
        {u"Realtek USB 10GbE", "Realtek USB 10GbE"},
        {u"Ethernet 2 \u00FC\u20AC", "Ethernet 2 \xC3\xBC\xE2\x82\xAC"},
        {u"\U0001F50C", "\xF0\x9F\x94\x8C"},                                  // surrogate pair
        {{u'A', char16_t(0xD83D)}, "A\xEF\xBF\xBD"},                          // high surrogate at the end
        {{char16_t(0xDC00), u'B'}, "\xEF\xBF\xBD" "B"},                       // lone low surrogate
        {{char16_t(0xD83D), u'A'}, "\xEF\xBF\xBD" "A"},                       // high without its low
        {{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDD0C)}, "\xEF\xBF\xBD\xF0\x9F\x94\x8C"},
        {{u'A', u'\0', u'B'}, std::string("A\0B", 3)},                         // multi-string separators stay
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_from_utf16(c.utf16), c.utf8) << c.utf8;
}
