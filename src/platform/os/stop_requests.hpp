#pragma once
#include <functional>

namespace kelmora {

// Ctrl+C, Ctrl+Break, a closed terminal and a polite kill (SIGINT, SIGTERM, SIGHUP, SIGQUIT), for
// the window and for a text mode that writes. Held, they no longer end the process: each is only
// noted, and the program acts on it where that is safe, which is never between two program
// commands. Not held, each ends the process at once, as it would if nobody caught it. The first
// call starts catching them; later calls only change whether they are held.
void hold_stop_requests(bool held = true);
// A stop request arrived while they were held.
bool stop_requested();

// Runs `start`, and the threads it starts never take those signals: they reach the thread that
// waits, and a job's transfers are never interrupted by one. Windows delivers them on a thread
// of its own, so there this only runs `start`.
void start_without_stop_signals(const std::function<void()>& start);

}  // namespace kelmora
