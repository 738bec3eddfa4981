#include "platform/os/key_labels.hpp"

#include <cctype>

namespace kelmora {

namespace {

bool labelled(const LabelledKey& key, char upper) {
    return key.label.size() == 1 && std::toupper(static_cast<unsigned char>(key.label.front())) == upper;
}

}  // namespace

int key_code_for_letter(char letter, std::span<const LabelledKey> keys) {
    char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const auto& key : keys)
        if (labelled(key, upper)) return key.code;
    return upper;
}

}  // namespace kelmora
