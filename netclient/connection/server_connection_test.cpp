// Server connections over loopback TCP against an answering end of our own stack (a protocol session in
// mode 1), with a stand-in for the channel that carries the authentication exchange: it reports the outcome
// a case asks for when the connection asks it to start.
#include "netclient/connection/server_connection.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "foundation/common/task_pool.h"
#include "foundation/errors/exception_base.h"
#include "foundation/platform/ios_platform_info.h"
#include "netclient/common/keyed_action_table.h"
#include "netclient/connection/connection_kinds.h"
#include "netclient/errors/endpoint_exception.h"
#include "netclient/protocol/security_channel_handler.h"
#include "netclient/connection/stream_channel_link.h"
#include "netclient/testing/channel_peer_end.h"
#include "netclient/testing/tls_answering_transport.h"
#include "platform/testing/test_certificate_authority.h"
#include "platform/trust/trust_store.h"
#include "netclient/errors/net_client_exception.h"
#include "transport/common/transport_exceptions.h"
#include "transport/tcp/socket_error_to_cause.h"
#include "transport/tcp/socket_stream.h"
#include "transport/tcp/tcp_connection_transport.h"
#include "transport/tls/tls_connection_transport.h"

namespace tarvex::netclient {
namespace {

using namespace std::chrono_literals;
// An upper bound for waits that should succeed, not an expected duration: the waits return as soon
// as their condition holds. Cases that are meant to run into a limit set a much shorter one
// themselves.
constexpr auto kLimit = 20s;

// OpenSSL's start-up and the platform facts that the login's messages carry, once, on the main thread.
class ConnectionTestEnvironment : public ::testing::Environment {
 public:
  // The test framework calls this before the first test, so no pool thread of a test is using
  // OpenSSL yet.
  void SetUp() override {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    foundation::IosPlatformInfo::Install();
  }
};
// Registered while the program's statics are set up. The framework takes ownership of the object,
// so nothing here deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ConnectionTestEnvironment);

// Fills an id with consecutive bytes: 0x50 gives 50 51 52 and so on. Different first bytes keep
// the ids of the two ends apart in a log or a failed comparison.
Guid MakeId(uint8_t first) {
  Guid id{};
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(first + i);
  return id;
}

// Reduces unlike errors to one comparable number. A socket error goes through the product's own
// mapping, other errors of the code base give their HResult. Null and foreign exceptions give 0,
// so 0 cannot serve as proof of a particular cause.
int32_t CauseOf(const std::exception_ptr& error) {
  if (!error) return 0;
  try {
    std::rethrow_exception(error);
  } catch (const transport::SocketException& e) {
    return transport::SocketErrorToCause(e.SocketErrorCode());
  } catch (const foundation::ExceptionBase& e) {
    return e.HResult();
  } catch (...) {
    return 0;
  }
}

// The leak checks compare counts with at most: a short-lived descriptor of another thread may be counted at
// the start (a loaded run once counted 13 there and 11 at the end). Their targets are printed on a failure.
std::string DescribeDescriptors() {
  std::string out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // The overload with an error code does not throw: a descriptor may be closed by another thread
    // between being listed and being read, and its target then simply comes out empty.
    std::error_code ec;
    out += entry.path().filename().string() + "->" + std::filesystem::read_symlink(entry.path(), ec).string() + " ";
  }
  return out;
}

// The iterator's own descriptor on the directory is counted too. Each call has that same surplus,
// so differences between two calls are not affected.
size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// ---- the channel stand-in

class FakeChannel final : public ConnectionChannel,
                          public PrimaryChannelHandler,
                          public SecondaryChannelHandler,
                          public std::enable_shared_from_this<FakeChannel> {
 public:
  // The outcomes differ in the events that RequestStop raises. With kSilent there are none, which
  // leaves the connection waiting until something else ends it.
  enum class Outcome { kSucceed, kFail, kSilent };
  // The code matters for kFail only, where it goes into the failure report. A code of 0 makes the
  // connection fall back to its own code for an unauthenticated close.
  FakeChannel(Outcome outcome, int32_t code) : outcome_(outcome), code_(code) {}

  // One object plays the channel and both handlers. shared_from_this needs an owning shared_ptr,
  // which the fixture's factory provides through make_shared.
  std::shared_ptr<PrimaryChannelHandler> AsPrimaryHandler() override { return shared_from_this(); }
  std::shared_ptr<SecondaryChannelHandler> AsSecondaryHandler() override { return shared_from_this(); }
  void SetTransport(std::shared_ptr<transport::Transport> transport) override { transport_ = std::move(transport); }
  void SetCredentials(std::string userName, std::string password) override {
    userName_ = std::move(userName);
    password_ = std::move(password);
  }
  // As the real channel does, the outcome comes later, on a task of the channel's own.
  void RequestStop() override {
    // Counted at the call and not in the posted task, so a test sees how often the connection
    // asked even when nothing is raised. Atomic, because the call comes from another thread than
    // the test's.
    ++stops_;
    asio::post(foundation::TaskPool::Executor(), [self = shared_from_this()] {
      switch (self->outcome_) {
        case Outcome::kSucceed:
          // The authentication has to come before the close: OnChannelClosed would take a close
          // without it for a failed login.
          self->Event03.Raise(*self);
          self->Event02.Raise(*self);
          self->Event01.Raise(*self);
          break;
        case Outcome::kFail:
          // The report goes first, so that its code is already stored when the close turns it into
          // the failure.
          self->Event04.Raise(*self, ChannelFailureReport{"peer", std::string("properties"), self->code_});
          self->Event01.Raise(*self);
          break;
        case Outcome::kSilent:
          break;
      }
    });
  }

  // The same id that the peer side of the stream channel tests uses.
  uint8_t ChannelId() const override { return 16; }
  std::string_view TypeName() const override { return "channel stand-in"; }
  // The handler calls from here on do nothing, because the exchange is not carried over the
  // session at all: its outcome is raised directly by RequestStop.
  void SetHost(RecordSender&) override {}
  void CreateIncoming() override {}
  asio::awaitable<void> WriteIncomingAsync(std::span<const uint8_t>) override { co_return; }
  void OpenChannel(const Msg03Record&) override {}
  void LogRecordValue(const MsgValue16Record&) override {}
  void SelectChannel(const LeadRecord&) override {}
  void DataEnded(const LeadRecord&) override {}
  // The real channel closes when its session ends; its events then reach a connection that has moved on.
  void SessionEnded(int32_t) override { Event01.Raise(*this); }
  void Start(RecordSender&, int32_t) override {}
  std::shared_ptr<foundation::ByteStream> OpenOutgoing() override { return nullptr; }
  void CloseOutgoing() override {}
  void ReceiveSecurityRecord(const MsgRecord&) override {}

  // Public so that the tests can compare what the connection handed over. The transport stays null
  // after a plain open, and the account stays empty after an alternate one.
  std::shared_ptr<transport::Transport> transport_;
  std::string userName_, password_;
  std::atomic<int> stops_{0};

 private:
  Outcome outcome_;
  int32_t code_;
};

// A handler of the owner's that never hears from the peer in these tests.
class QuietHandler final : public PrimaryChannelHandler, public SecondaryChannelHandler {
 public:
  // The id is given from outside because one owner supplies two of these, and the session needs to
  // tell them apart.
  explicit QuietHandler(uint8_t id) : id_(id) {}
  uint8_t ChannelId() const override { return id_; }
  std::string_view TypeName() const override { return "quiet handler"; }
  void SetHost(RecordSender&) override {}
  void CreateIncoming() override {}
  // A coroutine that finishes at once, so a caller awaiting it is not held up.
  asio::awaitable<void> WriteIncomingAsync(std::span<const uint8_t>) override { co_return; }
  void OpenChannel(const Msg03Record&) override {}
  void LogRecordValue(const MsgValue16Record&) override {}
  void SelectChannel(const LeadRecord&) override {}
  void DataEnded(const LeadRecord&) override {}
  void Start(RecordSender&, int32_t) override {}
  std::shared_ptr<foundation::ByteStream> OpenOutgoing() override { return nullptr; }
  void CloseOutgoing() override {}
  void ReceiveSecurityRecord(const MsgRecord&) override {}

