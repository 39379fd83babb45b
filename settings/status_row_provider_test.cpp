/*
 * Reads the status, extended and session-options rows and checks them in two ways: through
 * PropertyList's own accessors, and through the Python decoder, which knows nothing of the C++
 * reader. The fixture resets the shared stores around each test, and Read walks a provider through
 * open, move, get and the end of the enumeration. Decode turns a row into a map by tag, which
 * loses the written order, so order is checked separately with TagsInOrder.
 */
#include "settings/status_row_provider.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "foundation/errors/result_code.h"
#include "foundation/platform/ios_environment.h"
#include "foundation/testing/outside_peer.h"
#include "foundation/testing/peer_process.h"
#include "settings/extended_settings_provider.h"
#include "settings/profile_store.h"
#include "settings/session_options_provider.h"
#include "settings/testing/row_test_helpers.h"
#include "settings/testing/settings_test_environment.h"

namespace tarvex::settings {
namespace {

using foundation::PropertyList;
using nlohmann::json;
using Row = std::optional<PropertyList>;

using test::kPython;
using test::TagsInOrder;

// Produces two lowercase digits per byte, the form in which the decoder's result for a nested list
// is compared.
std::string Hex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// The decoder's type letter of each column: texts s, numbers i, bools b, byte strings and nested lists x.
template <size_t N>
std::string Types(const std::array<SettingsColumnName, N>& columns, std::initializer_list<int> bools = {},
                  std::initializer_list<int> numbers = {}) {
  // The letters are placed by column index but read by tag, so this relies on column n having tag
  // n.
  std::string types;
  for (const auto& column : columns) types += column.typeCode == u's' ? 's' : column.typeCode == u'i' ? 'i' : 'x';
  // The overrides come after the table's own types because some columns carry a value of another
  // kind than their type code says, such as the integer at column 5 of the session options.
  for (const int column : bools) types[column] = 'b';
  for (const int column : numbers) types[column] = 'i';
  return types;
}

// Starts each test from the same presets. Tests that need other session properties set them on
// session_ or on a session of their own.
class StatusRowsTest : public SettingsEnvironment {
 protected:
  void SetUp() override {
    SettingsEnvironment::SetUp();
    ProfileStore::ResetInstance();
    SettingsController::Instance()->ApplyPreset(2);
    SettingsController::Instance()->ApplyViewPreset(0);
  }
  void TearDown() override {
    // The derived-number source is set on the ViewSettings class, not on an instance, so a lambda
    // left behind would change the view states in later tests.
    ViewSettings::SetDerivedNumberSource(nullptr);
    ProfileStore::ResetInstance();
    SettingsEnvironment::TearDown();
  }

  // Runs one full enumeration and returns its only row. A failed step is reported but does not
  // stop the read, so callers that depend on the row assert it themselves.
  template <class Provider>
  Row Read() {
    auto provider = Provider::Create("", session_);
    EXPECT_EQ(provider->Open(nullptr), 0);
    EXPECT_EQ(provider->MoveNext(), 0);
    Row row;
    EXPECT_EQ(provider->GetRow(row), 0);
    EXPECT_EQ(provider->MoveNext(), 1);  // one row per open
    return row;
  }

  // The rows as the independent decoder (settings/testing/property_list_rows.py) reads them, by tag.
  std::map<int, json> Decode(const PropertyList& row, const std::string& types) {
    std::map<int, json> items;
    const json rows = test::DecodeRows({row}, types);
    // No decoder result gives an empty map, so the size assertions fail before a value is looked
    // up.
    if (rows.is_null()) return items;
    for (const auto& item : rows.at(0)) items[item[0].get<int>()] = item[1];
    return items;
  }

  messaging::MessageServer session_;
};

TEST_F(StatusRowsTest, StatusRowLeavesOutColumnsTwentyToTwentySix) {
  const Row row = Read<StatusRowProvider>();
  // Tags 0 to 19 and 27 to 30 must appear in exactly this order.
  ASSERT_TRUE(row);
  EXPECT_EQ(TagsInOrder(*row), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                                                     18, 19, 27, 28, 29, 30}));
}

