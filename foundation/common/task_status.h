#pragma once

#include <cstdint>

namespace tarvex::foundation {

// How far a SharedTask has come. A task leaves kPending exactly once, to one of the three final states.
enum class TaskStatus : uint8_t {
  kPending,
  kRanToCompletion,
  kCanceled,
  kFaulted,
};

}  // namespace tarvex::foundation
