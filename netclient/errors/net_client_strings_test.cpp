/*
 * Checks that the message tables are complete and that a read picks the right culture. The first
 * test queries the catalogue directly for each culture it lists; the second reads through a getter
 * while it changes the thread culture and the override. Both settings outlive a test body, so the
 * fixture clears them.
 */
#include "netclient/errors/net_client_strings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "foundation/errors/ui_culture.h"
#include "foundation/testing/text_placeholders.h"

namespace tarvex::netclient {
namespace {

using foundation::Placeholders;
using foundation::UiCulture;

class NetClientStringsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // TearDown also runs after a failed ASSERT, so a culture left set cannot leak into the next
    // test.
    UiCulture::SetCurrent(std::nullopt);
    NetClientStrings::SetCulture(std::nullopt);
  }
};

TEST_F(NetClientStringsTest, ThirtySixDistinctTextsWithTheirRolesPlaceholdersInEveryCulture) {
  const std::set<std::string> none;
  const std::set<std::string> one = {"{0}"};
  const std::set<std::string> codeAndText = {"{0:X8}", "{1}"};
  for (const std::string& culture : NetClientStrings::ResourceManager().Cultures()) {
    // 36 is kLast - kFirst + 1, that is 37 - 2 + 1; with the loop below, it rules out stray extra
    // keys.
    EXPECT_EQ(NetClientStrings::ResourceManager().Keys(culture).size(), 36u) << culture;
    // Starts empty for each culture, since a text must be unique within its language only.
    std::set<std::string_view> seen;
    for (int32_t number = NetClientStrings::kFirst; number <= NetClientStrings::kLast; ++number) {
      const std::optional<std::string_view> text = NetClientStrings::ResourceManager().Find(number, culture);
      ASSERT_TRUE(text.has_value()) << number << " in " << culture;
      EXPECT_FALSE(text->empty()) << number << " in " << culture;
      EXPECT_TRUE(seen.insert(*text).second) << number << " repeats another text in " << culture;
      // These are the texts with a single {0}; a new composite text must be added here or the
      // comparison with none fails.
      const bool takesDetail = number == 3 || number == 5 || number == 18 || number == 19 || number == 20;
      EXPECT_EQ(Placeholders(*text), number == 11  ? codeAndText
                                     : takesDetail ? one
                                                   : none)
          << number << " in " << culture;
    }
    EXPECT_FALSE(NetClientStrings::ResourceManager().Find(1, culture).has_value());
    EXPECT_FALSE(NetClientStrings::ResourceManager().Find(38, culture).has_value());
  }
}

TEST_F(NetClientStringsTest, ThreadCultureWithFallbackAndAnOverrideForAllThreads) {
  const std::string_view english = "The peer sent malformed content.";
  const std::string_view german = "Die Gegenstelle hat fehlerhafte Inhalte gesendet.";
  struct Case {
    std::optional<std::string> threadCulture;
    std::string_view expected;
  };
  // "de-CH" has no table and falls back to its parent "de"; "fr" has no table either and ends at
  // the neutral English.
  const Case cases[] = {{std::nullopt, english}, {"de", german}, {"de-CH", german}, {"fr", english}};
  for (const Case& c : cases) {
    UiCulture::SetCurrent(c.threadCulture);
    EXPECT_EQ(NetClientStrings::Text04(), c.expected) << c.threadCulture.value_or("(none)");
  }

  // Thread culture and override disagree on purpose, so a German answer shows that the override
  // wins.
  UiCulture::SetCurrent("en");
  NetClientStrings::SetCulture("de");
  EXPECT_EQ(NetClientStrings::Text04(), german);
  std::string_view onOtherThread;
  // join() completes the write to onOtherThread before it is compared.
  std::thread([&] { onOtherThread = NetClientStrings::Text04(); }).join();
  EXPECT_EQ(onOtherThread, german);

  NetClientStrings::SetCulture(std::nullopt);
  EXPECT_EQ(NetClientStrings::Text04(), english);
}

}  // namespace
}  // namespace tarvex::netclient
