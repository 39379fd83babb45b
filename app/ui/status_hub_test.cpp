/*
 * Drives a StatusHub through whole resolution runs and checks the single report each run ends
 * with. A resolver callback hands the hub one task per link, the test decides when each task
 * completes, WaitIdle blocks until the run is over, and the values caught by the Completed handler
 * are compared after that. The timing cases replace the clock with a virtual one, so a
 * twenty-second deadline costs no real time. The remaining tests cover refused starts, failures
 * inside a run, the shared trust question and links that carry their configuration inline.
 */
#include "app/ui/status_hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "foundation/common/completion_source.h"
#include "settings/json_text_codec.h"

namespace tarvex::app {
namespace {

using namespace std::chrono_literals;
using Task = foundation::SharedTask<LinkResult>;

// Virtual time: a wait jumps to the next scripted completion (or the deadline) and completes it there.
class ScriptedClock final : public ResolutionClock {
 public:
  // One planned completion. The offset counts from the clock's start, not from the moment of
  // scheduling, and done keeps a later wait from picking the same event again.
  struct Event {
    std::chrono::milliseconds at;
    foundation::CompletionSource<LinkResult> source;
    LinkResult result;
    bool done = false;
  };
  TimePoint Now() override {
    std::lock_guard lock(mutex);
    return now;
  }
  // Returns at once if a task passed in has already completed, without moving time. Otherwise time
  // jumps to the earliest open event, even if that event's task is not among those waited for, so
  // a caller may be woken with nothing new and has to look again.
  void WaitAny(const std::vector<Task>& tasks, TimePoint deadline) override {
    std::lock_guard lock(mutex);
    for (const auto& task : tasks)
      if (task.IsCompleted()) return;
    std::optional<TimePoint> next;
    for (auto& event : events)
      if (!event.done && (!next || start + event.at < *next)) next = start + event.at;
    // The comparison is strict, so an event that falls exactly on the deadline is still delivered
    // instead of being cut off.
    if (!next || *next > deadline) {
      // Taking the maximum keeps virtual time from running backwards when the deadline already
      // lies in the past.
      now = std::max(now, deadline);
      return;
    }
    now = *next;
    // Completes every open event due at this instant, so links scripted for the same millisecond
    // finish together in one wait.
    for (auto& event : events) {
      if (!event.done && start + event.at == now) {
        event.done = true;
        event.source.TrySetResult(event.result);
      }
    }
  }
  // Registers a completion and returns the task that a later WaitAny will finish. Nothing
  // completes here, even at offset zero.
  Task Schedule(std::chrono::milliseconds at, LinkResult result) {
    std::lock_guard lock(mutex);
    events.push_back({at, {}, std::move(result)});
    return events.back().source.Task();
  }
  std::chrono::milliseconds Elapsed() {
    std::lock_guard lock(mutex);
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
  }

