#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/connection_probe.h"
#include "platform/mainthread/main_dispatcher.h"
#include "platform/ui/alert.h"
#include "platform/ui/share_sheet.h"

namespace tarvex::app::testing {

// Keeps each question until the test answers it.
class ScriptedAlert : public platform::Alert {
 public:
  struct Question {
    std::string title, message, accept, cancel;
    std::function<void(bool)> answer;
  };
  void Ask(const std::string& title, const std::string& message, const std::string& accept,
           const std::string& cancel, std::function<void(bool)> answer) override {
    questions.push_back({title, message, accept, cancel, std::move(answer)});
  }
  // Answers the latest question.
  void Answer(bool accepted) { questions.back().answer(accepted); }
  std::vector<Question> questions;
};

// Runs posted steps only when the test says so, as the UI thread would later. Steps may be posted from any
// thread (a hub's run asks from its own).
class QueuedDispatcher : public platform::MainDispatcher {
 public:
  bool Post(std::function<void()> step) override {
    std::lock_guard lock(mutex_);
    steps.push_back(std::move(step));
    return true;
  }
  void RunAndWait(std::function<void()> step) override { step(); }
  bool IsMainThread() const override { return true; }
  size_t RunAll() {
    size_t ran = 0;
    while (auto step = Next()) {
      step();
      ++ran;
    }
    return ran;
  }
  bool Empty() const {
    std::lock_guard lock(mutex_);
    return steps.empty();
  }
  std::deque<std::function<void()>> steps;  // guarded by mutex_ while a step can be posted from elsewhere

 private:
  std::function<void()> Next() {
    std::lock_guard lock(mutex_);
    if (steps.empty()) return {};
    auto step = std::move(steps.front());
    steps.pop_front();
    return step;
  }
  mutable std::mutex mutex_;
};

// Connection tests that end when the test says so. What each test was made with and how it ended is kept
// after the page has let go of its probe.
class FakeProbes {
 public:
  struct Record {
    ProbeTarget target;
    std::function<void(ProbeOutcome)> completed;
    bool disposed = false;
  };

  ProbeFactory Factory() {
    return [this](const ProbeTarget& target) -> std::unique_ptr<ConnectionProbe> {
      auto record = std::make_shared<Record>();
      record->target = target;
      made.push_back(record);
      return std::make_unique<Probe>(record);
    };
  }
  // Ends the latest test, as the probe would on its own thread (the result then waits for the UI thread).
  void Finish(ProbeOutcome outcome) { made.back()->completed(std::move(outcome)); }

  std::vector<std::shared_ptr<Record>> made;

 private:
  struct Probe : ConnectionProbe {
    explicit Probe(std::shared_ptr<Record> r) : record(std::move(r)) {}
    void Start(std::function<void(ProbeOutcome)> done) override { record->completed = std::move(done); }
    void Dispose() override { record->disposed = true; }
    std::shared_ptr<Record> record;
  };
};

// Keeps each share request; Finish ends the latest, as the user closing the share would.
class RecordingShareSheet : public platform::ShareSheet {
 public:
  void Share(const platform::ShareRequest& request, std::function<void(bool)> done) override {
    requests.push_back(request);
    dones.push_back(std::move(done));
  }
  void Finish(bool handedOver = true) { dones.back()(handedOver); }
  std::vector<platform::ShareRequest> requests;
  std::vector<std::function<void(bool)>> dones;
};

}  // namespace tarvex::app::testing
