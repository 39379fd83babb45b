/*
 * Runs the app-group store against suites in a temporary directory, writing through one store
 * object and reading through the same one, a second one or a forked process. The directory in
 * root_ decides which suite OpenStore reaches, so a test that changes root_ starts again on an
 * empty store. Tests of the log settings and the installation identity first install a store in
 * Config, because that code finds its store there. One table of cases also runs against
 * MemoryConfigStore, to hold both backends to the same compare-and-remove rules.
 */
#include "foundation/config/ios_config_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "foundation/config/config_identity.h"
#include "foundation/config/config_test_fixture.h"
#include "foundation/config/invalid_cast_error.h"
#include "foundation/config/log_settings.h"
#include "foundation/config/memory_config_store.h"
#include "platform/testing/forked_processes.h"

namespace tarvex::foundation {
namespace {

class IosConfigStoreTest : public ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    // mkdtemp overwrites the X characters in place, so this must be a writable array, and root_
    // can be taken from it only after the call has succeeded.
    char pattern[] = "/tmp/iosconfig-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    ConfigFixture::TearDown();
    std::filesystem::remove_all(root_);
  }
  std::shared_ptr<IosConfigStore> OpenStore() {
    // A new store object per call, always on the same directory and suite while root_ stays the
    // same.
    return std::make_shared<IosConfigStore>(platform::AppGroupDefaults::Open(root_ / "group", "suite"));
  }

  std::filesystem::path root_;
};

TEST_F(IosConfigStoreTest, MissingKeysAreNoneSoAnUnconfiguredProcessLogsErrors) {
  auto store = OpenStore();
  // The old content shows that a read of a missing key clears the output instead of leaving it
  // untouched.
  std::optional<std::string> text = "stale";
  store->GetValue("never", text);
  EXPECT_FALSE(text.has_value());
  std::optional<ConfigList> list = ConfigList{};
  store->GetList("never", list);
  EXPECT_FALSE(list.has_value());
  store->Remove("never");

  Config::SetStore(store);
  LogSettings::Load();
  EXPECT_EQ(Log::Level(), 1);
  EXPECT_EQ(Log::CategoryMask(), 0);
}

TEST_F(IosConfigStoreTest, ValuesAreSharedThroughTheSuite) {
  auto writer = OpenStore();
  writer->SetValue("text", "value");
  writer->SetDictionary("empty map", {});
  // The second map holds a key without a value, which must come back as a present key and not
  // vanish.
  writer->SetList("list", {{{"a", "1"}}, {{"b", std::nullopt}}});

  auto reader = OpenStore();
  std::optional<std::string> text;
  reader->GetValue("text", text);
  EXPECT_EQ(text, "value");
  std::optional<ConfigDictionary> map;
  reader->GetDictionary("empty map", map);
  ASSERT_TRUE(map.has_value());
  EXPECT_TRUE(map->empty());
  std::optional<ConfigList> list;
  reader->GetList("list", list);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(*list, (ConfigList{{{"a", "1"}}, {{"b", std::nullopt}}}));

  // The reader was opened before this removal and must see it without being opened again.
  writer->Remove("text");
  reader->GetValue("text", text);
  EXPECT_FALSE(text.has_value());
}

TEST_F(IosConfigStoreTest, ReadsOfTheWrongKind) {
  auto store = OpenStore();
  store->SetValue("text", "t");
  store->SetDictionary("map", {{"k", "v"}});

  // The three getters differ here: a list read raises on another kind, while map and text reads
  // clear their output and give none.
  std::optional<ConfigList> list;
  EXPECT_THROW(store->GetList("text", list), InvalidCastError);
  EXPECT_THROW(store->GetList("map", list), InvalidCastError);

  std::optional<ConfigDictionary> map = ConfigDictionary{};
  store->GetDictionary("text", map);
  EXPECT_FALSE(map.has_value());
  std::optional<std::string> text = "stale";
  store->GetValue("map", text);
  EXPECT_FALSE(text.has_value());
}