TEST_F(StatusRowsTest, SessionModeColumns) {
  const auto extended = ExtendedSettings::Instance();
  struct Case {
    const char* what;
    // nullopt means that the property is not set at all, which is a different case from a property
    // holding an unusable value.
    std::optional<std::any> value;
    int32_t mode;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no value", std::nullopt, extended->Mode(), extended->GuidText()},
      {"a number", std::any(int32_t{7}), 7, std::string(StatusRowProvider::kSessionModeText)},
      {"a number text", std::any(std::string("-12")), -12, std::string(StatusRowProvider::kSessionModeText)},
      {"a text that is not a number", std::any(std::string("seven")), extended->Mode(), extended->GuidText()},
      {"a number past 32 bits", std::any(int64_t{1} << 40), extended->Mode(), extended->GuidText()},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    messaging::MessageServer session;
    if (test.value) session.SetProperty(std::string(StatusRowProvider::kSessionModeProperty), *test.value);
    // Both rows report the session mode, at tags 9 and 10 in one and 18 and 19 in the other, so
    // every case runs against both providers.
    for (const bool extendedRow : {false, true}) {
      Row row;
      auto provider = extendedRow ? ExtendedSettingsProvider::Create("", session) : StatusRowProvider::Create("", session);
      // GetRowByKey with an empty key reads the row without Open and MoveNext.
      ASSERT_EQ(provider->GetRowByKey(PropertyList(), row), 0);
      int32_t mode = 0;
      std::string text;
      ASSERT_TRUE(row->TryGetInt32(extendedRow ? 18 : 9, mode));
      ASSERT_TRUE(row->TryGetString(extendedRow ? 19 : 10, text));
      EXPECT_EQ(mode, test.mode);
      EXPECT_EQ(text, test.text);
    }
  }
}

TEST_F(StatusRowsTest, ViewStatesOfTheFixedViews) {
  // Different numbers for "Main" and for other keys show that each column asks for its own view.
  ViewSettings::SetDerivedNumberSource([](std::string_view key) { return key == "Main" ? 7 : 9; });
  const auto views = SettingsController::Instance()->Views();
  auto tls = std::make_shared<ViewSettings>("tls");
  views->Insert(-1, tls);
  int32_t value = 0;
  Row row = Read<StatusRowProvider>();
  EXPECT_TRUE(row->TryGetInt32(17, value) && value == 7);
  EXPECT_TRUE(row->TryGetInt32(18, value) && value == 9);
  EXPECT_TRUE(row->TryGetInt32(19, value) && value == 0);  // no such view
  // The source still answers 7 for "Main", so the 0 that follows can only come from the view being
  // disabled.
  views->FindByKey("Main")->SetEnabled(false);
  row = Read<StatusRowProvider>();
  EXPECT_TRUE(row->TryGetInt32(17, value) && value == 0);
}

TEST_F(StatusRowsTest, UnknownProfileAnswersNotFoundWithAnEmptyRow) {
  // The profile is chosen through a session property, and no profile named "Nobody" exists, so
  // resolving the source fails before any column is added.
  session_.SetProperty(std::string(SettingsRowProvider::kProfileKey), std::string("Nobody"));
  for (const bool extendedRow : {false, true}) {
    auto provider = extendedRow ? ExtendedSettingsProvider::Create("", session_) : StatusRowProvider::Create("", session_);
    Row row;
    EXPECT_EQ(provider->GetRowByKey(PropertyList(), row), SettingsRowProvider::kNotFound);
    // The row has to exist although the call failed: BuildRow creates it before it looks for the
    // source.
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->Buffer().empty());
    EXPECT_EQ(provider->PutRow(0, PropertyList()), foundation::ResultCode::kNotImplemented);
  }
}

