#pragma once

namespace kelmora {

#ifdef _WIN32
// The program has no console of its own. Started from cmd or PowerShell, it writes its lines
// to the console of whoever started it; output already redirected to a file or pipe stays so.
// Standard output is written without line-end translation.
void attach_parent_console();
#else
inline void attach_parent_console() {}  // a Linux process already writes to its terminal
#endif

}  // namespace kelmora
