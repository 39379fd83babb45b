/*
 * Checks that the rows and the error line follow the stored record. The view model is tested alone
 * for its single Reset and its refusal of null. The fixture builds a real App on fixed host
 * services; its tests save a record through the app's shared store, call OnAppearing and compare
 * what the page then holds.
 */
#include "app/ui/information_page.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/testing/fake_app_parts.h"
#include "app/ui/app.h"
#include "host/core/host_session.h"
#include "host/core/shared_store.h"

namespace tarvex::app {
namespace {

using Pairs = InformationViewModel::Pairs;
using P = InformationPage;

TEST(InformationViewModelTest, ReplaceAllRebuildsWithOneReset) {
  InformationViewModel model;
  int resets = 0;
  model.Reset.Subscribe([&] { ++resets; });
  const Pairs pairs = {{"a", "1"}, {"b", "2"}};
  model.ReplaceAll(&pairs);
  ASSERT_EQ(model.Items().size(), 2u);
  EXPECT_EQ(model.Items()[1].Name(), "b");
  EXPECT_EQ(model.Items()[1].Value(), "2");
  EXPECT_EQ(resets, 1);
  // The null check comes before any change, so both the two rows and the reset count of 1 must
  // survive the exception.
  EXPECT_THROW(model.ReplaceAll(nullptr), std::invalid_argument);
  EXPECT_EQ(model.Items().size(), 2u);
  EXPECT_EQ(resets, 1);
}

class InformationPageTest : public ::testing::Test {
 protected:
  InformationPageTest() {
    // The host session is process-wide state, so it is reset before the App is built and again
    // after it is gone; otherwise one test could see what another left behind.
    host::HostSession::ResetForTesting();
    app_ = std::make_unique<App>(services_);
    page_ = std::make_unique<InformationPage>(*app_);
  }
  ~InformationPageTest() override {
    // The page keeps a plain reference to the app, so it has to be destroyed first.
    page_.reset();
    app_.reset();
    host::HostSession::ResetForTesting();
  }
  Pairs Shown() const {
    Pairs pairs;
    for (const auto& item : page_->ViewModel().Items()) pairs.emplace_back(item.Name(), item.Value());
    return pairs;
  }
  void Store(const foundation::BundleSettings* record) { app_->SharedStore()->SaveInfoRecord(record); }

  std::shared_ptr<testing::FixedHostServices> services_ = std::make_shared<testing::FixedHostServices>();
  std::unique_ptr<App> app_;
  std::unique_ptr<InformationPage> page_;
};

// The cases share one page and one store and run in order. The last one follows a record with
// every field set, so it also proves that old rows and the old error text disappear once the
// record is removed.
TEST_F(InformationPageTest, ShowsTheStoredRecordEachTimeItAppears) {
  struct Case {
    const char* name;
    std::optional<std::string> first, second;
    bool firstFlag, secondFlag;
    const char* error;  // null: none; "" : the record holds only its error
    bool stored;
    Pairs pairs;
  } cases[] = {
      {"nothing stored", {}, {}, false, false, nullptr, false, {{P::kNoRecordName, ""}}},
      {"only the first link", "https://a.example/x", {}, false, false, nullptr, true,
       {{P::kFirstLinkName, "https://a.example/x"}, {P::kSecondLinkName, P::kPlaceholder},
        {P::kFirstFlagName, P::kFalseWord}, {P::kSecondFlagName, P::kFalseWord}}},
      {"only an error", {}, {}, false, false, "the link failed", true,
       {{P::kFirstLinkName, P::kPlaceholder}, {P::kSecondLinkName, P::kPlaceholder},
        {P::kFirstFlagName, P::kFalseWord}, {P::kSecondFlagName, P::kFalseWord}}},
      {"everything", "one", "two", true, true, "declined", true,
       {{P::kFirstLinkName, "one"}, {P::kSecondLinkName, "two"}, {P::kFirstFlagName, P::kTrueWord},
        {P::kSecondFlagName, P::kTrueWord}}},
      {"removed again", {}, {}, false, false, nullptr, false, {{P::kNoRecordName, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored) {
      foundation::BundleSettings record;
      record.SetFirstUrl(c.first);
      record.SetSecondUrl(c.second);
      record.SetFirstFlag(c.firstFlag);
      record.SetSecondFlag(c.secondFlag);
      if (c.error) record.SetError(std::make_exception_ptr(std::runtime_error(c.error)));
      Store(&record);
    } else {
      // Saving null stands for removing the record: the page must then show only the row that says
      // there is none.
      Store(nullptr);
    }
    page_->OnAppearing();
    EXPECT_EQ(Shown(), c.pairs);
    EXPECT_EQ(page_->View().ErrorVisible, c.error != nullptr);
    EXPECT_EQ(page_->View().ErrorText, c.error ? std::string(P::kErrorPrefix) + c.error : "");
  }
}

TEST_F(InformationPageTest, AnEmptyLinkShowsThePlaceholder) {
  foundation::BundleSettings record;
  // An empty string is a link that is set but has no text, unlike the unset links of the table
  // above. Both must read as the placeholder.
  record.SetFirstUrl("");
  record.SetSecondFlag(true);
  Store(&record);
  page_->OnAppearing();
  // Fatal on purpose, since the next line indexes the rows.
  ASSERT_EQ(page_->ViewModel().Items().size(), 4u);
  EXPECT_EQ(page_->ViewModel().Items()[0].Value(), P::kPlaceholder);
}

}  // namespace
}  // namespace tarvex::app
