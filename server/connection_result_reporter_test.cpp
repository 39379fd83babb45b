/*
 * Checks the reporting of connection tests from the inside out: Report called directly, then Run
 * against a local TLS server with a self-signed certificate, and last the whole way from the
 * peer's call 12 back to its call 7. JoinedPeer links two message servers in memory, PeerCalls7
 * records what the peer's side receives, and Completions records what the local event raises.
 * Calls and events may arrive on other threads, so both recorders guard their lists with a mutex
 * and offer a wait with a time limit.
 */
#include "server/connection_result_reporter.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/common/manual_reset_signal.h"
#include "foundation/errors/cause_code.h"
#include "foundation/errors/exception_base.h"
#include "foundation/errors/value_record_list.h"
#include "foundation/testing/outside_peer.h"
#include "messaging/server/call_arguments.h"
#include "messaging/server/call_dispatcher.h"
#include "messaging/server/message_server.h"
#include "messaging/server/remote_call.h"
#include "messaging/testing/memory_pipe.h"
#include "messaging/testing/test_session_connection.h"
#include "netclient/connection/net_client_defaults.h"
#include "netclient/connection/startup.h"
#include "netclient/protocol/security_channel_handler.h"
#include "platform/testing/test_certificate_authority.h"
#include "server/host_call_handler.h"
#include "server/remote_session.h"
#include "server/session_status.h"
#include "transport/tls/openssl_test_server.h"

namespace tarvex::server {
namespace {

using namespace std::chrono_literals;
using foundation::ValueRecord;

// One remote call 7 as the peer decoded it.
struct ReportCall {
  uint32_t method = 0;
  std::string endpoint;
  std::string text;
  int32_t code = 0;
  // Empty when the list had nothing under kRecordTag, or when the call did not have four values.
  std::optional<ValueRecord> record;
};

// The peer's side of the call group: decodes every call and answers it with 0, once Answer is set.
class PeerCalls7 : public messaging::IMessageHandler {
 public:
  // Starts set, so calls are answered at once; a test that wants to hold an answer back calls
  // Reset first.
  PeerCalls7() { Answer.Set(); }
  foundation::ManualResetSignal Answer;

