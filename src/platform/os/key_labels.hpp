#pragma once
#include <span>
#include <string_view>

namespace kelmora {

// A key of the keyboard as the window system reports it: its code (the key's position on a US
// keyboard) and its label on the layout in use (the character it types), empty when it has none.
struct LabelledKey {
    int code = 0;
    std::string_view label;
};

// The code of the key labelled with this letter (either case), so that Ctrl plus a letter means
// the key a user sees that letter on, on any layout. A layout without a key labelled with the
// letter (Cyrillic, Greek) keeps the letter's own position, as users of such layouts expect.
int key_code_for_letter(char letter, std::span<const LabelledKey> keys);

}  // namespace kelmora
