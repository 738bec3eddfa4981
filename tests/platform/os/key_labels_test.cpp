#include "platform/os/key_labels.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace kelmora;

namespace {

// Key codes are the US positions ('A' is the key right of Caps Lock); labels are what a layout
// prints on them. Only the keys that matter here.
const std::vector<LabelledKey> kUs = {{'A', "a"}, {'Q', "q"}, {'R', "r"}, {'W', "w"}, {'Z', "z"}, {';', ";"}};
const std::vector<LabelledKey> kAzerty = {{'A', "q"}, {'Q', "a"}, {'R', "r"}, {'W', "z"}, {'Z', "w"}, {';', "m"}};
const std::vector<LabelledKey> kQwertz = {{'A', "a"}, {'Q', "q"}, {'R', "r"}, {'Y', "z"}, {'Z', "y"}};
const std::vector<LabelledKey> kCyrillic = {{'A', "\xd1\x84"}, {'Q', "\xd0\xb9"}, {'R', "\xd0\xba"}};
const std::vector<LabelledKey> kUnknown = {};

}  // namespace

TEST(KeyLabels, ALetterShortcutIsTheKeyLabelledWithIt) {
    struct Case { const char* layout; const std::vector<LabelledKey>* keys; char letter; int want; };
    const Case cases[] = {
        {"US", &kUs, 'Q', 'Q'},
        {"US", &kUs, 'r', 'R'},
        {"AZERTY", &kAzerty, 'Q', 'A'},   // Ctrl plus the key labelled A is no Ctrl+Q
        {"AZERTY", &kAzerty, 'A', 'Q'},
        {"AZERTY", &kAzerty, 'R', 'R'},
        {"AZERTY", &kAzerty, 'M', ';'},
        {"QWERTZ", &kQwertz, 'Z', 'Y'},
        {"QWERTZ", &kQwertz, 'Q', 'Q'},
        {"Cyrillic", &kCyrillic, 'Q', 'Q'},  // no Latin labels: the letter's position
        {"unknown layout", &kUnknown, 'R', 'R'},
    };
    for (const auto& c : cases)
        EXPECT_EQ(key_code_for_letter(c.letter, *c.keys), c.want) << c.layout << " " << c.letter;
}
