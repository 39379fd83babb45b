/*
 * Checks both answers of the controller against a context that records them; each test looks at
 * both lists, so a second answer or one of the wrong kind fails too.
 */
#include "extensions/setup/broadcast_view_controller.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvex::extensions {
namespace {

// Stores copies by value, because the controller in each test is a temporary that is gone before
// the checks run.
class RecordingContext : public ExtensionContext {
 public:
  struct Completion {
    std::string url;
    BroadcastConfiguration configuration;
    std::map<std::string, std::string> setupInfo;
  };
  void CompleteRequest(const std::string& url, const BroadcastConfiguration& configuration,
                       const std::map<std::string, std::string>& setupInfo) override {
    completions.push_back({url, configuration, setupInfo});
  }
  void CancelRequest(const SetupError& error) override { cancels.push_back(error); }

  std::vector<Completion> completions;
  std::vector<SetupError> cancels;
};

TEST(BroadcastViewControllerTest, FinishCompletesOnceWithTheUrlAClipOfFiveSecondsAndTwoEntries) {
  RecordingContext context;
  BroadcastViewController(&context).UserDidFinishSetup();
  // An ASSERT rather than an EXPECT: with an empty list the test must stop before it reads
  // completions[0].
  ASSERT_EQ(context.completions.size(), 1u);
  EXPECT_TRUE(context.cancels.empty());
  const auto& done = context.completions[0];
  EXPECT_EQ(done.url, BroadcastViewController::kSetupBroadcastUrl);
  EXPECT_EQ(done.configuration.ClipDuration, 5.0);
  // Compares the whole map, so an additional entry fails just as a missing or changed one does.
  EXPECT_EQ(done.setupInfo, (std::map<std::string, std::string>{{"broadcastName", "Tarvex"},
                                                               {"broadcastSource", "screen"}}));
}

TEST(BroadcastViewControllerTest, CancelGivesCodeMinusOneWithoutUserInformation) {
  RecordingContext context;
  BroadcastViewController(&context).UserDidCancelSetup();
  ASSERT_EQ(context.cancels.size(), 1u);
  EXPECT_TRUE(context.completions.empty());
  EXPECT_EQ(context.cancels[0].Code, -1);
  EXPECT_EQ(context.cancels[0].Domain, BroadcastViewController::kSetupErrorDomain);
  EXPECT_TRUE(context.cancels[0].UserInfo.empty());
}

}  // namespace
}  // namespace tarvex::extensions
