/*
 * Drives the endpoint edit page through whole save flows, with fakes standing in for the alert,
 * the navigation, the UI dispatcher, the probe and the clock. A typical test fills the fields,
 * clicks Save, hands the fake probe a result and runs the queued dispatcher, because a result
 * reaches the page only as posted work. It then answers the alert or plays the choice page by
 * hand. What counts at the end is the entry's own state, the number of saves and the number of
 * navigation pops. The static field checks and status texts are tested without a page.
 */
#include "app/ui/endpoint_edit_page.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "app/testing/fake_app_parts.h"
#include "app/testing/page_fakes.h"
#include "app/ui/ui_texts.h"
#include "foundation/errors/exception_base.h"
#include "foundation/errors/result_code.h"
#include "settings/host_settings.h"

namespace tarvex::app {
namespace {

using foundation::TimeValue;
using settings::HostSettings;

// Both codes have the top bit set, so they are written as unsigned literals and cast. As int32_t
// they are negative: 0x80004005 becomes -2147467259.
constexpr int32_t kRefused = static_cast<int32_t>(0x80004005u);
constexpr int32_t kUntrusted = static_cast<int32_t>(0x800B0109u);
// Stored() stamps its entry with kEarlier and the page's clock returns kNow, so each time check
// tells a stamp that was left alone from one the page has just written.
const TimeValue kEarlier(638'000'000'000'000'000, foundation::TimeKind::Utc);
const TimeValue kNow(638'100'000'000'000'000, foundation::TimeKind::Utc);

// The request a probe hands over when the user has to decide about a certificate. First carries
// the failure code that is recorded if the certificate is not trusted. Second stays unset here,
// because the number of the chosen option is written there later.
foundation::ValueRecord CertificateRequest() {
  foundation::ValueRecord record;
  // Item is an optional, so it must hold a value before its fields are written through the arrow.
  record.Item.emplace();
  record.Item->FirstData = {0x30, 0x03, 0x02, 0x01, 0x01};
  record.Item->SecondData = std::vector<uint8_t>(32, 0xAB);
  record.Item->Text = "CN=peer.example";
  record.First = kUntrusted;
  return record;
}

class EditPageTest : public ::testing::Test {
 protected:
  // Builds a page and brings it on screen. The entry is set before OnAppearing, so that the form
  // loads from it; a null entry leaves the page in add mode. A second call replaces page_, while
  // the fakes and counters carry over, so tests that loop over cases reset what they check.
  std::shared_ptr<EndpointEditPage> Make(std::shared_ptr<HostSettings> entry) {
    EndpointEditPage::Services services;
    services.alert = alert_;
    services.navigation = &navigation_;
    services.dispatcher = dispatcher_;
    services.probes = probes_.Factory();
    services.prepareStack = [this] { ++prepared_; };
    // Nothing is displayed: the choice page is only kept, and the test calls its appearing, click
    // and disappearing handlers itself.
    services.showChoice = [this](std::shared_ptr<ChoicePage> page) { choice_ = std::move(page); };
    services.addEntry = [this](std::shared_ptr<HostSettings> added) { added_.push_back(std::move(added)); };
    services.save = [this] { ++saves_; };
    services.now = [] { return kNow; };
    page_ = std::make_shared<EndpointEditPage>(std::move(services));
    page_->SetEndpoint(std::move(entry));
    page_->OnAppearing();
    return page_;
  }

  // An entry last tested successfully at kEarlier.
  static std::shared_ptr<HostSettings> Stored() {
    auto entry = std::make_shared<HostSettings>();
    entry->SetHost("tls");
    entry->SetPort(443);
    entry->SetText1("old.example");
    // The result and the times come after the host, port and address, because changing one of
    // those resets the status group and would wipe them.
    entry->SetValue206(0);
    entry->SetTime204(kEarlier);
    entry->SetTime205(kEarlier);
    return entry;
  }

  // Plays the end of a test in two stages: the probe reports, which only posts the outcome, and
  // then the queued work runs on this thread. Without RunAll the page would still be waiting.
  void Deliver(ProbeOutcome outcome) {
    probes_.Finish(std::move(outcome));
    dispatcher_->RunAll();
  }

  std::shared_ptr<testing::ScriptedAlert> alert_ = std::make_shared<testing::ScriptedAlert>();
  testing::RecordingNavigation navigation_;
  std::shared_ptr<testing::QueuedDispatcher> dispatcher_ = std::make_shared<testing::QueuedDispatcher>();
  testing::FakeProbes probes_;
  std::shared_ptr<ChoicePage> choice_;
  std::vector<std::shared_ptr<HostSettings>> added_;
  std::shared_ptr<EndpointEditPage> page_;
  int prepared_ = 0;
  // Counts saves of the document, not changes to an entry: a declined failure changes the entry's
  // status but leaves this at 0.
  int saves_ = 0;
};

// The pairs 0 and 1, 65535 and 65536 sit on either side of the limits. "99999999999" does not fit
// in an int32_t and must give no port, as must a sign without digits and digits followed by a
// letter.
TEST(EndpointFieldsTest, PortTexts) {
  struct Case {
    const char* text;
    std::optional<int32_t> port;
  } cases[] = {{"0", std::nullopt},  {"1", 1},           {"65535", 65535},     {"65536", std::nullopt},
               {" 12 ", 12},         {"+5", 5},          {"abc", std::nullopt}, {"", std::nullopt},
               {"-5", std::nullopt}, {"12a", std::nullopt}, {"99999999999", std::nullopt}, {"+", std::nullopt}};
  // The text is printed in quotes so that the empty and the padded cases can be read in a failure
  // message.
  for (const auto& c : cases) EXPECT_EQ(EndpointEditPage::ParsePort(c.text), c.port) << '"' << c.text << '"';
}

// The rejected names show the label rules: no leading hyphen, no empty label between two dots, no
// underscore. An IPv6 literal is taken bare, so the bracketed form used in URLs is refused.
TEST(EndpointFieldsTest, AddressTexts) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {{"host.example.org", true}, {"localhost", true}, {"my-host", true},   {"192.168.1.20", true},
               {"::1", true},              {"fe80::1:2", true}, {"", false},         {"a b", false},
               {"-bad.example", false},    {"bad..example", false}, {"under_score", false}, {"[::1]", false}};
  for (const auto& c : cases) EXPECT_EQ(EndpointEditPage::IsValidAddress(c.text), c.valid) << '"' << c.text << '"';
}

// The field checks come before any test: an alert, nothing started, nothing recorded.
TEST_F(EditPageTest, AnInvalidFieldAlertsAndTestsNothing) {
  // The first case has both fields wrong and expects the address message alone, so the address is
  // checked before the port and one click raises one alert.
  struct Case {
    const char* address;
    const char* port;
    UiTexts::Key message;
  } cases[] = {{"", "abc", UiTexts::kAddressMessage}, {"a b", "443", UiTexts::kAddressMessage},
               {"ok.example", "0", UiTexts::kPortMessage}, {"ok.example", "65536", UiTexts::kPortMessage}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " / " + c.port);
    // The alert is shared by all cases, so its questions are cleared for the count of 1 below to
    // belong to this case.
    alert_->questions.clear();
    Make(nullptr);
    page_->SetAddress(c.address);
    page_->SetPortText(c.port);
    page_->OnSaveClicked();
    ASSERT_EQ(alert_->questions.size(), 1u);
    EXPECT_EQ(alert_->questions[0].message, UiTexts::Text(c.message));
    EXPECT_TRUE(probes_.made.empty());
    EXPECT_TRUE(page_->View().InputsEnabled);
  }
}

// The save flow, from the click to what the entry holds, for every way a test can end.
TEST_F(EditPageTest, SaveFlow) {
  // What the probe or the user does after the first Save click, played in the listed order.
  enum class Step { Success, Failure, ChoiceRequest, AcceptAlert, DeclineAlert, PickOption1, Ok, CancelChoice,
                    DismissChoice, CancelPage, SecondSave };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool saved;
    bool closed;
    int32_t result;       // Value206 afterwards
    TimeValue lastSuccess;
    bool pinned;          // the certificate decision stored with the entry
    // Stays 1 in every case, including the second Save click: a click while a test runs must not
    // create another probe.
    size_t probes = 1;
  } cases[] = {
      {"success", {Step::Success}, true, true, 0, kNow, false},
      {"failure then accept keeps the failure", {Step::Failure, Step::AcceptAlert}, true, true, kRefused, kEarlier,
       false},
      {"failure then decline", {Step::Failure, Step::DeclineAlert}, false, false, kRefused, kEarlier, false},
      {"choice OK trusts that certificate", {Step::ChoiceRequest, Step::PickOption1, Step::Ok}, true, true, 0, kNow,
       true},
      {"choice OK without trust is an accepted failure", {Step::ChoiceRequest, Step::Ok}, true, true, kUntrusted,
       kEarlier, false},
      {"choice cancel", {Step::ChoiceRequest, Step::PickOption1, Step::CancelChoice}, false, false, kUntrusted,
       kEarlier, false},
      {"choice dismissed is a cancel", {Step::ChoiceRequest, Step::PickOption1, Step::DismissChoice}, false, false,
       kUntrusted, kEarlier, false},
      {"cancel during the test records nothing", {Step::CancelPage, Step::Success}, false, true, 0, kEarlier, false},
      {"a second save during the test does nothing", {Step::SecondSave, Step::Success}, true, true, 0, kNow, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fakes outlive each case. Clearing them makes made[0] this case's probe and lets the save
    // and pop counts start from 0.
    probes_.made.clear();
    choice_.reset();
    alert_->questions.clear();
    saves_ = 0;
    navigation_.pops = 0;
    // A fresh entry for each case, so that an outcome recorded by the previous one cannot pass for
    // this one's.
    const auto entry = Stored();
    Make(entry);
    page_->OnSaveClicked();
    ASSERT_EQ(probes_.made.size(), 1u);
    EXPECT_FALSE(page_->View().InputsEnabled);
    int choicePops = 0;  // the choice page closes itself through the same navigation
    for (const Step step : c.steps) {
      switch (step) {
        case Step::Success: Deliver({"old.example", 0, "", std::nullopt}); break;
        case Step::Failure: Deliver({"old.example", kRefused, "refused", std::nullopt}); break;
        // The probe's own code is 0 here. The kUntrusted expected after a cancel, or after OK
        // without trust, comes from the request's First.
        case Step::ChoiceRequest: Deliver({"old.example", 0, "", CertificateRequest()}); break;
        case Step::AcceptAlert: alert_->Answer(true); break;
        case Step::DeclineAlert: alert_->Answer(false); break;
        case Step::PickOption1:
          // Stops the test before a null page is used, in case the request never led to a choice
          // page.
          ASSERT_TRUE(choice_);
          choice_->OnAppearing();
          choice_->SetOptionChecked(1, true);
          break;
        case Step::Ok:
          choice_->OnOkClicked();
          ++choicePops;
          // Leaving the screen after a button was clicked must not change the answer already
          // given. The same call without a click, in DismissChoice, is what counts as a cancel.
          choice_->OnDisappearing();
          break;
        case Step::CancelChoice:
          choice_->OnCancelClicked();
          ++choicePops;
          choice_->OnDisappearing();
          break;
        case Step::DismissChoice: choice_->OnDisappearing(); break;
        case Step::CancelPage:
          page_->OnCancelClicked();
          // The probe is disposed by the click itself, not when its result arrives. The Success
          // step that follows delivers a late result, which must leave the entry untouched.
          EXPECT_TRUE(probes_.made[0]->disposed);
          break;
        case Step::SecondSave: page_->OnSaveClicked(); break;
      }
    }
    EXPECT_EQ(probes_.made.size(), c.probes);
    EXPECT_EQ(saves_ == 1, c.saved);
    // The edit page closed if one pop is left after taking off those of the choice page. OK with
    // trust gives 2 - 1 = 1, closed; a cancelled choice gives 1 - 1 = 0, still open.
    EXPECT_EQ(navigation_.pops - choicePops == 1, c.closed);
    EXPECT_EQ(entry->Value206(), c.result);
    // This separates the cancelled page from a success: both end with result 0, but only a success
    // moves the last success time to kNow.
    EXPECT_EQ(entry->Time205(), c.lastSuccess);
    EXPECT_EQ(entry->TablesRecord().has_value(), c.pinned);
    if (c.pinned) {
      // Second holds the index of the ticked option, and PickOption1 ticks option 1.
      EXPECT_EQ(entry->TablesRecord()->Second, 1);
      EXPECT_EQ(entry->TablesRecord()->Item, CertificateRequest().Item);
    }
    // Only a test that ended is recorded as an attempt.
    EXPECT_EQ(entry->Time204(), c.steps.front() == Step::CancelPage ? kEarlier : kNow);
    // The page edits an entry that already exists, so saving must not add it to the list again.
    EXPECT_TRUE(added_.empty());
  }
}

// The values saved are the ones tested, even when the page reloads the old ones from the entry while the
// choice page is open, and changing them (which resets the status group) does not wipe the outcome.
TEST_F(EditPageTest, TheTestedValuesAreSavedBeforeTheOutcome) {
  const auto entry = Stored();
  Make(entry);
  page_->SetAddress("new.example");
  page_->SetSchemeIndex(1);
  // The spaces are accepted and dropped: the probe is given the number 8443, and the same number
  // is saved.
  page_->SetPortText(" 8443 ");
  page_->OnSaveClicked();
  const auto& target = probes_.made.at(0)->target;
  EXPECT_EQ(target.Address, "new.example");
  EXPECT_EQ(target.Scheme, EndpointEditPage::Schemes()[1]);
  EXPECT_EQ(target.Port, 8443);
  EXPECT_FALSE(target.Confirmation);  // another endpoint than the stored one: no stored decision applies
  Deliver({"new.example", 0, "", CertificateRequest()});
  ASSERT_TRUE(choice_);
  page_->OnAppearing();  // the edit page comes back on screen under the closing choice page
  choice_->OnAppearing();
  choice_->SetOptionChecked(2, true);
  choice_->OnOkClicked();
  choice_->OnDisappearing();

  EXPECT_EQ(entry->Text1(), "new.example");
  EXPECT_EQ(entry->Host(), EndpointEditPage::Schemes()[1]);
  EXPECT_EQ(entry->Port(), 8443);
  EXPECT_EQ(entry->Value206(), 0);
  EXPECT_EQ(entry->Time205(), kNow);
  ASSERT_TRUE(entry->TablesRecord());
  EXPECT_EQ(entry->TablesRecord()->Second, 2);
  EXPECT_EQ(saves_, 1);
}

// The stored decision goes with a test of the same endpoint, so a trusted certificate connects again.
TEST_F(EditPageTest, TheStoredDecisionGoesWithATestOfTheSameEndpoint) {
  auto entry = Stored();
  auto record = CertificateRequest();
  // A decision made earlier: option 1 was chosen for this certificate.
  record.Second = 1;
  entry->SetTablesRecord(record);
  Make(entry);
  page_->OnSaveClicked();
  ASSERT_EQ(probes_.made.size(), 1u);
  // The whole record must match, both the certificate and the option chosen for it.
  EXPECT_EQ(probes_.made[0]->target.Confirmation, record);
  EXPECT_EQ(prepared_, 1);
}

// One page goes through two attempts: a declined failure, which must leave no entry behind, and
// then a success, which adds one.
TEST_F(EditPageTest, ANewEntryIsAddedOnlyAfterASavedTest) {
  Make(nullptr);
  EXPECT_EQ(page_->View().StatusLine, UiTexts::Text(UiTexts::kNoEntry));
  page_->SetAddress("10.0.0.7");
  page_->SetPortText("5900");
  page_->OnSaveClicked();
  Deliver({"10.0.0.7", kRefused, "refused", std::nullopt});
  alert_->Answer(false);
  EXPECT_TRUE(added_.empty());
  EXPECT_EQ(page_->Endpoint(), nullptr);
  // The failed attempt shows, although the entry is not stored.
  EXPECT_EQ(page_->View().LastSuccessLine, UiTexts::Text(UiTexts::kNever));
  EXPECT_NE(page_->View().LastAttemptLine, UiTexts::Text(UiTexts::kNever));

  // The fields are not filled in again, so this also shows that the typed values survive a
  // declined failure.
  page_->OnSaveClicked();
  Deliver({"10.0.0.7", 0, "", std::nullopt});
  ASSERT_EQ(added_.size(), 1u);
  EXPECT_EQ(page_->Endpoint(), added_[0]);
  EXPECT_EQ(added_[0]->Text1(), "10.0.0.7");
  // No scheme was picked, so the first one offered applies.
  EXPECT_EQ(added_[0]->Host(), EndpointEditPage::Schemes()[0]);
  EXPECT_EQ(added_[0]->Port(), 5900);
  EXPECT_EQ(added_[0]->Value6(), 1);
  EXPECT_EQ(added_[0]->Value206(), 0);
  EXPECT_EQ(saves_, 1);
}

// The optional callbacks for preparing the stack, showing a choice, adding an entry and reading
// the clock are left empty, so the page must get through this path without them.
TEST_F(EditPageTest, AFailureToStartTheTestIsPutToTheUser) {
  EndpointEditPage::Services services;
  services.alert = alert_;
  services.navigation = &navigation_;
  services.dispatcher = dispatcher_;
  services.probes = [](const ProbeTarget&) -> std::unique_ptr<ConnectionProbe> {
    // Thrown while the probe is being made, so there is no probe to report. The alert must come
    // from the click itself, which is why no Deliver follows. The code given here is the one shown
    // in the alert and recorded in the entry.
    throw foundation::ExceptionBase("no route", nullptr, kRefused);
  };
  services.save = [this] { ++saves_; };
  auto page = std::make_shared<EndpointEditPage>(std::move(services));
  const auto entry = Stored();
  page->SetEndpoint(entry);
  page->OnAppearing();
  page->OnSaveClicked();
  ASSERT_EQ(alert_->questions.size(), 1u);
  EXPECT_NE(alert_->questions[0].message.find("0x80004005"), std::string::npos);
  EXPECT_NE(alert_->questions[0].message.find("no route"), std::string::npos);
  alert_->Answer(false);
  EXPECT_EQ(entry->Value206(), kRefused);
  EXPECT_EQ(saves_, 0);
  EXPECT_TRUE(page->View().InputsEnabled);
}

// The time zone is set to UTC so that the expected clock text below does not depend on the machine
// running the test.
TEST_F(EditPageTest, StatusLines) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  auto entry = std::make_shared<HostSettings>();
  EXPECT_EQ(EndpointEditPage::StatusText(nullptr), UiTexts::Text(UiTexts::kNoEntry));
  EXPECT_EQ(EndpointEditPage::LastSuccessText(nullptr), UiTexts::Text(UiTexts::kNever));
  EXPECT_EQ(EndpointEditPage::LastSuccessText(entry.get()), UiTexts::Text(UiTexts::kNever));
  EXPECT_EQ(EndpointEditPage::StatusText(entry.get()), UiTexts::Text(UiTexts::kInProgress));  // a fresh entry: 1
  entry->SetValue206(0);
  EXPECT_EQ(EndpointEditPage::StatusText(entry.get()), UiTexts::Text(UiTexts::kNotConnected));
  // With result 0 this flag alone decides between connected and not connected.
  entry->SetFlag208(true);
  EXPECT_EQ(EndpointEditPage::StatusText(entry.get()), UiTexts::Text(UiTexts::kConnected));
  // The flag is still set here, so a failure code takes precedence over it in the text.
  entry->SetValue206(foundation::ResultCode::kExceptionDefault);
  EXPECT_EQ(EndpointEditPage::StatusText(entry.get()),
            "Result (0x80131500): " + UiTexts::Text(UiTexts::kGenericFailure));
  // "Result (" has 8 characters and "): " has 3, which makes 11.
  EXPECT_EQ(UiTexts::Text(UiTexts::kResultOpen).size() + UiTexts::Text(UiTexts::kResultClose).size(), 11u);
  entry->SetTime205(TimeValue::FromDate(2026, 1, 2, foundation::TimeKind::Utc));
  EXPECT_EQ(EndpointEditPage::LastSuccessText(entry.get()),
            UiTexts::Text(UiTexts::kLastSuccessPrefix) + "2026-01-02 00:00:00");
}

}  // namespace
}  // namespace tarvex::app
