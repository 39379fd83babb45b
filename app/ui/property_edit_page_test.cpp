/*
 * Checks the property edit page through its public handlers, with a scripted alert and a recording
 * navigation in place of the screen. One table covers the save rules in both modes; separate tests
 * cover the fixed name, cancelling and repeated closing, and the static helpers. An outcome is
 * read from three places: the questions asked, the number of pops and the page's result fields.
 */
#include "app/ui/property_edit_page.h"

#include <gtest/gtest.h>

#include "app/testing/fake_app_parts.h"
#include "app/testing/page_fakes.h"
#include "app/ui/ui_texts.h"

namespace tarvex::app {
namespace {

class PropertyEditPageTest : public ::testing::Test {
 protected:
  // Pages built from this share the fixture's alert but hold only a plain pointer to its
  // navigation, so they must not outlive the fixture.
  PropertyEditPage::Services Services() { return {alert_, &navigation_}; }

  std::shared_ptr<testing::ScriptedAlert> alert_ = std::make_shared<testing::ScriptedAlert>();
  testing::RecordingNavigation navigation_;
};

// Every rule of a save as one table: what is typed, in which mode, and what follows (an alert with its
// message, or a save that keeps the pair and closes the page).
TEST_F(PropertyEditPageTest, SaveChecksTheFieldsInOrderAndStopsAtTheFirstFailure) {
  // These sit exactly on the name and value limits; the table appends one character to get just
  // past them.
  const std::string n128(128, 'n');
  const std::string v1024(1024, 'v');
  // Two-byte characters count once, four-byte ones twice (a surrogate pair), as UTF-16 counts them.
  std::string twoByte;
  // Each pair of bytes is one character, so this is 2048 bytes but 1024 units, exactly the limit.
  // A check that counted bytes would refuse it.
  for (int i = 0; i < 1024; ++i) twoByte += "\xC3\xA9";
  std::string fourByte;
  // 513 characters of two units each make 1026, the first even count above 1024. A check that
  // counted characters would let it through.
  for (int i = 0; i < 513; ++i) fourByte += "\xF0\x9F\x98\x80";
  // An empty optional marks the rows that expect a save; the others name the text of the expected
  // alert.
  const std::optional<UiTexts::Key> ok;
  struct Case {
    const char* what;
    bool isNew;
    std::string name;
    std::string value;
    std::optional<UiTexts::Key> refused;
  } cases[] = {
      {"shortest name", true, "a", "x", ok},
      {"longest name", true, n128, "x", ok},
      {"empty name", true, "", "x", UiTexts::kPropertyNameLengthMessage},
      {"name too long", true, n128 + "n", "x", UiTexts::kPropertyNameLengthMessage},
      {"too long and bad characters: length first", true, n128 + "-", "x",
       UiTexts::kPropertyNameLengthMessage},
      {"letters, digits and _", true, "Az_09_", "", ok},
      {"only _", true, "___", "", ok},
      {"a space", true, "a b", "", UiTexts::kPropertyNameCharactersMessage},
      {"a dash", true, "a-b", "", UiTexts::kPropertyNameCharactersMessage},
      {"a dot", true, "a.b", "", UiTexts::kPropertyNameCharactersMessage},
      {"a letter outside ASCII", true, "caf\xC3\xA9", "", UiTexts::kPropertyNameCharactersMessage},
      {"reserved name", true, "Tarvex", "", UiTexts::kPropertyNameReservedMessage},
      {"reserved name, other case", true, "tARVEx", "", UiTexts::kPropertyNameReservedMessage},
      {"reserved name inside a longer one", true, "Tarvex2", "", ok},
      {"duplicate differing only in case", true, "ROOM", "", UiTexts::kPropertyDuplicateMessage},
      {"duplicate of the second pair", true, "floor", "", UiTexts::kPropertyDuplicateMessage},
      {"longest value", true, "v", v1024, ok},
      {"value too long", true, "v", v1024 + "v", UiTexts::kPropertyValueLengthMessage},
      {"1024 two-byte characters", true, "v", twoByte, ok},
      {"1026 UTF-16 units in 513 four-byte characters", true, "v", fourByte,
       UiTexts::kPropertyValueLengthMessage},
      {"bad name and long value: name first", true, "a b", v1024 + "v",
       UiTexts::kPropertyNameCharactersMessage},
      {"edit: no name rule", false, "bad name-", "new", ok},
      {"edit: reserved and duplicate name pass", false, "tarvex", "new", ok},
      {"edit: value rule", false, "room", v1024 + "v", UiTexts::kPropertyValueLengthMessage},
      {"edit: longest value", false, "room", v1024, ok},
  };
  // Only the add rows get these pairs. An edit page receives no map, so its rows cannot fail as
  // duplicates.
  const PropertyMap existing{{"Room", "12"}, {"Floor", "3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fakes are shared by all rows, so both records start afresh for each one.
    alert_->questions.clear();
    navigation_.pops = 0;
    // Edit rows start from the value "old", so finding c.value after a save shows that the typed
    // text replaced it.
    auto page =
        c.isNew ? PropertyEditPage(Services(), existing) : PropertyEditPage(Services(), c.name, "old");
    EXPECT_EQ(page.IsNew(), c.isNew);
    page.SetNameText(c.name);
    page.SetValueText(c.value);
    page.OnSaveClicked();
    if (c.refused) {
      // Stops the test if the count is wrong, because the next lines index the first question.
      ASSERT_EQ(alert_->questions.size(), 1u);
      EXPECT_EQ(alert_->questions[0].title, UiTexts::Text(UiTexts::kErrorTitle));
      EXPECT_EQ(alert_->questions[0].message, UiTexts::Text(*c.refused));
      EXPECT_EQ(alert_->questions[0].accept, UiTexts::Text(UiTexts::kDismiss));
      EXPECT_FALSE(page.Saved());
      EXPECT_EQ(navigation_.pops, 0);
      // The page stays open with what was typed.
      EXPECT_EQ(page.View().ValueText, c.value);
      // A refused add has no name yet, while an edit page has held its name since construction.
      EXPECT_EQ(page.Name().has_value(), !c.isNew);
    } else {
      EXPECT_TRUE(alert_->questions.empty());
      EXPECT_TRUE(page.Saved());
      // Comparing the optional with a string also fails when it is empty, so no separate check for
      // presence is needed.
      EXPECT_EQ(page.Name(), c.name);
      EXPECT_EQ(page.Value(), c.value);
      EXPECT_EQ(navigation_.pops, 1);
    }
  }
}

TEST_F(PropertyEditPageTest, EditModeKeepsItsNameAndAnEmptyValueIsTheEmptyText) {
  PropertyEditPage page(Services(), "Room", "12");
  EXPECT_TRUE(page.View().NameReadOnly);
  EXPECT_EQ(page.View().NameText, "Room");
  EXPECT_EQ(page.View().ValueText, "12");
  EXPECT_FALSE(page.ExistingProperties().has_value());
  page.SetNameText("Other");  // read-only: ignored
  page.SetValueText("");
  page.OnSaveClicked();
  EXPECT_TRUE(page.Saved());
  EXPECT_EQ(page.Name(), "Room");
  // The emptied value is a present empty string, not a missing one; a later edit must be able to
  // tell the two apart.
  EXPECT_EQ(page.Value(), "");
}

TEST_F(PropertyEditPageTest, CancelAfterAFailedSaveLeavesNoResultAndTheFirstCloseWins) {
  PropertyEditPage page(Services(), PropertyMap{});
  int disappeared = 0;
  page.Disappeared.Subscribe([&] { ++disappeared; });
  page.OnSaveClicked();  // empty name
  EXPECT_EQ(alert_->questions.size(), 1u);
  page.OnCancelClicked();
  EXPECT_FALSE(page.Saved());
  // The refused save copied nothing into the result, so both fields are still absent after the
  // cancel.
  EXPECT_FALSE(page.Name().has_value());
  EXPECT_FALSE(page.Value().has_value());
  EXPECT_EQ(navigation_.pops, 1);
  // Clicks while the page closes would pop the page below it.
  page.SetNameText("late");
  // "late" would pass every name rule, so only the closing flag can stop this save from succeeding
  // and popping again.
  page.OnSaveClicked();
  page.OnCancelClicked();
  EXPECT_EQ(navigation_.pops, 1);
  EXPECT_FALSE(page.Saved());
  page.OnDisappearing();
  // The second call must be silent, or a listener would handle the same result twice.
  page.OnDisappearing();
  EXPECT_EQ(disappeared, 1);
}

TEST(PropertyNameTest, Utf16LengthAndTheNameRule) {
  EXPECT_EQ(PropertyEditPage::Utf16Length(""), 0u);
  EXPECT_EQ(PropertyEditPage::Utf16Length("ab"), 2u);
  // The characters take 2, 3 and 4 bytes and count 1 + 1 + 2 = 4 units.
  EXPECT_EQ(PropertyEditPage::Utf16Length("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 4u);  // é € and an emoji
  EXPECT_TRUE(PropertyEditPage::IsValidName(""));
  EXPECT_TRUE(PropertyEditPage::IsValidName("_"));
  EXPECT_FALSE(PropertyEditPage::IsValidName("TARVEX"));
  // The match is in the second pair, so the search must go past the first and fold case on both
  // sides.
  EXPECT_TRUE(PropertyEditPage::Holds({{"a", "1"}, {"Bee", "2"}}, "bEE"));
  EXPECT_FALSE(PropertyEditPage::Holds({{"a", "1"}}, "b"));
}

}  // namespace
}  // namespace tarvex::app