 private:
  uint8_t id_;
};

// A value of an unexpected type shows as "?" and a missing one as "-", so a wrong argument makes
// the compared line differ instead of throwing inside an event handler.
std::string Text(const std::any& value) {
  if (const auto* text = std::any_cast<std::string>(&value)) return *text;
  return value.has_value() ? "?" : "-";
}

// Everything that reaches the owner and the connection's subscribers, in order, as short lines.
struct Recorder {
  // Guards all the fields below: events arrive on pool threads while the test thread waits and
  // compares.
  std::mutex mutex;
  std::condition_variable changed;
  // The lines keep the order across all events. The counters beside them are what the waits and
  // the checks for exactly one outcome use, and they survive TakeLines.
  std::vector<std::string> lines;
  std::vector<int32_t> statuses;
  int ready = 0, failed = 0, errors = 0, closed = 0;
  std::exception_ptr failure;
  // A value of -1 means that no close has been seen since the last Clear.
  int32_t closedCode = -1;

  // All changes by event handlers go through here. The change runs under the mutex, so it must not
  // call back into the recorder; the waiters are woken after the lock is released, so they can
  // take it straight away.
  void Note(const std::function<void(Recorder&)>& change) {
    {
      std::lock_guard lock(mutex);
      change(*this);
    }
    changed.notify_all();
  }
  void Line(std::string line) {
    Note([&](Recorder& r) { r.lines.push_back(std::move(line)); });
  }
  // The predicate is tested before the first wait, so an event that came earlier is not missed. It
  // runs with the mutex held and should only read fields. False means that the limit passed with
  // the predicate still unmet.
  template <class Predicate>
  bool WaitFor(Predicate predicate, std::chrono::milliseconds limit = kLimit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return predicate(*this); });
  }
  // Hands over the lines and empties the list in one locked step, so each comparison covers just
  // what came since the previous one and no line falls between the two.
  std::vector<std::string> TakeLines() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
  // Starts a new sequence with all counters at zero. Call it once the previous sequence has ended,
  // or a late event of that one is counted for the next.
  void Clear() {
    std::lock_guard lock(mutex);
    lines.clear();
    statuses.clear();
    ready = failed = errors = closed = 0;
    failure = nullptr;
    closedCode = -1;
  }
};

class RecordingOwner final : public ConnectionOwner, public ConnectionNotifications {
 public:
  // The recorder is held by reference and must outlive the owner. In the fixture it is declared
  // before the owner and is therefore destroyed after it.
  RecordingOwner(Recorder& recorder, bool wantsNotifications)
      : recorder_(recorder), wants_(wantsNotifications) {}

  // The same two handler objects are returned for each connect, so a reconnect has to cope with
  // handlers that an earlier session used.
  std::shared_ptr<PrimaryChannelHandler> GetPrimaryHandler() override { return primary_; }
  std::shared_ptr<SecondaryChannelHandler> GetSecondaryHandler() override { return secondary_; }
  // With false the connection must leave out all the Notify calls, although this object implements
  // them.
  bool WantsNotifications() override { return wants_; }
  // This value and the text below are looked for again in the parameters of the channel factory,
  // which shows that the connection asked its owner for them.
  uint16_t GetChannelParameter() override { return 0x1234; }
  std::string GetChannelObject() override { return "channel object"; }
  void OnRecordA(const std::any& record) override { recorder_.Line("OnRecordA " + Text(record)); }
  void OnRecordB(const std::any& record) override { recorder_.Line("OnRecordB " + Text(record)); }
  void OnPairA(const Ctl80Record&, const std::vector<TaggedBlock>& items) override {
    recorder_.Line("OnPairA " + std::to_string(items.size()));
  }
  void OnPairB(const Ctl81Record&, const std::vector<TaggedBlock>& items) override {
    recorder_.Line("OnPairB " + std::to_string(items.size()));
  }
  void OnSelect(int64_t value, bool second) override {
    recorder_.Line("OnSelect " + std::to_string(value) + (second ? " true" : " false"));
  }
  // The last argument is not part of the line, so these tests do not check it.
  void OnTriple(int32_t value, uint16_t value16, const std::any& reference, uint8_t) override {
    recorder_.Line("OnTriple " + std::to_string(value) + " " + std::to_string(value16) + " " + Text(reference));
  }
  void NotifyValueA(int32_t value) override { recorder_.Line("NotifyValueA " + std::to_string(value)); }
  void NotifySignal() override { recorder_.Line("NotifySignal"); }
  void NotifyValueB(int32_t value) override { recorder_.Line("NotifyValueB " + std::to_string(value)); }
  // Prints the value and the record's copy of it, so a row that mixed them up would show two
  // different numbers.
  void NotifyValueC(int32_t value, const Int32Record6& arguments) override {
    recorder_.Line("NotifyValueC " + std::to_string(value) + " " + std::to_string(arguments.Value));
  }
  void NotifyIdentity(const Guid& id) override { recorder_.Line("NotifyIdentity " + FormatGuid(id)); }
  void NotifyNumber(int64_t value) override { recorder_.Line("NotifyNumber " + std::to_string(value)); }

  // The ids 0x20 and 0x21 differ from each other and from the channel's 16, so the three can be
  // registered side by side.
  const std::shared_ptr<QuietHandler> primary_ = std::make_shared<QuietHandler>(0x20);
  const std::shared_ptr<QuietHandler> secondary_ = std::make_shared<QuietHandler>(0x21);

 private:
  Recorder& recorder_;
  bool wants_;
};

// Turns each of the connection's 18 events into a line of the recorder. The handlers hold the
// recorder by reference and are not removed, so it must outlive the connection. The first five
// events also keep values or counters for the waits.
void Follow(ServerConnection& connection, Recorder& r) {
  connection.Event01.Subscribe([&r](ServerConnection&, const ConnectionStatusArgs& a) {
    // The value and its line are added in one Note, so a test woken by the one is sure to find the
    // other. The next four handlers do the same.
    r.Note([&](Recorder& x) {
      x.statuses.push_back(a.Status);
      x.lines.push_back("status " + std::to_string(a.Status));
    });
  });
  connection.Event02.Subscribe([&r](ServerConnection&, const ConnectionReadyArgs&) {
    r.Note([](Recorder& x) {
      ++x.ready;
      x.lines.push_back("ready");
    });
  });
  connection.Event03.Subscribe([&r](ServerConnection&, const ConnectionFailureArgs& a) {
    r.Note([&](Recorder& x) {
      ++x.failed;
      // Kept so that the test can later ask CauseOf for the reason; the line carries only the
      // detail text.
      x.failure = a.Error;
      x.lines.push_back("failed " + a.Detail);
    });
  });
  connection.Event04.Subscribe([&r](ServerConnection&, const ConnectionFailureArgs&) {
    r.Note([](Recorder& x) {
      ++x.errors;
      x.lines.push_back("error");
    });
  });
  connection.Event05.Subscribe([&r](ServerConnection&, const ConnectionClosedArgs& a) {
    r.Note([&](Recorder& x) {
      ++x.closed;
      x.closedCode = a.Code;
      x.lines.push_back("closed");
    });
  });
  connection.Event06.Subscribe([&r](ServerConnection&, const PeerInfoArgs& a) {
    r.Line("Event06 " + Text(a.ObjectA));
  });
  connection.Event07.Subscribe([&r](ServerConnection&, const PeerNoticeArgs& a) {
    r.Line("Event07 " + Text(a.Value) + " " + std::to_string(a.First) + " " + std::to_string(a.Second));
  });
  connection.Event08.Subscribe(
      [&r](ServerConnection&, const Event22Record& a) { r.Line("Event08 " + std::to_string(a.Value)); });
  connection.Event09.Subscribe(
      [&r](ServerConnection&, const Event23Record& a) { r.Line("Event09 " + std::to_string(a.Value)); });
  connection.Event10.Subscribe([&r](ServerConnection&, const Event17Record& a) {
    r.Line("Event10 " + (a.IsGuid ? FormatGuid(a.Id) : std::to_string(a.Number)));
  });
  connection.Event11.Subscribe(
      [&r](ServerConnection&, const ChannelCountArgs& a) { r.Line("Event11 " + std::to_string(a.Value)); });
  connection.Event12.Subscribe([&r](ServerConnection&, const ChannelPairArgs& a) {
    r.Line("Event12 " + std::to_string(a.First) + " " + std::to_string(a.Second));
  });
  connection.Event13.Subscribe(
      [&r](ServerConnection&, const Event30Record& a) { r.Line("Event13 " + std::to_string(a.Subtype)); });
  connection.Event14.Subscribe([&r](ServerConnection&, const ConnectionFailureArgs& a) {
    // Shown unsigned so that the code reads as its usual positive number: 0xC004C010 gives
    // 3221536784, where the signed value would be -1073430512.
    r.Line("Event14 " + std::to_string(static_cast<uint32_t>(CauseOf(a.Error))));
  });
  connection.Event15.Subscribe(
      [&r](ServerConnection&, const Event24Record& a) { r.Line("Event15 " + std::to_string(a.A)); });
  connection.Event16.Subscribe(
      [&r](ServerConnection&, const CountedItem& a) { r.Line("Event16 " + std::to_string(a.Value)); });
  connection.Event17.Subscribe(
      [&r](ServerConnection&, const Int64Record& a) { r.Line("Event17 " + std::to_string(a.Value)); });
  connection.Event18.Subscribe(
      [&r](ServerConnection&, const Event27Record& a) { r.Line("Event18 " + std::to_string(a.C)); });
}

