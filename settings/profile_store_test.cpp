/*
 * Tests how a store of named settings profiles adds, replaces, removes, saves and loads them, and
 * which events it raises on the way. The fixture subscribes to three of the store's events and
 * copies what they carry into a list under a mutex, so a test acts on the store and then compares
 * the recorded order. A stored profile carries its own settings controller; flushing that
 * controller hands its pending change on at once instead of after the settle window. Some tests
 * compare the event count around such a flush to show that a profile which has left the store is
 * no longer listened to.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/logging/log.h"
#include "foundation/logging/log_argument.h"
#include "foundation/logging/log_sink.h"
#include "settings/json_settings_exception.h"
#include "settings/profile_store.h"
#include "settings/settings_controller.h"
#include "settings/testing/settings_test_environment.h"

namespace tarvex::settings {
namespace {

// A settings document with a host entry and a numeric entry, which need the stores of a preset.
const std::string kSettings =
    R"({"HostEntries": [{"InstanceId": "e1", "Text1": "office", "Endpoint": "tcp:2303"}],
        "NumericEntries": [{"InstanceId": "tls", "Caption": "Custom", "Number1": 3}],
        "Label": "Profile label", "Option47": 4})";

// An event reduced to plain values, so that a whole sequence can be compared in one expectation
// through the defaulted operator==.
struct Recorded {
  std::string event;
  std::string name;
  int32_t code;
  friend bool operator==(const Recorded&, const Recorded&) = default;
};

class ProfileStoreTest : public SettingsEnvironment {
 protected:
  void SetUp() override {
    SettingsEnvironment::SetUp();
    SettingsController::Instance()->ApplyPreset(2);
    store_ = std::make_shared<ProfileStore>();
    // The pairs must deduce to one type for the braced list to compile. They do, because the
    // string literals decay to const char* whatever their length and the three events share one
    // event type.
    for (auto [event, name] : {std::pair{&store_->ProfileAdded, "added"}, std::pair{&store_->ProfileRemoved, "removed"},
                               std::pair{&store_->ProfileChanged, "changed"}}) {
      // The handler owns its copy of the name but holds the fixture by raw pointer, so it must not
      // run after the fixture is gone. An event without a profile is recorded with an empty name.
      event->Subscribe([this, name = std::string(name)](const ProfileEventArgs& args) {
        std::lock_guard lock(mutex_);
        events_.push_back({name, args.Profile ? args.Profile->Name : "", args.Code});
      });
    }
  }

  // Returns a copy taken under the lock, so a test can compare it while a change worker may still
  // be adding events.
  std::vector<Recorded> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::mutex mutex_;
  std::vector<Recorded> events_;  // guarded by mutex_
  std::shared_ptr<ProfileStore> store_;
};

// The code expected with "added" and "removed"; a "changed" event carries the controller's change
// code instead, such as 45 for Option47.
constexpr int32_t kNone = ProfileEventArgs::kNoCode;

TEST_F(ProfileStoreTest, SameNameKeepsTheIdentityAndAnotherNameReplaces) {
  const auto first = store_->AddOrUpdate("A", kSettings, "0b5a6a52-0f4e-4f4b-9d55-3c1e2a7f00aa", "123456");
  // Neither an identity nor a number is passed here, so both have to be carried over from the
  // profile already stored as A.
  const auto second = store_->AddOrUpdate("A", kSettings, std::nullopt, std::nullopt);
  EXPECT_EQ(second->GuidText, "0b5a6a52-0f4e-4f4b-9d55-3c1e2a7f00aa");
  EXPECT_EQ(second->NumberText, "123456");
  EXPECT_EQ(second->Controller->InstallationNumber(), "123456");
  EXPECT_EQ(second->Controller->IdentityGuid().ToString(), "0b5a6a52-0f4e-4f4b-9d55-3c1e2a7f00aa");
  // Shared pointers compare by address, so this shows that the store holds the very object it
  // returned and that the first one has left it.
  EXPECT_EQ(store_->Snapshot(), std::vector{second});

  // Another name takes the place of A instead of joining it: the count stays at 1, and the removal
  // is announced before the addition. Updating A under its own name announced a second "added" and
  // no "removed".
  store_->AddOrUpdate("B", kSettings, std::nullopt, std::nullopt);
  ASSERT_EQ(store_->Count(), 1u);
  EXPECT_EQ(store_->Find("B")->Name, "B");
  EXPECT_EQ(store_->Find("A"), nullptr);
  EXPECT_EQ(Events(), (std::vector<Recorded>{{"added", "A", kNone}, {"added", "A", kNone}, {"removed", "A", kNone},
                                             {"added", "B", kNone}}));
  // The replaced profile no longer reports its controller's changes.
  first->Controller->SetLabel("late");
  // The flush delivers on this thread, so a handler that was still attached would have recorded a
  // fifth event before the next line runs.
  first->Controller->FlushPendingChange();
  EXPECT_EQ(Events().size(), 4u);
}

TEST_F(ProfileStoreTest, ReservedNamesAreMadeButNeitherStoredNorAnnounced) {
  // The caller still gets a usable profile with a controller for these two names; only the storing
  // and the events are left out.
  for (const std::string name : {"", "Default"}) {
    const auto profile = store_->AddOrUpdate(name, kSettings, std::nullopt, std::nullopt);
    ASSERT_NE(profile, nullptr);
    EXPECT_NE(profile->Controller, nullptr);
  }
  EXPECT_EQ(store_->Count(), 0u);
  EXPECT_TRUE(Events().empty());
}

TEST_F(ProfileStoreTest, ProfileControllerIsPreparedBeforeItsSettingsLoad) {
  const auto profile = store_->AddOrUpdate("P", kSettings, std::nullopt, std::nullopt);
  const auto& controller = *profile->Controller;
  // The entry can be found only if the numeric store existed when the settings were read, hence
  // the assertion on the pointer before it is used.
  ASSERT_NE(controller.NumericEntries(), nullptr);
  EXPECT_EQ(controller.NumericEntries()->Find("tls")->Value1(), 3);
  ASSERT_EQ(controller.HostEntries()->ToJson("P", true).size(), 1u);
  EXPECT_EQ(controller.Label(), "Profile label");
  EXPECT_EQ(controller.Option47(), 4);
  EXPECT_NE(profile->Controller, SettingsController::Instance());
  // With no identity passed in, the store makes one: 32 hex digits and 4 hyphens give 36
  // characters, and the number has 6.
  EXPECT_EQ(profile->GuidText.size(), 36u);
  EXPECT_EQ(profile->NumberText.size(), 6u);

  SettingsProfile loaded;
  // A profile document holds its settings as a JSON string, not as a nested object; dump() adds
  // the quotes and escapes that this needs.
  loaded.LoadFrom(R"({"Source": "Q", "Settings": )" + Json(kSettings).dump() + "}");
  ASSERT_NE(loaded.Controller, nullptr);
  EXPECT_EQ(loaded.Name, "Q");
  EXPECT_EQ(loaded.Controller->NumericEntries()->Find("tls")->Value1(), 3);
  // The texts in the profile and the values in its controller have to agree, also when the
  // document names neither and both are made up while loading.
  EXPECT_EQ(loaded.Controller->IdentityGuid().ToString(), loaded.GuidText);
  EXPECT_EQ(loaded.Controller->InstallationNumber(), loaded.NumberText);
}

TEST_F(ProfileStoreTest, UnusableProfilesChangeNothing) {
  SettingsProfile profile;
  profile.Name = "kept";
  // The refused documents are an array as the root, a Source that is a number, settings that are
  // refused although they parse, and settings that are no JSON at all. The backslashes stay in the
  // raw strings and serve as JSON escapes.
  for (const std::string text : {R"([])", R"({"Source": 4})", R"({"Source": "x", "Settings": "{\"Option48\": true}"})",
                                 R"({"Source": "x", "Settings": "not json"})"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(profile.LoadFrom(text), JsonSettingsException);
    // A failed load must leave the object as it was, so the name set beforehand survives and no
    // half-filled controller appears.
    EXPECT_EQ(profile.Name, "kept");
    EXPECT_EQ(profile.Controller, nullptr);
  }
  // AddOrUpdate takes the settings text itself, without the surrounding profile document, so these
  // samples carry no JSON escapes.
  for (const std::string settings : {R"({"Option48": true})", "not json", "[]"}) {
    SCOPED_TRACE(settings);
    EXPECT_THROW(store_->AddOrUpdate("x", settings, std::nullopt, std::nullopt), JsonSettingsException);
  }
  EXPECT_EQ(store_->Count(), 0u);
  EXPECT_TRUE(Events().empty());
}

TEST_F(ProfileStoreTest, SavedStoreLoadsBackAndAProfileWithoutSettingsStaysSavable) {
  store_->AddOrUpdate("A", kSettings, "0b5a6a52-0f4e-4f4b-9d55-3c1e2a7f00aa", "654321");
  const std::string saved = store_->SaveAll(false);

  ProfileStore other;
  other.LoadAll(saved);
  const auto profile = other.Find("A");
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(profile->GuidText, "0b5a6a52-0f4e-4f4b-9d55-3c1e2a7f00aa");
  EXPECT_EQ(profile->NumberText, "654321");
  EXPECT_EQ(profile->Controller->Label(), "Profile label");
  // Saving the reloaded store has to give the same text character for character, which also covers
  // fields that the checks above don't name.
  EXPECT_EQ(other.SaveAll(false), saved);

  // The text form holds strings, which the loader does not take as profiles.
  ProfileStore fromText;
  EXPECT_THROW(fromText.LoadAll(store_->SaveAllText()), JsonSettingsException);

  // "bare" replaces A, so the saved document again has a single profile. Without settings there is
  // no controller, and the saved entry omits the Settings member instead of writing an empty one.
  const auto bare = store_->AddOrUpdate("bare", std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(bare->Controller, nullptr);
  const Json document = Json::parse(store_->SaveAll(true));
  ASSERT_EQ(document["Profiles"].size(), 1u);
  EXPECT_FALSE(document["Profiles"][0].contains("Settings"));
  EXPECT_FALSE(Json::parse(store_->SaveAllText())["Profiles"][0].get<std::string>().empty());
  ProfileStore reloaded;
  reloaded.LoadAll(store_->SaveAll(true));
  EXPECT_EQ(reloaded.Count(), 0u);  // skipped: no settings
}

TEST_F(ProfileStoreTest, LoadAllReadsTheWholeDocumentBeforeAddingAny) {
  const std::string good = Json(kSettings).dump();
  // Three of these documents start with a valid profile A and fail later or on another member. If
  // profiles were added while reading, the count would be 1 after the exception instead of 0.
  const std::vector<std::string> refused = {
      R"({"Profiles": {}})",
      R"({"Profiles": [{"Source": "A", "Settings": )" + good + R"(}, 3]})",
      R"({"Profiles": [{"Source": "A", "Settings": )" + good + R"(}, {"Source": "B", "Settings": "{\"Label\": 1}"}]})",
      R"({"Profiles": [{"Source": "A", "Settings": )" + good + R"(, "IdentityText": 12}]})",
      R"(["Profiles"])",
  };
  for (const auto& text : refused) {
    SCOPED_TRACE(text);
    EXPECT_THROW(store_->LoadAll(text), JsonSettingsException);
    EXPECT_EQ(store_->Count(), 0u);
  }
  // Only B can be stored from this document: A has empty settings and is skipped, and the second
  // entry has a reserved empty name. Neither stops the load.
  store_->LoadAll(R"({"Profiles": [{"Source": "A", "Settings": ""}, {"Source": "", "Settings": )" + good +
                  R"(}, {"Source": "B", "Settings": )" + good + "}]}");
  ASSERT_EQ(store_->Count(), 1u);
  EXPECT_NE(store_->Find("B"), nullptr);
  // A document without a Profiles member is accepted and leaves the stored profile in place;
  // loading does not clear the store first.
  store_->LoadAll("{}");
  EXPECT_EQ(store_->Count(), 1u);
}

TEST_F(ProfileStoreTest, SettledChangesReachTheStoreUntilRemovedOrCleared) {
  const auto profile = store_->AddOrUpdate("A", kSettings, std::nullopt, std::nullopt);
  // The settings text starts Option47 at 4, so 7 is a real change; the flush then brings its code
  // 45 to the store without waiting for the worker.
  profile->Controller->SetOption47(7);
  profile->Controller->FlushPendingChange();
  EXPECT_EQ(Events().back(), (Recorded{"changed", "A", 45}));

  EXPECT_FALSE(store_->Remove("unknown"));
  EXPECT_TRUE(store_->Remove("A"));
  EXPECT_EQ(Events().back(), (Recorded{"removed", "A", kNone}));
  // The count is taken after the removal, so the "removed" event is included and only something
  // reported by the detached controller could raise it.
  const size_t count = Events().size();
  profile->Controller->SetOption47(8);
  profile->Controller->FlushPendingChange();
  EXPECT_EQ(Events().size(), count);

  const auto again = store_->AddOrUpdate("A", kSettings, std::nullopt, std::nullopt);
  store_->Clear();
  EXPECT_EQ(store_->Count(), 0u);
  // Counted after Clear, so events raised by the clearing itself do not matter here.
  const size_t afterClear = Events().size();
  again->Controller->SetOption47(9);
  again->Controller->FlushPendingChange();
  EXPECT_EQ(Events().size(), afterClear);
}

// Collects every rendered line.
class CollectingSink final : public foundation::LogSink {
 public:
  void Error(std::string_view, int32_t, std::string_view format, foundation::LogArguments args) override {
    Add(format, args);
  }
  void Debug(std::string_view, int32_t, std::string_view format, foundation::LogArguments args) override {
    Add(format, args);
  }
  void Info(std::string_view, int32_t, std::string_view format, foundation::LogArguments args) override {
    Add(format, args);
  }
  void Warning(std::string_view, int32_t, std::string_view format, foundation::LogArguments args) override {
    Add(format, args);
  }
  void Exception(std::string_view, int32_t, const std::exception& e) override { Add(e.what(), {}); }
  std::string All() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  // Log calls can come from the test and from a controller's change worker, so rendering and
  // appending happen under the mutex that All() also takes.
  void Add(std::string_view format, foundation::LogArguments args) {
    std::lock_guard lock(mutex_);
    text_ += foundation::FormatLogText(format, args) + "\n";
  }
  std::mutex mutex_;
  std::string text_;
};

TEST_F(ProfileStoreTest, NoSettingsBodyReachesTheLog) {
  auto sink = std::make_shared<CollectingSink>();
  foundation::Log::SetSink(sink);
  foundation::Log::SetLevel(static_cast<int32_t>(foundation::LogLevel::kDebug));
  // -1 has all bits set, so no category is masked out and a leak in any of them would be
  // collected.
  foundation::Log::SetCategoryMask(-1);
  const std::string settings = R"({"Label": "body-marker-7f3a", "HostEntries": []})";
  store_->AddOrUpdate("named-marker", settings, std::nullopt, std::nullopt);
  foundation::Log::SetSink(nullptr);
  const std::string lines = sink->All();
  EXPECT_NE(lines.find("named-marker"), std::string::npos);
  // The log may tell the length of the settings, here 48 characters, and the profile name, but not
  // the text. Finding both also proves that lines were collected, without which the last check
  // would pass on an empty log.
  EXPECT_NE(lines.find(std::to_string(settings.size())), std::string::npos);
  EXPECT_EQ(lines.find("body-marker-7f3a"), std::string::npos);
}

}  // namespace
}  // namespace tarvex::settings
