#include "app/ui/broadcast_launcher.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "app/ui/ui_texts.h"
#include "foundation/config/memory_config_store.h"
#include "foundation/testing/eventually.h"
#include "foundation/testing/scoped_environment_variable.h"
#include "host/core/broadcast_process_record.h"

namespace tarvex::app {
namespace {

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
  std::vector<Question> questions;
};

std::vector<std::string> ReadLines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class LauncherTest : public ::testing::Test {
 protected:
  LauncherTest()
      : out_(std::filesystem::temp_directory_path() /
             ("tarvex_launcher_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        outVariable_("TARVEX_LAUNCHER_PEER_OUT", out_.c_str()) {
    std::filesystem::remove(out_);
  }
  ~LauncherTest() override { std::filesystem::remove(out_); }

  // The stand-in's lines once it has written `last`, or what it wrote within five seconds.
  std::vector<std::string> LinesAfter(const std::string& last) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      auto lines = ReadLines(out_);
      if ((!lines.empty() && lines.back() == last) || std::chrono::steady_clock::now() > deadline) return lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::filesystem::path out_;
  foundation::ScopedEnvironmentVariable outVariable_;
  std::shared_ptr<ScriptedAlert> alert_ = std::make_shared<ScriptedAlert>();
  const LaunchTarget target_{"10.1.2.3", "tls", 443};
};

TEST_F(LauncherTest, TheQuestionNamesTheHost) {
  BroadcastLauncher launcher(alert_, TARVEX_LAUNCHER_PEER);
  launcher.Tap(target_, LaunchIntent::kStart);
  launcher.Tap(target_, LaunchIntent::kStart);  // a second tap while the question is open asks nothing more
  ASSERT_EQ(alert_->questions.size(), 1u);
  const auto& question = alert_->questions[0];
  EXPECT_EQ(question.title, UiTexts::Text(UiTexts::kConfirmTitle));
  EXPECT_NE(question.message.find("10.1.2.3"), std::string::npos);
  EXPECT_NE(question.message.find("tls:443"), std::string::npos);
  question.answer(false);
}

TEST_F(LauncherTest, AHostTextThatLooksLikeAPlaceholderIsShownAsItIs) {
  const auto text = BroadcastLauncher::ConfirmationText({"{1}.example", "tcp", 0});
  EXPECT_NE(text.find("{1}.example (tcp)"), std::string::npos) << text;
}

TEST_F(LauncherTest, DeclinedStartsNothing) {
  BroadcastLauncher launcher(alert_, TARVEX_LAUNCHER_PEER);
  launcher.Tap(target_, LaunchIntent::kStart);
  ASSERT_EQ(alert_->questions.size(), 1u);
  alert_->questions[0].answer(false);
  EXPECT_FALSE(launcher.IsRunning());
  EXPECT_FALSE(std::filesystem::exists(out_));
  launcher.Tap(target_, LaunchIntent::kStart);
  EXPECT_EQ(alert_->questions.size(), 2u);  // asked afresh
}

// A start tap while the extension runs neither starts a second one nor stops the first: the user hears that
// it runs. Only a stop tap ends it, and a stop tap with nothing running does nothing.
TEST_F(LauncherTest, OnlyAStopTapTerminatesAndAStartTapWhileRunningIsReported) {
  BroadcastLauncher launcher(alert_, TARVEX_LAUNCHER_PEER);
  std::vector<LaunchProblem> problems;
  launcher.Problem.Subscribe([&](const LaunchProblem& problem) { problems.push_back(problem); });
  launcher.Tap(target_, LaunchIntent::kStop);
  EXPECT_TRUE(alert_->questions.empty());
  launcher.Tap(target_, LaunchIntent::kStart);
  alert_->questions[0].answer(true);
  ASSERT_TRUE(launcher.IsRunning());
  EXPECT_EQ(LinesAfter("started"), (std::vector<std::string>{TARVEX_LAUNCHER_PEER, "started"}));
  EXPECT_EQ(launcher.RunningExtension(), launcher.ProcessId());

  launcher.Tap(target_, LaunchIntent::kStart);
  EXPECT_EQ(alert_->questions.size(), 1u);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].What, LaunchProblem::Kind::kAlreadyRunning);
  EXPECT_EQ(problems[0].Message, UiTexts::Text(UiTexts::kAlreadyRunning));
  EXPECT_TRUE(launcher.IsRunning());

  launcher.Tap(target_, LaunchIntent::kStop);
  EXPECT_EQ(alert_->questions.size(), 1u);  // stopping asks nothing
  EXPECT_EQ(launcher.WaitForExit(), std::optional<int>(0));
  EXPECT_EQ(LinesAfter("terminated"), (std::vector<std::string>{TARVEX_LAUNCHER_PEER, "started", "terminated"}));
  EXPECT_FALSE(launcher.IsRunning());
  EXPECT_EQ(problems.size(), 1u);
}

