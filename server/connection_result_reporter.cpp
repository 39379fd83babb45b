/*
 * Runs one trial connection through a network-client connector and turns its terminal event into a
 * single result, raised locally first and then sent to the peer as a remote call. Run wires the
 * connector's events to the handlers; OnConnected and OnFailed choose a code and a record and both
 * end in Report, where an atomic flag lets just the first caller through. For a test the peer
 * asked for, a process-wide set owns the reporter from before the start until Completed is raised.
 */
#include "server/connection_result_reporter.h"

#include <array>
#include <mutex>
#include <set>

#include "foundation/common/completion_source.h"
#include "foundation/common/spawn_shared.h"
#include "foundation/common/task_pool.h"

#include "foundation/errors/exception_base.h"
#include "foundation/errors/value_record_list.h"
#include "messaging/server/message_server.h"
#include "messaging/server/remote_call.h"
#include "netclient/common/host_port_text.h"
#include "netclient/connection/certificate_failure_record.h"
#include "netclient/connection/net_client_connector.h"
#include "netclient/connection/role_names.h"
#include "server/server_log.h"
#include "transport/common/transport_exceptions.h"
#include "transport/tcp/socket_error_to_cause.h"

namespace tarvex::server {

namespace {

constexpr auto kCategory = ServerLog::kServer;
constexpr const char* kSecondaryName = "connection test";
// Also one of kSuccessCodes; it has a name because OnFailed drops the error for this code alone.
constexpr int32_t kRefusedName = static_cast<int32_t>(0xC004C06Eu);

// Outcomes that tell the peer the endpoint answered: a refusal of the account, the identity or the name
// still proves the connection works.
constexpr std::array<uint32_t, 10> kSuccessCodes{0xC004C009, 0xC004C00A, 0xC004C015, 0xC004C018, 0xC004C01C,
                                                 0xC004C042, 0xC004C05E, 0xC004C066, 0xC004C06E, 0x80070005};

// A null pointer skips the throw and gives the generic 0x80004005, the same as an exception of a
// type not caught by name.
int32_t CodeOf(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const foundation::ExceptionBase& e) {
    return e.HResult();
  } catch (const transport::SocketException& e) {
    // A refused, unreachable or timed-out connect keeps its cause rather than the generic failure.
    return transport::SocketErrorToCause(e.SocketErrorCode());
  } catch (...) {
  }
  return static_cast<int32_t>(0x80004005u);
}

std::string Endpoint(const std::string& host, int32_t port) {
  try {
    return netclient::HostPortText::Format({host, port});
  } catch (const std::exception&) {
    // When the pair cannot be written as text the peer still gets its call, with the host alone as
    // the endpoint.
    return host;
  }
}

// A task that is already complete, for the ways through Report that have no peer call to wait for.
foundation::SharedTask<int32_t> Finished(int32_t result) {
  foundation::CompletionSource<int32_t> source;
  source.TrySetResult(result);
  return source.Task();
}

// The reporters of call 12, each kept until it has reported (nothing else holds them).
struct Running {
  std::mutex mutex;
  std::set<std::shared_ptr<ConnectionResultReporter>> reporters;  // guarded by mutex
};

Running& RunningReporters() {
  static Running running;
  return running;
}

// The pointer is only compared, never followed. An unknown one is ignored, so both the Completed
// handler and the catch in RunForPeer may call this for the same reporter.
void Forget(const ConnectionResultReporter* reporter) {
  auto& running = RunningReporters();
  // Locals are destroyed in reverse order, so being declared before the lock makes this outlive
  // it. If it is the last reference, the reporter's destructor stops the connector, and that would
  // otherwise happen with the mutex held.
  std::shared_ptr<ConnectionResultReporter> last;  // released outside the lock
  std::lock_guard lock(running.mutex);
  for (auto it = running.reporters.begin(); it != running.reporters.end(); ++it) {
    if (it->get() == reporter) {
      last = *it;
      running.reporters.erase(it);
      break;
    }
  }
}

// The arguments are taken by value because the coroutine outlives the call to Report. The call
// object gets just a raw pointer, so the shared pointer here keeps the message server alive across
// the await.
asio::awaitable<int32_t> CallPeer(std::shared_ptr<messaging::MessageServer> peer, std::string endpoint,
                                  std::string text, int32_t code, foundation::PropertyList list) {
  messaging::RemoteCall call(peer.get(), ConnectionResultReporter::kReportMethod);
  call.AddString(endpoint);
  call.AddString(text);
  call.AddInt32(code);
  call.AddBuffer(list);
  const int32_t result = co_await call.InvokeAsync();
  // A positive answer, such as 1, becomes 0; a negative one is passed on unchanged.
  co_return result < 0 ? result : 0;
}

}  // namespace