// ---- the answering end

// A listener on a loopback address whose accepted sockets run on the task pool.
struct Listener {
  // A small backlog lets a test fill the queue of waiting connections; the default is as large as
  // the system allows.
  explicit Listener(const char* address = "127.0.0.1", int backlog = asio::socket_base::max_listen_connections)
      : acceptor(foundation::TaskPool::Executor()) {
    const auto ip = asio::ip::make_address(address);
    acceptor.open(ip.is_v6() ? asio::ip::tcp::v6() : asio::ip::tcp::v4());
    // Port 0 lets the system choose a free port, so tests running at the same time do not collide.
    // Port() tells which one it was.
    acceptor.bind({ip, 0});
    acceptor.listen(backlog);
  }
  asio::ip::tcp::acceptor acceptor;
  int32_t Port() const { return acceptor.local_endpoint().port(); }
  // Waits at most the test limit for a connection.
  bool WaitForConnection() {
    // accept() on its own would block without limit if the connection under test did not connect.
    // Polling first turns that into a failed check.
    pollfd wanted{acceptor.native_handle(), POLLIN, 0};
    // A result of 0 is the timeout and -1 an error; both count as no connection.
    return ::poll(&wanted, 1, static_cast<int>(std::chrono::milliseconds(kLimit).count())) > 0;
  }
  std::optional<asio::ip::tcp::socket> AcceptSocket() {
    if (!WaitForConnection()) return std::nullopt;
    // Does not block for long, as the poll has just found a connection waiting and nobody else
    // accepts on this listener.
    return acceptor.accept();
  }
  std::shared_ptr<transport::TcpConnectionTransport> Accept() {
    auto socket = AcceptSocket();
    // A timeout is passed on as null, which AnswerOn passes on as well, so a test needs a single
    // check after the two calls.
    if (!socket) return nullptr;
    return std::make_shared<transport::TcpConnectionTransport>(
        std::make_shared<transport::SocketStream>(std::move(*socket)));
  }
};

// Our protocol session in mode 1 over the accepted transport.
std::shared_ptr<ProtocolSession> AnswerOn(std::shared_ptr<transport::Transport> transport) {
  if (!transport) return nullptr;
  auto session = std::make_shared<ProtocolSession>(1, MakeId(0x50));
  // Names and ids are set before the transport is attached, so they are in place when the
  // conversation begins. This name is what the connection's Event06 reports as "answering end".
  session->SetPrimaryName("answering end");
  session->SetConnectionId(MakeId(0x70));
  session->Attach(std::move(transport));
  return session;
}

// The channels a connection made, and what it made them from.
struct ChannelLog {
  // The factory adds entries during a connect while the test thread reads them, so both sides take
  // this lock.
  std::mutex mutex;
  std::vector<std::shared_ptr<FakeChannel>> channels;
  std::vector<ConnectionChannelParameters> parameters;
  std::shared_ptr<FakeChannel> Last() {
    std::lock_guard lock(mutex);
    // Returns an owning pointer, so the channel stays valid after the lock is released, and null
    // when none has been made yet.
    return channels.empty() ? nullptr : channels.back();
  }
};

class ServerConnectionTest : public ::testing::Test {
 protected:
  // Each test starts with a table of its own that knows TCP; tests for other kinds add theirs.
  void SetUp() override {
    transport::TcpConnectionTransport::Register(table_);
  }

  // Makes a connection that has its transports, channel factory, owner and recorder before any
  // connect, so that the first status is already recorded. The outcome and code apply to all
  // channels it will make, reconnects included.
  std::shared_ptr<ServerConnection> NewConnection(FakeChannel::Outcome outcome = FakeChannel::Outcome::kSucceed,
                                                  int32_t code = 0, bool wantsNotifications = true) {
    auto connection = ServerConnection::Create(MakeId(0x10));
    connection->UseTransportTable(table_);
    // The factory holds the log through a shared pointer of its own, so it does not depend on the
    // fixture's members.
    auto log = channels_;
    connection->SetChannelFactory([log, outcome, code](const ConnectionChannelParameters& parameters) {
      auto channel = std::make_shared<FakeChannel>(outcome, code);
      std::lock_guard lock(log->mutex);
      log->channels.push_back(channel);
      log->parameters.push_back(parameters);
      return channel;
    });
    // The fixture keeps the owner for the test's duration. A further call replaces it, so only the
    // latest connection's owner can be reached through owner_.
    owner_ = std::make_shared<RecordingOwner>(recorder_, wantsNotifications);
    connection->Attach(owner_);
    Follow(*connection, recorder_);
    return connection;
  }

  // Waits for the connection's end and then a little longer, so that a second end would be seen too.
  void WaitForTheEnd(ServerConnection& connection) {
    // An expectation and not an assertion, so the clean-up in the calling test still runs when the
    // end does not come.
    EXPECT_TRUE(recorder_.WaitFor([](Recorder& r) { return r.failed + r.closed > 0; }));
    // The end can be reported while the connection still holds its session: for a refused name the
    // failure is raised right after the abort. A reconnect or a check of the session has to wait
    // until it is released.
    for (auto until = std::chrono::steady_clock::now() + kLimit;
         connection.Session() && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(5ms);
    }
    // The pause gives a surplus event time to arrive; without it the checks for exactly one
    // outcome could pass too early.
    std::this_thread::sleep_for(100ms);
  }

  KeyedActionTable table_;
  std::shared_ptr<ChannelLog> channels_ = std::make_shared<ChannelLog>();
  // Declared before the owner, which refers to it.
  Recorder recorder_;
  std::shared_ptr<RecordingOwner> owner_;
};

// ---- ready, close and reconnect

enum class Way { kCredentials, kId, kCredentialsAlternate, kIdAlternate };

// Hides the differences between the four ways of connecting, so that one test body can run them
// all. The callers drop the returned task and follow the outcome through the recorder.
foundation::SharedTask<void> ConnectBy(ServerConnection& connection, Way way, std::string address, int32_t port,
                                       std::string secondaryName = "second name") {
  const bool alternate = way == Way::kCredentialsAlternate || way == Way::kIdAlternate;
  // The primary name alone makes the difference between a plain and an alternate open. The spaces
  // around it are part of the test: the connection has to recognise the name in spite of them.
  std::string primaryName = alternate ? " Tarvex.Alternate " : "host one";
  if (way == Way::kCredentials || way == Way::kCredentialsAlternate) {
    return connection.ConnectWithCredentials("tcp", std::move(address), port, "user", "secret", primaryName,
                                             secondaryName);
  }
  // The way with an id carries no account, which is why the channel's user name and password must
  // stay empty for it.
  return connection.ConnectWithId("tcp", std::move(address), port, primaryName, secondaryName, "after connect", {},
                                  MakeId(0x90));
}

