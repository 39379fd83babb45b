#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/ui/connection_probe.h"
#include "foundation/errors/value_record.h"

namespace tarvex::netclient {
class ChannelHandler;
}
namespace tarvex::server {
class ConnectionResultReporter;
}

namespace tarvex::app {

// The endpoint page's connection test: the connection result reporter with no peer behind it, made with the
// endpoint's scheme, port and address and the entry's stored certificate decision.
//
// A certificate failure reaches the page as code 0 with the failure's record as the request (its first
// number the cause, its item the certificate's facts), so the page asks the user; nothing else carries a
// request, so a pinned certificate that connects asks nothing. Other failures carry their code and the
// exception's message. A silent server ends the test by the connect attempt's time limit; Dispose ends it
// too, and once Dispose has returned the completion is never called.
class ReporterProbe final : public ConnectionProbe {
 public:
  struct Options {
    // The connect attempt's one limit; zero: the transport's.
    std::chrono::milliseconds timeLimit{0};
    // The session's channel handler; empty (or null): a new security channel handler per test.
    std::function<std::shared_ptr<netclient::ChannelHandler>()> settings;
  };

  static ProbeFactory Factory(Options options);
  // Prepares the session stack for a test as the host session does before it starts: the process-wide
  // connection context and the list of 16-bit codes holding 2.
  static void PrepareStack(const std::any& context);

  ReporterProbe(const ProbeTarget& target, Options options);
  ~ReporterProbe() override;
  ReporterProbe(const ReporterProbe&) = delete;
  ReporterProbe& operator=(const ReporterProbe&) = delete;

  void Start(std::function<void(ProbeOutcome)> completed) override;
  void Dispose() override;

  // What the page gets for one reported outcome.
  static ProbeOutcome OutcomeOf(std::string displayText, int32_t code, const std::exception_ptr& error,
                                const std::optional<foundation::ValueRecord>& record);

 private:
  // Shared with the reporter's handler, which may outlive this object on the connection's threads.
  struct Completion {
    std::recursive_mutex mutex;  // held while the page is told, so Dispose waits for a running completion
    std::function<void(ProbeOutcome)> completed;
    bool disposed = false;
  };

  const std::string displayText_;
  const Options options_;
  const std::shared_ptr<Completion> completion_ = std::make_shared<Completion>();
  std::shared_ptr<server::ConnectionResultReporter> reporter_;
};

}  // namespace tarvex::app
