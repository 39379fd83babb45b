/*
 * Turns up to three links of a start request into configuration texts and reports the outcome
 * through one event. Start claims the hub and launches Run on a detached thread; Run starts a task
 * per link, waits by priority and passes what it has to Finish, which clears the run and raises
 * Completed. On the link threads ResolveLink decodes or fetches, and a fetch can come back through
 * AskAsync to question the user. The run state is shared under syncRoot_, and the generation
 * number tells a late thread's run from the current one.
 */
#include "app/ui/status_hub.h"

#include <condition_variable>
#include <stdexcept>
#include <thread>

#include "app/ui/link_fetcher.h"
#include "app/ui/start_link.h"
#include "app/ui/ui_log.h"
#include "foundation/common/completion_source.h"

namespace tarvex::app {
namespace {

// A missing text and an empty one both count as no link.
bool NonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }

// Waits by hanging a continuation on each task and sleeping on a condition variable that the first
// completion signals.
class SteadyClock final : public ResolutionClock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  void WaitAny(const std::vector<foundation::SharedTask<LinkResult>>& tasks, TimePoint deadline) override {
    // Held by shared pointer because a continuation may still be running on another thread when
    // WaitAny has already returned.
    struct Wake {
      std::mutex lock;
      std::condition_variable changed;
      bool fired = false;
    };
    auto wake = std::make_shared<Wake>();
    std::vector<foundation::SharedTask<LinkResult>::ContinuationId> ids;
    for (const auto& task : tasks) {
      // No lock is held while registering, so a continuation that runs in place can take it.
      ids.push_back(task.OnCompleted([wake] {
        std::lock_guard guard(wake->lock);
        wake->fired = true;
        wake->changed.notify_all();
      }));
    }
    {
      std::unique_lock guard(wake->lock);
      // The flag covers a task that completes before the wait begins, when the notification alone
      // would be lost.
      wake->changed.wait_until(guard, deadline, [&] { return wake->fired; });
    }
    for (size_t i = 0; i < tasks.size(); ++i) {
      // Run waits on the same task repeatedly, so continuations left behind would pile up. An id
      // of 0 is taken as nothing to remove.
      if (ids[i] != 0) tasks[i].RemoveContinuation(ids[i]);
    }
  }
};

// A link that was not given or could not be started has no task and counts as finished, so the run
// does not wait for it.
bool IsFinished(const std::optional<foundation::SharedTask<LinkResult>>& task) {
  return !task || task->IsCompleted();
}

// Completion alone is not enough: ResolveLink hands back failures as ordinary results, so the
// result has to be asked too.
bool IsResolved(const std::optional<foundation::SharedTask<LinkResult>>& task) {
  return task && task->IsCompletedSuccessfully() && task->Result().IsResolved();
}

// Gives nothing for a link that is absent or still running, and turns a failed task into a result
// with an error. A cancelled task may carry no exception, so one is made for it.
std::optional<LinkResult> ResultOf(const std::optional<foundation::SharedTask<LinkResult>>& task) {
  if (!task || !task->IsCompleted()) return std::nullopt;
  if (task->IsCompletedSuccessfully()) return task->Result();
  return LinkResult(std::nullopt, task->Exception() ? task->Exception()
                                                    : std::make_exception_ptr(std::runtime_error("The link was cancelled.")));
}

}  // namespace

std::shared_ptr<ResolutionClock> ResolutionClock::Steady() {
  static const auto clock = std::make_shared<SteadyClock>();
  return clock;
}

StatusHub::StatusHub(Options options) : options_(std::move(options)), logger_(foundation::LogSource::For(UiLog(), this)) {
  // The other methods use the clock without a null check, so the default is filled in here.
  if (!options_.clock) options_.clock = ResolutionClock::Steady();
}

StatusHub::~StatusHub() = default;

// The hub is claimed under the lock before the thread exists. Each claim gets a new generation and
// forgets the previous run's question.
bool StatusHub::Start(std::shared_ptr<foundation::BundleSettings> request, std::optional<std::string> url,
                      std::shared_ptr<IUserPrompt> prompter) {
  const bool first = request && NonEmpty(request->FirstUrl());
  const bool second = request && NonEmpty(request->SecondUrl());
  if (!first && !second && !NonEmpty(url)) return false;
  // Lengths only: links and their values may carry credentials.
  logger_.Trace(kUiCategory, "Start request: first link {0} chars, second link {1} chars, URL {2} chars",
                first ? request->FirstUrl()->size() : 0, second ? request->SecondUrl()->size() : 0,
                url ? url->size() : 0);
  int32_t generation = 0;
  {
    std::lock_guard lock(syncRoot_);
    // Test and claim share one lock, so two callers can't both start a run.
    if (isRunning_) return false;
    isRunning_ = true;
    generation = ++generation_;
    promptAnswer_ = false;
    promptAsked_ = false;
    // A new gate for each run: a thread left from an earlier run may still hold the old one, and
    // this run must not wait for it.
    promptGate_ = std::make_shared<foundation::AsyncLock>();
    request_ = std::move(request);
    url_ = std::move(url);
    prompter_ = std::move(prompter);
    runDeadline_ = options_.clock->Now() + options_.deadline;
  }
  try {
    std::thread([self = shared_from_this(), generation] { self->Run(generation); }).detach();
  } catch (...) {
    // The hub is already marked as running, so without this it would refuse later starts.
    // Completed is then raised on the calling thread, before the exception reaches the caller.
    Finish(std::nullopt, std::nullopt, std::nullopt);
    throw;
  }
  return true;
}

