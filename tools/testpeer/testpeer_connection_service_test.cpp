// The connection service and the connection test connector against the test peer program: each session the
// service opens becomes one session request, which goes to the handler of its kind (accepted, refused, or
// failed by a throwing handler) or, for a kind without a handler, to a connection of the service's own; a
// failed attempt is one failure event. An entry's certificate record pins the peer's certificate over TLS and
// never makes the host accept any certificate. The connector reports connected against the peer and failed
// against a closed port.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "foundation/common/task_pool.h"
#include "foundation/testing/closed_port.h"
#include "foundation/testing/eventually.h"
#include "netclient/connection/connection_service.h"
#include "netclient/connection/connector_controller.h"
#include "netclient/connection/net_client_connector.h"
#include "netclient/connection/role_names.h"
#include "netclient/connection/session_manager.h"
#include "netclient/connection/startup.h"
#include "netclient/protocol/security_channel_handler.h"
#include "platform/testing/test_certificate_authority.h"
#include "tools/testpeer/testpeer_process.h"

namespace tarvex::tools {
namespace {

using netclient::Connection;
using netclient::ConnectionService;
using netclient::SessionManager;
using netclient::SessionRequest;

// Prepares the whole test process once, before the first test: the process step of the startup,
// then the factory that supplies the channel handler for sessions.
class ServiceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    netclient::Startup::StartProcess();
    SessionManager::SetChannelHandlerFactory([] { return std::make_shared<netclient::SecurityChannelHandler>(); });
  }
};
// The global exists so that the registration runs during static initialisation, before the tests
// start. The test framework owns the environment and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ServiceEnvironment);

// Waits for a condition on state that other threads change.
struct Board {
  std::mutex mutex;
  std::condition_variable changed;

  // The change is made under the mutex, so a waiter cannot test its condition, miss the change and
  // then sleep through the notification. The change must not call Note or WaitFor itself, because
  // the mutex is not recursive.
  void Note(const std::function<void()>& change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }
  // The condition runs with the mutex held, at the start, after each wake-up and once more when
  // the time is up. False therefore means that it still did not hold after kPeerLimit.
  bool WaitFor(const std::function<bool()>& condition) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kPeerLimit, condition);
  }
};

// The owner of a connection's session that the layers above would make: it records its bind and close.
class RecordingOwner final : public netclient::SessionOwner {
 public:
  explicit RecordingOwner(Board& board) : board_(board) {}
  // Copies what the connection says of itself at the moment of the bind, so the checks need not
  // ask the connection later.
  void Bind(Connection& connection) override {
    board_.Note([&] {
      ++binds;
      hostOpened = connection.HostOpened();
      kind = connection.Kind();
    });
  }
  void Close(int32_t code) override {
    board_.Note([&] { closes.push_back(code); });
  }

  int binds = 0;
  bool hostOpened = false;
  std::string kind;
  std::vector<int32_t> closes;

 private:
  Board& board_;
};

// For state that changes without an event this test follows.
bool Eventually(const std::function<bool()>& condition) { return foundation::Eventually(condition, kPeerLimit); }

using foundation::ClosedPort;