  asio::awaitable<int32_t> HandleAsync(const messaging::Message& request, messaging::IMessageSink& sink) override {
    messaging::CallMessageReader reader(request);
    ReportCall call;
    call.method = reader.Method();
    const auto& values = reader.Values();
    // A call with another number of values is still recorded, with its fields at their defaults,
    // so it shows up in the test's expectations.
    if (values.size() == 4) {
      call.endpoint = std::get<std::string>(values[0]);
      call.text = std::get<std::string>(values[1]);
      call.code = std::get<int32_t>(values[2]);
      const foundation::PropertyList list(std::get<std::vector<uint8_t>>(values[3]));
      foundation::PropertyList recordList;
      if (list.TryGetList(ConnectionResultReporter::kRecordTag, recordList)) {
        call.record = foundation::ValueRecordFromList(recordList);
      }
    }
    {
      // The lock ends with this block, before the await below: a std::mutex must be unlocked by
      // the thread that locked it, and the coroutine may resume on another.
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
    }
    changed_.notify_all();
    // The call is already recorded here, so a test can see that it has arrived while its answer is
    // still held back.
    co_await Answer.WaitAsync();
    co_await messaging::CallDispatcher::SendResultAsync(0, request.Sequence(), sink);
    co_return 0;
  }
  // Returns a copy of what has arrived, also when the 20 seconds run out first, so the caller has
  // to check the size.
  std::vector<ReportCall> WaitFor(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return calls_.size() >= count; });
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ReportCall> calls_;
};

// A host-side message server (a plain one, or a remote session) joined to the peer's over an in-memory pipe.
struct JoinedPeer {
  explicit JoinedPeer(std::shared_ptr<messaging::MessageServer> hostServer = std::make_shared<messaging::MessageServer>()) {
    auto [a, b] = messaging::test::MakePipePair();
    hostConn = std::make_shared<messaging::test::TestSessionConnection>(a, a);
    peerConn = std::make_shared<messaging::test::TestSessionConnection>(b, b);
    // An init-capture, because C++17 does not let a lambda capture a structured binding by its
    // name. The copy also keeps the pipe end alive for as long as the handler.
    hostConn->OnEnd = [a = a] { a->Close(); };
    peerConn->OnEnd = [b = b] { b->Close(); };
    host = std::move(hostServer);
    peer = std::make_shared<messaging::MessageServer>();
    // Registered before the connections are established, so no call can arrive ahead of its
    // handler.
    peer->RegisterHandler(2, calls);
    host->Attach(hostConn);
    peer->Attach(peerConn);
    hostConn->Establish();
    peerConn->Establish();
  }
  // Detaches both servers while the two connections are still held by the members.
  ~JoinedPeer() {
    host->Detach();
    peer->Detach();
  }
  std::shared_ptr<messaging::test::TestSessionConnection> hostConn, peerConn;
  std::shared_ptr<messaging::MessageServer> host, peer;
  // The initializer runs before the constructor's body, which registers this object.
  std::shared_ptr<PeerCalls7> calls = std::make_shared<PeerCalls7>();
};

// What Completed raised.
struct Completions {
  // The subscriber keeps a pointer to this object, which must therefore live until the reporter
  // has raised its one event.
  void Follow(ConnectionResultReporter& reporter) {
    reporter.Completed.Subscribe([this](const std::string& host, int32_t port, const std::string& text, int32_t code,
                                        const std::exception_ptr& error, const std::optional<ValueRecord>& record) {
      {
        std::lock_guard lock(mutex);
        hosts.push_back(host + ":" + std::to_string(port) + "/" + text);
        codes.push_back(code);
        errors.push_back(error);
        records.push_back(record);
      }
      changed.notify_all();
    });
  }
  // False when the time runs out. The four lists grow together under the mutex, so the size of one
  // stands for all of them.
  bool WaitFor(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return codes.size() >= count; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> hosts;
  std::vector<int32_t> codes;
  std::vector<std::exception_ptr> errors;
  std::vector<std::optional<ValueRecord>> records;
};

// Ten codes must come out as 0 and two others unchanged, while the error object is passed through
// in all twelve cases.
TEST(ConnectionResultReporterTest, TheTenAnsweringCodesReportSuccessKeepingTheError) {
  struct Case {
    uint32_t code;
    int32_t reported;
  };
  const Case cases[] = {
      {0xC004C009, 0}, {0xC004C00A, 0}, {0xC004C015, 0},          {0xC004C018, 0},
      {0xC004C01C, 0}, {0xC004C042, 0}, {0xC004C05E, 0},          {0xC004C066, 0},
      {0xC004C06E, 0}, {0x80070005, 0}, {0xC004C001, static_cast<int32_t>(0xC004C001u)},
      {0xC004C02F, static_cast<int32_t>(0xC004C02Fu)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code);
    // A new reporter for each code, since one reports only once. Run is not called: Report works
    // without a connector, so the mapping is tested alone.
    auto reporter = ConnectionResultReporter::Create("tcp", 5000, "host.test", std::nullopt, nullptr);
    Completions seen;
    seen.Follow(*reporter);
    const auto error = std::make_exception_ptr(foundation::ExceptionBase("failed"));
    EXPECT_EQ(reporter->Report(static_cast<int32_t>(c.code), error, std::nullopt).Result(), 0);  // no peer: 0
    // Read without the mutex: Completed is raised on this thread before Report returns.
    ASSERT_EQ(seen.codes.size(), 1u);
    EXPECT_EQ(seen.codes[0], c.reported);
    // Exception pointers are equal when they refer to the same exception object, so a copy of the
    // error would not do.
    EXPECT_EQ(seen.errors[0], error);
    EXPECT_EQ(seen.hosts[0], "tcp:5000/host.test");
  }
}

TEST(ConnectionResultReporterTest, ThePeerGetsOneResultPerRunWithTheRecord) {
  JoinedPeer joined;
  ValueRecord record;
  record.First = 5;
  record.Second = 1;
  // The item is optional and has to exist before its fields can be set.
  record.Item.emplace();
  record.Item->FirstData = {1, 2, 3};
  record.Item->Text = "CN=device";
  auto reporter = ConnectionResultReporter::Create("tls", 443, "device.test", std::nullopt, joined.host);
  Completions seen;
  seen.Follow(*reporter);
  // Two terminal events, as a connector may raise them: only the first is reported. The report does not
  // wait for the peer's answer: its task ends once the peer has answered.
  joined.calls->Answer.Reset();
  const auto first = reporter->Report(static_cast<int32_t>(0xC004C001u), nullptr, record);
  // The second call is complete at once, although the first is still waiting for the peer.
  EXPECT_EQ(reporter->Report(0, nullptr, std::nullopt).Result(), 0);
  ASSERT_EQ(joined.calls->WaitFor(1).size(), 1u);
  EXPECT_FALSE(first.IsCompleted());
  joined.calls->Answer.Set();
  // The task gives the peer's answer, 0, and not the code that was reported, 0xC004C001.
  EXPECT_EQ(first.Result(), 0);
  const auto calls = joined.calls->WaitFor(1);
  std::this_thread::sleep_for(50ms);  // room for a second call that must not come
  ASSERT_EQ(joined.calls->WaitFor(1).size(), 1u);
  EXPECT_EQ(calls[0].method, ConnectionResultReporter::kReportMethod);
  EXPECT_EQ(calls[0].endpoint, "tls:443");
  EXPECT_EQ(calls[0].text, "device.test");
  EXPECT_EQ(calls[0].code, static_cast<int32_t>(0xC004C001u));
  // The record went into a property list and was read back on the other side, so equality covers
  // the conversion both ways.
  EXPECT_EQ(calls[0].record, record);
  EXPECT_EQ(seen.codes.size(), 1u);
}

TEST(ConnectionResultReporterTest, ACertificateFailureReportsTheCertificateAndIsNotAccepted) {
  TARVEX_REQUIRE_PROGRAM("openssl");
  netclient::Startup::StartProcess();
  // The process id keeps test processes that run at the same time out of each other's files.
  const auto directory = std::filesystem::temp_directory_path() / ("tarvex_reporter_" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  const auto certificate =
      platform::TestCertificateAuthority::SelfSigned({"localhost", {"localhost"}, {"127.0.0.1"}});
  certificate.WriteFiles((directory / "server.crt").string(), (directory / "server.key").string());
  transport::OpenSslTestServer server((directory / "server.crt").string(), (directory / "server.key").string());

  JoinedPeer joined;
  // A host whose kind name once exempted it from the check: no longer.
  for (const std::string host : {"tls", "TLS"}) {
    SCOPED_TRACE(host);
    auto reporter = ConnectionResultReporter::Create(host, server.Port(), "127.0.0.1", std::nullopt, joined.host);
    Completions seen;
    seen.Follow(*reporter);
    // Run gives 0 although the test is going to fail; the outcome comes through Completed alone.
    EXPECT_EQ(reporter->Run(std::make_shared<netclient::SecurityChannelHandler>()), 0);
    ASSERT_TRUE(seen.WaitFor(1));
    EXPECT_NE(seen.codes[0], 0);
    ASSERT_TRUE(seen.records[0].has_value());
    const auto& record = *seen.records[0];
    // The exact cause is left open: it must not be 0, and the record must carry the same code as
    // the event.
    EXPECT_EQ(record.First, seen.codes[0]);
    EXPECT_EQ(record.Second, 0);
    ASSERT_TRUE(record.Item.has_value());
    const auto der = certificate.Cert.Der();
    EXPECT_EQ(record.Item->FirstData, der);
    std::vector<uint8_t> sha256(SHA256_DIGEST_LENGTH);
    // The digest is worked out here from the certificate's own bytes, so the record is compared
    // with an independent value.
    SHA256(der.data(), der.size(), sha256.data());
    EXPECT_EQ(record.Item->SecondData, sha256);
    reporter->Stop();
  }
  const auto calls = joined.calls->WaitFor(2);
  // One call for each spelling of the host; the checks below are the same for both, so their order
  // does not matter.
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) {
    ASSERT_TRUE(call.record.has_value());
    EXPECT_EQ(call.record->Item->FirstData, certificate.Cert.Der());
    EXPECT_EQ(call.code, call.record->First);
  }
  std::filesystem::remove_all(directory);
}

// The viewer's call 12 takes the product's road (its message server, the hub's dispatcher, the host call
// handler) to a reporter that nobody but the handler holds: the call is answered at once, and the outcome
// reaches the viewer later as call 7.
TEST(ConnectionResultReporterTest, CallTwelveRunsAReporterThatAnswersTheViewerWithCallSeven) {
  netclient::Startup::StartProcess();
  int32_t port = 0;
  {
    // A port that refuses: bound, then closed again.
    asio::io_context io;
    // Port 0 lets the system pick a free one. The acceptor closes at the end of this block, and a
    // connect to that port is then refused as long as no other process takes it.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    port = acceptor.local_endpoint().port();
  }
  // The settings the reporter takes when given none: as the host's start-up installs them.
  netclient::NetClientDefaults::Instance().SetConnectorSettings(std::make_shared<netclient::SecurityChannelHandler>());
  // The status is one instance for the process; it is reset here and at the end so that the
  // registered handler does not pass from one test to another.
  SessionStatus::ResetInstance();
  HostCallHandler::Register(*SessionStatus::Instance().Dispatcher());
  {
    // The host's side has to be a remote session: the default report function throws for another
    // kind of message server.
    JoinedPeer joined(RemoteSession::Create());
    messaging::RemoteCall call(joined.peer.get(), 12);
    call.AddString("tcp:" + std::to_string(port));
    call.AddString("127.0.0.1");
    // This 0 says that the test was started; its failure arrives separately in call 7.
    EXPECT_EQ(call.Invoke(std::chrono::seconds(10)), 0);
    const auto calls = joined.calls->WaitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, ConnectionResultReporter::kReportMethod);
    // The handler splits the text into host and port and the reporter joins them again, so the
    // peer gets back what it sent.
    EXPECT_EQ(calls[0].endpoint, "tcp:" + std::to_string(port));
    EXPECT_EQ(calls[0].text, "127.0.0.1");
    // Only the sign is checked: the refused connect must arrive as a failure, whatever its cause
    // code.
    EXPECT_LT(calls[0].code, 0);
    const auto end = std::chrono::steady_clock::now() + 10s;
    // The reporter leaves the set while Completed is raised, ahead of call 7, so the count should
    // be 0 at the first look; the loop merely bounds the wait.
    while (ConnectionResultReporter::RunningCount() != 0 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(ConnectionResultReporter::RunningCount(), 0u);
  }
  SessionStatus::ResetInstance();
  // These defaults are shared by the whole process, so they are taken back for the tests that
  // follow.
  netclient::NetClientDefaults::Instance().SetConnectorSettings(nullptr);
}

}  // namespace
}  // namespace tarvex::server
