/*
 * Tests the session options row from the outside: its item order and placeholders, what a put may
 * change, the update and reset paths, and the choice of the source by the session's profile
 * property. The fixture prepares the main controller with fixed presets and records the codes that
 * settle on the test's own thread. Read() and Put() create a new provider for each call, so the
 * state that links them lies in the controller and the session. Put() flushes before and after the
 * call, which ties the recorded code to that put alone.
 */
#include "settings/session_options_provider.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/errors/result_code.h"
#include "settings/profile_store.h"
#include "settings/testing/row_test_helpers.h"
#include "settings/testing/settings_test_environment.h"

namespace tarvex::settings {
namespace {

using foundation::PropertyList;
using test::TagsInOrder;
using foundation::ResultCode;
using Row = std::optional<PropertyList>;

// Rows to be put are built with looked-up tags, while the checks on rows read back use the bare
// column numbers; this works because tag and column index are equal in this table.
int32_t Tag(int column) {
  return SessionOptionsProvider::GetTag(kSessionOptionsColumns[column].name);
}

class SessionOptionsProviderTest : public SettingsEnvironment {
 protected:
  void SetUp() override {
    SettingsEnvironment::SetUp();
    // Drops a profile store left by an earlier test, so that no old profile can be resolved as the
    // source.
    ProfileStore::ResetInstance();
    main_ = SettingsController::Instance();
    // The presets give the values that later checks rely on, such as Option10 at 0, Option11 at 30
    // and the label kLabelViewPresetA.
    main_->ApplyPreset(2);
    main_->ApplyViewPreset(0);
    // Only the codes that the test's own flushes hand over: the change worker may settle on its thread too.
    main_->Settled.Subscribe([this](int32_t code) {
      // The thread check also means that settled_ is touched by the test thread alone and needs no
      // mutex.
      if (std::this_thread::get_id() == testThread_) settled_.push_back(code);
    });
  }
  void TearDown() override {
    // This gives up only the global reference. The fixture's main_ still holds the controller,
    // which goes away when the members are destroyed.
    SettingsController::ResetInstance();
    ProfileStore::Instance()->Clear();
    ProfileStore::ResetInstance();
    SettingsEnvironment::TearDown();
  }

  Row Read() {
    auto provider = SessionOptionsProvider::Create("", session_);
    EXPECT_EQ(provider->Open(nullptr), 0);
    // MoveNext answers 0 when it stands on a row and 1 past the end, so the two calls together
    // prove that there is exactly one row.
    EXPECT_EQ(provider->MoveNext(), 0);
    Row row;
    EXPECT_EQ(provider->GetRow(row), 0);
    EXPECT_EQ(provider->MoveNext(), 1);
    return row;
  }

  // The code that settles for what the put changed (kNoChange when nothing).
  int32_t Put(const PropertyList& row) {
    // Delivers what the presets or an earlier case left pending and then forgets it; otherwise
    // such a code could be taken for the result of this put.
    main_->FlushPendingChange();
    settled_.clear();
    // The answer is 0 even for values that the controller refuses, so a refusal shows only in the
    // settled code.
    EXPECT_EQ(SessionOptionsProvider::Create("", session_)->PutRow(0, row), 0);
    main_->FlushPendingChange();
    // A flush with nothing pending still hands kNoChange to the subscriber, so both branches give
    // kNoChange for a put without effect. A put of 31 to Option11 gives 10.
    return settled_.empty() ? SettingsController::kNoChange : settled_.back();
  }