// The process id keeps runs at the same time apart. A folder that exists already is kept with what
// is in it.
std::filesystem::path Home(std::string_view name) {
  auto home = std::filesystem::temp_directory_path() /
              ("tarvex_" + std::string(name) + "_" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  return home;
}

class ConnectionServicePeerTest : public ::testing::Test {
 protected:
  // One peer process serves the whole suite. It is asked for port 0, so the number to connect to
  // is known only from Port() once it runs.
  static void SetUpTestSuite() { peer_ = new PeerProcess({"--port", "0"}, Home("service_peer")); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  static PeerProcess* peer_;
};
PeerProcess* ConnectionServicePeerTest::peer_ = nullptr;

// What the registered handler does with the request; kNone registers no handler.
enum class HandlerAction { kNone, kAccept, kRefuse, kThrow };

// One row of the table below: the first fields set up the attempt, the later ones state what it
// must lead to.
struct RequestCase {
  const char* name;
  HandlerAction handler;   // kNone: no handler for the kind
  bool ownerFactory;       // the factory the layers above register
  bool closedPort;         // the attempt fails
  // What must follow.
  int handlerCalls;
  // This and sessionClosed are both false for a failed attempt, which has no session to look at.
  bool established;        // the session went up to its established state
  bool sessionClosed;      // the service closed the session
  int failures;            // ConnectionFailed events
  size_t ownConnections;   // connections the service keeps for itself
};

TEST_F(ConnectionServicePeerTest, EachSessionTheServiceOpensBecomesOneRequestOfItsKind) {
  // Refusing and throwing expect no failure event: the connection itself came up, and only the
  // request was turned down. The event is kept for an attempt that never gave a session, as in the
  // last row.
  const RequestCase cases[] = {
      {"a registered kind is accepted and started", HandlerAction::kAccept, true, false, 1, true, false, 0, 0},
      {"a refused request closes its session", HandlerAction::kRefuse, true, false, 1, false, true, 0, 0},
      {"a handler that throws closes its session", HandlerAction::kThrow, true, false, 1, false, true, 0, 0},
      {"a kind without a handler gets a connection of the service's own", HandlerAction::kNone, true, false, 0,
       true, false, 0, 1},
      {"a kind without a handler and no owner factory is closed", HandlerAction::kNone, false, false, 0, false,
       true, 0, 0},
      {"a failed attempt is one failure event and no request", HandlerAction::kAccept, true, true, 0, false, false,
       1, 0},
  };
  ASSERT_GT(peer_->Port(), 0) << peer_->Output();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a controller and a service of its own, so handlers, subscriptions and counts
    // do not carry over from the row before.
    auto controller = netclient::ConnectorController::Create();
    auto service = ConnectionService::Create(controller);
    Board board;
    std::vector<std::shared_ptr<RecordingOwner>> owners;
    // The row that leaves this out has no handler either, so nothing could own the session, and
    // the service is expected to close it.
    if (c.ownerFactory) {
      service->Factory().SetOwnerFactory([&](const SessionRequest&) {
        auto owner = std::make_shared<RecordingOwner>(board);
        // The test shares ownership, so the bind counts can still be read when a connection has
        // let go of its owner.
        board.Note([&] { owners.push_back(owner); });
        return owner;
      });
    }
    const std::string role(netclient::RoleNames::kRole1);
    int handlerCalls = 0;
    std::optional<netclient::ConnectionDescriptor> seen;
    std::shared_ptr<SessionManager> session;
    std::shared_ptr<Connection> accepted;
    if (c.handler != HandlerAction::kNone) {
      service->Register(role, [&](SessionRequest& request) {
        // Only the copying happens under the board's mutex. The switch stays outside, because
        // creating and starting a connection can lead to the owner callbacks, which call Note
        // themselves and would lock the mutex a second time.
        board.Note([&] {
          ++handlerCalls;
          seen = request.Descriptor();
          session = request.Session();
        });
        switch (c.handler) {
          case HandlerAction::kAccept: {
            auto connection = service->Factory().Create(std::any{}, request);
            // In a lambda this leaves only the lambda, not the test; the checks after the wait
            // then find that the connection was not established.
            ASSERT_TRUE(connection);
            connection->Start();
            board.Note([&] { accepted = connection; });
            break;
          }
          case HandlerAction::kRefuse:
            // The handler only sets the result; closing the session is left to the service, and
            // the row checks that it happens.
            request.SetResult(SessionRequest::kRefused);
            break;
          default:
            // The exception leaves the handler and reaches the service, which must treat it like a
            // refusal and close the session.
            throw std::runtime_error("the handler failed");
        }
      });
    }
    std::vector<std::string> failedSources;
    service->ConnectionFailed.Subscribe([&](const std::any& source, const std::exception_ptr&) {
      // The event's source must be a std::string, or the cast throws; its value is compared below
      // with the id that Connect returned.
      board.Note([&] { failedSources.push_back(std::any_cast<std::string>(source)); });
    });
    std::vector<std::shared_ptr<SessionManager>> up;
    controller->Event01.Subscribe([&](const std::string&, const std::shared_ptr<SessionManager>& s) {
      // Subscribed after the service: the service has handled the request when this runs.
      board.Note([&] { up.push_back(s); });
    });

    const auto channels = netclient::RoleNames::ConnectChannels(role);
    // The last row differs from the first only in this port. Both register the accepting handler,
    // so its zero calls there come from the failed attempt.
    const int32_t port = c.closedPort ? ClosedPort() : peer_->Port();
    const std::string id = service->Connect("tcp", port, role, "127.0.0.1", "entry-7|waiter", "", channels.Local,
                                            channels.Remote, 7, nullptr, std::nullopt, false, true, std::nullopt, "");
    // Waits for either outcome, so a row that goes the wrong way fails at once and not only at the
    // time limit. The peer's output is added when neither comes.
    ASSERT_TRUE(board.WaitFor([&] { return !up.empty() || !failedSources.empty(); })) << peer_->Output();
    // An attempt must have left the pending ones by the time its outcome is reported, whether it
    // succeeded or failed.
    EXPECT_EQ(service->PendingCount(), 0u);
    EXPECT_EQ(failedSources.size(), static_cast<size_t>(c.failures));
    if (c.failures > 0) {
      // The failure has to name the attempt it belongs to, which is how a caller with several
      // attempts can tell them apart.
      EXPECT_EQ(failedSources.front(), id);
    }
    EXPECT_EQ(handlerCalls, c.handlerCalls);
    // The request must carry the texts given to Connect without change, and its session must be
    // the very object the controller's event reported.
    if (c.handlerCalls > 0) {
      ASSERT_TRUE(seen);
      EXPECT_EQ(seen->KindText, role);
      EXPECT_EQ(seen->RouteText, "entry-7|waiter");
      EXPECT_EQ(seen->OriginText, "127.0.0.1");
      EXPECT_EQ(session, up.front());
    }
    // A failed attempt has no session, and the checks below are about sessions.
    if (up.empty()) continue;
    auto manager = up.front();
    if (c.established) {
      // The event says that a session was opened, not that it is established: refused rows get it
      // too. The state is reached later, so it is polled.
      ASSERT_TRUE(Eventually([&] { return manager->CurrentState() == SessionManager::kEstablished; }))
          << peer_->Output();
      // One session must give one owner that is bound once; a second owner or a second bind would
      // mean that the session was taken twice.
      ASSERT_EQ(owners.size(), 1u);
      EXPECT_EQ(owners.front()->binds, 1);
      EXPECT_TRUE(owners.front()->hostOpened);
      EXPECT_EQ(owners.front()->kind, role);
    }
    if (c.sessionClosed) {
      // An ended session is back to idle (ready for a reconnect) or closed; never up.
      const int32_t state = manager->CurrentState();
      EXPECT_TRUE(state == SessionManager::kIdle || state == SessionManager::kClosed) << state;
      // An owner may or may not have been made for a session that was turned down, but none may
      // have been bound to it.
      for (const auto& owner : owners) EXPECT_EQ(owner->binds, 0);
    }
    EXPECT_EQ(service->OwnConnectionCount(), c.ownConnections);
    if (c.ownConnections > 0) {
      // The service lets go of its own connection once that has ended.
      manager->Close(false);
      EXPECT_TRUE(Eventually([&] { return service->OwnConnectionCount() == 0; }));
    }
    // Ends what the row left running before the next one starts, the connection first and then its
    // session. Sessions that have already ended get the call as well.
    if (accepted) accepted->Close(0);
    manager->Close(false);
  }
}

// Makes the record that an entry hands to Connect for its certificate: the choice in Second and,
// when one is given, the certificate's DER bytes in the item.
foundation::ValueRecord CertificateChoice(int32_t choice, std::vector<uint8_t> der) {
  foundation::ValueRecord record;
  // The value is above the largest int32_t, so it is written unsigned and cast; the bits stay the
  // same and the number becomes negative.
  record.First = static_cast<int32_t>(0xC004C02Eu);
  record.Second = choice;
  // Without a certificate the item stays unset and is not an empty one, which is what the row with
  // choice 2 alone needs.
  if (!der.empty()) {
    foundation::ExtendedValueRecord item;
    item.FirstData = std::move(der);
    item.Text = "CN=127.0.0.1";
    record.Item = std::move(item);
  }
  return record;
}

TEST(ConnectionServiceTlsTest, TheEntrysCertificateRecordPinsThePeersCertificateAndNothingElse) {
  // The peer's certificate comes from an authority the host does not trust: only a pin lets it through.
  const auto home = Home("service_tls_peer");
  platform::TestCertificateAuthority authority("Untrusted Pin Root");
  const auto issued = authority.Issue({"127.0.0.1", {"localhost"}, {"127.0.0.1"}});
  // The files must be there before the peer starts, since it gets their paths on its command line.
  issued.WriteFiles((home / "peer.crt").string(), (home / "peer.key").string());
  // Same authority, same common name and same address as the peer's certificate. A pin that
  // compared only the issuer or the name would let the peer through in the row that uses this one.
  const auto other = authority.Issue({"127.0.0.1", {}, {"127.0.0.1"}});
  PeerProcess peer({"--port", "0", "--tls", "--certificate", (home / "peer.crt").string(), "--key",
                    (home / "peer.key").string()},
                   home);
  ASSERT_GT(peer.Port(), 0) << peer.Output();

  struct Case {
    const char* name;
    std::optional<foundation::ValueRecord> record;
    bool up;
  };
  // Only the first two rows may come up: they have both a pinning choice and the peer's own
  // certificate. Take away the certificate, swap it for another, set the choice to 0 or leave out
  // the record, and the attempt must fail.
  const Case cases[] = {
      {"choice 1 pins the peer's certificate", CertificateChoice(1, issued.Cert.Der()), true},
      {"choice 2 pins it too", CertificateChoice(2, issued.Cert.Der()), true},
      {"choice 2 without a certificate accepts nothing more", CertificateChoice(2, {}), false},
      {"a pin of another certificate", CertificateChoice(1, other.Cert.Der()), false},
      {"choice 0 with the peer's certificate", CertificateChoice(0, issued.Cert.Der()), false},
      {"no record", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto controller = netclient::ConnectorController::Create();
    auto service = ConnectionService::Create(controller);
    Board board;
    std::vector<std::shared_ptr<SessionManager>> up;
    int failures = 0;
    const std::string role(netclient::RoleNames::kRole1);
    // Refusing is enough here. The handler is called only for a session that has opened, so by
    // then the certificate has been accepted, and no connection has to be started.
    service->Register(role, [&](SessionRequest& request) {
      board.Note([&] { up.push_back(request.Session()); });
      request.SetResult(SessionRequest::kRefused);
    });
    service->ConnectionFailed.Subscribe([&](const std::any&, const std::exception_ptr&) {
      board.Note([&] { ++failures; });
    });
    const auto channels = netclient::RoleNames::ConnectChannels(role);
    // The record is the only argument that changes from row to row, so a different outcome can
    // only come from it.
    service->Connect("tls", peer.Port(), role, "127.0.0.1", "entry", "", channels.Local, channels.Remote, 7, nullptr,
                     c.record, false, true, std::nullopt, "");
    ASSERT_TRUE(board.WaitFor([&] { return !up.empty() || failures > 0; })) << peer.Output();
    // The two counts are checked together: a row gives one session and no failure, or no session
    // and one failure.
    EXPECT_EQ(up.size(), c.up ? 1u : 0u);
    EXPECT_EQ(failures, c.up ? 0 : 1);
  }
}

TEST(NetClientConnectorPeerTest, ReportsConnectedAgainstThePeerAndFailedAgainstAClosedPort) {
  PeerProcess peer({"--port", "0"}, Home("connector_peer"));
  ASSERT_GT(peer.Port(), 0) << peer.Output();
  // The same connector setup runs twice and only the port differs, first the peer's and then a
  // closed one.
  for (const bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "closed port" : "test peer");
    netclient::NetClientConnector connector(0, nullptr, true, true, std::nullopt);
    Board board;
    int connected = 0, failed = 0;
    std::vector<std::string> messages;
    connector.Connected.Subscribe([&](netclient::NetClientConnector&) { board.Note([&] { ++connected; }); });
    connector.Failed.Subscribe([&](netclient::NetClientConnector&, const std::exception_ptr& error) {
      board.Note([&] {
        // A failure must come with its exception, not just with the event.
        ++failed;
        EXPECT_TRUE(error);
      });
    });
    connector.Message.Subscribe([&](netclient::NetClientConnector&, const std::string& text) {
      board.Note([&] { messages.push_back(text); });
    });
    const std::string role(netclient::RoleNames::kRole1);
    const auto channels = netclient::RoleNames::ConnectChannels(role);
    foundation::ValueRecord record;
    // The connector only has to carry this value: the same 5 must come back from Record() below.
    record.First = 5;
    connector.Start("tcp", closed ? ClosedPort() : peer.Port(), role, "127.0.0.1", "connection test", 0, "", "", "",
                    channels.Local, channels.Remote, 171, record);
    // The sum covers both outcomes, so the wait ends with whichever comes first.
    ASSERT_TRUE(board.WaitFor([&] { return connected + failed > 0; })) << peer.Output();
    EXPECT_EQ(connected, closed ? 0 : 1);
    connector.Stop(false);
    // A stop after the outcome is no second outcome.
    EXPECT_EQ(failed, closed ? 1 : 0);
    // The record must still be there after the stop, whether the test connected or failed.
    ASSERT_TRUE(connector.Record());
    EXPECT_EQ(connector.Record()->First, 5);
    // Only the first message is fixed; others may follow it and are not compared.
    EXPECT_EQ(messages.front(), "connecting");
  }
}

}  // namespace
}  // namespace tarvex::tools