TEST_F(StatusRowsTest, RowsReadByTheIndependentDecoder) {
  if (!std::filesystem::exists(kPython)) {
    TARVEX_OUTSIDE_PEER_MISSING(kPython);
  }
  const auto controller = SettingsController::Instance();
  // One named text is enough to give the nested lists content: it returns at tag 14 of the status
  // row and at tag 61 of the session options.
  controller->SetNamedTexts({{"a", "1"}});
  // The version is read from the running environment, so the expected values hold on whatever
  // version the test runs.
  const auto version = foundation::IosEnvironment::Version();
  const std::string versionText = version.ToString(3);
  const std::string kind = SettingsController::CurrentKindText();

  auto status = Decode(*Read<StatusRowProvider>(), Types(kStatusRowColumns));
  // 20 columns from 0 to 19 and four from 27 to 30 make 24.
  ASSERT_EQ(status.size(), 24u);
  const std::map<int, json> expectedStatus = {
      {0, "Fixed OS 1.2.3"}, {1, 0}, {2, versionText}, {3, ""}, {4, -1}, {5, "FixedOS"}, {6, 0x2011}, {7, 2},
      {8, "fixed-host"}, {9, 0}, {10, ""}, {11, 0x1234}, {12, ""}, {13, ""},
      {14, Hex(controller->NamedTexts().Buffer())}, {15, ""},
      {16, "fixed-model"}, {17, 0}, {18, 0}, {19, 0}, {27, controller->InstallationNumber()}, {28, kind},
      {29, "Supervised"}, {30, "SettingsController"}};
  EXPECT_EQ(status, expectedStatus);

  // Column 26 is passed as a bool because the type code alone would not select the letter b.
  auto extended = Decode(*Read<ExtendedSettingsProvider>(), Types(kExtendedSettingsColumns, {26}));
  ASSERT_EQ(extended.size(), 36u);
  const std::map<int, json> expectedExtended = {
      {0, 2}, {1, ""}, {2, ""}, {3, ""}, {4, 3}, {5, controller->IdentityText()}, {6, "Fixed OS 1.2.3"}, {7, 0},
      {8, versionText}, {9, ""}, {10, -1}, {11, "FixedOS"}, {12, 0x2011}, {13, "fixed-host"}, {14, version.major},
      {15, version.minor}, {16, version.build.value_or(0)}, {17, version.revision.value_or(0)}, {18, 0}, {19, ""},
      {20, 0x1234}, {21, ""}, {22, ""}, {23, ""}, {24, ""}, {25, ""}, {26, false}, {27, ""}, {28, ""}, {29, ""},
      {30, 0}, {31, 12}, {32, controller->DescribeHostText()}, {33, kind}, {34, "Supervised"},
      {35, "SettingsController"}};
  EXPECT_EQ(extended, expectedExtended);
  const Row extendedRow = Read<ExtendedSettingsProvider>();
  const auto tags = TagsInOrder(*extendedRow);
  // Tag 8 is written late, after 13. Tags 0 to 7 and 9 to 11 fill positions 0 to 10, so positions
  // 11 to 14 hold 12, 13, 8 and 14. The map comparison above cannot see this.
  EXPECT_EQ(std::vector<int32_t>(tags.begin() + 11, tags.begin() + 15), (std::vector<int32_t>{12, 13, 8, 14}));

  const auto options =
      Decode(*Read<SessionOptionsProvider>(),
             Types(kSessionOptionsColumns,
                   {3, 14, 15, 27, 28, 29, 30, 31, 35, 42, 46, 47, 48, 49, 54, 57, 64, 65, 66, 71, 72}, {5}));
  // The 70 values and the five absent tags checked at the end make 75, which fits tags 0 to 74.
  ASSERT_EQ(options.size(), 70u);
  EXPECT_EQ(options.at(0), "Screen host");
  EXPECT_EQ(options.at(3), true);   // Option04
  EXPECT_EQ(options.at(5), 2);      // Option06, an integer under a text column
  EXPECT_EQ(options.at(8), std::string(84, '0'));  // Option09: 42 zero bytes
  EXPECT_EQ(options.at(11), 90);
  EXPECT_EQ(options.at(16), "1.2.3");
  EXPECT_EQ(options.at(17), std::string(20, '0'));
  EXPECT_EQ(options.at(19), 0xFFFF);
  EXPECT_EQ(options.at(27), true);  // Option22 after view preset A
  EXPECT_EQ(options.at(50), 255);
  EXPECT_EQ(options.at(55), "standard");
  EXPECT_EQ(options.at(57), true);
  // Twenty hex digits are ten bytes, five for each text; the two halves differ only in the tag and
  // the character, 61 for "a" and 31 for "1".
  EXPECT_EQ(options.at(61), "00000100610100010031");  // name "a" at tag 0, text "1" at tag 1
  EXPECT_EQ(options.at(69), 8);
  EXPECT_EQ(options.at(74), controller->InstallationNumber());
  // The sum is zero only if all five tags are absent.
  EXPECT_EQ(options.count(2) + options.count(33) + options.count(38) + options.count(62) + options.count(63), 0u);
}

}  // namespace
}  // namespace tarvex::settings
