#include "foundation/common/shared_task_core.h"

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/dispatch.hpp>
#include <asio/error.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <optional>
#include <system_error>
#include <type_traits>
#include <typeinfo>

#include "foundation/common/operation_canceled_exception.h"
#include "foundation/common/task_pool_strand.h"
#include "foundation/common/timeout.h"

namespace tarvex::foundation {
namespace {

// Waits longer than this are treated as infinite, so that the deadline arithmetic cannot overflow.
constexpr std::chrono::hours kLongestWait{24 * 365 * 10};

void RunContinuation(std::function<void()>& continuation) noexcept {
  continuation();
}

// How many resumptions in place are nested on this thread. A chain of tasks whose waiters each complete the
// next would otherwise grow the completer's stack without bound; past the limit the resumption is posted.
constexpr int kMostNestedInPlace = 16;
thread_local int nestedInPlace = 0;

struct NestedInPlace {
  NestedInPlace() { ++nestedInPlace; }
  ~NestedInPlace() { --nestedInPlace; }
  NestedInPlace(const NestedInPlace&) = delete;
  NestedInPlace& operator=(const NestedInPlace&) = delete;
};

// The executor inside a type-erased one, when it is of type T (asio's target() does not check the type).
template <class T>
const T* TargetOf(const asio::any_io_executor& executor) {
  return executor.target_type() == typeid(T) ? executor.template target<T>() : nullptr;
}

// Whether this thread already runs inside the waiter's strand itself. Not merely reachable from here: a
// strand over the pool is not inside when a thread of the pool runs something else, although dispatch would
// then run the strand's queue at once, nested in that other work. A plain pool executor never counts:
// resuming every pool waiter on its completer's thread chains a remote call's hops onto one thread, which
// measured far slower on two cores than letting the other thread take them (the session path of
// bench/remote_calls fell from about 52000 to 17000 calls/s); on its own strand the waiter would have had to
// wait for the completer anyway.
template <class Executor>
bool RunsInside(const Executor& executor) {
  if constexpr (std::is_same_v<Executor, asio::any_io_executor>) {
    if (auto* strand = TargetOf<TaskPoolStrand>(executor)) return RunsInside(*strand);
    if (auto* strand = TargetOf<asio::strand<asio::any_io_executor>>(executor)) return RunsInside(*strand);
    if (auto* strand = TargetOf<asio::strand<asio::thread_pool::executor_type>>(executor)) {
      return RunsInside(*strand);
    }
    if (auto* strand = TargetOf<asio::strand<asio::io_context::executor_type>>(executor)) {
      return RunsInside(*strand);
    }
    return false;
  } else if constexpr (
      requires { executor.running_in_this_thread(); } && requires { executor.get_inner_executor(); }) {
    return executor.running_in_this_thread();
  } else {
    return false;
  }
}

// One coroutine awaiting a task. Whichever comes first, the task's completion or the await's cancellation,
// claims the handler. A completion that already runs inside the waiter's strand resumes the waiter in place,
// on the completer's stack: posting would only queue it behind the completer on the same strand. From
// anywhere else, and for a cancellation, the handler is posted to its executor.
template <class Handler>
class AsyncWaiter : public std::enable_shared_from_this<AsyncWaiter<Handler>> {
 public:
  explicit AsyncWaiter(Handler handler)
      : handler_(std::move(handler)),
        executor_(asio::get_associated_executor(*handler_)),
        work_(asio::prefer(executor_, asio::execution::outstanding_work.tracked)) {}

  bool Complete(std::error_code error, bool mayResumeInPlace) {
    if (done_.exchange(true, std::memory_order_acq_rel)) return false;
    auto self = this->shared_from_this();
    auto executor = *work_;
    auto resume = [self, error] {
      auto handler = std::move(*self->handler_);
      self->handler_.reset();
      // The executor stays busy only while a wait is outstanding.
      self->work_.reset();
      handler(error);
    };
    if (mayResumeInPlace && nestedInPlace < kMostNestedInPlace && RunsInside(executor_)) {
      NestedInPlace nested;
      asio::dispatch(executor, std::move(resume));
    } else {
      asio::post(executor, std::move(resume));
    }
    return true;
  }

  bool IsDone() const { return done_.load(std::memory_order_acquire); }

  std::atomic<SharedTaskCore::ContinuationId> continuationId{0};

 private:
  using WorkExecutor = std::decay_t<decltype(asio::prefer(
      asio::get_associated_executor(std::declval<Handler&>()), asio::execution::outstanding_work.tracked))>;
  std::optional<Handler> handler_;
  const asio::associated_executor_t<Handler> executor_;
  std::optional<WorkExecutor> work_;
  std::atomic<bool> done_{false};
};

template <class Waiter>
struct CancelWait {
  std::weak_ptr<Waiter> waiter;
  std::weak_ptr<SharedTaskCore> core;