TEST_F(ServerConnectionTest, EachWayOfConnectingReachesReadyClosesFromEitherSideAndReconnects) {
  const struct {
    // Shown by SCOPED_TRACE, so a failed check inside the shared body tells which case it belongs
    // to.
    const char* name;
    Way way;
    uint8_t alternate;
  } cases[] = {
      {"credentials, plain open", Way::kCredentials, 0},
      {"identifier, plain open", Way::kId, 0},
      {"credentials, alternate open", Way::kCredentialsAlternate, 1},
      {"identifier, alternate open", Way::kIdAlternate, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.Clear();
    auto connection = NewConnection();
    Listener listener;
    // Both rounds use the same connection and listener, so the second one is the reconnect, and it
    // is made after a close from our side.
    for (const bool peerCloses : {false, true}) {
      SCOPED_TRACE(peerCloses ? "the peer closes" : "we close");
      recorder_.Clear();
      ConnectBy(*connection, c.way, "127.0.0.1", listener.Port());
      auto answering = AnswerOn(listener.Accept());
      ASSERT_TRUE(answering);
      ASSERT_TRUE(recorder_.WaitFor([](Recorder& r) { return r.ready == 1; }));
      // The typical order, with the peer's information on its way to the established session.
      EXPECT_EQ(recorder_.TakeLines(), (std::vector<std::string>{"status 1000", "status 200", "Event06 answering end",
                                                                 "status 400", "ready"}));
      // The state must agree with the event: it is set before the ready event is raised, so it can
      // be read right after the wait.
      EXPECT_EQ(connection->CurrentState(), ServerConnection::kReady);

      auto channel = channels_->Last();
      ASSERT_TRUE(channel);
      // Each connect gets a channel of its own, started exactly once; a reconnect must not start
      // the old one again.
      EXPECT_EQ(channel->stops_.load(), 1);
      {
        std::lock_guard lock(channels_->mutex);
        const auto& made = channels_->parameters.back();
        EXPECT_EQ(made.Alternate, c.alternate);
        // Zero for a connection we open ourselves; the test for Accept expects 1.
        EXPECT_EQ(made.Accepting, 0);
        EXPECT_EQ(made.Parameter, 0x1234);
        EXPECT_EQ(made.Object, "channel object");
      }
      // The plain open hands the account to the channel; the alternate open hands the transport instead.
      const bool credentials = c.way == Way::kCredentials;
      EXPECT_EQ(channel->userName_, credentials ? "user" : "");
      EXPECT_EQ(channel->password_, credentials ? "secret" : "");
      EXPECT_EQ(channel->transport_ != nullptr, c.alternate == 1);

      if (peerCloses) {
        answering->Close();
      } else {
        // The true result says that there was something to close.
        EXPECT_TRUE(connection->Close(false));
      }
      WaitForTheEnd(*connection);
      // The lines up to ready were taken earlier, so a lone "closed" shows that the ending brought
      // no failure, no error and no second ready event.
      EXPECT_EQ(recorder_.TakeLines(), std::vector<std::string>{"closed"});
      EXPECT_EQ(connection->CurrentState(), ServerConnection::kIdle);
      // Needed after our own close, where the answering end has not been told to close; after the
      // peer's close it is a repeated call.
      answering->Close();
    }
  }
}

TEST_F(ServerConnectionTest, AcceptRunsAnAcceptedTransportToReadyAndCloses) {
  auto connection = NewConnection();
  Listener listener;
  for (const bool peerCloses : {false, true}) {
    SCOPED_TRACE(peerCloses ? "the peer closes" : "we close");
    recorder_.Clear();
    // The connecting peer gets its transport from a table of its own and shares nothing with the
    // connection under test.
    KeyedActionTable peerTable;
    transport::TcpConnectionTransport::Register(peerTable);
    // Mode 0 is the side that connects, the counterpart of the mode 1 sessions that AnswerOn
    // makes.
    auto connecting = std::make_shared<ProtocolSession>(0, MakeId(0x30));
    connecting->SetPrimaryName("connecting end");
    connecting->SetConnectionId(MakeId(0x40));
    connecting->SetRequestText("version text");
    connecting->Connect(peerTable.InvokePrimary(transport::transport_kind::kTcp), transport::transport_kind::kTcp,
                        "127.0.0.1", listener.Port());
    auto accepted = listener.Accept();
    ASSERT_TRUE(accepted);
    // The transport is already connected when it is handed over, so the connection has nothing to
    // dial.
    connection->Accept(accepted);
    ASSERT_TRUE(recorder_.WaitFor([](Recorder& r) { return r.ready == 1; }));
    // The list starts with status 200: the 1000 that begins each outgoing connect does not occur
    // here. OnRecordA is in the list because the connecting side's first message is received at
    // this end.
    EXPECT_EQ(recorder_.TakeLines(),
              (std::vector<std::string>{"status 200", "OnRecordA Tarvex", "Event06 connecting end", "status 400",
                                        "ready"}));
    {
      std::lock_guard lock(channels_->mutex);
      // The factory has to be told the direction, and an accepted connection uses the plain form.
      EXPECT_EQ(channels_->parameters.back().Accepting, 1);
      EXPECT_EQ(channels_->parameters.back().Alternate, 0);
    }
    if (peerCloses) {
      connecting->Close();
    } else {
      EXPECT_TRUE(connection->Close(false));
    }
    WaitForTheEnd(*connection);
    EXPECT_EQ(recorder_.TakeLines(), std::vector<std::string>{"closed"});
    // Also ends the peer in the round where the connection did the closing.
    connecting->Close();
  }
}

TEST_F(ServerConnectionTest, ABracketedIpv6AddressConnectsWhereTheHostHasIpv6) {
  std::unique_ptr<Listener> listener;
  try {
    // Opening or binding fails with a system_error on a host without IPv6. The test is then
    // skipped, since that says nothing about the connection.
    listener = std::make_unique<Listener>("::1");
  } catch (const std::system_error& e) {
    GTEST_SKIP() << "no IPv6 loopback on this host: " << e.what();
  }
  auto connection = NewConnection();
  // The port stands both in the address and in its own argument with the same value, so the test
  // shows that the brackets and the suffix are understood, not which of the two ports wins.
  connection->ConnectWithCredentials("tcp", "[::1]:" + std::to_string(listener->Port()), listener->Port(), "user",
                                     "secret", "host one", "second name");
  auto answering = AnswerOn(listener->Accept());
  ASSERT_TRUE(answering);
  // An expectation, so the connection and the answering end are still closed if ready does not
  // come.
  EXPECT_TRUE(recorder_.WaitFor([](Recorder& r) { return r.ready == 1; }));
  connection->Close(false);
  WaitForTheEnd(*connection);
  answering->Close();
}

// Each row of the relay: an event raised on the session's public events, and what reaches the owner and the
// connection's subscribers, once each.
TEST_F(ServerConnectionTest, EachRelayRowRaisesItsEventOnceWithItsArguments) {
  const Guid id = MakeId(0xA0);
  // Two blocks with contents of different lengths. The expected lines hold the number of blocks,
  // hence "OnPairA 2".
  const std::vector<TaggedBlock> blocks{{7, {1, 2}}, {9, {3}}};
  const uint8_t payload[] = {0x42, 0x43};
  // One relay row: how to raise the session's event and the lines it must produce, in order. An
  // empty list means that the event must reach nobody.
  struct Row {
    const char* name;
    std::function<void(ProtocolSession&)> raise;
    std::vector<std::string> expected;
  };
  // Events 01, 05, 06 and 08 are not in the table because they move the connection to another
  // state, which would spoil the rows after them; the tests of connecting, failing and closing go
  // through such changes instead.
  const std::vector<Row> rows = {
      {"02", [](ProtocolSession& s) { s.Event02.Raise(s, ReferenceRecord2(std::string("text a"))); },
       {"OnRecordA text a"}},
      {"03", [](ProtocolSession& s) { s.Event03.Raise(s, ReferenceRecord3(std::string("text b"))); },
       {"OnRecordB text b"}},
      {"04", [](ProtocolSession& s) { s.Event04.Raise(s, Int32Record1(9200)); }, {"status 9200"}},
      {"07", [](ProtocolSession& s) { s.Event07.Raise(s, Int32Pair1(5, static_cast<int32_t>(0xC004C010u))); },
       {"Event14 " + std::to_string(0xC004C010u)}},
      {"09", [&](ProtocolSession& s) { s.Event09.Raise(s, Ctl80Record(blocks), blocks); }, {"OnPairA 2"}},
      {"10", [&](ProtocolSession& s) { s.Event10.Raise(s, Ctl81Record(blocks), blocks); }, {"OnPairB 2"}},
      {"11", [](ProtocolSession& s) { s.Event11.Raise(s, Int32Record4(11)); }, {"NotifyValueA 11"}},
      {"12", [](ProtocolSession& s) { s.Event12.Raise(s, Event12Record(1, 2, std::string("notice"))); },
       {"Event07 notice 1 2"}},
      {"13", [](ProtocolSession& s) { s.Event13.Raise(s, MarkerRecord2{}); }, {"NotifySignal"}},
      {"14 selector 1", [](ProtocolSession& s) { s.Event14.Raise(s, Event14Record(77, 1)); }, {"OnSelect 77 false"}},
      {"14 selector 2", [](ProtocolSession& s) { s.Event14.Raise(s, Event14Record(78, 2)); }, {"OnSelect 78 true"}},
      {"14 selector 3", [](ProtocolSession& s) { s.Event14.Raise(s, Event14Record(79, 3)); }, {}},
      {"15", [](ProtocolSession& s) { s.Event15.Raise(s, Int32Record5(15)); }, {"NotifyValueB 15"}},
      {"16", [](ProtocolSession& s) { s.Event16.Raise(s, Int32Record6(16)); }, {"NotifyValueC 16 16"}},
      {"17 number", [](ProtocolSession& s) { s.Event17.Raise(s, Event17Record(int64_t{170})); },
       {"NotifyNumber 170", "Event10 170"}},
      {"17 identifier", [&](ProtocolSession& s) { s.Event17.Raise(s, Event17Record(id)); },
       {"NotifyIdentity " + FormatGuid(id), "Event10 " + FormatGuid(id)}},
      {"18", [](ProtocolSession& s) { s.Event18.Raise(s, Event18Record(18, 180, std::string("third"))); },
       {"OnTriple 18 180 third"}},
      {"19", [](ProtocolSession& s) { s.Event19.Raise(s, UInt16Record(19)); }, {}},
      {"20", [](ProtocolSession& s) { s.Event20.Raise(s, UInt16Record(20)); }, {}},
      {"21",
       [&](ProtocolSession& s) {
         // Only the third argument, "peer a", appears in the expected line, as that is the part of
         // the peer's information that the recorder prints.
         s.Event21.Raise(s, Event21Record(id, id, std::string("peer a"), std::string("b"), 3, {}, {}, {}));
       },
       {"Event06 peer a"}},
      {"22", [&](ProtocolSession& s) { s.Event22.Raise(s, Event22Record(1, 22, id, id, {}, {}, {}, {})); },
       {"Event08 22"}},
      {"23", [&](ProtocolSession& s) { s.Event23.Raise(s, Event23Record(1, 23, id, id, {}, {}, {}, {})); },
       {"Event09 23"}},
      {"24", [](ProtocolSession& s) { s.Event24.Raise(s, Event24Record(1, 24, 0, 0)); }, {"Event15 24"}},
      {"25", [](ProtocolSession& s) { s.Event25.Raise(s, CountedItem(25, 0, 0, 0, {})); }, {"Event16 25"}},
      {"26", [](ProtocolSession& s) { s.Event26.Raise(s, Int64Record(26)); }, {"Event17 26"}},
      {"27", [](ProtocolSession& s) { s.Event27.Raise(s, Event27Record(1, 2, 27, 0, 0, 0, 0, 0)); }, {"Event18 27"}},
      {"28", [](ProtocolSession& s) { s.Event28.Raise(s, Int32Record7(28)); }, {"Event11 28"}},
      {"29", [](ProtocolSession& s) { s.Event29.Raise(s, Int32Pair2(29, 290)); }, {"Event12 29 290"}},
      {"30", [&](ProtocolSession& s) { s.Event30.Raise(s, Event30Record(0x30, 1, payload)); }, {"Event13 48"}},
  };
  for (const bool wantsNotifications : {true, false}) {
    SCOPED_TRACE(wantsNotifications ? "the owner wants notifications" : "the owner wants no notifications");
    // A session that stays before ready: the peer accepts and says nothing.
    auto connection = NewConnection(FakeChannel::Outcome::kSucceed, 0, wantsNotifications);
    Listener listener;
    ConnectBy(*connection, Way::kCredentials, "127.0.0.1", listener.Port());
    // The accepted socket is kept open and unused. The session therefore stays unestablished and
    // adds no events of its own between the rows.
    auto silent = listener.AcceptSocket();
    ASSERT_TRUE(silent);
    // The events are raised directly on the connection's own session, so no bytes have to cross
    // the network to reach a row.
    auto session = connection->Session();
    ASSERT_TRUE(session);
    // Removes the statuses of the connect itself, so the first row starts from an empty list.
    recorder_.Clear();
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      // The handlers run inside the raise, on this thread, so the lines can be compared straight
      // afterwards without a wait.
      row.raise(*session);
      std::vector<std::string> expected;
      for (const auto& line : row.expected) {
        // Searching backwards from position 0 can only match at the start, which makes this a test
        // for the prefix. For an owner without notifications the row "17 number" shrinks from two
        // lines to "Event10 170".
        if (wantsNotifications || line.rfind("Notify", 0) != 0) expected.push_back(line);
      }
      // Comparing the full list also catches an event that is relayed twice or reaches a second
      // receiver.
      EXPECT_EQ(recorder_.TakeLines(), expected);
    }
    connection->Close(true);
    WaitForTheEnd(*connection);
  }
}

