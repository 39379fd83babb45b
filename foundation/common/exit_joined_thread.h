#pragma once

#include <chrono>
#include <functional>

namespace tarvex::foundation {

// Starts `work` on a thread of its own that outlives its starter but not the process: the process's exit
// waits for it (at most kExitJoinWait) before the statics it may use are gone, and joins it, so that its
// thread-local state (OpenSSL's random generator, for one) is released with it. A thread still running
// after the wait is left to the exit as a detached one would be. For work that must not run on the
// caller's thread or the task pool, such as a stop that waits for a pool worker.
inline constexpr std::chrono::seconds kExitJoinWait{10};
void StartExitJoinedThread(std::function<void()> work);

}  // namespace tarvex::foundation