TEST_F(LauncherTest, NoHostStartsNothingAndAMissingExecutableIsReported) {
  BroadcastLauncher launcher(alert_, TARVEX_LAUNCHER_PEER);
  launcher.Tap(LaunchTarget{}, LaunchIntent::kStart);
  EXPECT_TRUE(alert_->questions.empty());

  const auto path = out_.parent_path() / "no_such_extension_here";
  BroadcastLauncher missing(alert_, path);
  std::vector<LaunchProblem> problems;
  missing.Problem.Subscribe([&](const LaunchProblem& problem) { problems.push_back(problem); });
  missing.Tap(target_, LaunchIntent::kStart);
  alert_->questions.back().answer(true);
  EXPECT_FALSE(missing.IsRunning());
  EXPECT_EQ(missing.WaitForExit(), std::nullopt);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].What, LaunchProblem::Kind::kStartFailed);
  EXPECT_EQ(problems[0].Message.rfind(UiTexts::Text(UiTexts::kLaunchFailed), 0), 0u) << problems[0].Message;
  EXPECT_NE(problems[0].Message.find(path.string()), std::string::npos) << problems[0].Message;
}

// The exit status is the extension's own: the stand-in answers 2 when it has nowhere to write.
TEST_F(LauncherTest, WaitingAnswersTheExtensionsExitStatus) {
  foundation::ScopedEnvironmentVariable noOutput("TARVEX_LAUNCHER_PEER_OUT", nullptr);
  BroadcastLauncher launcher(alert_, TARVEX_LAUNCHER_PEER);
  launcher.Tap(target_, LaunchIntent::kStart);
  alert_->questions[0].answer(true);
  EXPECT_EQ(launcher.WaitForExit(), std::optional<int>(2));
  EXPECT_EQ(launcher.WaitForExit(), std::nullopt);  // collected by the first wait
}

// An extension that ends on its own is collected then, with no tap and no call on the launcher, also after
// the launcher has gone: no zombie is left until the app's next tap.
TEST_F(LauncherTest, AnEndedExtensionIsCollectedWithoutATap) {
  for (const bool keepLauncher : {true, false}) {
    SCOPED_TRACE(keepLauncher);
    std::filesystem::remove(out_);
    auto launcher = std::make_unique<BroadcastLauncher>(alert_, TARVEX_LAUNCHER_PEER);
    launcher->Tap(target_, LaunchIntent::kStart);
    alert_->questions.back().answer(true);
    const pid_t pid = launcher->ProcessId();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(LinesAfter("started").back(), "started");
    if (!keepLauncher) launcher.reset();
    ::kill(pid, SIGTERM);
    const auto proc = std::filesystem::path("/proc") / std::to_string(pid);
    EXPECT_TRUE(foundation::Eventually([&] { return !std::filesystem::exists(proc); }, std::chrono::seconds(10)));
  }
}

// The app started again: the extension that runs was started by the app's earlier instance, and this
// launcher knows it only by the record in the app group's store. A stop tap ends exactly that process; a
// start tap starts no second one. A record whose process has gone (or whose pid now belongs to another
// process) names nothing.
TEST_F(LauncherTest, TheRecordedExtensionOfAnEarlierAppIsFoundAndStopped) {
  auto store = std::make_shared<foundation::MemoryConfigStore>();
  auto earlier = std::make_unique<BroadcastLauncher>(alert_, TARVEX_LAUNCHER_PEER);
  earlier->Tap(target_, LaunchIntent::kStart);
  alert_->questions.back().answer(true);
  const pid_t pid = earlier->ProcessId();
  ASSERT_EQ(LinesAfter("started").back(), "started");
  // What the extension keeps in the store when it starts.
  const auto started = host::BroadcastProcessRecord::StartTimeOf(pid);
  ASSERT_TRUE(started);
  earlier.reset();

  BroadcastLauncher stale(alert_, TARVEX_LAUNCHER_PEER, store);
  store->SetValue(host::BroadcastProcessRecord::kStoreKey, host::BroadcastProcessRecord{pid, *started + 1}.ToText());
  EXPECT_EQ(stale.RunningExtension(), std::nullopt);
  stale.Tap(target_, LaunchIntent::kStop);
  const size_t asked = alert_->questions.size();

  store->SetValue(host::BroadcastProcessRecord::kStoreKey, host::BroadcastProcessRecord{pid, *started}.ToText());
  BroadcastLauncher later(alert_, TARVEX_LAUNCHER_PEER, store);
  std::vector<LaunchProblem> problems;
  later.Problem.Subscribe([&](const LaunchProblem& problem) { problems.push_back(problem); });
  EXPECT_EQ(later.RunningExtension(), std::optional<pid_t>(pid));
  later.Tap(target_, LaunchIntent::kStart);
  EXPECT_EQ(alert_->questions.size(), asked);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].What, LaunchProblem::Kind::kAlreadyRunning);
  EXPECT_EQ(ReadLines(out_), (std::vector<std::string>{TARVEX_LAUNCHER_PEER, "started"}));

  later.Tap(target_, LaunchIntent::kStop);
  EXPECT_EQ(LinesAfter("terminated"), (std::vector<std::string>{TARVEX_LAUNCHER_PEER, "started", "terminated"}));
  const auto proc = std::filesystem::path("/proc") / std::to_string(pid);
  EXPECT_TRUE(foundation::Eventually([&] { return !std::filesystem::exists(proc); }, std::chrono::seconds(10)));
  EXPECT_EQ(later.RunningExtension(), std::nullopt);
  EXPECT_FALSE(later.IsRunning());
  EXPECT_EQ(alert_->questions.size(), asked);
}

TEST_F(LauncherTest, TheExtensionIsLookedForBesideTheProgram) {
  const auto path = BroadcastLauncher::ExtensionBesideSelf();
  EXPECT_EQ(path.filename(), BroadcastLauncher::kExtensionExecutable);
  EXPECT_EQ(path.parent_path(), std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace tarvex::app