TEST_F(ServerConnectionTest, EveryWayOfFailingEndsInExactlyOneFailureOrClose) {
  // What the other end does. The switch after the connect plays most of these parts; kNone and
  // kFullQueue are arranged before it, since in them no connection is accepted.
  enum class Peer { kNone, kAnswers, kGarbage, kSilent, kDropsInHandshake, kFullQueue };
  struct Case {
    const char* name;
    Peer peer;
    FakeChannel::Outcome outcome;
    int32_t channelCode;
    std::string secondaryName;
    // A connect that ends before ready without a stored failure, as when the peer drops the
    // session, is reported as a close and not as a failure.
    bool expectFailed;  // Event03; otherwise Event05
    int32_t cause;      // of Event03's error; 0: not checked beyond being set
  };
  // The expected causes follow the event that comes first: 10061 for the refused connect and 10060
  // for each of the timeouts, passed through the same mapping that CauseOf uses. A reported code
  // of 0 must turn into the connection's own code.
  const Case cases[] = {
      {"the peer refuses", Peer::kNone, FakeChannel::Outcome::kSucceed, 0, "second name", true,
       transport::SocketErrorToCause(10061)},
      {"the peer sends garbage", Peer::kGarbage, FakeChannel::Outcome::kSucceed, 0, "second name", true, 0},
      {"the peer stays silent after the TCP connect", Peer::kSilent, FakeChannel::Outcome::kSucceed, 0,
       "second name", true, transport::SocketErrorToCause(10060)},
      {"the TCP connect times out", Peer::kFullQueue, FakeChannel::Outcome::kSucceed, 0, "second name", true,
       transport::SocketErrorToCause(10060)},
      {"the peer drops during the channel handshake", Peer::kDropsInHandshake, FakeChannel::Outcome::kSilent, 0,
       "second name", false, 0},
      {"the channel reports a failure", Peer::kAnswers, FakeChannel::Outcome::kFail,
       static_cast<int32_t>(0xC004C009u), "second name", true, static_cast<int32_t>(0xC004C009u)},
      {"the channel closes without a success", Peer::kAnswers, FakeChannel::Outcome::kFail, 0, "second name", true,
       ServerConnection::kChannelClosedUnauthenticated},
      {"a refused secondary name", Peer::kAnswers, FakeChannel::Outcome::kSucceed, 0, "TARVEX.refused", true,
       ServerConnection::kRefusedNameCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.Clear();
    auto connection = NewConnection(c.outcome, c.channelCode);
    // Only the silent peer is meant to run into this limit. The other cases keep the default, so
    // that the limit does not get in before the failure they are about.
    connection->SetReadyTimeLimit(c.peer == Peer::kSilent ? 300ms : ServerConnection::kDefaultReadyTimeLimit);
    // Held by pointer because one case destroys it before the connect. The backlog of 0 keeps the
    // queue so short that a few connects fill it.
    std::unique_ptr<Listener> listener =
        std::make_unique<Listener>("127.0.0.1", c.peer == Peer::kFullQueue ? 0 : 16);
    // Read before the listener may be destroyed.
    const int32_t port = listener->Port();
    std::vector<int> fillers;
    // The port was in use a moment ago and now has no listener, so a connect to it is refused at
    // once.
    if (c.peer == Peer::kNone) listener.reset();
    if (c.peer == Peer::kFullQueue) {
      // Fill the accept queue until a connect no longer completes: the next connect then hangs.
      for (int i = 0; i < 8; ++i) {
        // Non-blocking, because a connect that the full queue holds up would otherwise stop the
        // test here.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        const auto endpoint = listener->acceptor.local_endpoint();
        ::connect(fd, endpoint.data(), endpoint.size());
        // The descriptors stay open until the case is over: closing them earlier could make room
        // in the queue and let the tested connect through.
        fillers.push_back(fd);
        pollfd waiting{fd, POLLOUT, 0};
        // A socket becomes writable when its connect completes. If that has not happened after 500
        // ms, the queue is full and the loop stops; eight attempts are the upper bound.
        if (::poll(&waiting, 1, 500) == 0) break;
      }
    }
    transport::ConnectOptions options;
    // Limits the TCP connect alone. It ends the full queue case soon and matters little to the
    // others, whose loopback connects finish or fail quickly.
    options.TimeLimit = 300ms;
    connection->ConnectWithCredentials("tcp", "127.0.0.1", port, "user", "secret", "host one", c.secondaryName,
                                       options);
    std::shared_ptr<ProtocolSession> answering;
    // Declared outside the switch so that an accepted socket stays open until the end of the case.
    // Closed at the end of its branch, it would look like a peer that hangs up.
    std::optional<asio::ip::tcp::socket> raw;
    switch (c.peer) {
      case Peer::kAnswers:
        answering = AnswerOn(listener->Accept());
        break;
      case Peer::kDropsInHandshake:
        answering = AnswerOn(listener->Accept());
        // Status 400 is raised once the session is established, just before the silent channel is
        // asked to start. Closing after it therefore hits the connection in the middle of the
        // channel's exchange.
        ASSERT_TRUE(recorder_.WaitFor([](Recorder& r) { return !r.statuses.empty() && r.statuses.back() == 400; }));
        answering->Close();
        break;
      case Peer::kGarbage:
        raw = listener->AcceptSocket();
        ASSERT_TRUE(raw);
        // A version record cut short by its own length byte: a protocol error, whatever follows.
        asio::write(*raw, asio::buffer(std::vector<uint8_t>{0x00, 0x01, 0x01, 0x00, 0x01, 0x01}));
        break;
      case Peer::kSilent:
        raw = listener->AcceptSocket();
        break;
      case Peer::kNone:
      case Peer::kFullQueue:
        break;
    }
    WaitForTheEnd(*connection);
    // Taken once for all the checks that follow, so they read one consistent set of counters and
    // the stored failure.
    std::lock_guard lock(recorder_.mutex);
    // Together with the next two checks: exactly one outcome, of the expected sort, and no ready
    // event in any of the cases.
    EXPECT_EQ(recorder_.failed, c.expectFailed ? 1 : 0);
    EXPECT_EQ(recorder_.closed, c.expectFailed ? 0 : 1);
    EXPECT_EQ(recorder_.ready, 0);
    if (c.expectFailed) {
      ASSERT_TRUE(recorder_.failure);
      if (c.cause != 0) {
        // Both sides are compared as unsigned, so a mismatch prints codes like 0xC004C009 as
        // 3221536777 and not as negative numbers.
        EXPECT_EQ(static_cast<uint32_t>(CauseOf(recorder_.failure)), static_cast<uint32_t>(c.cause));
      }
    }
    // A failed connect must not keep its session, or the next connect would find the old one.
    EXPECT_EQ(connection->Session(), nullptr);
    for (int fd : fillers) ::close(fd);
    if (answering) answering->Close();
  }
}

TEST_F(ServerConnectionTest, ALateEventOfTheOldSessionAfterAReconnectChangesNothing) {
  auto connection = NewConnection();
  Listener listener;
  ConnectBy(*connection, Way::kCredentials, "127.0.0.1", listener.Port());
  auto first = AnswerOn(listener.Accept());
  ASSERT_TRUE(recorder_.WaitFor([](Recorder& r) { return r.ready == 1; }));
  // The test holds the old session and channel itself, so they can still raise events after the
  // connection has released them.
  auto oldSession = connection->Session();
  auto oldChannel = channels_->Last();
  connection->Close(false);
  WaitForTheEnd(*connection);

  recorder_.Clear();
  ConnectBy(*connection, Way::kCredentials, "127.0.0.1", listener.Port());
  auto second = AnswerOn(listener.Accept());
  ASSERT_TRUE(recorder_.WaitFor([](Recorder& r) { return r.ready == 1; }));
  // Empties the list after the second ready event, so that anything found later can only stem from
  // the late events.
  recorder_.TakeLines();
  auto newSession = connection->Session();
  // Guards the test's own premise: with one session used twice, the late events would rightly have
  // an effect.
  ASSERT_NE(newSession, oldSession);

  // The old session and channel speak again: a late close, a late failure, a late status, a late channel end.
  oldSession->Event08.Raise(*oldSession, Int32Record3(0x1234));
  oldSession->Event05.Raise(*oldSession, ReferenceRecord1(std::any(std::make_exception_ptr(std::runtime_error("old")))));
  oldSession->Event04.Raise(*oldSession, Int32Record1(7));
  oldChannel->Event04.Raise(*oldChannel, ChannelFailureReport{"old", {}, 5});
  oldChannel->Event01.Raise(*oldChannel);

  // The events are handled inside the raise, so no wait is needed. If one got through it would
  // show: the close would take the new session's transport, and the failure report followed by the
  // channel's end would fail the new session.
  EXPECT_TRUE(recorder_.TakeLines().empty());
  EXPECT_EQ(connection->Session(), newSession);
  EXPECT_EQ(connection->CurrentState(), ServerConnection::kReady);
  // The state alone would not reveal a transport that was closed by mistake, so the session is
  // asked as well.
  EXPECT_FALSE(newSession->Closed()) << "the new session's transport must stay open";
  connection->Close(false);
  WaitForTheEnd(*connection);
  first->Close();
  second->Close();
}

// A connection lives as long as its owner and may connect many times; each sequence reports its own outcome.
TEST_F(ServerConnectionTest, EachConnectSequenceReportsItsOwnFailureEvenAfterAClose) {
  auto connection = NewConnection();
  // Short because the last sequence is meant to run into it. The sequence in the middle has to be
  // ready within the same 300 ms.
  connection->SetReadyTimeLimit(300ms);
  // The temporary listener is gone at the end of this statement, which leaves the number of a port
  // on which nobody listens.
  const int32_t closedPort = Listener().Port();
  // The second attempt shows that a failure already reported does not silence the next one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    recorder_.Clear();
    connection->ConnectWithCredentials("tcp", "127.0.0.1", closedPort, "user", "secret", "host one", "second");
    WaitForTheEnd(*connection);
    EXPECT_EQ(recorder_.failed, 1);
  }
  // A close asked for in one sequence belongs to that sequence: the next one's failure is still a failure.
  Listener listener;
  recorder_.Clear();
  ConnectBy(*connection, Way::kCredentials, "127.0.0.1", listener.Port());
  auto answering = AnswerOn(listener.Accept());
  ASSERT_TRUE(recorder_.WaitFor([](Recorder& r) { return r.ready == 1; }));
  // Our own close; what it leaves behind in the connection must be reset by the next connect.
  connection->Close(false);
  WaitForTheEnd(*connection);
  recorder_.Clear();
  ConnectBy(*connection, Way::kCredentials, "127.0.0.1", listener.Port());
  // The peer accepts but says nothing, so this sequence ends by the time limit. The variable keeps
  // the socket open until then.
  auto silent = listener.AcceptSocket();
  WaitForTheEnd(*connection);
  EXPECT_EQ(recorder_.failed, 1);
  // The close of the sequence before must not turn this timeout into an ordinary close.
  EXPECT_EQ(recorder_.closed, 0);
  EXPECT_EQ(static_cast<uint32_t>(CauseOf(recorder_.failure)),
            static_cast<uint32_t>(transport::SocketErrorToCause(10060)));
  answering->Close();
}

