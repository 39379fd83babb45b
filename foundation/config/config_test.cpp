/*
 * Checks the default store's answers, the replacement of the process-wide store, and the lazy
 * creation of the shared settings. Output values are filled before a read where the test must show
 * that the getter clears them. The settings test uses no fixture, so it resets that process-wide
 * slot itself at both ends.
 */
#include "foundation/config/config.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/config/config_test_fixture.h"

namespace tarvex::foundation {
namespace {

TEST(ConfigTest, DefaultStoreReadsEmptyAndIgnoresWrites) {
  DefaultConfigStore store;
  std::optional<std::string> text;
  store.SetValue("k", "v");
  store.GetValue("k", text);
  EXPECT_EQ(text, std::string());
  // True although the write was dropped: the default read gives a present, empty text, and
  // TryGetValue tests only for presence.
  EXPECT_TRUE(store.TryGetValue("k", text));
  EXPECT_EQ(text, std::string());
  store.GetSecondaryValue("k", text);
  EXPECT_EQ(text, std::string());

  std::optional<ConfigDictionary> map = ConfigDictionary{};
  store.SetDictionary("m", {{"a", "b"}});
  store.GetDictionary("m", map);
  EXPECT_FALSE(map.has_value());
  std::optional<ConfigList> list = ConfigList{};
  store.SetList("l", {{}});
  store.GetList("l", list);
  EXPECT_FALSE(list.has_value());
}

TEST_F(ConfigFixture, TryGetValueReportsWhetherTheKeyIsStored) {
  std::optional<std::string> text = "stale";
  EXPECT_FALSE(store_->TryGetValue("missing", text));
  EXPECT_FALSE(text.has_value());
  // An empty text is still a stored value, unlike the missing key above.
  store_->SetValue("present", "");
  EXPECT_TRUE(store_->TryGetValue("present", text));
  EXPECT_EQ(text, std::string());
}

TEST_F(ConfigFixture, StoreIsReplacedAndAMissingStoreFailsItsUsers) {
  EXPECT_EQ(Config::Store(), store_);
  // The fixture's TearDown puts the saved store back, so the process is without a store only
  // during this test.
  Config::SetStore(nullptr);
  EXPECT_EQ(Config::Store(), nullptr);
  EXPECT_THROW(Config::RequireStore(), std::logic_error);
}

TEST(ConfigSharedSettingsTest, CreatedOnceWithThreeFlagsAndReplaceable) {
  // Empties the slot whatever ran before, so that the eight threads below race to create the
  // object.
  Config::SetSharedSettings(nullptr);
  std::vector<std::shared_ptr<ConfigSharedSettings>> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = Config::SharedSettings(); });
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_TRUE(seen[0]->First() && seen[0]->Second() && seen[0]->Third());

  auto own = std::make_shared<ConfigSharedSettings>(false, true, false);
  Config::SetSharedSettings(own);
  EXPECT_EQ(Config::SharedSettings(), own);
  Config::SetSharedSettings(nullptr);
}

}  // namespace
}  // namespace tarvex::foundation
