#pragma once
#include "cli/command_line.hpp"

namespace kelmora {

// Whether the mode prints its result as text and so writes to the console it was started from.
// The window modes stay apart from it: a Ctrl+C, Ctrl+Break or closed console there would end
// the window, possibly in the middle of a write, and its lines would land in a shell that has
// already returned to its prompt. The text mode that writes holds those requests back itself
// while it writes.
bool attaches_to_console(RunMode mode);

}  // namespace kelmora