// A connect that cannot start its session fails to its caller and keeps nothing open.
TEST_F(ServerConnectionTest, AConnectThatCannotStartFailsAndKeepsNothingOpen) {
  const struct {
    const char* name;
    const char* address;
    // Set on the session before the connect. An empty value is accepted, whereas the number 42 is
    // refused because a text is needed.
    std::any param2;
    bool missingHost;  // else: the session refuses the hello item
  } cases[] = {
      {"an empty address", "", std::any(), true},
      {"an address of one at-sign", "@", std::any(), true},
      {"a hello item that is not a text", "127.0.0.1", std::any(42), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.Clear();
    auto connection = NewConnection();
    connection->SetSessionParam2(c.param2);
    // Wrapped so that both branches below can expect a different exception from the same call.
    auto connect = [&] {
      connection->ConnectWithCredentials("tcp", c.address, 2303, "user", "secret", "host one", "second");
    };
    if (c.missingHost) {
      EXPECT_THROW(connect(), NetClientException);
      // The statuses show how far the connect got. A missing host is noticed after status 200, an
      // unusable hello item already after 1000.
      EXPECT_EQ(recorder_.statuses, (std::vector<int32_t>{1000, 200}));
    } else {
      EXPECT_THROW(connect(), std::invalid_argument);
      EXPECT_EQ(recorder_.statuses, (std::vector<int32_t>{1000}));
    }
    EXPECT_EQ(connection->Session(), nullptr) << "the session is never started";
    // The transport's socket is made with the transport: the refused connect must not keep it open.
    const size_t afterTheRefusal = OpenDescriptors();
    connection.reset();
    EXPECT_EQ(OpenDescriptors(), afterTheRefusal) << "the connection still held an open transport";
  }
  recorder_.Clear();
  auto connection = NewConnection();
  // An unknown kind is refused before the connection touches its state, so not even status 1000 is
  // raised.
  EXPECT_THROW(connection->ConnectWithCredentials("smtp", "127.0.0.1", 1, "", "", "host one", "second"),
               EndpointException);
  EXPECT_TRUE(recorder_.statuses.empty()) << "an unknown kind changes nothing";
}

TEST_F(ServerConnectionTest, AHundredConnectAndCloseCyclesLeaveNothingBehind) {
  auto connection = NewConnection();
  Listener listener;
  // Taken after the listener is open, so its descriptor is part of both counts.
  const size_t before = OpenDescriptors();
  const std::string beforeText = DescribeDescriptors();
  for (int cycle = 0; cycle < 100; ++cycle) {
    recorder_.Clear();
    // Even cycles use credentials and are closed by us, odd ones use an id and are closed by the
    // peer, so both closing paths run fifty times.
    ConnectBy(*connection, cycle % 2 ? Way::kId : Way::kCredentials, "127.0.0.1", listener.Port());
    auto answering = AnswerOn(listener.Accept());
    ASSERT_TRUE(answering);
    ASSERT_TRUE(recorder_.WaitFor([](Recorder& r) { return r.ready == 1; })) << cycle;
    if (cycle % 2) {
      answering->Close();
    } else {
      connection->Close(false);
    }
    // Waits for the close event alone. WaitForTheEnd would add its pause of 100 ms to each cycle,
    // ten seconds in all, and the next connect has to cope with an early start anyway.
    ASSERT_TRUE(recorder_.WaitFor([](Recorder& r) { return r.closed == 1; })) << cycle;
    answering->Close();
  }
  // The last sockets close as their sessions' tasks end.
  for (auto until = std::chrono::steady_clock::now() + kLimit;
       OpenDescriptors() > before && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  // The texts name the targets of the descriptors, which tells what kind of thing was left open.
  EXPECT_LE(OpenDescriptors(), before) << "before: " << beforeText << "\nafter: " << DescribeDescriptors();
}

// An answering session whose channel 16 is the peer side of the tests, over the listener's next connection.
struct PeerAnswer {
  // Both parts are returned because the caller closes the session itself and the peer has to stay
  // alive as long as the session uses it.
  std::shared_ptr<ProtocolSession> session;
  std::shared_ptr<test::PeerChannel> peer;
};
// Gives no value when nobody connects within the limit, so the caller can stop its cycle with an
// assertion.
std::optional<PeerAnswer> AnswerWithPeerChannel(Listener& listener, test::ChannelPeerScript::Role role) {
  auto socket = listener.AcceptSocket();
  if (!socket) return std::nullopt;
  // Wrapped around the TCP transport because the peer needs a way to send the starting record,
  // which the plain transport does not offer.
  auto transport = std::make_shared<test::InjectingTransport>(std::make_shared<transport::TcpConnectionTransport>(
      std::make_shared<transport::SocketStream>(std::move(*socket))));
  test::ChannelPeerScript::Options options;
  options.role = role;
  PeerAnswer answer{std::make_shared<ProtocolSession>(1, MakeId(0x50)), std::make_shared<test::PeerChannel>(options)};
  // The peer's answer to the host's stop request: the record that starts the host's channel.
  answer.peer->OnStopRequested = [transport] { (void)transport->StartOtherEndAsync(11); };
  answer.session->SetPrimaryName("answering end");
  answer.session->SetConnectionId(MakeId(0x70));
  // Registered before the transport is attached, so the session knows the channel when the first
  // message for it arrives.
  answer.session->RegisterPrimaryHandler(answer.peer);
  answer.session->Attach(transport);
  return answer;
}

TEST_F(ServerConnectionTest, AHundredCyclesWithTheStreamChannelNeverWaitOutItsCloseLimits) {
  auto connection = NewConnection();
  connection->SetChannelFactory(&StreamChannelLink::Create);
  // One authenticator serves all the cycles: the connection hands the same object to each new
  // session once its channel is authenticated.
  connection->SetAuthenticator(std::make_shared<SecurityChannelHandler>());
  Listener listener;
  const size_t before = OpenDescriptors();
  const std::string beforeText = DescribeDescriptors();
  // The check at the end allows the drain limit of 10 s for everything, which comes to 0.1 s per
  // cycle on average, the wait for the descriptors included.
  const auto started = std::chrono::steady_clock::now();
  for (int cycle = 0; cycle < 100; ++cycle) {
    recorder_.Clear();
    // The doubled backslash is a single one in the text, between domain and user.
    connection->ConnectWithCredentials("tcp", "127.0.0.1", listener.Port(), "Domain\\User", "Password", "host one",
                                       "second");
    auto answer = AnswerWithPeerChannel(listener, test::ChannelPeerScript::Role::kServer601);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(recorder_.WaitFor([](Recorder& r) { return r.ready == 1; })) << cycle;
    if (cycle % 2) {
      answer->session->Close();
    } else {
      connection->Close(false);
    }
    ASSERT_TRUE(recorder_.WaitFor([](Recorder& r) { return r.closed == 1; })) << cycle;
    answer->session->Close();
  }
  // The close event can come before the last tasks have let go of their sockets, so the count is
  // given time to fall.
  for (auto until = std::chrono::steady_clock::now() + kLimit;
       OpenDescriptors() > before && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_LE(OpenDescriptors(), before) << "before: " << beforeText << "\nafter: " << DescribeDescriptors();
  // One channel waiting out its drain limit (10 s) would take longer than all hundred cycles together.
  EXPECT_LT(std::chrono::steady_clock::now() - started, StreamChannel::kDrainLimit);
}

// The real stream channel of the connection against the peer side of channel 16 on the answering session.
TEST_F(ServerConnectionTest, WithTheStreamChannelTheLoginDecidesBetweenReadyAndFailure) {
  struct Case {
    const char* name;
    test::ChannelPeerScript::Role role;
    // The case with "Wrong" differs from the accepted one in the password alone, so the refusal
    // can only come from the login itself.
    std::string password;
    bool ready;
    int32_t cause;  // of Event03's error when not ready
  };
  const Case cases[] = {
      {"the server accepts the login", test::ChannelPeerScript::Role::kServer601, "Password", true, 0},
      {"the server refuses the login", test::ChannelPeerScript::Role::kServer601, "Wrong", false,
       static_cast<int32_t>(0xC004C00Au)},
      {"the peer stalls the channel conversation", test::ChannelPeerScript::Role::kSilent, "Password", false,
       transport::SocketErrorToCause(10060)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.Clear();
    auto connection = NewConnection();
    connection->SetChannelFactory(&StreamChannelLink::Create);
    connection->SetAuthenticator(std::make_shared<SecurityChannelHandler>());
    // The stalled peer is meant to hit the limit, so it is short there. A real login gets the full
    // test limit, as it takes several exchanges.
    connection->SetReadyTimeLimit(c.role == test::ChannelPeerScript::Role::kSilent ? 500ms : kLimit);
    Listener listener;
    connection->ConnectWithCredentials("tcp", "127.0.0.1", listener.Port(), "Domain\\User", c.password, "host one",
                                       "second");
    auto socket = listener.AcceptSocket();
    ASSERT_TRUE(socket);
    auto transport = std::make_shared<test::InjectingTransport>(std::make_shared<transport::TcpConnectionTransport>(
        std::make_shared<transport::SocketStream>(std::move(*socket))));
    test::ChannelPeerScript::Options options;
    options.role = c.role;
    auto peer = std::make_shared<test::PeerChannel>(options);
    // The callback holds the transport, so it can still send when the stop request comes. The
    // returned result is dropped on purpose: what counts is the effect on the connection.
    peer->OnStopRequested = [transport] { (void)transport->StartOtherEndAsync(11); };
    auto answering = std::make_shared<ProtocolSession>(1, MakeId(0x50));
    answering->SetPrimaryName("answering end");
    answering->SetConnectionId(MakeId(0x70));
    answering->RegisterPrimaryHandler(peer);
    answering->Attach(transport);

    if (c.ready) {
      ASSERT_TRUE(recorder_.WaitFor([](Recorder& r) { return r.ready == 1; }));
      // Asks the peer as well, so that ready is not merely the connection's own claim.
      EXPECT_TRUE(peer->Script().LoginAccepted());
      EXPECT_EQ(connection->CurrentState(), ServerConnection::kReady);
      // Brings the accepted case to an end too, so that the wait and the checks below serve all
      // the cases.
      connection->Close(false);
    }
    WaitForTheEnd(*connection);
    std::lock_guard lock(recorder_.mutex);
    EXPECT_EQ(recorder_.ready, c.ready ? 1 : 0);
    // The accepted case counts one ready and one close, each of the others a single failure and
    // nothing else.
    EXPECT_EQ(recorder_.failed, c.ready ? 0 : 1);
    EXPECT_EQ(recorder_.closed, c.ready ? 1 : 0);
    if (!c.ready) {
      EXPECT_EQ(static_cast<uint32_t>(CauseOf(recorder_.failure)), static_cast<uint32_t>(c.cause));
    }
    answering->Close();
  }
}

// Kind 5 stands for a stream without the channel; here a TCP connection under that kind.
class DirectTransport final : public transport::Transport {
 public:
  // The connection goes by this kind when it decides whether a channel takes part, although the
  // bytes travel over TCP.
  transport::TransportKind Kind() const override { return transport::transport_kind::kDirect; }
  asio::awaitable<transport::ConnectionInfo> ConnectAsync(transport::TransportKind, std::string host, int32_t port,
                                                          transport::ConnectOptions options) override {
    // The kind asked for is replaced by TCP, because the inner transport does the actual
    // connecting and is a TCP one.
    co_return co_await inner_->ConnectAsync(transport::transport_kind::kTcp, std::move(host), port,
                                            std::move(options));
  }
  // Everything that concerns the open connection is passed to the inner transport, so reading,
  // flushing and closing behave as they do for TCP.
  std::shared_ptr<foundation::ByteStream> Stream() override { return inner_->Stream(); }
  bool IsConnected() override { return inner_->IsConnected(); }
  void ApplyFlag(bool flag) override { inner_->ApplyFlag(flag); }
  bool TransportFlag() const override { return inner_->TransportFlag(); }
  bool AutoFlush() const override { return inner_->AutoFlush(); }
  void SetAutoFlush(bool value) override { inner_->SetAutoFlush(value); }
  void Close(bool abortive) override { inner_->Close(abortive); }
  // From here to Description the answers are fixed, and the setters do nothing: this kind has no
  // further features to offer in these tests.
  bool Query() const override { return false; }
  int32_t Mode() const override { return 0; }
  void SetPaused(bool) override {}
  std::any NegotiationInput() override { return {}; }
  void InstallValue(int32_t) override {}
  std::optional<std::string> Description() override { return std::nullopt; }
  void Dispose() noexcept override { inner_->Dispose(); }

 private:
  // Made together with its wrapper and used by it alone, so each connect works on a transport of
  // its own.
  std::shared_ptr<transport::TcpConnectionTransport> inner_ = std::make_shared<transport::TcpConnectionTransport>();
};

class DirectFactory final : public transport::TransportFactory {
 public:
  // A new transport for each call, since one that has been closed is not used again by a
  // reconnect.
  std::shared_ptr<transport::Transport> Create(transport::TransportKind) override {
    return std::make_shared<DirectTransport>();
  }
};

TEST_F(ServerConnectionTest, AConnectionWithoutAChannelIsReadyOnceItsSessionIsEstablished) {
  table_.AddPrimary(transport::transport_kind::kDirect, std::make_shared<DirectFactory>());
  // The channel is silent on purpose: if ready depended on it in any way, the wait below would run
  // out.
  auto connection = NewConnection(FakeChannel::Outcome::kSilent);
  Listener listener;
  connection->ConnectWithCredentials("direct", "127.0.0.1", listener.Port(), "user", "secret", "host one", "second");
  auto answering = AnswerOn(listener.Accept());
  ASSERT_TRUE(answering);
  ASSERT_TRUE(recorder_.WaitFor([](Recorder& r) { return r.ready == 1; }));
  auto channel = channels_->Last();
  ASSERT_TRUE(channel);
  // The factory is still called for such a connection, so the channel exists; it just must not be
  // started.
  EXPECT_EQ(channel->stops_.load(), 0) << "a connection without a channel asks none to start";
  EXPECT_EQ(channel->userName_, "") << "the plain open hands no account to a channel it does not register";
  connection->Close(false);
  WaitForTheEnd(*connection);
  answering->Close();
}

// Kind 4: the connection's own TLS transport against a TLS answering end, and an accepted TLS transport.
class ServerConnectionTlsTest : public ServerConnectionTest {
 protected:
  class TrustingTlsFactory final : public transport::TransportFactory {
   public:
    // All transports of this factory share one trust store, which holds only the test's own root
    // certificate.
    explicit TrustingTlsFactory(std::shared_ptr<const platform::TrustStore> trust) : trust_(std::move(trust)) {}
    std::shared_ptr<transport::Transport> Create(transport::TransportKind kind) override {
      // Null for another kind, so the factory cannot serve a kind it was not registered for.
      if (kind != transport::transport_kind::kTls) return nullptr;
      return std::make_shared<transport::TlsConnectionTransport>(nullptr, trust_);
    }

   private:
    std::shared_ptr<const platform::TrustStore> trust_;
  };

  void SetUp() override {
    // Registers TCP first; the TLS entry is then added to the same table.
    ServerConnectionTest::SetUp();
    // The process id and the test's name make the directory unique, so runs at the same time do
    // not overwrite each other's certificates.
    directory_ = std::filesystem::temp_directory_path() /
                 ("tarvex_connection_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(directory_);
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the trust store below reads it.
    std::ofstream(File("anchors.pem")) << authority_.Root().Pem();
    // The certificate names the loopback address because the tests connect by address; with the
    // host name alone it would not match.
    authority_.Issue({"127.0.0.1", {"localhost"}, {"127.0.0.1"}}).WriteFiles(File("peer.crt"), File("peer.key"));
    table_.AddPrimary(transport::transport_kind::kTls, std::make_shared<TrustingTlsFactory>(
                                                           std::make_shared<platform::TrustStore>(File("anchors.pem"))));
  }
  // Removes the keys and certificates after each test, including a failed one, since the framework
  // calls this in either case.
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::string File(const std::string& name) const { return (directory_ / name).string(); }
  std::shared_ptr<test::TlsAnsweringTransport> AcceptTls(Listener& listener) {
    // Waits with the test limit first, so that the accept below does not block for ever when
    // nobody connects.
    if (!listener.WaitForConnection()) return nullptr;
    return std::make_shared<test::TlsAnsweringTransport>(
        test::TlsAnsweringStream::Accept(listener.acceptor, File("peer.crt"), File("peer.key")));
  }

  // Made anew for each test, so a certificate of one test is not accepted in another.
  platform::TestCertificateAuthority authority_{"Tarvex Connection Test Root"};
  std::filesystem::path directory_;
};

TEST_F(ServerConnectionTlsTest, ConnectsToAndAcceptsFromATlsPeer) {
  auto connection = NewConnection();
  Listener listener;
  connection->ConnectWithCredentials("tls", "127.0.0.1", listener.Port(), "user", "secret", "host one", "second");
  // The TLS answer takes place while the connection is connecting on the pool, which is why the
  // connect above must not block this thread.
  auto answering = AnswerOn(AcceptTls(listener));
  ASSERT_TRUE(answering);
  ASSERT_TRUE(recorder_.WaitFor([](Recorder& r) { return r.ready == 1; }));
  // The same list as over TCP: the TLS handshake adds no event and changes no order.
  EXPECT_EQ(recorder_.TakeLines(), (std::vector<std::string>{"status 1000", "status 200", "Event06 answering end",
                                                             "status 400", "ready"}));
  answering->Close();
  WaitForTheEnd(*connection);
  EXPECT_EQ(recorder_.TakeLines(), std::vector<std::string>{"closed"});

  recorder_.Clear();
  auto connecting = std::make_shared<ProtocolSession>(0, MakeId(0x30));
  connecting->SetPrimaryName("connecting end");
  connecting->SetConnectionId(MakeId(0x40));
  connecting->SetRequestText("version text");
  // The connecting peer takes its transport from the same table, so it too checks the answering
  // certificate against the test's root.
  connecting->Connect(table_.InvokePrimary(transport::transport_kind::kTls), transport::transport_kind::kTls,
                      "127.0.0.1", listener.Port());
  auto accepted = AcceptTls(listener);
  ASSERT_TRUE(accepted);
  // The same connection object now takes the accepting part after an outgoing connect that the
  // peer closed.
  connection->Accept(accepted);
  ASSERT_TRUE(recorder_.WaitFor([](Recorder& r) { return r.ready == 1; }));
  connection->Close(false);
  WaitForTheEnd(*connection);
  EXPECT_EQ(recorder_.closed, 1);
  // A close asked for by us must end as a close over TLS as well, not as a failure of the stream
  // underneath.
  EXPECT_EQ(recorder_.failed, 0);
  connecting->Close();
}

}  // namespace
}  // namespace tarvex::netclient