  // Declared before the controller, whose worker may still call the handler while it is disposed.
  const std::thread::id testThread_ = std::this_thread::get_id();
  std::vector<int32_t> settled_;
  messaging::MessageServer session_;
  std::shared_ptr<SettingsController> main_;
};

TEST_F(SessionOptionsProviderTest, RowHoldsSeventyItemsInItsOrderWithFixedPlaceholders) {
  const Row row = Read();
  ASSERT_TRUE(row);
  // The sequence is compared as a whole, so a moved, missing or added item fails even if its value
  // is right. The places where it does not ascend, such as 49 before 46 and 53 before 52, are
  // intended.
  const std::vector<int32_t> expected = {16, 41, 69, 0,  1,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                         27, 28, 29, 30, 31, 32, 34, 35, 36, 37, 42, 43, 44, 45, 49, 46, 47, 48,
                                         50, 51, 53, 52, 54, 55, 56, 57, 64, 65, 66, 67, 68, 70, 71, 72, 73, 74,
                                         61, 17, 19, 22, 25, 59, 18, 21, 24, 58, 20, 23, 26, 60, 39, 40};
  EXPECT_EQ(TagsInOrder(*row), expected);
  ASSERT_EQ(expected.size(), 70u);

  std::vector<uint8_t> bytes;
  // The tags from here on are literal numbers, which pins the values a receiver sees instead of
  // repeating the lookup by name.
  ASSERT_TRUE(row->TryGetBytes(17, bytes));
  EXPECT_EQ(bytes, std::vector<uint8_t>(10, 0));
  for (const int column : {18, 20, 21, 23, 24, 26, 58, 60}) {
    ASSERT_TRUE(row->TryGetBytes(column, bytes));
    EXPECT_TRUE(bytes.empty()) << column;
  }
  int32_t number = 0;
  for (const int column : {19, 22, 25}) {
    ASSERT_TRUE(row->TryGetInt32(column, number));
    EXPECT_EQ(number, 0xFFFF);
  }
  ASSERT_TRUE(row->TryGetInt32(59, number));
  EXPECT_EQ(number, 0);
  ASSERT_TRUE(row->TryGetInt32(5, number));  // a 4-byte integer under a text column
  EXPECT_EQ(number, 2);
  std::string text;
  ASSERT_TRUE(row->TryGetString(41, text));
  EXPECT_EQ(text, main_->IdentityText());
  ASSERT_TRUE(row->TryGetString(74, text));
  EXPECT_EQ(text, main_->InstallationNumber());
  EXPECT_EQ(SessionOptionsProvider::GetTag("InstallationNumber"), 74);
}

TEST_F(SessionOptionsProviderTest, PutAppliesTheNineWritableColumns) {
  struct Case {
    const char* what;
    std::function<void(PropertyList&)> fill;
    int32_t code;
    std::function<bool(const SettingsController&)> check;
  };
  // Named texts alternate name and text on consecutive tags, so tags 0 and 1 make one pair, and
  // the check below expects a size of 1.
  PropertyList named;
  named.AddString(0, "n");
  named.AddString(1, "t");
  // Each case fills a row, names the code that has to settle and checks the value. Refused and
  // ignored items expect kNoChange together with the preset's value: 7 is outside Option10's set,
  // Option04 is not writable, and a 64-bit item does not count as the 32-bit one that Option11
  // needs. The identity is sent in braces and compared without them, since it is parsed and
  // formatted anew.
  const std::vector<Case> cases = {
      {"Option10 outside its set", [](auto& r) { r.AddInt32(Tag(9), 7); }, SettingsController::kNoChange,
       [](const auto& c) { return c.Option10() == 0; }},
      {"Option10 within it", [](auto& r) { r.AddInt32(Tag(9), 2); }, 9, [](const auto& c) { return c.Option10() == 2; }},
      {"Option11", [](auto& r) { r.AddInt32(Tag(10), 31); }, 10, [](const auto& c) { return c.Option11() == 31; }},
      {"Option12", [](auto& r) { r.AddInt32(Tag(11), 91); }, 11, [](const auto& c) { return c.Option12() == 91; }},
      {"Option47", [](auto& r) { r.AddInt32(Tag(56), 3); }, 45, [](const auto& c) { return c.Option47() == 3; }},
      {"Option57", [](auto& r) { r.AddBool(Tag(72), true); }, 302, [](const auto& c) { return c.Option57(); }},
      {"label", [](auto& r) { r.AddString(Tag(0), "Peer label"); }, 1,
       [](const auto& c) { return c.Label() == "Peer label"; }},
      {"named texts", [&](auto& r) { r.AddList(Tag(61), named); }, 49,
       [](const auto& c) { return c.GetNamedTexts().size() == 1; }},
      {"identity", [](auto& r) { r.AddString(Tag(41), "{0b5a6a52-0f4e-4f4b-9d55-3c1e2a7f00bb}"); }, 28,
       [](const auto& c) { return c.IdentityGuid().ToString() == "0b5a6a52-0f4e-4f4b-9d55-3c1e2a7f00bb"; }},
      {"Option45 naming a numeric entry", [](auto& r) { r.AddString(Tag(55), "economy"); }, 47,
       [](const auto& c) { return c.Option45() == "economy"; }},
      {"Option45 naming none", [](auto& r) { r.AddString(Tag(55), "nothing"); }, SettingsController::kNoChange,
       [](const auto& c) { return c.Option45() == NumericSettingsList::kDefaultNames[1]; }},
      {"read-only Option04", [](auto& r) { r.AddBool(Tag(3), false); }, SettingsController::kNoChange,
       [](const auto& c) { return c.Option04(); }},
      {"Option11 of the wrong form", [](auto& r) { r.AddInt64(Tag(10), 5); }, SettingsController::kNoChange,
       [](const auto& c) { return c.Option11() == 30; }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    // Back to the preset before each case, so that a value set by one case cannot hide or cause a
    // change in the next; Put() discards the codes this raises.
    main_->ApplyPreset(2);
    PropertyList row;
    test.fill(row);
    EXPECT_EQ(Put(row), test.code);
    EXPECT_TRUE(test.check(*main_));
  }
}

TEST_F(SessionOptionsProviderTest, UpdateAnswersTheFreshRowAndDeleteResets) {
  auto provider = SessionOptionsProvider::Create("", session_);
  PropertyList row;
  row.AddInt32(Tag(10), 44);
  Row result;
  ASSERT_EQ(provider->PutRowAndGet(0, row, result), 0);
  int32_t number = 0;
  // The number comes from the row that was read back after the put, so it shows the value held by
  // the controller.
  ASSERT_TRUE(result && result->TryGetInt32(10, number));
  EXPECT_EQ(number, 44);

  // Execute reaches the delete path with an empty key, and Option11 falls from the 44 just put to
  // the preset's 30.
  EXPECT_EQ(provider->Execute(0, PropertyList()), 0);
  EXPECT_EQ(main_->Option11(), 30);
  EXPECT_EQ(provider->ExecuteWithValue(0, 1, PropertyList()), ResultCode::kNotImplemented);
}

TEST_F(SessionOptionsProviderTest, SourceIsTheSessionsProfile) {
  const auto profile = ProfileStore::Instance()->AddOrUpdate("Branch", R"({"Label": "Branch label"})", std::nullopt,
                                                             std::nullopt);
  std::string text;
  // An empty name and "Default" both lead to the main controller, while any other name is looked
  // up in the profile store. The labels are copied here, before the loop runs.
  for (const auto& [name, label] : std::vector<std::pair<std::string, std::string>>{
           {"", main_->Label()}, {"Default", main_->Label()}, {"Branch", "Branch label"}}) {
    SCOPED_TRACE(name);
    session_.SetProperty(std::string(SettingsRowProvider::kProfileKey), name);
    const Row row = Read();
    ASSERT_TRUE(row && row->TryGetString(0, text));
    EXPECT_EQ(text, label);
  }

  session_.SetProperty(std::string(SettingsRowProvider::kProfileKey), std::string("Nobody"));
  auto provider = SessionOptionsProvider::Create("", session_);
  PropertyList put;
  put.AddString(Tag(0), "x");
  // Starts with a row in place, so the check below shows that a failed update clears it.
  Row result = PropertyList();
  EXPECT_EQ(provider->PutRowAndGet(0, put, result), SettingsRowProvider::kNotFound);
  EXPECT_FALSE(result);
  provider->Open(nullptr);
  provider->MoveNext();
  Row row;
  // An unknown profile surfaces only when the row is built, which is why the check is on GetRow
  // and not on the two calls before it.
  EXPECT_EQ(provider->GetRow(row), SettingsRowProvider::kNotFound);
  // The failed put must not fall back to the main controller; its label would be "x" if it had.
  EXPECT_EQ(main_->Label(), SettingsController::kLabelViewPresetA);
}

}  // namespace
}  // namespace tarvex::settings