  void operator()(asio::cancellation_type type) const {
    if (type == asio::cancellation_type::none) return;
    auto strongWaiter = waiter.lock();
    // Posted: the cancellation is emitted from inside the slot that holds this handler.
    if (!strongWaiter || !strongWaiter->Complete(asio::error::operation_aborted, false)) return;
    auto id = strongWaiter->continuationId.load(std::memory_order_acquire);
    if (auto strongCore = core.lock(); strongCore && id != 0) strongCore->RemoveContinuation(id);
  }
};

struct InitiateWait {
  std::shared_ptr<SharedTaskCore> core;

  template <class Handler>
  void operator()(Handler&& handler) const {
    using Waiter = AsyncWaiter<std::decay_t<Handler>>;
    // Once the continuation is added the await may resume on another thread and destroy this object, so
    // nothing below reads a member.
    auto task = core;
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto waiter = std::make_shared<Waiter>(std::forward<Handler>(handler));
    if (slot.is_connected()) slot.template emplace<CancelWait<Waiter>>(CancelWait<Waiter>{waiter, task});
    auto id = task->AddContinuation([waiter] { waiter->Complete({}, true); });
    waiter->continuationId.store(id, std::memory_order_release);
    // A cancellation that won before the id was known could not remove the continuation.
    if (id != 0 && waiter->IsDone()) task->RemoveContinuation(id);
  }
};

}  // namespace

std::exception_ptr SharedTaskCore::Exception() const {
  return Status() == TaskStatus::kFaulted ? fault_ : nullptr;
}

void SharedTaskCore::RethrowIfNotSucceeded() const {
  switch (Status()) {
    case TaskStatus::kRanToCompletion:
      return;
    case TaskStatus::kFaulted:
      std::rethrow_exception(fault_);
    case TaskStatus::kCanceled:
      throw OperationCanceledException();
    case TaskStatus::kPending:
      break;
  }
  throw std::logic_error("The task has not completed.");
}

std::unique_lock<std::mutex> SharedTaskCore::LockIfPending() {
  if (IsCompleted()) return {};
  std::unique_lock lock(mutex_);
  if (status_.load(std::memory_order_relaxed) != TaskStatus::kPending) return {};
  return lock;
}

void SharedTaskCore::FinishLocked(std::unique_lock<std::mutex> lock, TaskStatus status,
                                  std::exception_ptr fault) {
  fault_ = std::move(fault);
  status_.store(status, std::memory_order_release);
  auto continuations = std::move(continuations_);
  continuations_.clear();
  lock.unlock();
  completed_.notify_all();
  for (auto& entry : continuations) RunContinuation(entry.second);
}

bool SharedTaskCore::TryComplete(TaskStatus status, std::exception_ptr fault) {
  auto lock = LockIfPending();
  if (!lock.owns_lock()) return false;
  FinishLocked(std::move(lock), status, std::move(fault));
  return true;
}

SharedTaskCore::ContinuationId SharedTaskCore::AddContinuation(std::function<void()> continuation) {
  {
    std::lock_guard lock(mutex_);
    if (status_.load(std::memory_order_relaxed) == TaskStatus::kPending) {
      ContinuationId id = nextId_++;
      continuations_.emplace_back(id, std::move(continuation));
      return id;
    }
  }
  RunContinuation(continuation);
  return 0;
}

bool SharedTaskCore::RemoveContinuation(ContinuationId id) {
  if (id == 0) return false;
  // Destroyed after the lock is dropped: what a continuation holds may take locks of its own when released.
  std::function<void()> removed;
  std::lock_guard lock(mutex_);
  for (auto it = continuations_.begin(); it != continuations_.end(); ++it) {
    if (it->first == id) {
      removed = std::move(it->second);
      continuations_.erase(it);
      return true;
    }
  }
  return false;
}

bool SharedTaskCore::Wait(std::chrono::nanoseconds timeout) const {
  CheckTimeout(timeout);
  if (IsCompleted()) return true;
  std::unique_lock lock(mutex_);
  auto completed = [this] { return status_.load(std::memory_order_relaxed) != TaskStatus::kPending; };
  if (IsInfiniteTimeout(timeout) || timeout > kLongestWait) {
    completed_.wait(lock, completed);
    return true;
  }
  return completed_.wait_for(lock, timeout, completed);
}

asio::awaitable<void> SharedTaskCore::WaitAsync(std::shared_ptr<SharedTaskCore> core) {
  if (core->IsCompleted()) co_return;
  // Built outside the co_await: g++ 12 destroys a temporary initiation object inside
  // "co_await asio::async_initiate(Initiation{...}, use_awaitable)" twice.
  auto wait = asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(
      InitiateWait{core}, asio::use_awaitable);
  co_await std::move(wait);
}

}  // namespace tarvex::foundation