ConnectionResultReporter::ConnectionResultReporter(std::string host, int32_t port, std::string text,
                                                   std::optional<foundation::ValueRecord> record,
                                                   std::shared_ptr<messaging::MessageServer> peer)
    : host_(std::move(host)),
      text_(std::move(text)),
      record_(std::move(record)),
      peer_(std::move(peer)),
      port_(port),
      log_(ServerLog::Component(), std::string("ConnectionResultReporter")) {}

std::shared_ptr<ConnectionResultReporter> ConnectionResultReporter::Create(
    std::string host, int32_t port, std::string text, std::optional<foundation::ValueRecord> record,
    std::shared_ptr<messaging::MessageServer> peer) {
  // The constructor is private, so make_shared cannot reach it. A shared pointer has to own the
  // object: without one weak_from_this in Run is empty and the handlers would ignore every event.
  return std::shared_ptr<ConnectionResultReporter>(
      new ConnectionResultReporter(std::move(host), port, std::move(text), std::move(record), std::move(peer)));
}

int32_t ConnectionResultReporter::RunForPeer(std::string host, int32_t port, std::string text,
                                             std::shared_ptr<messaging::MessageServer> peer) {
  auto reporter = Create(std::move(host), port, std::move(text), std::nullopt, std::move(peer));
  {
    auto& running = RunningReporters();
    std::lock_guard lock(running.mutex);
    // Entered before Run, since a terminal event may come on another thread before Run returns.
    // Forget would then find nothing, and an entry added afterwards would stay for good.
    running.reporters.insert(reporter);
  }
  // Raised by Report on a thread that holds the reporter, so it outlives its removal here.
  const ConnectionResultReporter* key = reporter.get();
  // Captures the bare pointer: the event is a member of the reporter, so a shared pointer held by
  // its own subscriber would keep the reporter alive forever.
  reporter->Completed.Subscribe([key](const std::string&, int32_t, const std::string&, int32_t,
                                      const std::exception_ptr&,
                                      const std::optional<foundation::ValueRecord>&) { Forget(key); });
  try {
    return reporter->Run(nullptr);
  } catch (...) {
    // After a throw there may be no terminal event to remove the entry.
    Forget(key);
    throw;
  }
}

size_t ConnectionResultReporter::RunningCount() {
  auto& running = RunningReporters();
  std::lock_guard lock(running.mutex);
  return running.reporters.size();
}

ConnectionResultReporter::~ConnectionResultReporter() { Stop(); }

std::shared_ptr<netclient::NetClientConnector> ConnectionResultReporter::Connector() const { return connector_; }

// For example 0xC004C009 gives 0, while 0xC004C001 comes back as it is. The table is unsigned
// because its literals do not fit a signed 32-bit value, hence the cast before comparing.
int32_t ConnectionResultReporter::ReportedCode(int32_t code) {
  for (const uint32_t success : kSuccessCodes) {
    if (static_cast<int32_t>(success) == code) return 0;
  }
  return code;
}

