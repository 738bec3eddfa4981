#pragma once

namespace kelmora {

// A failed assertion (the Dear ImGui library keeps its own live) ends the process through
// abort(). With a hook set, the thread that aborts runs it first, then the process ends as it
// would have; the hook decides whether it may do anything on that thread. Null removes it.
using AbortHook = void (*)();
void run_before_abort(AbortHook hook);

}  // namespace kelmora
