#include "app/ui/endpoint_list_page.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/testing/page_fakes.h"
#include "app/testing/store_fixture.h"
#include "app/ui/ui_texts.h"
#include "foundation/platform/ios_platform_info.h"
#include "settings/host_settings.h"
#include "settings/host_settings_list.h"
#include "settings/settings_controller.h"

namespace tarvex::app {
namespace {

using settings::HostSettings;

TEST(EndpointRowsTest, RowTextsMarkThePreferredEntry) {
  auto preferred = std::make_shared<HostSettings>();
  preferred->SetHost("tls");
  preferred->SetPort(443);
  preferred->SetText1("a.example");
  preferred->SetOrder(0);
  auto other = std::make_shared<HostSettings>();
  // No host is set, to show how the detail text looks without a scheme.
  other->SetPort(443);
  other->SetText1("b.example");
  other->SetOrder(1);

  EndpointListViewModel rows;
  int resets = 0;
  rows.Reset.Subscribe([&] { ++resets; });
  rows.ReplaceAll({preferred, other});
  EXPECT_EQ(resets, 1);
  ASSERT_EQ(rows.Rows().size(), 2u);
  EXPECT_EQ(rows.Rows()[0].Title(), UiTexts::Text(UiTexts::kPreferredPrefix) + "a.example");
  EXPECT_EQ(rows.Rows()[0].DetailText(), "tls:443" + UiTexts::Text(UiTexts::kPreferredSuffix));
  EXPECT_EQ(rows.Rows()[1].Title(), "b.example");
  EXPECT_EQ(rows.Rows()[1].DetailText(), ":443");  // no scheme: the separator and the port

  // A row does not follow its entry; a missing entry leaves the rows as they were.
  other->SetText1("c.example");
  EXPECT_EQ(rows.Rows()[1].Title(), "b.example");
  // The null comes second, after a good row could already be built. The rows and the reset count
  // checked below show that a partly built set is neither kept nor announced.
  EXPECT_THROW(rows.ReplaceAll({preferred, nullptr}), std::invalid_argument);
  EXPECT_EQ(rows.Rows().size(), 2u);
  EXPECT_EQ(resets, 1);
}

class ListPageTest : public ::testing::Test {
 protected:
  ListPageTest() {
    // The save merges through a fresh settings controller, which reads the platform's facts.
    foundation::PlatformInfo::SetCurrent(std::make_shared<foundation::IosPlatformInfo>());
    // All three are added with the same arguments apart from the address, and the first test
    // expects them in the order added, with the first one preferred.
    for (const char* address : {"a.example", "b.example", "c.example"}) {
      controller_->AddHostEntry("", "tls", 443, address, 0, -1);
    }
    EndpointListPage::Services services;
    services.controller = controller_;
    services.alert = alert_;
    // Saves through the real store, so Stored() reads back what a save wrote and not what the
    // controller holds in memory.
    services.save = [this] {
      store_->SaveHostSettings(*controller_);
      ++saves_;
    };
    // Opens nothing. It notes which entry was asked for and keeps the callback, which a test calls
    // to play the editor leaving the screen.
    services.openEditor = [this](std::shared_ptr<HostSettings> entry, std::function<void()> disappeared) {
      edited_.push_back(entry);
      disappeared_ = std::move(disappeared);
    };
    services.platformHolds = true;
    page_ = std::make_shared<EndpointListPage>(std::move(services));
    page_->OnAppearing();
  }

  // Reads the address from the entry behind each row, not from the row's fixed title. It shows
  // which entries are listed and in what order, even when the title is out of date.
  std::vector<std::string> Titles() {
    std::vector<std::string> titles;
    for (const auto& row : page_->ViewModel().Rows()) titles.push_back(row.Endpoint()->Text1());
    return titles;
  }
  // The stored document's entries as [address, order] pairs, in stored order.
  std::string Stored() const {
    // Walks every nested value of the document and keeps the objects that have a Text1, so it does
    // not depend on where the entries sit. The output ends with a newline, which the expected
    // texts include.
    return folder_.Query(host::SharedStore::kHostSettingsKey,
                         "[.. | objects | select(has(\"Text1\")) | [.Text1, .Order]]");
  }