foundation::SharedTask<LinkResult> StatusHub::StartResolution(const std::string& link, int32_t generation) {
  if (options_.resolver) return options_.resolver(link, generation);
  foundation::CompletionSource<LinkResult> source;
  // The thread is never joined. One that outlasts the run completes a task the run no longer
  // reads, and its own reference keeps the hub alive until then.
  std::thread([self = shared_from_this(), source, link, generation] {
    source.TrySetResult(self->ResolveLink(link, generation));
  }).detach();
  return source.Task();
}

void StatusHub::Run(int32_t generation) {
  std::optional<foundation::SharedTask<LinkResult>> first, second, url;
  std::optional<LinkResult> firstResult, secondResult, urlResult;
  try {
    std::shared_ptr<foundation::BundleSettings> request;
    std::optional<std::string> urlText;
    {
      std::lock_guard lock(syncRoot_);
      // Copied under the lock, so the rest of the run can read them without it.
      request = request_;
      urlText = url_;
    }
    // A link that can't be started gets an error result and no task, and the others go on.
    auto start = [&](const std::string& link, std::optional<foundation::SharedTask<LinkResult>>& task,
                     std::optional<LinkResult>& result) {
      try {
        task = StartResolution(link, generation);
      } catch (const std::exception& error) {
        logger_.Warning(kUiCategory, "A link could not be started: {0}", error.what());
        result = LinkResult(std::nullopt, std::make_exception_ptr(std::runtime_error(
                                              std::string("The link could not be resolved: ") + error.what())));
      }
    };
    if (request && NonEmpty(request->FirstUrl())) start(*request->FirstUrl(), first, firstResult);
    // The first flag (replace everything) makes the first link the whole request: no fallback.
    if (request && NonEmpty(request->SecondUrl()) && !request->FirstFlag()) start(*request->SecondUrl(), second, secondResult);
    if (NonEmpty(urlText)) start(*urlText, url, urlResult);

    if (first || second || url) {
      auto& clock = *options_.clock;
      const auto deadline = clock.Now() + options_.deadline;
      // Each turn checks the end conditions again after a wake-up. A first link that failed does
      // not end the wait; the second link and the URL still get their chance.
      for (;;) {
        if (IsFinished(url) && IsFinished(first) && IsFinished(second)) break;
        if (IsResolved(first)) break;
        if (IsResolved(second)) {
          // With the default grace of 2 s, a second link resolved at 3 s lets the first run until
          // 5 s. If the first has already failed there is no such wait.
          if (first && !first->IsCompleted()) clock.WaitAny({*first}, clock.Now() + options_.grace);
          break;
        }
        if (clock.Now() >= deadline) break;
        std::vector<foundation::SharedTask<LinkResult>> pending;
        for (const auto* task : {&first, &second, &url}) {
          // A completed task would end WaitAny at once and make this loop spin, so only open ones
          // are passed.
          if (*task && !(*task)->IsCompleted()) pending.push_back(**task);
        }
        clock.WaitAny(pending, deadline);
      }
      // A failure to start is already stored here; asking the absent task would replace it with
      // nothing.
      if (!firstResult) firstResult = ResultOf(first);
      if (!secondResult) secondResult = ResultOf(second);
      if (!urlResult) urlResult = ResultOf(url);
    }
  } catch (const std::exception& error) {
    logger_.Warning(kUiCategory, "The resolution run failed: {0}", error.what());
  } catch (...) {
    logger_.Warning(kUiCategory, "The resolution run failed");
  }
  // Outside the try block, so results gathered before a failure are still reported.
  Finish(std::move(firstResult), std::move(secondResult), std::move(urlResult));
}

void StatusHub::Finish(std::optional<LinkResult> first, std::optional<LinkResult> second,
                       std::optional<LinkResult> url) {
  ResolutionReport report;
  {
    std::lock_guard lock(syncRoot_);
    // Built before the fields are reset below, since it takes the request and the URL from them.
    report = ResolutionReport(request_, std::move(first), std::move(second), url_, std::move(url));
    isRunning_ = false;
    // The hub is free for a new run from here on, but WaitIdle must keep waiting until the
    // handlers have returned.
    delivering_ = true;
    promptAnswer_ = false;
    promptAsked_ = false;
    promptGate_.reset();
    request_.reset();
    url_.reset();
    prompter_.reset();
  }
  try {
    // Raised without the lock: a handler may call Start or IsRunning, which take the same mutex.
    Completed.Raise(*this, report);
  } catch (const std::exception& error) {
    logger_.Warning(kUiCategory, "A report handler failed: {0}", error.what());
  }
  {
    std::lock_guard lock(syncRoot_);
    delivering_ = false;
  }
  idle_.notify_all();
}

