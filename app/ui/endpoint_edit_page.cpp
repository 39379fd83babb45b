/*
 * Edits one endpoint entry and saves it only after a connection test has ended in success or in a
 * failure the user accepts. Saving validates the form, copies it into captured_ and starts a
 * probe; its result is posted to the UI thread, may need an answer from an alert or a choice page,
 * and ends in Complete and FinishSave. Each test has a number, and test_ holds the current one or
 * 0, so answers to a cancelled test are dropped. lock_ guards test_ and probe_.
 */
#include "app/ui/endpoint_edit_page.h"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <exception>

#include "app/ui/ui_texts.h"
#include "foundation/errors/exception_base.h"
#include "foundation/errors/result_code.h"
#include "settings/host_settings.h"

namespace tarvex::app {
namespace {

using foundation::ResultCode;

// The cast to unsigned prints negative codes as their bit pattern, so kExceptionDefault becomes
// 0x80131500.
std::string HexCode(int32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(code));
  return text;
}

// Fills {0} and {1} once each, left to right; the inserted texts are never read as a pattern.
std::string Fill(std::string_view pattern, const std::string& first, const std::string& second) {
  std::string text;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.compare(i, 3, "{0}") == 0) {
      text += first;
      // Together with the loop's own step this skips the three characters of the placeholder.
      i += 2;
    } else if (pattern.compare(i, 3, "{1}") == 0) {
      text += second;
      i += 2;
    } else {
      text += pattern[i];
    }
  }
  return text;
}

std::string LocalTimeText(foundation::TimeValue time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time.ToSystemTime());
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// A time never set: the zero value, or the value a new entry starts with.
bool IsNever(foundation::TimeValue time) {
  static const auto kInitial = foundation::TimeValue::FromDate(1901, 1, 1);
  return time.Ticks() == 0 || time == kInitial;
}