TEST_F(IosConfigStoreTest, SecondaryValuesAreNotSupported) {
  auto store = OpenStore();
  store->SetSecondaryValue("k", "v");
  std::optional<std::string> text;
  store->GetSecondaryValue("k", text);
  EXPECT_EQ(text, std::string());
  // The ignored write must not have landed under the ordinary key of the same name either.
  store->GetValue("k", text);
  EXPECT_FALSE(text.has_value());
}

TEST_F(IosConfigStoreTest, ProcessesOnAFreshStoreAgreeOnOneInstallationIdentity) {
  const std::filesystem::path base = root_;
  for (int round = 0; round < 8; ++round) {
    // A fresh directory per round repeats the race for the first identity, which can happen only
    // once in a store.
    root_ = base / ("round" + std::to_string(round));
    const auto answers = platform::testing::RunForkedTogether(5, [&] {
      // Runs in each child, so the five processes share nothing but the suite on disk.
      Config::SetStore(OpenStore());
      ConfigIdentity identity;
      return identity.GetOrCreateGuid().ToString() + " " + identity.GetOrCreateNumber();
    });
    ASSERT_EQ(answers.size(), 5u);
    for (const auto& answer : answers) {
      ASSERT_TRUE(answer.ok) << answer.output;
      EXPECT_EQ(answer.output, answers[0].output) << "round " << round;
    }
    // Reading again in the parent shows that the agreed identity was stored, not just returned to
    // the children.
    Config::SetStore(OpenStore());
    ConfigIdentity identity;
    EXPECT_EQ(identity.GetOrCreateGuid().ToString() + " " + identity.GetOrCreateNumber(), answers[0].output);
  }
  root_ = base;
}

TEST_F(IosConfigStoreTest, CompareAndRemoveValueRemovesOnlyTheExpectedTextInEveryBackend) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    const char* expected;
    bool removed;
  };
  // The last two cases separate an empty text from a missing key: expecting "" removes a stored ""
  // but does not match a key that was never set.
  const Case cases[] = {
      {"own token", "638000000000000001", "638000000000000001", true},
      {"taken over", "638000000000000002", "638000000000000001", false},
      {"empty text", "", "", true},
      {"not stored", std::nullopt, "", false},
  };
  const std::shared_ptr<ConfigStore> stores[] = {OpenStore(), std::make_shared<MemoryConfigStore>()};
  for (const auto& store : stores) {
    for (const Case& c : cases) {
      store->Remove("slot");
      if (c.stored) store->SetValue("slot", *c.stored);
      EXPECT_EQ(store->CompareAndRemoveValue("slot", c.expected), c.removed) << c.name;
      std::optional<std::string> after;
      store->GetValue("slot", after);
      // A failed call must leave the slot as it was, which for the last case means still missing.
      EXPECT_EQ(after, c.removed ? std::nullopt : c.stored) << c.name;
    }
  }
}

TEST_F(IosConfigStoreTest, AnEmptyStoredIdentityIsReplacedOnceAndOtherKindsAreNotOverwritten) {
  auto store = OpenStore();
  store->SetValue(ConfigIdentity::kGuidKey, "");
  Config::SetStore(store);
  ConfigIdentity identity;
  const Guid guid = identity.GetOrCreateGuid();
  // The empty text counts as no identity, so the first call replaces it; the second must find that
  // replacement and not make another.
  EXPECT_EQ(identity.GetOrCreateGuid(), guid);

  store->SetDictionary("map", {{"k", "v"}});
  EXPECT_THROW(store->InsertValueIfAbsent("map", "text"), InvalidCastError);
  // Expecting none must not match a key that holds a map, although a text read of that key gives
  // none.
  EXPECT_FALSE(store->CompareAndSetValue("map", std::nullopt, "text"));
  // A text that spells the map as JSON must not match it either.
  EXPECT_FALSE(store->CompareAndRemoveValue("map", R"({"k":"v"})"));
  std::optional<ConfigDictionary> map;
  store->GetDictionary("map", map);
  EXPECT_EQ(map, (ConfigDictionary{{"k", "v"}}));
}

}  // namespace
}  // namespace tarvex::foundation
