#include "app/ui/property_list_page.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/testing/fake_app_parts.h"
#include "app/testing/page_fakes.h"
#include "app/testing/store_fixture.h"
#include "app/ui/ui_texts.h"
#include "foundation/platform/ios_platform_info.h"
#include "settings/settings_controller.h"

namespace tarvex::app {
namespace {

using Pairs = PropertyMap;

TEST(PropertyRowsTest, RowsFollowTheMapsOrderAndResetOnce) {
  PropertyListViewModel rows;
  int resets = 0;
  rows.Reset.Subscribe([&] { ++resets; });
  rows.ReplaceAll({{"b", "2"}, {"a", "1"}});
  EXPECT_EQ(resets, 1);
  ASSERT_EQ(rows.Rows().size(), 2u);
  EXPECT_EQ(rows.Rows()[0].Name, "b");  // not sorted
  EXPECT_EQ(rows.Rows()[1].Value, "1");
  rows.ReplaceAll({});
  EXPECT_TRUE(rows.Rows().empty());
  EXPECT_EQ(resets, 2);
}

class PropertyListPageTest : public ::testing::Test {
 protected:
  PropertyListPageTest() {
    // The save merges through a fresh settings controller, which reads the platform's facts.
    foundation::PlatformInfo::SetCurrent(std::make_shared<foundation::IosPlatformInfo>());
    controller_->SetNamedTexts(Pairs{{"Room", "12"}, {"Floor", "3"}});
    store_->SaveHostSettings(*controller_);
    PropertyListPage::Services services;
    services.controller = controller_;
    services.alert = alert_;
    services.save = [this] {
      store_->SaveHostSettings(*controller_);
      ++saves_;
    };
    services.editor = {alert_, &navigation_};
    services.openEditor = [this](std::shared_ptr<PropertyEditPage> page) {
      editors_.push_back(std::move(page));
    };
    page_ = std::make_shared<PropertyListPage>(std::move(services));
    page_->OnAppearing();
  }

  Pairs Rows() const {
    Pairs rows;
    for (const auto& row : page_->ViewModel().Rows()) rows.emplace_back(row.Name, row.Value);
    return rows;
  }
  // The saved document's named texts as [name, text] pairs, in stored order, read with sqlite3 and jq.
  std::string Stored() const {
    return folder_.Query(host::SharedStore::kHostSettingsKey,
                         "[.. | objects | select(has(\"NamedTexts\")) | .NamedTexts[] | [.Name, .Text]]");
  }
  // Types into the latest edit page, saves it and lets it go as the window does.
  void SaveEditor(const std::string& name, const std::string& value) {
    auto& editor = *editors_.back();
    editor.SetNameText(name);
    editor.SetValueText(value);
    editor.OnSaveClicked();
    ASSERT_TRUE(editor.Saved());
    editor.OnDisappearing();
  }

