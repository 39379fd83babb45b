/*
 * Drives the choice page without a screen: the tests call its appear, click and disappear methods
 * directly and read the view and the shared request. A table of cases covers how the stored
 * choice, the options and the way of leaving combine. The other tests check the code line and the
 * certificate lines, the latter with a certificate issued by a test authority.
 */
#include "app/ui/choice_page.h"

#include <gtest/gtest.h>

#include "app/testing/fake_app_parts.h"
#include "foundation/common/time_value.h"
#include "foundation/errors/result_code.h"
#include "platform/testing/test_certificate_authority.h"

namespace tarvex::app {
namespace {

// The default code does not fit a signed 32-bit value as written, hence the cast; Record.Second is
// the choice that the page starts from and may overwrite.
std::shared_ptr<ConfirmationRequest> RequestWith(int32_t choice, int32_t code = static_cast<int32_t>(0x800B0109u)) {
  auto request = std::make_shared<ConfirmationRequest>();
  request->Record.First = code;
  request->Record.Second = choice;
  return request;
}

// Each case: the request's choice, what the user does, and what the caller reads afterwards.
TEST(ChoicePageTest, OptionsButtonsAndWhatTheCallerReads) {
  enum class Act { None, Check0, Check1, Check2, Uncheck0 };
  enum class End { Ok, Cancel, Dismiss };
  struct Case {
    const char* name;
    int32_t storedChoice;
    std::vector<Act> acts;
    End end;
    int shownBeforeActs;  // the option checked on appearing
    bool cancelled;
    int32_t choiceAfter;
  } cases[] = {
      {"choice 2 shows option 2, OK writes it again", 2, {}, End::Ok, 2, false, 2},
      {"choice -1 shows option 0, OK writes 0", -1, {}, End::Ok, 0, false, 0},
      {"choice 3 shows option 0, OK writes 0", 3, {}, End::Ok, 0, false, 0},
      {"checking 1 unchecks 0", -1, {Act::Check1}, End::Ok, 0, false, 1},
      {"checking 2 then 0 leaves 0", 1, {Act::Check2, Act::Check0}, End::Ok, 1, false, 0},
      {"no option checked writes nothing", 1, {Act::Check0, Act::Uncheck0}, End::Ok, 1, false, 1},
      {"cancel leaves the choice and reads as cancelled", 0, {Act::Check2}, End::Cancel, 0, true, 0},
      {"leaving without a button reads as cancelled", 0, {Act::Check1}, End::Dismiss, 0, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RecordingNavigation navigation;
    const auto request = RequestWith(c.storedChoice);
    ChoicePage page("peer.example", request, &navigation);
    int disappeared = 0;
    page.Disappeared.Subscribe([&] { ++disappeared; });
    page.OnAppearing();
    // Checked before the acts run, because they change the selection that came from the stored
    // choice.
    EXPECT_EQ(page.SelectedOption(), c.shownBeforeActs);
    for (const Act act : c.acts) {
      switch (act) {
        case Act::None: break;
        case Act::Check0: page.SetOptionChecked(0, true); break;
        case Act::Check1: page.SetOptionChecked(1, true); break;
        case Act::Check2: page.SetOptionChecked(2, true); break;
        case Act::Uncheck0: page.SetOptionChecked(0, false); break;
      }
      int checked = 0;
      for (const bool on : page.View().Checked) checked += on ? 1 : 0;
      // At most one rather than exactly one: Uncheck0 after Check0 leaves no option checked.
      EXPECT_LE(checked, 1);
    }
    switch (c.end) {
      case End::Ok: page.OnOkClicked(); break;
      case End::Cancel: page.OnCancelClicked(); break;
      case End::Dismiss: break;
    }
    // Each button pops the page once; a dismissal reaches the page only through OnDisappearing, so
    // it must not pop.
    EXPECT_EQ(navigation.pops, c.end == End::Dismiss ? 0 : 1);
    page.OnDisappearing();
    // The repeated call shows that Disappeared is raised once even when the platform reports the
    // page gone twice.
    page.OnDisappearing();
    EXPECT_EQ(disappeared, 1);
    EXPECT_EQ(page.Cancelled(), c.cancelled);
    // Read from the request, as the caller does. With a stored 1 and no option checked, OK finds
    // -1 and the 1 stays.
    EXPECT_EQ(request->Choice(), c.choiceAfter);
  }
}

TEST(ChoicePageTest, TheCodeLineShowsTheCodeEvenWithoutAMessage) {
  // The number is padded to eight digits, and the separating space remains although no message
  // follows it.
  EXPECT_EQ(ChoicePage::CodeLine(0x12345), "0x00012345 ");
  const auto known = foundation::ResultCode::kExceptionDefault;
  // The expected text comes from the catalogue, so rewording the message does not break the test.
  const std::string message(foundation::ResultCode::GetMessage(known).value_or(""));
  EXPECT_EQ(ChoicePage::CodeLine(known), "0x80131500 " + message);
}

// The decision is about one certificate, so the page shows which: its SHA-256 fingerprint, subject,
// issuer and validity from the request's facts.
TEST(ChoicePageTest, ACertificateRequestShowsTheCertificatesFacts) {
  platform::TestCertificateAuthority authority("Tarvex Test Root");
  platform::CertificateRequest asked;
  asked.CommonName = "peer.example";
  const auto issued = authority.Issue(asked);
  auto request = RequestWith(0);
  request->Record.Item.emplace();
  request->Record.Item->FirstData = issued.Cert.Der();
  // Three bytes are enough, as the page formats the stored fingerprint and does not compute it;
  // 0x01 shows that the leading zero is kept.
  request->Record.Item->SecondData = {0x01, 0xAB, 0xFF};
  request->Record.Item->Text = issued.Cert.SubjectText();
  request->Record.Item->FirstTime = foundation::TimeValue::FromDate(2026, 1, 2).Ticks();
  request->Record.Item->SecondTime = foundation::TimeValue::FromDate(2027, 3, 4).Ticks();
  // No button is clicked here, so the page needs no navigation.
  ChoicePage page("peer.example", request, nullptr);
  page.OnAppearing();
  const auto& view = page.View();
  EXPECT_TRUE(view.CertificateVisible);
  EXPECT_EQ(view.Fingerprint, "01:AB:FF");
  EXPECT_EQ(view.Subject, issued.Cert.SubjectText());
  EXPECT_NE(view.Issuer.find("Tarvex Test Root"), std::string::npos) << view.Issuer;
  EXPECT_EQ(view.Validity, "2026-01-02 – 2027-03-04");

  // A request without an Item must leave the certificate lines hidden.
  ChoicePage plain("peer.example", RequestWith(0), nullptr);
  plain.OnAppearing();
  EXPECT_FALSE(plain.View().CertificateVisible);
}

}  // namespace
}  // namespace tarvex::app
