/*
 * Runs one connection test through the connection result reporter and turns the result into what
 * the page shows. Start puts the page's callback in a block shared with the reporter's handler,
 * which takes it out under the block's lock, so a callback is called at most once. Dispose marks
 * the same block before it stops the reporter.
 */
#include "app/ios/reporter_probe.h"

#include <utility>

#include "foundation/errors/exception_base.h"
#include "netclient/common/host_port_text.h"
#include "netclient/connection/certificate_failure_record.h"
#include "netclient/protocol/security_channel_handler.h"
#include "server/connection_result_reporter.h"
#include "server/session_stack.h"

namespace tarvex::app {

namespace {

std::string EndpointText(const ProbeTarget& target) {
  try {
    return netclient::HostPortText::Format({target.Address, target.Port});
  } catch (const std::exception&) {
    // A target that cannot be formatted still gets a display text, so the failure is left to the
    // test itself.
    return target.Address;
  }
}

std::string MessageOf(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return {};
}

// A start that threw is a failure whatever it carried: never code 0.
int32_t CodeOf(const std::exception_ptr& error) {
  // The error must not be null. HResult 5 gives 5; HResult 0 or another exception type falls
  // through to the fixed code, because OutcomeOf gives code 0 no message.
  try {
    std::rethrow_exception(error);
  } catch (const foundation::ExceptionBase& e) {
    if (e.HResult() != 0) return e.HResult();
  } catch (...) {
  }
  return static_cast<int32_t>(0x80004005u);
}

}  // namespace

void ReporterProbe::PrepareStack(const std::any& context) {
  server::SessionStack::SetEnvironment(context);
  server::SessionStack::SetInt16List({2});
}

ProbeFactory ReporterProbe::Factory(Options options) {
  return [options = std::move(options)](const ProbeTarget& target) -> std::unique_ptr<ConnectionProbe> {
    return std::make_unique<ReporterProbe>(target, options);
  };
}

ReporterProbe::ReporterProbe(const ProbeTarget& target, Options options)
    : displayText_(EndpointText(target)),
      options_(std::move(options)),
      reporter_(server::ConnectionResultReporter::Create(target.Scheme, target.Port, target.Address,
                                                         target.Confirmation, nullptr)) {}

ReporterProbe::~ReporterProbe() { Dispose(); }

ProbeOutcome ReporterProbe::OutcomeOf(std::string displayText, int32_t code, const std::exception_ptr& error,
                                      const std::optional<foundation::ValueRecord>& record) {
  ProbeOutcome outcome;
  outcome.DisplayText = std::move(displayText);
  // Checked before the code, which is ignored for a certificate failure. The reporter's record is
  // preferred when it has an item; otherwise the one found in the error is used.
  if (auto failure = netclient::CertificateFailureRecord::FromError(error)) {
    // The user decides about this certificate; nothing was sent over the unverified stream.
    outcome.Request = record && record->Item ? *record : std::move(*failure);
    return outcome;
  }
  outcome.Code = code;
  if (code != 0) outcome.Message = MessageOf(error);
  return outcome;
}

void ReporterProbe::Start(std::function<void(ProbeOutcome)> completed) {
  {
    std::lock_guard lock(completion_->mutex);
    if (completion_->disposed) return;
    completion_->completed = std::move(completed);
  }
  // Subscribed before Run so that an early result is not missed. The handler holds the shared
  // block and a copy of the text, not this object, which may be gone by then.
  reporter_->Completed.Subscribe([completion = completion_, text = displayText_](
                                     const std::string&, int32_t, const std::string&, int32_t code,
                                     const std::exception_ptr& error,
                                     const std::optional<foundation::ValueRecord>& record) {
    std::lock_guard lock(completion->mutex);
    if (completion->disposed || !completion->completed) return;
    auto completed = std::move(completion->completed);
    // Cleared before the call, so a second report finds nothing to call. The page may call Dispose
    // from inside its callback: the mutex is recursive, and the running function is the local one.
    completion->completed = nullptr;
    completed(OutcomeOf(text, code, error, record));
  });
  reporter_->SetTimeLimit(options_.timeLimit);
  try {
    // Nothing in the app sets the network client's default handler, so each test brings its own.
    auto settings = options_.settings ? options_.settings() : nullptr;
    if (!settings) settings = std::make_shared<netclient::SecurityChannelHandler>();
    reporter_->Run(std::move(settings));
  } catch (...) {
    // The reporter could not even begin: the page hears it as that test's failure.
    const auto error = std::current_exception();
    reporter_->Report(CodeOf(error), error, std::nullopt);
  }
}

void ReporterProbe::Dispose() {
  {
    std::lock_guard lock(completion_->mutex);
    completion_->disposed = true;
    completion_->completed = nullptr;
  }
  // Called after the lock is released, so a handler waiting on another thread can enter, see
  // disposed and leave.
  reporter_->Stop();
}

}  // namespace tarvex::app