// Link threads queue at the run's gate. The first one through asks the user, and those after it
// get the stored answer.
foundation::SharedTask<bool> StatusHub::AskAsync(int32_t generation, const std::string& title,
                                                 const std::string& message, const std::string& accept,
                                                 const std::string& cancel) {
  foundation::CompletionSource<bool> answer;
  std::shared_ptr<foundation::AsyncLock> gate;
  ResolutionClock::TimePoint deadline;
  {
    std::lock_guard lock(syncRoot_);
    gate = promptGate_;
    deadline = runDeadline_;
  }
  // No gate means no run is active, and the answer is no.
  if (!gate) {
    answer.TrySetResult(false);
    return answer.Task();
  }
  // Worked out anew for each wait, so the gate and the user share one deadline: a question put 5 s
  // into a 20 s run waits at most 15 s. Clamped at zero once the deadline has passed.
  const auto left = [&] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::max(deadline - options_.clock->Now(), ResolutionClock::TimePoint::duration::zero()));
  };
  auto held = gate->TryLock(left());
  bool result = false;
  if (held) {
    std::shared_ptr<IUserPrompt> prompter;
    {
      std::lock_guard lock(syncRoot_);
      // Checked after the wait at the gate, because a new run may have begun meanwhile and
      // prompter_ would be that run's.
      if (prompter_ && generation == generation_) {
        if (promptAsked_) {
          result = promptAnswer_;
        } else {
          // Set before asking, so a question that fails or times out is not put again; its answer
          // stays no.
          promptAsked_ = true;
          prompter = prompter_;
        }
      }
    }
    // Asked without syncRoot_, as the wait for the user would otherwise block Finish and the state
    // getters.
    if (prompter) {
      try {
        auto asked = prompter->AskAsync(generation, title, message, accept, cancel);
        // A question still open when the run ends can no longer change its outcome.
        result = asked.Wait(left()) && asked.IsCompletedSuccessfully() && asked.Result();
      } catch (const std::exception& error) {
        logger_.Warning(kUiCategory, "The question to the user failed: {0}", error.what());
        result = false;
      }
      std::lock_guard lock(syncRoot_);
      // A late answer must not become the answer of a newer run.
      if (generation == generation_) promptAnswer_ = result;
    }
  }
  answer.TrySetResult(result);
  return answer.Task();
}

LinkResult StatusHub::ResolveLink(const std::string& link, int32_t generation) {
  logger_.Trace(kUiCategory, "Resolving a link of {0} chars", link.size());
  try {
    const auto values = StartLink::Parse(link);
    std::string text;
    std::string host;
    // An inline value takes precedence over the reference, and the host then stays empty.
    if (!values.Inline.empty()) {
      logger_.Trace(kUiCategory, "Inline value of {0} chars", values.Inline.size());
      try {
        text = StartLink::DecodeInline(values.Inline);
      } catch (const std::exception& error) {
        logger_.Warning(kUiCategory, "The inline value cannot be decoded: {0}", error.what());
        throw std::invalid_argument(std::string("The configuration in the link cannot be read: ") + error.what());
      }
    } else {
      host = StartLink::HostOf(values.Reference);
      logger_.Trace(kUiCategory, "Fetching the configuration from {0}", host);
      // The hub passes itself as the prompter, so the fetcher's questions arrive in AskAsync with
      // this generation.
      LinkFetcher fetcher(generation, shared_from_this(), options_.fetchTimeoutSeconds, options_.trust);
      try {
        text = fetcher.FetchWithTrust(values.Reference);
      } catch (const std::exception& error) {
        logger_.Warning(kUiCategory, "Fetching from {0} failed: {1}", host, error.what());
        throw std::runtime_error(std::string("The configuration link failed: ") + error.what());
      }
    }
    logger_.Trace(kUiCategory, "Resolved a text of {0} chars", text.size());
    LinkResult result(std::move(text), nullptr);
    result.SetSourceHost(std::move(host));
    return result;
  } catch (const std::exception& error) {
    logger_.Trace(kUiCategory, "Link failed: {0}", error.what());
    // Keeps the exception rethrown above, whose message says whether reading the inline value or
    // fetching failed.
    return LinkResult(std::nullopt, std::current_exception());
  }
}

bool StatusHub::IsRunning() const {
  std::lock_guard lock(syncRoot_);
  return isRunning_;
}

int32_t StatusHub::Generation() const {
  std::lock_guard lock(syncRoot_);
  return generation_;
}

bool StatusHub::WaitIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(syncRoot_);
  // Both flags are needed, since isRunning_ drops before the report is raised. On a time-out the
  // result is false unless the hub is idle by then.
  return idle_.wait_for(lock, timeout, [&] { return !isRunning_ && !delivering_; });
}

std::string LinkResult::ErrorMessage() const { return MessageOf(error_); }

// An exception pointer can only be read by rethrowing it. A null one gives an empty text, and
// anything not derived from std::exception a fixed one.
std::string MessageOf(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace tarvex::app
