#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "foundation/common/event.h"
#include "foundation/common/shared_task.h"
#include "foundation/errors/value_record.h"
#include "foundation/logging/log_source.h"

namespace tarvex::messaging {
class MessageServer;
}
namespace tarvex::netclient {
class ChannelHandler;
class NetClientConnector;
}  // namespace tarvex::netclient

namespace tarvex::server {

// Tests one connection for the peer (its remote call 12): opens it with a network-client connector, and
// reports the outcome once: to Completed and to the peer as remote call 7 (endpoint text, text, code, the
// record's property list under kRecordTag).
//
// The codes in SuccessCodes() are reported as 0. A certificate failure reports its cause and the record of
// the certificate (DER bytes, their SHA-256, subject, validity); no host is exempt from the certificate
// check: only a record with a local decision bound to the certificate (given to the constructor) accepts it.
//
// Threads: the handlers and Report run on the connector's event threads; Report acts once whichever thread
// comes first and never waits there for the peer: call 7 is awaited on the task pool. Make it with Create and
// keep it until it has reported (RunForPeer keeps it itself); the connector is held through a shared pointer
// and its handlers hold the reporter weakly.
class ConnectionResultReporter : public std::enable_shared_from_this<ConnectionResultReporter> {
 public:
  static constexpr uint32_t kReportMethod = 7;
  static constexpr int32_t kRecordTag = 1;

  static std::shared_ptr<ConnectionResultReporter> Create(std::string host, int32_t port, std::string text,
                                                          std::optional<foundation::ValueRecord> record,
                                                          std::shared_ptr<messaging::MessageServer> peer);
  // The connection test of the peer's call 12: a reporter with no record and the peer, run with the network
  // client's default settings and kept alive until it has reported; Run's result (0).
  static int32_t RunForPeer(std::string host, int32_t port, std::string text,
                            std::shared_ptr<messaging::MessageServer> peer);
  // Reporters that RunForPeer keeps and that have not reported yet.
  static size_t RunningCount();
  ~ConnectionResultReporter();
  ConnectionResultReporter(const ConnectionResultReporter&) = delete;
  ConnectionResultReporter& operator=(const ConnectionResultReporter&) = delete;

  // Creates the connector (null settings: the network client's defaults), follows its events and starts it;
  // always 0.
  int32_t Run(std::shared_ptr<netclient::ChannelHandler> settings);
  // The one limit of the connect attempt (zero: the transport's); set before Run.
  void SetTimeLimit(std::chrono::milliseconds limit) { timeLimit_ = limit; }
  void Stop();
  // Reports once; later calls give 0 and do nothing. Completed is raised before this returns; the task ends
  // with the peer call's result when it is negative, else 0 (at once without a peer).
  foundation::SharedTask<int32_t> Report(int32_t code, std::exception_ptr error,
                                         std::optional<foundation::ValueRecord> record);
  // The code Report passes on for a connection's code.
  static int32_t ReportedCode(int32_t code);

  void OnConnected();
  void OnFailed(const std::exception_ptr& error);
  void OnMessage(const std::string& text);
  void OnProgress(int32_t value);

  const std::string& Host() const { return host_; }
  int32_t Port() const { return port_; }
  const std::string& Text() const { return text_; }
  std::shared_ptr<netclient::NetClientConnector> Connector() const;

  foundation::Event<const std::string&, int32_t, const std::string&, int32_t, const std::exception_ptr&,
                    const std::optional<foundation::ValueRecord>&>
      Completed;

 private:
  ConnectionResultReporter(std::string host, int32_t port, std::string text,
                           std::optional<foundation::ValueRecord> record,
                           std::shared_ptr<messaging::MessageServer> peer);
  std::optional<foundation::ValueRecord> ConnectionRecord() const;

  const std::string host_;
  const std::string text_;
  const std::optional<foundation::ValueRecord> record_;
  const std::shared_ptr<messaging::MessageServer> peer_;
  const int32_t port_;
  std::chrono::milliseconds timeLimit_{0};
  foundation::LogSource log_;
  std::shared_ptr<netclient::NetClientConnector> connector_;  // set once by Run, before any event
  std::atomic<bool> stopped_{false};
  std::atomic<bool> closed_{false};
  std::atomic<bool> reported_{false};
};

}  // namespace tarvex::server