bool IsHostName(std::string_view text) {
  // One trailing dot, as in "example.com.", is allowed and does not count towards the length.
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  if (text.empty() || text.size() > 253) return false;
  size_t start = 0;
  // The comparison includes the end of the text so that an empty last label is seen: "a.." loses
  // one dot, and the label after the other is empty and refused.
  while (start <= text.size()) {
    const size_t end = std::min(text.find('.', start), text.size());
    const std::string_view label = text.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (const char c : label) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace

// The order matters: SchemeIndex in the view is a position in this list. The list is built on the
// first call and lives until the program ends, so the returned reference stays valid.
const std::vector<std::string>& EndpointEditPage::Schemes() {
  // Encrypted first, so a new entry starts on the safe choice.
  static const std::vector<std::string> schemes{std::string(settings::HostSettings::KnownHosts[1]),
                                                std::string(settings::HostSettings::KnownHosts[0]),
                                                std::string(settings::HostSettings::KnownHosts[3])};
  return schemes;
}

EndpointEditPage::EndpointEditPage(Services services) : services_(std::move(services)) {
  ShowStatus(StatusText(nullptr), LastSuccessText(nullptr), LastAttemptText(nullptr));
}

EndpointEditPage::~EndpointEditPage() {
  *alive_ = false;
  // Ends a running test along with the page. Callbacks still queued hold weak references, which
  // can no longer be locked.
  DisposeProbe();
}

// Accepts an IPv4 or IPv6 literal, otherwise a host name by the rules of IsHostName. No name is
// looked up.
bool EndpointEditPage::IsValidAddress(std::string_view text) {
  if (text.empty()) return false;
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string copy(text);
  // Sixteen bytes hold an IPv6 address, the larger of the two forms; the parsed bytes are not
  // used.
  unsigned char buffer[16];
  if (::inet_pton(AF_INET, copy.c_str(), buffer) == 1) return true;
  if (::inet_pton(AF_INET6, copy.c_str(), buffer) == 1) return true;
  return IsHostName(text);
}

// Returns a port from 1 to 65535, or nothing. Surrounding blanks and a leading plus are dropped,
// so " +443 " gives 443.
std::optional<int32_t> EndpointEditPage::ParsePort(std::string_view text) {
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) {
    // A leading minus parses but is never a port; anything else does not parse.
    if (text.size() < 2 || text.front() != '-') return std::nullopt;
  }
  int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "80a" stops at the letter and is refused, as is a number too
  // large for 32 bits.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value <= 0 || value > 0xFFFF) return std::nullopt;
  return value;
}

std::string EndpointEditPage::ResultMessage(int32_t code) {
  std::string message(ResultCode::GetMessage(code).value_or(""));
  if (code == ResultCode::kExceptionDefault && message.empty()) return UiTexts::Text(UiTexts::kGenericFailure);
  return message;
}

// Value206 decides the text: 1 is a test in progress, 0 leaves the choice to Flag208, and any
// other value is shown as a result code with its message.
std::string EndpointEditPage::StatusText(const settings::HostSettings* entry) {
  if (!entry) return UiTexts::Text(UiTexts::kNoEntry);
  const int32_t code = entry->Value206();
  if (code == 1) return UiTexts::Text(UiTexts::kInProgress);
  if (code == 0) return UiTexts::Text(entry->Flag208() ? UiTexts::kConnected : UiTexts::kNotConnected);
  return UiTexts::Text(UiTexts::kResultOpen) + HexCode(code) + UiTexts::Text(UiTexts::kResultClose) +
         ResultMessage(code);
}

std::string EndpointEditPage::LastSuccessText(const settings::HostSettings* entry) {
  if (!entry || IsNever(entry->Time205())) return UiTexts::Text(UiTexts::kNever);
  return UiTexts::Text(UiTexts::kLastSuccessPrefix) + LocalTimeText(entry->Time205());
}

std::string EndpointEditPage::LastAttemptText(const settings::HostSettings* entry) {
  if (!entry || IsNever(entry->Time204())) return UiTexts::Text(UiTexts::kNever);
  return UiTexts::Text(UiTexts::kLastAttemptPrefix) + LocalTimeText(entry->Time204());
}

// True from the moment a test gets its number until Complete or DisposeProbe clears it, which
// includes the time an alert or the choice page waits for an answer.
bool EndpointEditPage::Testing() const {
  std::lock_guard lock(lock_);
  return test_ != 0;
}

void EndpointEditPage::SetAddress(std::string text) { view_.Address = std::move(text); }
void EndpointEditPage::SetSchemeIndex(int index) {
  // An index outside the list becomes -1, meaning no scheme is selected.
  view_.SchemeIndex = index >= 0 && index < static_cast<int>(Schemes().size()) ? index : -1;
}
void EndpointEditPage::SetPortText(std::string text) { view_.PortText = std::move(text); }

void EndpointEditPage::OnAppearing() {
  // While a test runs (the choice page was on top) the form keeps what the user typed.
  if (!endpoint_ || Testing()) return;
  LoadFromEntry();
}

void EndpointEditPage::LoadFromEntry() {
  view_.Address = endpoint_->Text1();
  // Stays -1 if the entry's scheme is not one of those offered.
  view_.SchemeIndex = -1;
  const auto scheme = endpoint_->Host();
  for (size_t i = 0; i < Schemes().size(); ++i) {
    if (Schemes()[i] == scheme) view_.SchemeIndex = static_cast<int>(i);
  }
  view_.PortText = std::to_string(endpoint_->Port());
  ShowStatus(StatusText(endpoint_.get()), LastSuccessText(endpoint_.get()), LastAttemptText(endpoint_.get()));
}

void EndpointEditPage::ShowStatus(std::string status, std::string lastSuccess, std::string lastAttempt) {
  view_.StatusLine = std::move(status);
  view_.LastSuccessLine = std::move(lastSuccess);
  view_.LastAttemptLine = std::move(lastAttempt);
  // Raised after all three lines are set, so a listener does not see a mix of old and new texts.
  Changed.Raise();
}

void EndpointEditPage::SetInputsEnabled(bool enabled) {
  view_.InputsEnabled = enabled;
  Changed.Raise();
}

void EndpointEditPage::OnSaveClicked() {
  // A second click during a test would start another one over the same captured values.
  if (Testing() || closing_) return;
  const auto noAnswer = [](bool) {};
  if (!IsValidAddress(view_.Address)) {
    services_.alert->Ask(UiTexts::Text(UiTexts::kErrorTitle), UiTexts::Text(UiTexts::kAddressMessage),
                         UiTexts::Text(UiTexts::kDismiss), "", noAnswer);
    return;
  }
  const auto port = ParsePort(view_.PortText);
  if (!port) {
    services_.alert->Ask(UiTexts::Text(UiTexts::kErrorTitle), UiTexts::Text(UiTexts::kPortMessage),
                         UiTexts::Text(UiTexts::kDismiss), "", noAnswer);
    return;
  }
  ShowStatus(UiTexts::Text(UiTexts::kTesting), UiTexts::Text(UiTexts::kFiller), UiTexts::Text(UiTexts::kFiller));
  SetInputsEnabled(false);
  // FinishSave reads the error code and the accepted request, so each test starts without those of
  // an earlier one.
  errorCode_ = 0;
  acceptedRequest_.reset();

  // The test and the later save both use this copy, so what is stored is what was tested, even if
  // the form changes meanwhile.
  captured_ = ProbeTarget{};
  if (view_.SchemeIndex >= 0) captured_.Scheme = Schemes()[static_cast<size_t>(view_.SchemeIndex)];
  captured_.Port = *port;
  captured_.Address = view_.Address;
  // The stored decision belongs to the endpoint it was made for; a test of another endpoint starts afresh.
  if (endpoint_ && endpoint_->Text1() == captured_.Address && endpoint_->Host() == captured_.Scheme &&
      endpoint_->Port() == captured_.Port) {
    // Lets the probe apply the decision the user already made for this endpoint. With an entry on
    // port 443, a test of port 8443 gets none.
    captured_.Confirmation = endpoint_->TablesRecord();
  }
  StartTest();
}

void EndpointEditPage::StartTest() {
  uint64_t test = 0;
  ConnectionProbe* probe = nullptr;
  try {
    // Inside the try block, so a failure to prepare is put to the user like a failed connection.
    if (services_.prepareStack) services_.prepareStack();
    auto made = services_.probes(captured_);
    if (!made) throw foundation::ExceptionBase("no connection test is available");
    {
      std::lock_guard lock(lock_);
      // Numbers start at 1 and count up, which leaves 0 free to mean that no test is running.
      test = test_ = ++lastTest_;
      probe_ = std::move(made);
      probe = probe_.get();
    }
    // The callback holds the dispatcher itself, so the probe's thread does not touch the page. The
    // weak reference is locked only in the posted task, and a page that is gone by then ignores
    // the result.
    probe->Start([weak = weak_from_this(), dispatcher = services_.dispatcher, test](ProbeOutcome outcome) {
      // Any thread: only hand the result to the UI thread.
      dispatcher->Post([weak, test, outcome = std::move(outcome)]() mutable {
        if (const auto self = weak.lock()) self->OnProbeResult(test, std::move(outcome));
      });
    });
  } catch (const std::exception& failure) {
    const auto* known = dynamic_cast<const foundation::ExceptionBase*>(&failure);
    // Only the program's own exceptions carry a result code; others are reported under the default
    // one.
    errorCode_ = known ? known->HResult() : ResultCode::kExceptionDefault;
    {
      std::lock_guard lock(lock_);
      // If the failure came before a number was drawn, one is drawn here. Otherwise test and test_
      // would not name a running test, and the form would count as idle while the alert is open.
      if (test == 0) test = test_ = ++lastTest_;
    }
    AskAboutFailure(test, errorCode_, failure.what());
  }
}

// Sorts a result into three paths: a non-zero code asks whether to accept the failure, a result
// without a pending decision succeeds at once, and a request with a non-zero First opens the
// choice page.
void EndpointEditPage::OnProbeResult(uint64_t test, ProbeOutcome outcome) {
  {
    std::lock_guard lock(lock_);
    if (test != test_) return;  // cancelled or replaced meanwhile
  }
  errorCode_ = outcome.Code;
  if (outcome.Code != 0) {
    AskAboutFailure(test, outcome.Code, outcome.Message);
    return;
  }
  if (!outcome.Request || outcome.Request->First == 0) {
    Complete(test, Outcome::Succeeded);
    return;
  }
  // The request is shared because the page writes the choice into it and the handler below reads
  // it after the page has gone.
  auto request = std::make_shared<ConfirmationRequest>(ConfirmationRequest{*outcome.Request});
  auto choice = std::make_shared<ChoicePage>(outcome.DisplayText, request, services_.navigation);
  ChoicePage* shown = choice.get();
  // The answer is read when the page disappears, not on a click, so a back gesture ends the test
  // too. The page is captured as a raw pointer because a shared one, held by the page's own event,
  // would keep the page alive for good.
  choice->Disappeared.Subscribe([weak = weak_from_this(), test, shown, request] {
    const auto self = weak.lock();
    if (!self) return;
    if (shown->Cancelled()) {
      // The probe reported code 0 on this path, so the request's code must replace it or the
      // failure would be stored under the default code.
      self->errorCode_ = request->Code();
      self->Complete(test, Outcome::Failed);
    } else if (request->Choice() == 1 || request->Choice() == 2) {
      // Keeps the record with the user's choice in it; FinishSave writes it into the entry.
      self->acceptedRequest_ = *request;
      self->Complete(test, Outcome::Succeeded);
    } else {
      // Confirmed without trusting the certificate: saved as the user asked, but as the failure it is.
      self->errorCode_ = request->Code();
      self->Complete(test, Outcome::AcceptedFailure);
    }
  });
  if (services_.showChoice) services_.showChoice(std::move(choice));
}

// Leaves the test open until the alert is answered. Accepting saves the entry with its failure,
// declining keeps the page open.
void EndpointEditPage::AskAboutFailure(uint64_t test, int32_t code, const std::string& message) {
  const auto text = Fill(UiTexts::Text(UiTexts::kFailurePattern), HexCode(code), message);
  services_.alert->Ask(UiTexts::Text(UiTexts::kErrorTitle), text, UiTexts::Text(UiTexts::kAcceptFailure),
                       UiTexts::Text(UiTexts::kDeclineFailure), [weak = weak_from_this(), test](bool accepted) {
                         if (const auto self = weak.lock())
                           self->Complete(test, accepted ? Outcome::AcceptedFailure : Outcome::Failed);
                       });
}

void EndpointEditPage::Complete(uint64_t test, Outcome outcome) {
  std::unique_ptr<ConnectionProbe> probe;
  {
    std::lock_guard lock(lock_);
    // Only the first answer to the current test gets through; a later one finds test_ at 0 or at a
    // newer number.
    if (test != test_) return;
    test_ = 0;
    probe = std::move(probe_);
  }
  // The probe is taken out under the lock but disposed after the lock is released.
  if (probe) probe->Dispose();
  FinishSave(outcome);
}

// Records the outcome on an entry, shows it and, if the user is saving, stores the entry and
// closes the page. For an entry on port 443, a declined failure on 443 updates its status, while
// one on 8443 leaves it untouched.
void EndpointEditPage::FinishSave(Outcome outcome) {
  const bool saving = outcome == Outcome::Succeeded || outcome == Outcome::AcceptedFailure;
  const bool isNew = !endpoint_;
  const bool sameEndpoint = endpoint_ && endpoint_->Text1() == captured_.Address &&
                            endpoint_->Host() == captured_.Scheme && endpoint_->Port() == captured_.Port;
  // A failed test of other values than the entry's says nothing about the stored endpoint: its outcome is
  // shown on a scratch entry.
  auto entry = (endpoint_ && (saving || sameEndpoint)) ? endpoint_ : std::make_shared<settings::HostSettings>();
  // A new or scratch entry has had no success yet; only the success branch below sets this time.
  if (entry != endpoint_) entry->SetTime205(foundation::TimeValue());

  if (saving) {
    // The tested values first: changing them resets the status group, which must not wipe the outcome.
    entry->SetHost(captured_.Scheme);
    entry->SetPort(captured_.Port);
    entry->SetText1(captured_.Address);
    if (isNew) entry->SetValue6(1);
    // Set only after choice 1 or 2. The next test of the same endpoint passes this record to the
    // probe.
    if (acceptedRequest_) entry->SetTablesRecord(acceptedRequest_->Record);
  }
  const auto now = Now();
  entry->SetTime204(now);
  if (outcome == Outcome::Succeeded) {
    entry->SetValue206(0);
    entry->SetFlag208(false);
    entry->SetTime205(now);
  } else {
    // A failure must not be stored as 0, which StatusText does not show as an error.
    entry->SetValue206(errorCode_ != 0 ? errorCode_ : ResultCode::kExceptionDefault);
    entry->SetFlag208(false);
  }
  ShowStatus(StatusText(entry.get()), LastSuccessText(entry.get()), LastAttemptText(entry.get()));
  SetInputsEnabled(true);
  // A declined failure ends here with the inputs enabled again, so the user can correct the values
  // and retry.
  if (!saving) return;

  if (isNew) {
    endpoint_ = entry;
    // The new entry is handed over first, so it is already there when save runs.
    if (services_.addEntry) services_.addEntry(entry);
  }
  if (services_.save) services_.save();
  Close();
}

void EndpointEditPage::OnCancelClicked() {
  if (closing_) return;
  // A test that did not end is not recorded: the entry keeps the status of its last finished test.
  DisposeProbe();
  Close();
}

void EndpointEditPage::DisposeProbe() {
  std::unique_ptr<ConnectionProbe> probe;
  {
    std::lock_guard lock(lock_);
    // Clearing the number makes results already posted to the UI thread fail the comparison in
    // OnProbeResult.
    test_ = 0;
    probe = std::move(probe_);
  }
  if (probe) probe->Dispose();
}

void EndpointEditPage::Close() {
  // Set before the pop, so further clicks on save or cancel do nothing while the page goes away.
  closing_ = true;
  if (services_.navigation) services_.navigation->Pop();
}

void EndpointEditPage::OnDisappearing() {
  if (disappeared_) return;
  disappeared_ = true;
  // Covers leaving without the cancel button, and runs first so that listeners of Disappeared find
  // no test running.
  DisposeProbe();
  Disappeared.Raise();
}

// Uses the clock from the services if there is one, otherwise the system clock cut to whole
// microseconds.
foundation::TimeValue EndpointEditPage::Now() const {
  if (services_.now) return services_.now();
  const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  return foundation::TimeValue::FromSystemTime(now);
}

}  // namespace tarvex::app