  // Must be declared before store_, whose initializer opens the store in this folder; members are
  // initialized in declaration order.
  testing::StoreFolder folder_;
  std::shared_ptr<host::SharedStore> store_ = folder_.OpenStore();
  std::shared_ptr<settings::SettingsController> controller_ = std::make_shared<settings::SettingsController>();
  std::shared_ptr<testing::ScriptedAlert> alert_ = std::make_shared<testing::ScriptedAlert>();
  std::shared_ptr<EndpointListPage> page_;
  std::vector<std::shared_ptr<HostSettings>> edited_;
  std::function<void()> disappeared_;
  int saves_ = 0;
};

TEST_F(ListPageTest, ATapMakesTheEndpointPreferredAndMovesItFirst) {
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a.example", "b.example", "c.example"}));
  EXPECT_TRUE(page_->ViewModel().Rows()[0].Preferred());
  page_->OnItemTapped(2);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"c.example", "a.example", "b.example"}));
  EXPECT_TRUE(page_->ViewModel().Rows()[0].Preferred());
  EXPECT_FALSE(page_->ViewModel().Rows()[1].Preferred());
  EXPECT_EQ(saves_, 1);
  EXPECT_EQ(Stored(), "[[\"c.example\",0],[\"a.example\",1],[\"b.example\",2]]\n");
  EXPECT_EQ(store_->PreferredHostSettings(*controller_)->Text1(), "c.example");

  page_->OnItemTapped(0);  // the preferred one again: nothing moves
  EXPECT_EQ(Titles(), (std::vector<std::string>{"c.example", "a.example", "b.example"}));
  page_->OnItemTapped(7);  // no such row
  // Tapping the preferred row still saves, which makes 2; the tap on row 7 adds nothing.
  EXPECT_EQ(saves_, 2);
}

TEST_F(ListPageTest, DeleteOnlyAfterAConfirmationAndThePreferredOneIsRenumbered) {
  page_->OnDeleteClicked(0);
  ASSERT_EQ(alert_->questions.size(), 1u);
  EXPECT_EQ(alert_->questions[0].title, UiTexts::Text(UiTexts::kDeleteTitle));
  alert_->Answer(false);
  EXPECT_EQ(Titles().size(), 3u);
  // Asking and declining must not write the document.
  EXPECT_EQ(saves_, 0);

  page_->OnDeleteClicked(0);
  alert_->Answer(true);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"b.example", "c.example"}));
  EXPECT_TRUE(page_->ViewModel().Rows()[0].Preferred());
  EXPECT_EQ(saves_, 1);
  // b and c had Order 1 and 2; removing a moves them to 0 and 1, so there is a preferred entry
  // again.
  EXPECT_EQ(Stored(), "[[\"b.example\",0],[\"c.example\",1]]\n");
}

TEST_F(ListPageTest, RowsAreRebuiltWhenThePageAppearsAndAfterTheEditor) {
  // Changes the entry without telling the page, which sets the live entry apart from the row text
  // made earlier.
  controller_->HostEntries()->Snapshot()[1]->SetText1("renamed.example");
  EXPECT_EQ(Titles()[1], "renamed.example");  // the entry object is shared
  EXPECT_EQ(page_->ViewModel().Rows()[1].Title(), "b.example");
  page_->OnAppearing();
  EXPECT_EQ(page_->ViewModel().Rows()[1].Title(), "renamed.example");

  page_->OnEditClicked(1);
  ASSERT_EQ(edited_.size(), 1u);
  EXPECT_EQ(edited_[0]->Text1(), "renamed.example");
  EXPECT_EQ(saves_, 1);  // host mode 2 saves before editing
  // Stands in for what an editor might add while it is open; the page learns of it only through
  // the callback below.
  controller_->AddHostEntry("", "tcp", 5900, "d.example", 0, -1);
  disappeared_();  // left without saving: the document is saved and the rows rebuilt all the same
  EXPECT_EQ(saves_, 2);
  EXPECT_EQ(Titles().back(), "d.example");

  page_->OnAddClicked();
  ASSERT_EQ(edited_.size(), 2u);
  // A null entry is how the editor is told to create a new one.
  EXPECT_EQ(edited_[1], nullptr);
}

}  // namespace
}  // namespace tarvex::app
