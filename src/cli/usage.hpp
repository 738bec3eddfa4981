#pragma once
#include <string_view>

namespace kelmora {

// What --help prints (usage.txt, which the manual page is also made from) and what --version
// prints ("kelmora" and the project's version); both made into a source at build time.
extern const std::string_view kUsageText;
extern const std::string_view kVersionLine;

}  // namespace kelmora
