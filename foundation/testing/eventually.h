#pragma once

#include <chrono>
#include <thread>

namespace tarvex::foundation {

// Polls until the condition holds, for state that other threads reach without an event the test can wait on;
// false once the limit has passed. The limit catches a hang, it never measures speed.
template <class Condition>
bool Eventually(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tarvex::foundation
