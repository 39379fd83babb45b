#pragma once

#include <array>
#include <memory>
#include <string>

#include "app/ui/confirmation_request.h"
#include "foundation/common/event.h"
#include "platform/ui/navigation.h"

namespace tarvex::app {

// What the choice page shows. The certificate lines are filled when the request carries a certificate.
struct ChoiceView {
  std::string Message;
  std::string CodeLine;
  bool CertificateVisible = false;
  std::string Fingerprint;  // SHA-256 of the DER bytes, hexadecimal pairs separated by colons
  std::string Subject;
  std::string Issuer;
  std::string Validity;
  std::array<bool, 3> Checked{true, false, false};
};

// Puts one decision of a connection test to the user: three options, cancel and OK. OK writes the checked
// option into the request; anything else leaves the request's choice alone. The page reads as cancelled
// until OK is pressed, so a page that goes away any other way (cancel, a back gesture, a closed window) is
// a refusal, never a confirmation. UI thread only.
class ChoicePage {
 public:
  ChoicePage(std::string message, std::shared_ptr<ConfirmationRequest> request, platform::Navigation* navigation);

  const ChoiceView& View() const { return view_; }
  const std::shared_ptr<ConfirmationRequest>& Request() const { return request_; }
  bool Cancelled() const { return cancelled_; }
  // The checked option, or -1.
  int SelectedOption() const;

  // Raised after every operation that may have changed View().
  foundation::Event<> Changed;
  // Raised once when the page has left the screen, however it left.
  foundation::Event<> Disappeared;

  void OnAppearing();
  // Checking an option unchecks the others; unchecking leaves none checked.
  void SetOptionChecked(int option, bool checked);
  void OnOkClicked();
  void OnCancelClicked();
  void OnDisappearing();

  // The code line: the code as eight hexadecimal digits and its catalogue message (empty when none).
  static std::string CodeLine(int32_t code);

 private:
  void Close();

  std::shared_ptr<ConfirmationRequest> request_;
  platform::Navigation* navigation_;
  ChoiceView view_;
  bool cancelled_ = true;
  bool closing_ = false;
  bool disappeared_ = false;
};

}  // namespace tarvex::app
