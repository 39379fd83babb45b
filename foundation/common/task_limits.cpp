/*
 * Works on the core without a result type, so one function serves tasks of any type: success
 * becomes true, and the task's own result is not read.
 */
#include "foundation/common/task_limits.h"

namespace tarvex::foundation {

void CompleteFrom(const SharedTaskCore& task, const CompletionSource<bool>& source) {
  switch (task.Status()) {
    case TaskStatus::kRanToCompletion:
      source.TrySetResult(true);
      break;
    case TaskStatus::kCanceled:
      source.TrySetCanceled();
      break;
    case TaskStatus::kFaulted:
      source.TrySetException(task.Exception());
      break;
    case TaskStatus::kPending:
      break;
  }
}

}  // namespace tarvex::foundation
