/*
 * Puts a pending decision on screen and carries the answer back through the request object that it
 * shares with the caller. OnAppearing fills the view from the request, and option changes edit
 * only the view. OK copies the checked option into the request; both buttons then pop the page.
 * The caller reads Cancelled and the request's choice once Disappeared has been raised.
 */
#include "app/ui/choice_page.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "app/ui/ui_texts.h"
#include "foundation/common/time_value.h"
#include "foundation/errors/result_code.h"
#include "platform/trust/certificate.h"

namespace tarvex::app {
namespace {

std::string HexPairs(const std::vector<uint8_t>& bytes) {
  std::string text;
  char pair[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : ":%02X", bytes[i]);
    text += pair;
  }
  return text;
}

std::string DateText(int64_t ticks) {
  // Tick counts outside the valid range give "?" before a TimeValue is made from them.
  if (ticks <= 0 || ticks > foundation::TimeValue::kMaxTicks) return "?";
  const auto text = foundation::TimeValue(ticks, foundation::TimeKind::Utc).ToIsoText();
  return text.substr(0, 10);
}

}  // namespace

ChoicePage::ChoicePage(std::string message, std::shared_ptr<ConfirmationRequest> request,
                       platform::Navigation* navigation)
    : request_(std::move(request)), navigation_(navigation) {
  if (!request_) throw std::invalid_argument("a choice page needs a request");
  view_.Message = std::move(message);
}

std::string ChoicePage::CodeLine(int32_t code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<uint32_t>(code));
  const auto message = foundation::ResultCode::GetMessage(code);
  return std::string(hex) + " " + std::string(message.value_or(""));
}

void ChoicePage::OnAppearing() {
  view_.CodeLine = CodeLine(request_->Code());
  if (const auto& item = request_->Record.Item) {
    view_.CertificateVisible = true;
    view_.Fingerprint = HexPairs(item->SecondData);
    view_.Subject = item->Text;
    // The issuer is read from the DER bytes; if they do not parse, only that line stays empty.
    if (const auto certificate = platform::Certificate::FromDer(item->FirstData)) {
      view_.Issuer = certificate->IssuerText();
    }
    view_.Validity = DateText(item->FirstTime) + " – " + DateText(item->SecondTime);
  }
  const int32_t choice = request_->Choice();
  // A stored choice such as -1 or 3 leaves the view's default, option 0, checked.
  if (choice >= 0 && choice <= 2) SetOptionChecked(choice, true);
  Changed.Raise();
}

int ChoicePage::SelectedOption() const {
  for (int i = 0; i < 3; ++i) {
    if (view_.Checked[static_cast<size_t>(i)]) return i;
  }
  return -1;
}

void ChoicePage::SetOptionChecked(int option, bool checked) {
  if (option < 0 || option > 2) return;
  // Clearing all options first keeps at most one checked.
  if (checked) view_.Checked.fill(false);
  view_.Checked[static_cast<size_t>(option)] = checked;
  Changed.Raise();
}

void ChoicePage::OnOkClicked() {
  if (closing_) return;
  const int selected = SelectedOption();
  // With nothing checked the result is -1: the request keeps its choice, yet the page still closes
  // as confirmed.
  if (selected >= 0) request_->SetChoice(selected);
  cancelled_ = false;
  Close();
}

void ChoicePage::OnCancelClicked() {
  if (closing_) return;
  cancelled_ = true;
  Close();
}

void ChoicePage::Close() {
  // Set before the pop, so a second click cannot pop another page.
  closing_ = true;
  if (navigation_) navigation_->Pop();
}

void ChoicePage::OnDisappearing() {
  if (disappeared_) return;
  disappeared_ = true;
  Disappeared.Raise();
}

}  // namespace tarvex::app
