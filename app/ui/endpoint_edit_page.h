#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/choice_page.h"
#include "app/ui/confirmation_request.h"
#include "app/ui/connection_probe.h"
#include "foundation/common/event.h"
#include "foundation/common/time_value.h"
#include "platform/mainthread/main_dispatcher.h"
#include "platform/ui/alert.h"
#include "platform/ui/navigation.h"

namespace tarvex::settings {
class HostSettings;
}

namespace tarvex::app {

// What the endpoint edit page shows.
struct EndpointEditView {
  std::string Address;
  int SchemeIndex = 0;  // into EndpointEditPage::Schemes(), -1 for none
  std::string PortText;
  std::string StatusLine;
  std::string LastSuccessLine;
  std::string LastAttemptLine;
  bool InputsEnabled = true;
};

// The form that adds an endpoint (no entry) or edits one. Save tests the endpoint first and saves only a
// test that succeeded or that the user accepted. The address, scheme and port are taken when the test
// starts and exactly those are saved, before the test's outcome is written (a changed address, scheme or
// port resets the entry's status group). An accepted failure saves the entry but keeps its failure code and
// its last success time: a failure is never recorded as a success. A certificate decision is kept with the
// certificate it was made for. UI thread only, except that probe results may arrive on any thread and are
// posted to the UI thread.
class EndpointEditPage : public std::enable_shared_from_this<EndpointEditPage> {
 public:
  struct Services {
    std::shared_ptr<platform::Alert> alert;
    platform::Navigation* navigation = nullptr;
    // The UI thread's dispatcher, where probe results go.
    std::shared_ptr<platform::MainDispatcher> dispatcher;
    ProbeFactory probes;
    // Prepares the session stack before a test, as the host session does before it starts.
    std::function<void()> prepareStack;
    // Shows the choice page modally.
    std::function<void(std::shared_ptr<ChoicePage>)> showChoice;
    // Adds a new entry to the host entry list (at the end).
    std::function<void(std::shared_ptr<settings::HostSettings>)> addEntry;
    // Saves the host settings document (off the UI thread: the save may wait for the write slot).
    std::function<void()> save;
    // Empty: the system clock.
    std::function<foundation::TimeValue()> now;
  };

  // The three connection kinds the scheme picker offers, the first selected on a new entry.
  static const std::vector<std::string>& Schemes();

  // Add mode; SetEndpoint right after construction makes it edit mode.
  explicit EndpointEditPage(Services services);
  ~EndpointEditPage();
  EndpointEditPage(const EndpointEditPage&) = delete;
  EndpointEditPage& operator=(const EndpointEditPage&) = delete;

  const std::shared_ptr<settings::HostSettings>& Endpoint() const { return endpoint_; }
  void SetEndpoint(std::shared_ptr<settings::HostSettings> entry) { endpoint_ = std::move(entry); }
  const EndpointEditView& View() const { return view_; }
  int32_t ErrorCode() const { return errorCode_; }
  bool Testing() const;

  foundation::Event<> Changed;
  // Raised once when the page has left the screen, however it left.
  foundation::Event<> Disappeared;

  void SetAddress(std::string text);
  void SetSchemeIndex(int index);
  void SetPortText(std::string text);

  void OnAppearing();
  void OnDisappearing();
  void OnSaveClicked();
  void OnCancelClicked();

  // The checks of the two fields: a host name, an IPv4 or an IPv6 literal; a decimal port 1 to 65535 with
  // optional white space around it and an optional leading sign.
  static bool IsValidAddress(std::string_view text);
  static std::optional<int32_t> ParsePort(std::string_view text);

  static std::string StatusText(const settings::HostSettings* entry);
  static std::string ResultMessage(int32_t code);
  static std::string LastSuccessText(const settings::HostSettings* entry);
  static std::string LastAttemptText(const settings::HostSettings* entry);

 private:
  enum class Outcome { Succeeded, AcceptedFailure, Failed, Abandoned };

  void LoadFromEntry();
  void ShowStatus(std::string status, std::string lastSuccess, std::string lastAttempt);
  void SetInputsEnabled(bool enabled);
  void StartTest();
  void OnProbeResult(uint64_t test, ProbeOutcome outcome);
  void AskAboutFailure(uint64_t test, int32_t code, const std::string& message);
  void Complete(uint64_t test, Outcome outcome);
  void FinishSave(Outcome outcome);
  void Close();
  void DisposeProbe();
  foundation::TimeValue Now() const;

  Services services_;
  std::shared_ptr<settings::HostSettings> endpoint_;
  EndpointEditView view_;
  int32_t errorCode_ = 0;
  std::optional<ConfirmationRequest> acceptedRequest_;
  // The endpoint as it was when the running test started.
  ProbeTarget captured_;

  mutable std::mutex lock_;                 // guards probe_ and test_
  std::unique_ptr<ConnectionProbe> probe_;  // the running test's probe
  uint64_t test_ = 0;                       // the running test's number; 0 when none runs
  uint64_t lastTest_ = 0;
  bool closing_ = false;
  bool disappeared_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarvex::app