  std::mutex mutex;
  // An arbitrary non-zero origin. Only differences from it are ever compared, through Elapsed and
  // the event offsets.
  TimePoint start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  TimePoint now = start;
  std::deque<Event> events;
};

LinkResult Ok(const std::string& text) { return LinkResult(text, nullptr); }
// Carries its error as a stored exception and has no text, which is how the tests tell a failed
// link from a resolved one.
LinkResult Failed(const std::string& message) {
  return LinkResult(std::nullopt, std::make_exception_ptr(std::runtime_error(message)));
}

struct Script {
  std::optional<std::chrono::milliseconds> at;  // none: never finishes
  LinkResult result;
};

// What the report should hold when the run ends. An empty optional means the report has no result
// for that link, either because it was not given, was not started or was still running; at is the
// virtual time at which the run ended.
struct Outcome {
  std::optional<std::string> first, second, url;
  std::chrono::milliseconds at;
};

// Folds three states into one comparable value: no result gives nullopt, a resolved link gives its
// text, and a failed one gives its message behind a prefix, so Failed("gone") reads "error: gone".
std::optional<std::string> TextOf(const std::optional<LinkResult>& result) {
  if (!result) return std::nullopt;
  return result->Text() ? *result->Text() : "error: " + result->ErrorMessage();
}

// Each case scripts when links finish and states what the report holds and when the run ends. The
// expected times pin two limits: a second link resolved at 1000 ms leaves the first until 3000 ms,
// a grace of 2000 ms, and a first link that never finishes ends the run at 20000 ms.
TEST(StatusHubTest, WaitRules) {
  struct Case {
    const char* name;
    std::map<std::string, Script> links;  // "first", "second", "url"
    bool suppress;
    Outcome expected;
  } cases[] = {
      {"the first link resolved early ends the wait",
       {{"first", {1000ms, Ok("A")}}, {"url", {5000ms, Ok("U")}}}, false, {"A", std::nullopt, std::nullopt, 1000ms}},
      {"a resolved second link gives the first its grace, which it uses",
       {{"first", {2500ms, Ok("A")}}, {"second", {1000ms, Ok("B")}}}, false, {"A", "B", std::nullopt, 2500ms}},
      {"the grace runs out",
       {{"first", {4000ms, Ok("A")}}, {"second", {1000ms, Ok("B")}}}, false, {std::nullopt, "B", std::nullopt, 3000ms}},
      {"a resolved second link without a first ends the wait",
       {{"second", {1000ms, Ok("B")}}, {"url", {9000ms, Ok("U")}}}, false, {std::nullopt, "B", std::nullopt, 1000ms}},
      {"a resolved URL does not end the wait while a link runs",
       {{"first", {8000ms, Ok("A")}}, {"url", {500ms, Ok("U")}}}, false, {"A", std::nullopt, "U", 8000ms}},
      {"with no links a resolved URL ends the wait", {{"url", {500ms, Ok("U")}}}, false,
       {std::nullopt, std::nullopt, "U", 500ms}},
      {"a failed first link leaves the wait to the second",
       {{"first", {500ms, Failed("gone")}}, {"second", {1500ms, Ok("B")}}}, false, {"error: gone", "B", std::nullopt, 1500ms}},
      {"everything failed ends the wait",
       {{"first", {500ms, Failed("gone")}}, {"url", {700ms, Failed("bad")}}}, false,
       {"error: gone", std::nullopt, "error: bad", 700ms}},
      {"the deadline", {{"first", {std::nullopt, Ok("A")}}, {"url", {300ms, Ok("U")}}}, false,
       {std::nullopt, std::nullopt, "U", 20000ms}},
      {"the suppress flag leaves the second link alone",
       {{"first", {4000ms, Ok("A")}}, {"second", {1000ms, Ok("B")}}}, true, {"A", std::nullopt, std::nullopt, 4000ms}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new clock per case puts every script back at offset zero.
    auto clock = std::make_shared<ScriptedClock>();
    std::vector<std::string> resolved;
    StatusHub::Options options;
    options.clock = clock;
    // The link strings double as keys of the script map, so at() throws if the hub asks for a link
    // the case does not define. The lambda holds references to this iteration's locals, which is
    // why the run must be idle before the iteration ends.
    options.resolver = [&](const std::string& link, int32_t) {
      resolved.push_back(link);
      const auto& script = c.links.at(link);
      // The task of a source that nobody completes stays pending, which leaves only the deadline
      // to end the wait.
      if (!script.at) return foundation::CompletionSource<LinkResult>().Task();
      return clock->Schedule(*script.at, script.result);
    };
    auto hub = std::make_shared<StatusHub>(options);
    std::optional<ResolutionReport> report;
    hub->Completed.Subscribe([&](StatusHub&, const ResolutionReport& r) { report = r; });
    auto request = std::make_shared<foundation::BundleSettings>();
    if (c.links.count("first")) request->SetFirstUrl("first");
    if (c.links.count("second")) request->SetSecondUrl("second");
    request->SetFirstFlag(c.suppress);
    const bool hasRequest = c.links.count("first") || c.links.count("second");
    std::optional<std::string> url;
    if (c.links.count("url")) url = "url";
    // With only a URL scripted the request is passed as null, so those cases also cover a run
    // without a request.
    ASSERT_TRUE(hub->Start(hasRequest ? request : nullptr, url, nullptr));
    // These ten seconds are real time and only guard against a hang; the hub's own limits run on
    // the virtual clock.
    ASSERT_TRUE(hub->WaitIdle(10s));
    ASSERT_TRUE(report);
    EXPECT_EQ(TextOf(report->FirstResult()), c.expected.first);
    EXPECT_EQ(TextOf(report->SecondResult()), c.expected.second);
    EXPECT_EQ(TextOf(report->UrlResult()), c.expected.url);
    EXPECT_EQ(clock->Elapsed(), c.expected.at);
    EXPECT_EQ(report->Url(), url);
    EXPECT_EQ(report->Request() != nullptr, hasRequest);
    // Counting resolver calls shows that a suppressed second link is never started, which its
    // absence from the report alone would not prove.
    EXPECT_EQ(std::count(resolved.begin(), resolved.end(), "second"), c.links.count("second") && !c.suppress ? 1 : 0);
    EXPECT_FALSE(hub->IsRunning());
  }
}

TEST(StatusHubTest, NothingToResolveAndStartsWhileRunningAreRefused) {
  foundation::CompletionSource<LinkResult> pending;
  StatusHub::Options options;
  options.resolver = [&](const std::string&, int32_t) { return pending.Task(); };
  auto hub = std::make_shared<StatusHub>(options);
  int reports = 0;
  hub->Completed.Subscribe([&](StatusHub&, const ResolutionReport&) { ++reports; });
  auto empty = std::make_shared<foundation::BundleSettings>();
  // An empty string has to count as no link, both in the request and as the URL, so neither start
  // below may advance the generation.
  empty->SetFirstUrl("");
  EXPECT_FALSE(hub->Start(nullptr, std::nullopt, nullptr));
  EXPECT_FALSE(hub->Start(empty, std::string(), nullptr));
  EXPECT_EQ(hub->Generation(), 0);

  // The unfinished task holds this run open, so the second start meets a running hub and must
  // leave the generation at 1.
  ASSERT_TRUE(hub->Start(nullptr, std::string("u"), nullptr));
  EXPECT_FALSE(hub->Start(nullptr, std::string("v"), nullptr));
  EXPECT_EQ(hub->Generation(), 1);
  EXPECT_TRUE(hub->IsRunning());
  pending.TrySetResult(Ok("U"));
  ASSERT_TRUE(hub->WaitIdle(10s));
  EXPECT_EQ(reports, 1);
}

// A run whose resolver throws at once still reports, with that link's failure.
TEST(StatusHubTest, AFailingStartOfALinkIsReported) {
  StatusHub::Options options;
  options.resolver = [](const std::string&, int32_t) -> Task { throw std::runtime_error("no thread"); };
  auto hub = std::make_shared<StatusHub>(options);
  std::optional<ResolutionReport> report;
  hub->Completed.Subscribe([&](StatusHub&, const ResolutionReport& r) { report = r; });
  ASSERT_TRUE(hub->Start(nullptr, std::string("u"), nullptr));
  ASSERT_TRUE(hub->WaitIdle(10s));
  ASSERT_TRUE(report && report->UrlResult());
  // Searches for the thrown text instead of comparing the whole message, so wording added around
  // it does not matter.
  EXPECT_NE(report->UrlResult()->ErrorMessage().find("no thread"), std::string::npos);
}

// A failure of the run itself (here its clock) still ends the run with a report.
TEST(StatusHubTest, AFailingRunStillReportsAndEnds) {
  // Now still works, so it is the wait that breaks the run, not the reading of the time.
  class BrokenClock final : public ResolutionClock {
   public:
    TimePoint Now() override { return std::chrono::steady_clock::now(); }
    void WaitAny(const std::vector<Task>&, TimePoint) override { throw std::runtime_error("clock gone"); }
  };
  foundation::CompletionSource<LinkResult> pending;
  StatusHub::Options options;
  options.clock = std::make_shared<BrokenClock>();
  options.resolver = [&](const std::string&, int32_t) { return pending.Task(); };
  auto hub = std::make_shared<StatusHub>(options);
  int reports = 0;
  hub->Completed.Subscribe([&](StatusHub&, const ResolutionReport& report) {
    ++reports;
    // The link's task never completes, so the report has to come without a URL result.
    EXPECT_FALSE(report.UrlResult());
  });
  ASSERT_TRUE(hub->Start(nullptr, std::string("u"), nullptr));
  ASSERT_TRUE(hub->WaitIdle(10s));
  EXPECT_EQ(reports, 1);
  EXPECT_FALSE(hub->IsRunning());
  // A new start must be accepted, which shows the failed run left no running state behind. The
  // wait after it lets this second run finish before the locals its callbacks refer to are
  // destroyed.
  EXPECT_TRUE(hub->Start(nullptr, std::string("u"), nullptr));
  ASSERT_TRUE(hub->WaitIdle(10s));
}

// Counts the questions that reach the user and answers each after a short delay with a fixed
// value.
class CountingPrompt final : public IUserPrompt {
 public:
  foundation::SharedTask<bool> AskAsync(int32_t, const std::string&, const std::string& message, const std::string&,
                                        const std::string&) override {
    ++asked;
    lastMessage = message;
    foundation::CompletionSource<bool> source;
    // The 50 ms delay keeps the question open so that the other askers can arrive while it is
    // pending. The thread holds its own copies of the source and the answer, so it does not depend
    // on the prompt staying alive.
    std::thread([source, answer = answer] {
      std::this_thread::sleep_for(50ms);
      source.TrySetResult(answer);
    }).detach();
    return source.Task();
  }
  std::atomic<int> asked{0};
  bool answer = true;
  std::string lastMessage;
};

// Three threads ask at once during one run, and the prompt must be shown once with all three
// getting its answer. Both answers are tried, so a refusal has to be shared just like a consent.
TEST(StatusHubTest, OneTrustQuestionPerRunAndStaleGenerationsAreAnsweredNo) {
  for (const bool answer : {true, false}) {
    foundation::CompletionSource<LinkResult> pending;
    StatusHub::Options options;
    options.resolver = [&](const std::string&, int32_t) { return pending.Task(); };
    auto hub = std::make_shared<StatusHub>(options);
    auto prompt = std::make_shared<CountingPrompt>();
    prompt->answer = answer;
    ASSERT_TRUE(hub->Start(nullptr, std::string("u"), prompt));
    const int32_t generation = hub->Generation();
    std::vector<std::thread> fetchers;
    // Starts at -1 so that a thread that never wrote its slot shows up in the comparison. Plain
    // ints let the threads write neighbouring elements without a data race, which the packed bits
    // of vector<bool> would not.
    std::vector<int> answers(3, -1);
    for (int i = 0; i < 3; ++i) {
      fetchers.emplace_back([&, i] {
        answers[i] = hub->AskAsync(generation, "t", "m", "y", "n").Result() ? 1 : 0;
      });
    }
    for (auto& t : fetchers) t.join();
    EXPECT_EQ(prompt->asked.load(), 1);
    EXPECT_EQ(answers, std::vector<int>(3, answer ? 1 : 0));
    // An outdated generation gets no even when the user has just said yes, and the unchanged count
    // shows that the prompt was not consulted.
    EXPECT_FALSE(hub->AskAsync(generation - 1, "t", "m", "y", "n").Result());
    EXPECT_EQ(prompt->asked.load(), 1);
    pending.TrySetResult(Ok("U"));
    ASSERT_TRUE(hub->WaitIdle(10s));
    // After the run nothing is asked.
    EXPECT_FALSE(hub->AskAsync(generation, "t", "m", "y", "n").Result());
    EXPECT_EQ(prompt->asked.load(), 1);
  }
}

TEST(StatusHubTest, ResolvesInlineValuesWithoutFetching) {
  auto hub = std::make_shared<StatusHub>();
  const std::string config = R"({"HostEntries":[]})";
  const auto encoded = settings::JsonTextCodec::BytesToText(
      std::vector<uint8_t>(config.begin(), config.end()));
  // The reference is an http link that would fail: the inline value wins.
  auto result = hub->ResolveLink("tarvex://start?link=http%3A%2F%2F127.0.0.1%3A1%2Fx&config=" + encoded, 1);
  ASSERT_TRUE(result.IsResolved()) << result.ErrorMessage();
  EXPECT_EQ(*result.Text(), config);
  // No host is named because the text came out of the link itself.
  EXPECT_EQ(result.SourceHost(), "");

  // Each link breaks at a different step, and the message fragment tells which one. For example,
  // "/w==" is valid Base64 for the single byte 0xFF, which can never occur in UTF-8, so decoding
  // succeeds and the text check fails.
  struct Case {
    const char* link;
    const char* message;
  } failures[] = {
      {"no url", "not a URL"},
      {"tarvex://start", "no query"},
      {"tarvex://start?other=1", "names no configuration"},
      {"tarvex://start?config=%%%%", "cannot be read"},
      {"tarvex://start?config=/w==", "not UTF-8"},
      {"tarvex://start?link=http%3A%2F%2F127.0.0.1%3A1%2Fx", "configuration link failed"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.link);
    const auto failed = hub->ResolveLink(c.link, 1);
    EXPECT_FALSE(failed.Text());
    EXPECT_NE(failed.ErrorMessage().find(c.message), std::string::npos) << failed.ErrorMessage();
  }
}

}  // namespace
}  // namespace tarvex::app
