/*
 * Checks the compiled-in message texts and the choice of culture for a lookup. The catalogue test
 * compares each translation with the neutral text of the same key, and the others go through the
 * named getters. The culture override and the default culture are process-wide, so the fixture
 * sets a known start and puts both back afterwards.
 */
#include "foundation/errors/com_resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>

#include "foundation/errors/ui_culture.h"
#include "foundation/testing/text_placeholders.h"

namespace tarvex::foundation {
namespace {

// The process default comes from the locale; these cases start from the neutral culture whatever it is.
class ComResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedDefault_ = UiCulture::Default();
    UiCulture::SetDefault(std::string(UiCulture::kNeutral));
  }
  void TearDown() override {
    // Clears only the culture of the thread running the tests; the threads started below take
    // theirs with them when they end.
    UiCulture::SetCurrent(std::nullopt);
    ComResources::SetCulture(std::nullopt);
    UiCulture::SetDefault(savedDefault_);
  }

  // The default found before the test, restored so that later tests in the process see it
  // unchanged.
  std::string savedDefault_;
};

TEST_F(ComResourcesTest, EveryTranslationMatchesANeutralTextAndItsPlaceholders) {
  const MessageCatalogue& catalogue = ComResources::Catalogue();
  const std::vector<std::string> cultures = catalogue.Cultures();
  ASSERT_FALSE(cultures.empty());
  // The first culture is the neutral one, and its keys must be sorted for the binary search below.
  const std::vector<int32_t> neutralKeys = catalogue.Keys(cultures.front());
  for (int32_t key : neutralKeys) {
    EXPECT_FALSE(catalogue.Find(key, cultures.front()).value_or("").empty()) << key;
  }
  for (const std::string& culture : cultures) {
    for (int32_t key : catalogue.Keys(culture)) {
      // Stops the test here, because the neutral text is dereferenced in the next check and must
      // exist.
      ASSERT_TRUE(std::binary_search(neutralKeys.begin(), neutralKeys.end(), key))
          << key << " only in " << culture;
      // A translation may reorder its placeholders, since sets are compared, but it may not drop
      // or add one.
      EXPECT_EQ(Placeholders(*catalogue.Find(key, culture)),
                Placeholders(*catalogue.Find(key, cultures.front())))
          << key << " in " << culture;
    }
  }
}

TEST_F(ComResourcesTest, NamedGettersHaveTheirPlaceholders) {
  EXPECT_EQ(Placeholders(ComResources::ExceptionCreated()), std::set<std::string>{"{0}"});
  EXPECT_EQ(Placeholders(ComResources::ConnectionNotCreatedTrace()), std::set<std::string>{"{0}"});
  EXPECT_FALSE(ComResources::ConnectionNotCreated().empty());
  EXPECT_TRUE(Placeholders(ComResources::ConnectionNotCreated()).empty());
}

TEST_F(ComResourcesTest, OverrideWinsOverEveryThreadCultureUntilCleared) {
  const std::string_view english = "No connection could be created for the session request.";
  const std::string_view german = "Für die Sitzungsanforderung konnte keine Verbindung erstellt werden.";

  UiCulture::SetCurrent("de");
  EXPECT_EQ(ComResources::ConnectionNotCreated(), german);

  ComResources::SetCulture("en");
  EXPECT_EQ(ComResources::ConnectionNotCreated(), english);
  std::string_view onOtherThread;
  std::thread([&] {
    // Sets a culture on the new thread that would lead to the German text by way of its parent, so
    // an English answer can come only from the override.
    UiCulture::SetCurrent("de-AT");
    onOtherThread = ComResources::ConnectionNotCreated();
  }).join();
  EXPECT_EQ(onOtherThread, english);

  ComResources::SetCulture(std::nullopt);
  // The main thread's own "de" was kept while the override hid it.
  EXPECT_EQ(ComResources::ConnectionNotCreated(), german);
  // This thread sets no culture and does not inherit "de" from its creator, so it gets the neutral
  // default from SetUp, whose text is English.
  std::thread([&] { onOtherThread = ComResources::ConnectionNotCreated(); }).join();
  EXPECT_EQ(onOtherThread, english) << "a thread that set no culture uses the process default";
}

}  // namespace
}  // namespace tarvex::foundation
