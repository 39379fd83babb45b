/*
 * Checks what the presets and view presets write into a controller, and what they leave alone.
 * Tests build their own controller, apply kinds in a given order and read the result back through
 * the getters. The word in the host info holder is shared by the whole process and keeps its first
 * value, so the order of presets matters beyond a single controller. Later tests cover the events
 * raised while a preset runs, Reset, and stores that outlive their controller.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "foundation/config/config_identity.h"
#include "settings/host_info_holder.h"
#include "settings/settings_controller.h"
#include "settings/testing/settings_test_environment.h"

namespace tarvex::settings {
namespace {

using namespace std::chrono_literals;

class PresetTest : public SettingsEnvironment {};

// Every preset kind with every view preset: the points where they differ.
TEST_F(PresetTest, PresetTable) {
  // The two kinds are the input and the other fields the state expected after both steps. Only
  // values that differ between kinds are listed.
  struct Row {
    int32_t kind;
    int32_t viewKind;  // -1: no view preset
    int32_t word;
    std::string_view label;
    bool entry64;
    bool option22;
    int32_t option47;
    bool option57;
    bool option60;
  };
  const std::string_view l0 = SettingsController::kLabelKinds0And4;
  const std::string_view l1 = SettingsController::kLabelKind1;
  const std::string_view l2 = SettingsController::kLabelKinds2And3;
  const std::string_view lA = SettingsController::kLabelViewPresetA;
  // Row {1, 2} as an example: preset 1 clears entry 64 and sets its own label, then view preset B
  // sets the entry again, turns on options 57 and 60 and puts 1 into option47. The label stays l1,
  // since only view preset A replaces it.
  const std::vector<Row> rows = {
      {0, -1, 0x8031D, l0, false, false, 0, false, false}, {1, -1, 0x2011, l1, false, false, 0, false, false},
      {2, -1, 0x2011, l2, true, false, 0, false, false},   {3, -1, 0x2011, l2, true, false, 0, false, false},
      {4, -1, 0x80011, l0, false, false, 0, false, false},
      // View preset A (any other kind), B (2 and 3), C (7).
      {0, 0, 0x8031D, lA, true, true, 0, false, false},    {2, 1, 0x2011, lA, true, true, 0, false, false},
      {1, 2, 0x2011, l1, true, false, 1, true, true},      {0, 3, 0x8031D, l0, true, false, 1, true, true},
      {4, 7, 0x80011, l0, true, false, 0, false, false},   {2, 7, 0x2011, l2, true, false, 0, false, false},
  };
  for (const auto& row : rows) {
    // Without this the word of the first row, 0x8031D, would stay for the rows that follow.
    HostInfoHolder::Instance().ResetForTesting();
    SettingsController controller;
    controller.ApplyPreset(row.kind);
    if (row.viewKind >= 0) controller.ApplyViewPreset(row.viewKind);
    SCOPED_TRACE(testing::Message() << "kind " << row.kind << " view " << row.viewKind);
    EXPECT_EQ(HostInfoHolder::Instance().Value(), row.word);
    EXPECT_EQ(controller.Label(), row.label);
    EXPECT_EQ(controller.FlagA(64), row.entry64);
    EXPECT_EQ(controller.Option22(), row.option22);
    EXPECT_EQ(controller.Option47(), row.option47);
    EXPECT_EQ(controller.Option57(), row.option57);
    EXPECT_EQ(controller.Option60(), row.option60);
    EXPECT_EQ(controller.PresetKind(), row.kind);
  }
}

TEST_F(PresetTest, PresetBuildsTheStoresAndTheTables) {
  SettingsController controller;
  // The stores and tables do not exist until a preset builds them, so callers have to expect null
  // before that.
  EXPECT_EQ(controller.Views(), nullptr);
  EXPECT_EQ(controller.NumericEntries(), nullptr);
  EXPECT_EQ(controller.FlagTableA(), nullptr);
  controller.ApplyPreset(1);

  const auto views = controller.Views()->Snapshot();
  ASSERT_EQ(views.size(), 1u);
  // Compares pointers: the current view must be the very object in the store, not a copy with the
  // same key.
  EXPECT_EQ(views[0], controller.CurrentView());
  EXPECT_EQ(views[0]->Key(), ViewSettings::kDefaultViewKey);
  EXPECT_EQ(controller.NumericEntries()->Snapshot().size(), 5u);
  EXPECT_EQ(controller.Option45(), NumericSettingsList::kDefaultNames[1]);
  EXPECT_TRUE(controller.HostEntries()->Snapshot().empty());

  std::vector<int32_t> setA;
  // Collects the set features by reading the whole range, so a feature set by mistake fails the
  // test just as a missing one does.
  for (int32_t f = 0; f < SettingsController::kFlagTableASize; ++f)
    if (controller.FlagA(f)) setA.push_back(f);
  // These are 27 features. 64 is absent because kind 1 clears it; kinds 2 and 3 would have it too.
  EXPECT_THAT(setA, ::testing::ElementsAre(7, 11, 13, 16, 17, 21, 22, 23, 26, 29, 33, 38, 40, 43, 45, 46, 47, 48,
                                           49, 51, 52, 53, 54, 55, 56, 57, 58));
  std::vector<int32_t> setB;
  for (int32_t f = 0; f < SettingsController::kFlagTableBSize; ++f)
    if (controller.FlagB(f)) setB.push_back(f);
  EXPECT_THAT(setB, ::testing::ElementsAre(17, 34));

  EXPECT_EQ(controller.Option06(), 2);
  EXPECT_EQ(controller.Option09(), std::vector<uint8_t>(42, 0));
  EXPECT_EQ(controller.Option11(), 30);
  EXPECT_EQ(controller.Option12(), 90);
  EXPECT_EQ(controller.Option40(), 255);
  EXPECT_EQ(controller.Option23(), "1.2.3");  // the fixed provider's OsVersionText
  // A preset takes the number and the identifier from the identity, so both sides must agree right
  // after it.
  EXPECT_EQ(controller.InstallationNumber(), foundation::ConfigIdentity::Instance().GetOrCreateNumber());
  EXPECT_EQ(controller.IdentityGuid(), foundation::ConfigIdentity::Instance().GetOrCreateGuid());
}

TEST_F(PresetTest, ViewPresetsAdjustTheViews) {
  SettingsController controller;
  controller.ApplyPreset(0);
  auto other = std::make_shared<ViewSettings>("other");
  // A second view besides the default one is needed to see that a view preset treats the two
  // differently.
  controller.Views()->Insert(-1, other);

  controller.ApplyViewPreset(2);
  EXPECT_EQ(controller.CurrentView()->ViewValue(), 65535);
  EXPECT_EQ(controller.CurrentView()->ViewText(), ViewSettings::kDefaultViewText);
  // The default view gets its value and text but keeps its enabled state; the other view is
  // switched off and nothing more.
  EXPECT_TRUE(controller.CurrentView()->Enabled());
  EXPECT_FALSE(other->Enabled());
  EXPECT_TRUE(controller.FlagA(44));
  for (int32_t f : {17, 19, 34, 56}) EXPECT_TRUE(controller.FlagB(f)) << f;

  // Going from B to A brings the value back from 65535 to 0, so a view preset does not depend on
  // which one ran before it for this value.
  controller.ApplyViewPreset(0);
  EXPECT_EQ(controller.CurrentView()->ViewValue(), 0);
  EXPECT_EQ(controller.ViewPresetKind(), 0);
}

TEST_F(PresetTest, FirstPresetOfTheProcessDecidesTheWord) {
  SettingsController controller;
  // Kind 4 comes first on purpose: the word of kind 0 would be 0x8031D, and it must not replace
  // the 0x80011 already there.
  controller.ApplyPreset(4);
  controller.ApplyPreset(0);
  EXPECT_EQ(HostInfoHolder::Instance().Value(), 0x80011);
}

TEST_F(PresetTest, UnknownKindsStoreTheKindAndChangeNothingElse) {
  // 5 and -1 are the nearest numbers outside the valid range 0 to 4, one on either side.
  for (const int32_t kind : {5, -1}) {
    SettingsController controller;
    controller.ApplyPreset(kind);
    EXPECT_EQ(controller.PresetKind(), kind);
    EXPECT_EQ(controller.Views(), nullptr);
    EXPECT_EQ(controller.FlagTableA(), nullptr);
    EXPECT_EQ(controller.Label(), "");
    EXPECT_EQ(controller.Option11(), 0);
    // The word is still 0 because the unknown kind is turned away before the holder is reached.
    EXPECT_EQ(HostInfoHolder::Instance().Value(), 0);
  }
}

TEST_F(PresetTest, PresetStoresNoChangeButRaisesChanged) {
  // The two events differ: Changed reports at once, while Settled reports later, after the delay
  // given here.
  SettingsController controller(50ms);
  std::vector<int32_t> changed;
  std::vector<int32_t> settled;
  controller.Changed.Subscribe([&](int32_t code) { changed.push_back(code); });
  controller.Settled.Subscribe([&](int32_t code) { settled.push_back(code); });
  controller.ApplyPreset(2);
  controller.ApplyViewPreset(0);
  EXPECT_FALSE(changed.empty());  // the store insertions reach Changed
  // Delivers the pending change now, so the test need not wait out the 50 ms. One settled code is
  // expected for both presets together, and it is kNoChange although codes went through Changed.
  controller.FlushPendingChange();
  EXPECT_THAT(settled, ::testing::ElementsAre(SettingsController::kNoChange));
}

TEST_F(PresetTest, ResetKeepsTheInstallationNumberAndReappliesBothKinds) {
  SettingsController controller;
  controller.ApplyPreset(3);
  controller.ApplyViewPreset(7);
  controller.SetInstallationNumberQuietly("424242");
  // The test can tell a kept number from one read anew only if the identity holds a different one.
  ASSERT_NE(foundation::ConfigIdentity::Instance().GetOrCreateNumber(), "424242");
  controller.SetOption11(5);
  // Holding the old store keeps its address in use, so the comparison after Reset cannot be fooled
  // by a new store at the same place.
  const auto oldViews = controller.Views();

  EXPECT_EQ(controller.Reset(), 0);
  EXPECT_EQ(controller.InstallationNumber(), "424242");
  // 5 was set by hand above; 30 shows that the preset really ran again.
  EXPECT_EQ(controller.Option11(), 30);
  EXPECT_NE(controller.Views(), oldViews);
  EXPECT_TRUE(controller.FlagA(64));    // kind 3 and view preset C
  EXPECT_FALSE(controller.FlagA(65));   // view preset C sets 64 only
  EXPECT_EQ(controller.Label(), SettingsController::kLabelKinds2And3);
}

TEST_F(PresetTest, ResetBeforeAnyPresetAppliesKindZeroAndViewPresetA) {
  SettingsController controller;
  // Both stored kinds start at 0, and Reset runs the view preset even when none was asked for,
  // which is why the label is that of view preset A.
  controller.Reset();
  EXPECT_EQ(controller.Label(), SettingsController::kLabelViewPresetA);
  EXPECT_FALSE(controller.Option57());
  EXPECT_EQ(HostInfoHolder::Instance().Value(), 0x8031D);
}

// A replaced store no longer forwards into the controller, so a store kept elsewhere cannot reach a
// controller that is gone.
TEST_F(PresetTest, ReplacedStoresStopForwarding) {
  // Declared outside the block so that the list lives on after the controller.
  std::shared_ptr<NumericSettingsList> kept;
  std::vector<int32_t> changed;
  {
    SettingsController controller;
    controller.ApplyPreset(0);
    kept = controller.NumericEntries();
    controller.ApplyPreset(0);
    // Subscribed after the second preset, so the codes that preset raises do not end up in
    // changed.
    controller.Changed.Subscribe([&](int32_t code) { changed.push_back(code); });
    kept->Find(NumericSettings::kEditableName)->SetValue2(1);
    EXPECT_TRUE(changed.empty());
    // The same edit on the current list does raise code 44, which proves that the silence above
    // comes from the replacement and not from an edit that has no code.
    controller.NumericEntries()->Find(NumericSettings::kEditableName)->SetValue2(1);
    EXPECT_THAT(changed, ::testing::ElementsAre(44));
    // This list was still connected when the controller ended, unlike the first one. The edit that
    // follows uses 2 because the value is already 1, and setting 1 again would be no change.
    kept = controller.NumericEntries();
  }
  // The controller is gone; a change of its former list must not call into it.
  kept->Find(NumericSettings::kEditableName)->SetValue2(2);
}

}  // namespace
}  // namespace tarvex::settings