int32_t ConnectionResultReporter::Run(std::shared_ptr<netclient::ChannelHandler> settings) {
  connector_ = std::make_shared<netclient::NetClientConnector>(0, std::move(settings), true, true, std::nullopt);
  connector_->SetTimeLimit(timeLimit_);
  std::weak_ptr<ConnectionResultReporter> weak = weak_from_this();
  // All four subscriptions come before Start, so an event raised during the start is not missed.
  // Locking the weak pointer keeps the reporter alive for the length of the handler.
  connector_->Connected.Subscribe([weak](netclient::NetClientConnector&) {
    if (auto self = weak.lock()) self->OnConnected();
  });
  connector_->Failed.Subscribe([weak](netclient::NetClientConnector&, const std::exception_ptr& error) {
    if (auto self = weak.lock()) self->OnFailed(error);
  });
  connector_->Message.Subscribe([weak](netclient::NetClientConnector&, const std::string& text) {
    if (auto self = weak.lock()) self->OnMessage(text);
  });
  connector_->Progress.Subscribe([weak](netclient::NetClientConnector&, int32_t value) {
    if (auto self = weak.lock()) self->OnProgress(value);
  });
  // No host is exempt from the certificate check: the test runs with the record it was given, and only a
  // local decision bound to a certificate accepts that certificate.
  connector_->Start(host_, port_, std::string(netclient::RoleNames::kRole1), text_, kSecondaryName, 0, "", "", "",
                    1, 2, 171, record_);
  return 0;
}

void ConnectionResultReporter::Stop() {
  if (stopped_.exchange(true)) return;
  // Tells Report that the connector is being stopped here, so a report that comes later does not
  // stop it again.
  closed_.store(true);
  if (connector_) connector_->Stop(false);
}

std::optional<foundation::ValueRecord> ConnectionResultReporter::ConnectionRecord() const {
  return connector_ ? connector_->Record() : std::nullopt;
}

void ConnectionResultReporter::OnConnected() {
  log_.Trace(kCategory, "connection test of {0} ({1}) connected", host_, text_);
  auto record = ConnectionRecord();
  // The record of the connection itself is preferred; the one given at construction stands in when
  // there is none.
  Report(0, nullptr, record ? record : record_);
}

void ConnectionResultReporter::OnFailed(const std::exception_ptr& error) {
  const int32_t code = CodeOf(error);
  log_.Trace(kCategory, "connection test of {0} ({1}) failed: {2:X8}", host_, text_, code);
  // Reported as a plain success without its error. The other codes of kSuccessCodes also become 0,
  // but go through the calls below and keep their error for the subscribers of Completed.
  if (code == kRefusedName) {
    Report(0, nullptr, ConnectionRecord());
    return;
  }
  if (auto certificate = netclient::CertificateFailureRecord::FromError(error)) {
    Report(code, error, std::move(certificate));
    return;
  }
  Report(code, error, ConnectionRecord());
}

void ConnectionResultReporter::OnMessage(const std::string& text) {
  log_.Trace(kCategory, "connection test of {0} ({1}): {2}", host_, text_, text);
}

void ConnectionResultReporter::OnProgress(int32_t value) {
  log_.Trace(kCategory, "connection test of {0} ({1}): progress {2}", host_, text_, value);
}

foundation::SharedTask<int32_t> ConnectionResultReporter::Report(int32_t code, std::exception_ptr error,
                                                                 std::optional<foundation::ValueRecord> record) {
  // The connector may raise more than one terminal event; the peer gets one result.
  if (reported_.exchange(true)) return Finished(0);
  if (!closed_.load() && connector_) connector_->Stop(false);
  code = ReportedCode(code);
  // For a reporter kept by RunForPeer this removes it from the set; the shared pointer of the
  // handler that called Report keeps the members used below alive.
  if (Completed.HasSubscribers()) Completed.Raise(host_, port_, text_, code, error, record);
  if (!peer_) return Finished(0);
  // Without a record the list stays empty but is still sent, so the call carries four arguments
  // either way.
  foundation::PropertyList list;
  if (record) {
    const auto recordList = foundation::ValueRecordToList(*record);
    list.Append(kRecordTag, recordList.Buffer());
  }
  // Awaited on the task pool: the connector's event thread must not wait up to 30 s for the peer.
  return foundation::SpawnShared(foundation::TaskPool::Executor(),
                                 CallPeer(peer_, Endpoint(host_, port_), text_, code, std::move(list)));
}

}  // namespace tarvex::server
