#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/link_result.h"
#include "app/ui/user_prompt.h"
#include "foundation/common/async_lock.h"
#include "foundation/common/event.h"
#include "foundation/common/shared_task.h"
#include "foundation/logging/log_source.h"
#include "foundation/shared/bundle_settings.h"
#include "platform/trust/trust_store.h"

namespace tarvex::app {

// The time of a resolution run, and its waits. Tests put a scripted clock in its place.
class ResolutionClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~ResolutionClock() = default;
  virtual TimePoint Now() = 0;
  // Returns once any of the tasks has completed, or at the deadline.
  virtual void WaitAny(const std::vector<foundation::SharedTask<LinkResult>>& tasks, TimePoint deadline) = 0;

  static std::shared_ptr<ResolutionClock> Steady();
};

// Resolves the links of a start request (its first and second link) and the opened URL, concurrently, on
// threads of their own, and reports once per run through Completed (raised on the run's thread). The first
// link has priority: its resolution ends the wait at once; a resolved second link ends it after the first
// link's grace time; a resolved URL ends it only when nothing else is still running. The run ends at its
// deadline whatever is still running; such a link is reported as none. A failure of the run itself still
// ends it with a report, so the hub never stays running. The hub is its fetchers' prompter: one trust
// question per run, and questions of an earlier run are answered no.
//
// Made with std::make_shared (its threads keep it alive while they run).
class StatusHub final : public IUserPrompt, public std::enable_shared_from_this<StatusHub> {
 public:
  // Resolves one link on a thread of its own and completes the task with its result; the default runs
  // ResolveLink.
  using Resolver = std::function<foundation::SharedTask<LinkResult>(const std::string& link, int32_t generation)>;

  struct Options {
    Resolver resolver;
    std::shared_ptr<ResolutionClock> clock;  // null: the steady clock
    std::chrono::milliseconds deadline{20000};
    std::chrono::milliseconds grace{2000};
    int32_t fetchTimeoutSeconds = 15;
    std::shared_ptr<const platform::TrustStore> trust;  // for the fetches; null: the default store
  };

  StatusHub() : StatusHub(Options{}) {}
  explicit StatusHub(Options options);
  ~StatusHub() override;
  StatusHub(const StatusHub&) = delete;
  StatusHub& operator=(const StatusHub&) = delete;

  foundation::Event<StatusHub&, const ResolutionReport&> Completed;

  // False, doing nothing, when there is nothing to resolve or a run is active. Called on the UI thread.
  bool Start(std::shared_ptr<foundation::BundleSettings> request, std::optional<std::string> url,
             std::shared_ptr<IUserPrompt> prompter);

  // The hub's question for its fetchers: blocks the calling (fetch) thread for the gate and the user's
  // answer, at most until the run's deadline, and answers with a completed task.
  foundation::SharedTask<bool> AskAsync(int32_t generation, const std::string& title, const std::string& message,
                                        const std::string& accept, const std::string& cancel) override;

  // One link to a result; never throws.
  LinkResult ResolveLink(const std::string& link, int32_t generation);

  bool IsRunning() const;
  int32_t Generation() const;
  // Blocks until no run is active and its report has been raised, or the time-out passes; for tests.
  bool WaitIdle(std::chrono::milliseconds timeout) const;

 private:
  void Run(int32_t generation);
  void Finish(std::optional<LinkResult> first, std::optional<LinkResult> second, std::optional<LinkResult> url);
  foundation::SharedTask<LinkResult> StartResolution(const std::string& link, int32_t generation);

  Options options_;
  foundation::LogSource logger_;
  mutable std::mutex syncRoot_;
  mutable std::condition_variable idle_;
  // Guarded by syncRoot_:
  std::shared_ptr<foundation::BundleSettings> request_;
  std::optional<std::string> url_;
  std::shared_ptr<IUserPrompt> prompter_;
  std::shared_ptr<foundation::AsyncLock> promptGate_;
  bool isRunning_ = false;
  bool delivering_ = false;  // the last report is being raised
  int32_t generation_ = 0;
  bool promptAnswer_ = false;
  bool promptAsked_ = false;
  ResolutionClock::TimePoint runDeadline_{};
};

}  // namespace tarvex::app