  testing::StoreFolder folder_;
  std::shared_ptr<host::SharedStore> store_ = folder_.OpenStore();
  std::shared_ptr<settings::SettingsController> controller_ =
      std::make_shared<settings::SettingsController>();
  std::shared_ptr<testing::ScriptedAlert> alert_ = std::make_shared<testing::ScriptedAlert>();
  testing::RecordingNavigation navigation_;
  std::shared_ptr<PropertyListPage> page_;
  std::vector<std::shared_ptr<PropertyEditPage>> editors_;
  int saves_ = 0;
};

TEST_F(PropertyListPageTest, AddEditDeleteAndClearAreSavedInInsertionOrder) {
  EXPECT_EQ(Rows(), (Pairs{{"Room", "12"}, {"Floor", "3"}}));

  page_->OnAddClicked();
  ASSERT_EQ(editors_.size(), 1u);
  EXPECT_TRUE(editors_[0]->IsNew());
  EXPECT_EQ(editors_[0]->ExistingProperties(), (Pairs{{"Room", "12"}, {"Floor", "3"}}));
  SaveEditor("Desk", "A \"quoted\" value");
  EXPECT_EQ(Rows(), (Pairs{{"Room", "12"}, {"Floor", "3"}, {"Desk", "A \"quoted\" value"}}));
  EXPECT_EQ(Stored(), R"([["Room","12"],["Floor","3"],["Desk","A \"quoted\" value"]])"
                      "\n");

  page_->OnEditClicked(0);
  ASSERT_EQ(editors_.size(), 2u);
  EXPECT_FALSE(editors_[1]->IsNew());
  EXPECT_EQ(editors_[1]->View().ValueText, "12");
  SaveEditor("ignored", "14");
  EXPECT_EQ(Stored(), R"([["Room","14"],["Floor","3"],["Desk","A \"quoted\" value"]])"
                      "\n");

  page_->OnDeleteClicked(1);
  ASSERT_EQ(alert_->questions.size(), 1u);
  EXPECT_EQ(alert_->questions[0].title, UiTexts::Text(UiTexts::kDeletePropertyTitle));
  EXPECT_EQ(alert_->questions[0].accept, UiTexts::Text(UiTexts::kDeleteAccept));
  EXPECT_EQ(alert_->questions[0].cancel, UiTexts::Text(UiTexts::kDeleteCancel));
  alert_->Answer(true);
  EXPECT_EQ(Rows(), (Pairs{{"Room", "14"}, {"Desk", "A \"quoted\" value"}}));
  EXPECT_EQ(Stored(), R"([["Room","14"],["Desk","A \"quoted\" value"]])"
                      "\n");

  page_->OnAddClicked();
  SaveEditor("Floor", "5");  // a pair added again comes last
  EXPECT_EQ(Stored(), R"([["Room","14"],["Desk","A \"quoted\" value"],["Floor","5"]])"
                      "\n");

  page_->OnClearClicked();
  EXPECT_EQ(alert_->questions.back().title, UiTexts::Text(UiTexts::kClearPropertiesTitle));
  alert_->Answer(true);
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(Stored(), "[]\n");
  EXPECT_EQ(saves_, 5);

  // Clearing an empty map stores nothing new but saves the document.
  page_->OnClearClicked();
  alert_->Answer(true);
  EXPECT_EQ(saves_, 6);
}

// Whatever ends without a change writes nothing and saves nothing: a declined question, a cancelled or
// unsaved edit page, a name that came meanwhile, a pair deleted meanwhile.
TEST_F(PropertyListPageTest, NothingIsWrittenWhenTheChangeIsDeclinedOrFindsNothingToDo) {
  const auto before = folder_.Dump();
  page_->OnDeleteClicked(0);
  alert_->Answer(false);
  page_->OnClearClicked();
  alert_->Answer(false);

  page_->OnAddClicked();
  editors_.back()->SetNameText("Desk");
  editors_.back()->OnCancelClicked();
  editors_.back()->OnDisappearing();

  page_->OnEditClicked(0);
  editors_.back()->OnDisappearing();  // left by the back control: never saved

  page_->OnAddClicked();
  controller_->SetNamedTexts(Pairs{{"Room", "12"}, {"Floor", "3"}, {"DESK", "elsewhere"}});
  SaveEditor("Desk", "here");  // the same name, in another case, came while the page was open

  page_->OnEditClicked(1);
  controller_->SetNamedTexts(Pairs{{"Room", "12"}});
  SaveEditor("", "4");  // Floor went while the page was open

  page_->OnDeleteClicked(0);
  controller_->SetNamedTexts(Pairs{});
  alert_->Answer(true);  // Room went while the question was open

  page_->OnEditClicked(9);  // no such row
  page_->OnDeleteClicked(9);
  EXPECT_EQ(saves_, 0);
  EXPECT_EQ(folder_.Dump(), before);
  EXPECT_EQ(editors_.size(), 4u);
}

// The saved pairs reach the other executable: a fresh store and controller in another process load them in
// their order.
TEST_F(PropertyListPageTest, AFreshProcessLoadsThePairsInTheirOrder) {
  page_->OnAddClicked();
  SaveEditor("Desk", "7");
  page_->OnEditClicked(0);
  SaveEditor("", "14");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    settings::SettingsController fresh;
    host::SharedStore::LoadHostSettings(fresh, *folder_.OpenStore()->Store());
    ::_exit(fresh.GetNamedTexts() == Pairs{{"Room", "14"}, {"Floor", "3"}, {"Desk", "7"}} ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(PropertyListPageTest, RowsAreRebuiltWhenThePageAppears) {
  controller_->SetNamedTexts(Pairs{{"Room", "12"}, {"Floor", "3"}, {"Desk", "7"}});
  EXPECT_EQ(Rows().size(), 2u);
  page_->OnAppearing();
  EXPECT_EQ(Rows(), (Pairs{{"Room", "12"}, {"Floor", "3"}, {"Desk", "7"}}));
}

}  // namespace
}  // namespace tarvex::app
