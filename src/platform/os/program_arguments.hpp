#pragma once
#include <string>
#include <vector>

namespace kelmora {

// The process arguments as UTF-8, program path first. On Windows they are taken from the
// UTF-16 command line, so paths outside the ANSI code page arrive intact.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace kelmora
