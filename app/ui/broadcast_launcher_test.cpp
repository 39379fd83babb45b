#include "app/ui/broadcast_launcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "app/ui/ui_texts.h"
#include "foundation/testing/scoped_environment_variable.h"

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
  launcher.Tap(target_);
  launcher.Tap(target_);  // a second tap while the question is open asks nothing more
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
  launcher.Tap(target_);
  ASSERT_EQ(alert_->questions.size(), 1u);
  alert_->questions[0].answer(false);
  EXPECT_FALSE(launcher.IsRunning());
  EXPECT_FALSE(std::filesystem::exists(out_));
  launcher.Tap(target_);
  EXPECT_EQ(alert_->questions.size(), 2u);  // asked afresh
}

TEST_F(LauncherTest, ConfirmedStartsOnceWithFixedArgumentsAndASecondTapTerminates) {
  BroadcastLauncher launcher(alert_, TARVEX_LAUNCHER_PEER);
  launcher.Tap(target_);
  alert_->questions[0].answer(true);
  ASSERT_TRUE(launcher.IsRunning());
  EXPECT_EQ(LinesAfter("started"), (std::vector<std::string>{TARVEX_LAUNCHER_PEER, "started"}));

  launcher.Tap(target_);
  EXPECT_EQ(alert_->questions.size(), 1u);  // stopping asks nothing
  EXPECT_EQ(launcher.WaitForExit(), std::optional<int>(0));
  EXPECT_EQ(LinesAfter("terminated"), (std::vector<std::string>{TARVEX_LAUNCHER_PEER, "started", "terminated"}));
  EXPECT_FALSE(launcher.IsRunning());
}

TEST_F(LauncherTest, NoHostOrNoExecutableStartsNothing) {
  BroadcastLauncher launcher(alert_, TARVEX_LAUNCHER_PEER);
  launcher.Tap(LaunchTarget{});
  EXPECT_TRUE(alert_->questions.empty());

  BroadcastLauncher missing(alert_, out_.parent_path() / "no_such_extension_here");
  missing.Tap(target_);
  alert_->questions.back().answer(true);
  EXPECT_FALSE(missing.IsRunning());
  EXPECT_EQ(missing.WaitForExit(), std::nullopt);
}

// The exit status is the extension's own: the stand-in answers 2 when it has nowhere to write.
TEST_F(LauncherTest, WaitingAnswersTheExtensionsExitStatus) {
  foundation::ScopedEnvironmentVariable noOutput("TARVEX_LAUNCHER_PEER_OUT", nullptr);
  BroadcastLauncher launcher(alert_, TARVEX_LAUNCHER_PEER);
  launcher.Tap(target_);
  alert_->questions[0].answer(true);
  EXPECT_EQ(launcher.WaitForExit(), std::optional<int>(2));
  EXPECT_EQ(launcher.WaitForExit(), std::nullopt);  // collected by the first wait
}

TEST_F(LauncherTest, TheExtensionIsLookedForBesideTheProgram) {
  const auto path = BroadcastLauncher::ExtensionBesideSelf();
  EXPECT_EQ(path.filename(), BroadcastLauncher::kExtensionExecutable);
  EXPECT_EQ(path.parent_path(), std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace tarvex::app
