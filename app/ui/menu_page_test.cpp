/*
 * Drives the menu page over a shared store opened from a test folder, in both directions: stored
 * values become picker indexes, and picker indexes become stored values. A dump of the folder, a
 * second store and a forked process check the results independently of the page's own view.
 * Navigation goes to a recording fake, so pushed pages can be compared by name and order.
 */
#include "app/ui/menu_page.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/testing/fake_app_parts.h"
#include "app/testing/store_fixture.h"
#include "app/ui/ui_texts.h"
#include "host/core/video_quality.h"

namespace tarvex::app {
namespace {

class MenuPageTest : public ::testing::Test {
 protected:
  // Must stay above store_, whose initializer opens the store from this folder. Members are
  // destroyed in reverse order, so the fixture also lets go of the store before the folder.
  testing::StoreFolder folder_;
  std::shared_ptr<host::SharedStore> store_ = folder_.OpenStore();
  testing::RecordingNavigation navigation_;
};

TEST_F(MenuPageTest, ChoiceTablesAndTheirTexts) {
  EXPECT_EQ(UiTexts::Text(UiTexts::kMinutesSuffix).size(), 4u);
  // Checks each label against ChoiceText and returns the minutes in table order, because the
  // position in the table is the index that the pickers use.
  const auto texts = [](const MenuPage::Choices& choices) {
    std::vector<int32_t> minutes;
    for (const auto& [text, m] : choices) {
      EXPECT_EQ(text, MenuPage::ChoiceText(m));
      minutes.push_back(m);
    }
    return minutes;
  };
  EXPECT_EQ(texts(MenuPage::WaitTimeoutChoices()), (std::vector<int32_t>{5, 10, 20, -1}));
  EXPECT_EQ(texts(MenuPage::IdleTimeoutChoices()), (std::vector<int32_t>{1, 2, 5, 10, -1}));
  EXPECT_EQ(MenuPage::ChoiceText(-1), UiTexts::Text(UiTexts::kNever));
}

// The pickers show the stored values; a value without a choice shows none; opening and leaving the page
// writes nothing.
TEST_F(MenuPageTest, ThePageShowsTheStoredValuesAndWritesNothingByItself) {
  struct Case {
    int32_t wait, idle;
    int waitIndex, idleIndex;
  } cases[] = {{5, 1, 0, 0}, {-1, -1, 3, 4}, {3, 10, -1, 3}, {1, 1, -1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.wait << " " << c.idle);
    store_->SetWaitTimeoutMinutes(c.wait);
    store_->SetIdleTimeoutMinutes(c.idle);
    store_->SetQuality(host::VideoQuality(3));
    // Taken after the setters, so that a later difference can only come from the page. The inner
    // block destroys the page before the second dump.
    const auto before = folder_.Dump();
    {
      MenuPage page(store_, false, &navigation_);
      EXPECT_EQ(page.View().WaitTimeoutIndex, c.waitIndex);
      EXPECT_EQ(page.View().IdleTimeoutIndex, c.idleIndex);
      EXPECT_EQ(page.View().QualityIndex, 3);
      ASSERT_EQ(page.View().QualityItems.size(), 5u);
      for (int32_t level = 0; level < 5; ++level)
        EXPECT_EQ(page.View().QualityItems[static_cast<size_t>(level)], host::QualityBitRates::Name(level));
    }
    EXPECT_EQ(folder_.Dump(), before);
  }
}

// Each change is in the store at once: a fresh store in another process reads it back.
TEST_F(MenuPageTest, ChangesAreWrittenAtOnceForTheOtherProcess) {
  MenuPage page(store_, false, &navigation_);
  page.OnQualityChanged(4);
  page.OnSwitchToggled(false);
  page.OnWaitTimeoutChanged(3);  // never
  page.OnIdleTimeoutChanged(2);  // 5 minutes
  page.OnIdleTimeoutChanged(9);  // no such choice: nothing
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit status, since a failed expectation there would not reach
  // the parent's results. _exit skips the exit handlers and the fixture's destructors, which
  // belong to the parent.
  if (child == 0) {
    const auto fresh = folder_.OpenStore();
    const bool same = fresh->Quality().Level == 4 && fresh->Quality().FrameRate == 30 && !fresh->OnOffSetting() &&
                      fresh->WaitTimeoutMinutes() == -1 && fresh->IdleTimeoutMinutes() == 5;
    ::_exit(same ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status has meaning only after a normal exit, so a crashed child fails here first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(MenuPageTest, InHostModeTwoTheOnOffSettingIsNeitherShownNorWritten) {
  store_->SetOnOffSetting(true);
  MenuPage page(store_, true, &navigation_);
  EXPECT_FALSE(page.View().OnOffVisible);
  page.OnSwitchToggled(false);
  // Reads through a second store: the true set before the page was built must have survived the
  // toggle.
  EXPECT_TRUE(folder_.OpenStore()->OnOffSetting());
}

TEST_F(MenuPageTest, EntriesPushTheirPagesAndTheVersionHasThreeParts) {
  MenuPage page(store_, false, &navigation_);
  page.OpenEndpoints();
  page.OpenEndpoints();
  page.OpenLogging();
  EXPECT_EQ(navigation_.pushed, (std::vector<std::string>{"EndpointListPage", "EndpointListPage", "LoggingPage"}));
  EXPECT_EQ(page.View().VersionText,
            UiTexts::Text(UiTexts::kVersionPrefix) + host::SharedStore::EnvironmentVersion().ToString(3));
}

}  // namespace
}  // namespace tarvex::app
