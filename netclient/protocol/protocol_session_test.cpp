// Protocol sessions over loopback TCP: two ends of our stack, raw peers that misbehave on purpose, and an
// independent Python peer that asks for the TLS upgrade.
#include "netclient/protocol/protocol_session.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "foundation/common/completion_source.h"
#include "foundation/common/manual_reset_signal.h"
#include "foundation/common/operation_canceled_exception.h"
#include "foundation/common/spawn_shared.h"
#include "foundation/common/task_pool.h"
#include "foundation/errors/cause_code.h"
#include "netclient/common/keyed_action_table.h"
#include "netclient/errors/connection_exception.h"
#include "netclient/errors/handshake_exception.h"
#include "netclient/errors/message_format_exception.h"
#include "netclient/errors/result_code_exception.h"
#include "netclient/protocol/protocol_writer.h"
#include "foundation/testing/eventually.h"
#include "foundation/testing/memory_byte_stream.h"
#include "netclient/testing/recording_reader_owner.h"
#include "netclient/testing/wire_test_bytes.h"
#include "platform/testing/test_certificate_authority.h"
#include "platform/trust/trust_store.h"
#include "transport/common/transport_exceptions.h"
#include "transport/tcp/socket_stream.h"
#include "transport/tcp/tcp_connection_transport.h"
#include "transport/tls/tls_server_transport.h"
#include "foundation/common/timeout_exception.h"
#include "foundation/testing/peer_process.h"

namespace tarvex::netclient {
namespace {

using namespace std::chrono_literals;
using foundation::CauseCode;
using test::MakeGuid;
using test::RecordingReaderOwner;

constexpr auto kLimit = 20s;

// What a session raised, for the test thread to wait on.
struct Observed {
  std::mutex mutex;
  std::condition_variable changed;
  int ready = 0;
  int peerInfo = 0;
  int failures = 0;
  int disconnects = 0;
  int32_t reason = 0;
  std::exception_ptr failure;
  std::vector<int32_t> values;
  std::vector<std::string> order;
  std::string peerTextA, peerTextB;

  template <class Predicate>
  bool WaitFor(Predicate predicate) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kLimit, [&] { return predicate(*this); });
  }
  void Note(const std::function<void(Observed&)>& change) {
    {
      std::lock_guard lock(mutex);
      change(*this);
    }
    changed.notify_all();
  }
};

void Observe(ProtocolSession& session, Observed& seen) {
  session.Event01.Subscribe([&seen](ProtocolSession&, const MarkerRecord1&) {
    seen.Note([](Observed& o) {
      ++o.ready;
      o.order.push_back("ready");
    });
  });
  session.Event21.Subscribe([&seen](ProtocolSession&, const Event21Record& record) {
    seen.Note([&](Observed& o) {
      ++o.peerInfo;
      o.peerTextA = std::any_cast<std::string>(record.Reference1);
      o.peerTextB = std::any_cast<std::string>(record.Reference2);
      o.order.push_back("peer info");
    });
  });
  session.Event05.Subscribe([&seen](ProtocolSession&, const ReferenceRecord1& record) {
    seen.Note([&](Observed& o) {
      ++o.failures;
      o.failure = std::any_cast<std::exception_ptr>(record.Reference);
      o.order.push_back("failure");
    });
  });
  session.Event08.Subscribe([&seen](ProtocolSession&, const Int32Record3& record) {
    seen.Note([&](Observed& o) {
      ++o.disconnects;
      o.reason = record.Value;
      o.order.push_back("end");
    });
  });
  session.Event04.Subscribe([&seen](ProtocolSession&, const Int32Record1& record) {
    seen.Note([&](Observed& o) { o.values.push_back(record.Value); });
  });
}

std::shared_ptr<ProtocolSession> MakeConnecting() {
  auto session = std::make_shared<ProtocolSession>(0, MakeGuid(0x10));
  session->SetPrimaryName("connecting end");
  session->SetSecondaryName("second text");
  session->SetConnectionId(MakeGuid(0x30));
  session->SetRequestText("version text");
  return session;
}

std::shared_ptr<ProtocolSession> MakeAnswering() {
  auto session = std::make_shared<ProtocolSession>(1, MakeGuid(0x50));
  session->SetPrimaryName("answering end");
  session->SetConnectionId(MakeGuid(0x70));
  return session;
}

// A listener on 127.0.0.1 whose accepted sockets run on the task pool.
struct Listener {
  asio::ip::tcp::acceptor acceptor{foundation::TaskPool::Executor(),
                                   {asio::ip::make_address("127.0.0.1"), 0}};
  int32_t Port() const { return acceptor.local_endpoint().port(); }
  std::shared_ptr<transport::TcpConnectionTransport> Accept() {
    auto socket = acceptor.accept();
    return std::make_shared<transport::TcpConnectionTransport>(
        std::make_shared<transport::SocketStream>(std::move(socket)));
  }
};

// A peer driven by hand from the test thread: blocking socket calls with a receive limit, and our reader
// (with a recording owner) to see what the session sends.
struct RawPeer {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
  asio::ip::tcp::socket socket{io};
  RecordingReaderOwner owner;
  ProtocolReader reader{owner};

  int32_t Port() const { return acceptor.local_endpoint().port(); }
  void Accept() { socket = acceptor.accept(); }
  // One blocking read, bounded by the test limit. A receive time-out on the socket would not do: Asio's
  // blocking read waits again on EAGAIN, so a stuck test would hang until the ctest limit.
  size_t ReadSome(std::span<uint8_t> buffer, std::error_code& error) {
    pollfd wanted{socket.native_handle(), POLLIN, 0};
    const int ready = ::poll(&wanted, 1, static_cast<int>(std::chrono::milliseconds(kLimit).count()));
    if (ready <= 0) {
      ADD_FAILURE() << "the raw peer received nothing within the limit";
      error = std::make_error_code(std::errc::timed_out);
      return 0;
    }
    return socket.read_some(asio::buffer(buffer.data(), buffer.size()), error);
  }
  void Send(const std::vector<uint8_t>& bytes) { asio::write(socket, asio::buffer(bytes)); }
  // Reads until the recording owner has seen the callback; false at the end of the stream or the limit.
  bool ReadUntil(SessionCallback callback) {
    for (;;) {
      for (const auto& call : owner.calls)
        if (call.callback == callback) return true;
      if (!ReadMore()) return false;
    }
  }
  // Reads and decodes one more piece; false at the end of the stream or the limit.
  bool ReadMore() {
    std::array<uint8_t, 4096> buffer;
    std::error_code error;
    const size_t count = ReadSome(buffer, error);
    if (error || count == 0) return false;
    asio::io_context local;
    asio::co_spawn(local, reader.DecodeAsync(std::span<const uint8_t>(buffer.data(), count)), asio::detached);
    local.run();
    return true;
  }
  // True when the session closed its end.
  bool SeesEnd() {
    std::array<uint8_t, 4096> buffer;
    for (;;) {
      std::error_code error;
      const size_t count = ReadSome(buffer, error);
      if (error == asio::error::eof || error == asio::error::connection_reset) return true;
      if (error || count == 0) return false;
    }
  }
};

std::vector<uint8_t> AnsweringHello(uint16_t version) {
  return test::Cat({Ctl46Record(1252).ToBytes(),
                    Ctl12Record("raw peer", MakeGuid(0x90), MakeGuid(0xA0), std::nullopt).ToBytes(),
                    Ctl40Record(version).ToBytes()});
}

std::shared_ptr<transport::TcpConnectionTransport> NewTcp() {
  return std::make_shared<transport::TcpConnectionTransport>();
}

// ---- Two ends of our stack ----

TEST(ProtocolSessionTest, TwoEndsReachReadyOnceEachAndTheAnsweringEndCapsTheVersion) {
  Observed connectingSeen, answeringSeen;
  auto connecting = MakeConnecting();
  auto answering = MakeAnswering();
  Observe(*connecting, connectingSeen);
  Observe(*answering, answeringSeen);

  Listener listener;
  auto connectTask =
      connecting->Connect(NewTcp(), transport::transport_kind::kTcp, "127.0.0.1", listener.Port());
  auto attachTask = answering->Attach(listener.Accept());

  ASSERT_TRUE(connectingSeen.WaitFor([](Observed& o) { return o.ready == 1; }));
  ASSERT_TRUE(answeringSeen.WaitFor([](Observed& o) { return o.ready == 1; }));
  // Our connecting end announces 11; the answering end negotiates 9 and both keep it; no upgrade at 9.
  EXPECT_EQ(answering->ProtocolVersion(), 9);
  EXPECT_EQ(connecting->ProtocolVersion(), 9);
  EXPECT_FALSE(connecting->Secured());
  EXPECT_EQ(answeringSeen.peerTextA, "connecting end");
  EXPECT_EQ(answeringSeen.peerTextB, "second text");
  EXPECT_EQ(connectingSeen.peerTextA, "answering end");
  EXPECT_EQ(connectingSeen.order, (std::vector<std::string>{"peer info", "ready"}));
  EXPECT_EQ(answering->PeerIdA(), MakeGuid(0x30));
  EXPECT_EQ(answering->PeerIdB(), MakeGuid(0x10));

  EXPECT_TRUE(connecting->Close());
  EXPECT_FALSE(connecting->Close());
  ASSERT_TRUE(connectTask.Wait(kLimit));
  ASSERT_TRUE(attachTask.Wait(kLimit));
  ASSERT_TRUE(answeringSeen.WaitFor([](Observed& o) { return o.disconnects == 1; }));
  EXPECT_EQ(connectingSeen.disconnects, 1);
  EXPECT_EQ(connectingSeen.reason, 0);  // closed by us
  EXPECT_EQ(answeringSeen.reason, CauseCode::kStreamEnded);
  EXPECT_EQ(connectingSeen.ready, 1);
  EXPECT_EQ(answeringSeen.ready, 1);
  EXPECT_EQ(connectingSeen.failures + answeringSeen.failures, 0);
}

// Two ends of our stack, ready.
struct ReadyPair {
  Observed connectingSeen, answeringSeen;
  std::shared_ptr<ProtocolSession> connecting = MakeConnecting();
  std::shared_ptr<ProtocolSession> answering = MakeAnswering();
  foundation::SharedTask<void> connectTask, attachTask;

  bool Start() {
    Observe(*connecting, connectingSeen);
    Observe(*answering, answeringSeen);
    Listener listener;
    connectTask =
        connecting->Connect(NewTcp(), transport::transport_kind::kTcp, "127.0.0.1", listener.Port());
    attachTask = answering->Attach(listener.Accept());
    return connectingSeen.WaitFor([](Observed& o) { return o.ready == 1; }) &&
           answeringSeen.WaitFor([](Observed& o) { return o.ready == 1; });
  }
  bool Stop() {
    connecting->Close();
    return connectTask.Wait(kLimit) && attachTask.Wait(kLimit);
  }
};

TEST(ProtocolSessionTest, RecordSenderRecordsReachTheirEventsOnTheOtherEndInOrder) {
  ReadyPair pair;
  std::mutex mutex;
  std::vector<std::string> seen;
  auto note = [&](std::string text) {
    {
      std::lock_guard lock(mutex);
      seen.push_back(std::move(text));
    }
    pair.answeringSeen.Note([](Observed&) {});  // wakes the wait below
  };
  auto& other = *pair.answering;
  other.Event03.Subscribe([&](ProtocolSession&, const ReferenceRecord3& r) {
    note("03 " + std::any_cast<std::string>(r.Reference));
  });
  other.Event18.Subscribe([&](ProtocolSession&, const Event18Record& r) {
    note("18 " + std::to_string(r.Value) + " " + std::to_string(r.Value16) + " " +
         std::any_cast<std::string>(r.Reference));
  });
  other.Event20.Subscribe(
      [&](ProtocolSession&, const UInt16Record& r) { note("20 " + std::to_string(r.Value)); });
  other.Event11.Subscribe(
      [&](ProtocolSession&, const Int32Record4& r) { note("11 " + std::to_string(r.Value)); });
  other.Event15.Subscribe(
      [&](ProtocolSession&, const Int32Record5& r) { note("15 " + std::to_string(r.Value)); });
  other.Event28.Subscribe(
      [&](ProtocolSession&, const Int32Record7& r) { note("28 " + std::to_string(r.Value)); });
  other.Event29.Subscribe([&](ProtocolSession&, const Int32Pair2& r) {
    note("29 " + std::to_string(r.First) + " " + std::to_string(r.Second));
  });
  other.Event17.Subscribe([&](ProtocolSession&, const Event17Record& r) {
    note("17 " + std::string(r.IsGuid ? FormatGuid(r.Id) : std::to_string(r.Number)));
  });
  ASSERT_TRUE(pair.Start());

  auto& sender = static_cast<RecordSender&>(*pair.connecting);
  sender.SendRoleName("role");
  sender.SendGreeting(7, "hello");
  sender.SendValue16(3);
  sender.SendFlagB(-4);
  sender.SendValue32(5);
  sender.SendValue32B(6);
  sender.SendChannelId(2, MakeGuid(0xC0));
  EXPECT_THROW(sender.SendRoleName(std::string(100, 'x')), std::invalid_argument);

  // The flag and the 32-bit value go out as records the other end traces and drops; SendValue16 carries
  // whether its value is non-zero.
  const std::vector<std::string> expected = {"03 role", "18 0 7 hello", "20 1", "15 6",
                                             "17 " + FormatGuid(MakeGuid(0xC0))};
  ASSERT_TRUE(pair.answeringSeen.WaitFor([&](Observed&) {
    std::lock_guard lock(mutex);
    return seen.size() >= expected.size();
  }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, expected);
  }
  ASSERT_TRUE(pair.Stop());
  EXPECT_EQ(pair.answeringSeen.failures, 0);
}

TEST(ProtocolSessionTest, ConnectRefusesMissingNamesAndDefaultsThePort) {
  auto session = std::make_shared<ProtocolSession>(0, std::nullopt);
  session->SetRequestText("v");
  EXPECT_THROW(session->Connect(NewTcp(), transport::transport_kind::kTcp, "127.0.0.1", 1),
               std::invalid_argument);
  session->SetConnectionId(MakeGuid(1));
  EXPECT_THROW(session->Connect(NewTcp(), transport::transport_kind::kTcp, "127.0.0.1", 1),
               std::invalid_argument);
  EXPECT_THROW(session->Connect(nullptr, transport::transport_kind::kTcp, "127.0.0.1", 1),
               std::invalid_argument);

  const std::pair<transport::TransportKind, int32_t> defaults[] = {{1, 2303}, {2, 443},  {3, 2303},
                                                                   {4, 443},  {5, 2303}, {7, 2303}};
  for (const auto& [kind, port] : defaults) EXPECT_EQ(ProtocolSession::DefaultPort(kind), port) << kind;
}

// ---- Raw peers ----

// A session of either role with a raw peer on the other end of a loopback connection.
foundation::SharedTask<void> StartAgainstRawPeer(uint8_t mode, RawPeer& peer, Observed& seen,
                                                 std::shared_ptr<ProtocolSession>& session) {
  if (mode == 0) {
    session = MakeConnecting();
    Observe(*session, seen);
    auto task = session->Connect(NewTcp(), transport::transport_kind::kTcp, "127.0.0.1", peer.Port());
    peer.Accept();
    return task;
  }
  session = MakeAnswering();
  Observe(*session, seen);
  Listener listener;
  std::thread client([&] {
    peer.socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(listener.Port())});
  });
  auto transport = listener.Accept();
  client.join();
  return session->Attach(transport);
}

struct RefusedVersionCase {
  const char* name;
  uint8_t mode;
};

TEST(ProtocolSessionTest, APeerAnnouncingVersion7IsRefusedByEitherEnd) {
  for (const auto& testCase : {RefusedVersionCase{"connecting", 0}, RefusedVersionCase{"answering", 1}}) {
    SCOPED_TRACE(testCase.name);
    Observed seen;
    RawPeer peer;
    std::shared_ptr<ProtocolSession> session;
    auto task = StartAgainstRawPeer(testCase.mode, peer, seen, session);
    if (testCase.mode == 0) {
      peer.Send(AnsweringHello(7));
    } else {
      Ctl01Record version(Ctl01Record::ToUtf16("old"));
      version.SetA(7);
      peer.Send(version.ToBytes());
    }
    ASSERT_TRUE(task.Wait(kLimit));
    EXPECT_TRUE(task.IsFaulted());
    ASSERT_TRUE(seen.WaitFor([](Observed& o) { return o.disconnects == 1; }));
    EXPECT_EQ(seen.failures, 1);
    EXPECT_THROW(std::rethrow_exception(seen.failure), MessageFormatException);
    EXPECT_EQ(seen.ready, 0);
    EXPECT_EQ(session->StateFlag(3), testCase.mode != 0);  // the answering end marks the version seen
    EXPECT_TRUE(peer.SeesEnd());
  }
}

// The connecting end receives the server version (0x40), the answering end the peer version (0x01); a second
// one of either kind ends the session, and the answering end has sent its hello only once.
TEST(ProtocolSessionTest, ASecondVersionRecordIsAProtocolError) {
  Ctl01Record peerVersion(Ctl01Record::ToUtf16("peer"));
  peerVersion.SetA(9);
  struct Case {
    const char* name;
    uint8_t mode;
    std::vector<uint8_t> first;
    std::vector<uint8_t> second;
  };
  const Case cases[] = {
      {"server version twice", 0, AnsweringHello(9), Ctl40Record(9).ToBytes()},
      {"server then peer version", 0, AnsweringHello(9), peerVersion.ToBytes()},
      {"peer version twice", 1, peerVersion.ToBytes(), peerVersion.ToBytes()},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    Observed seen;
    RawPeer peer;
    std::shared_ptr<ProtocolSession> session;
    auto task = StartAgainstRawPeer(testCase.mode, peer, seen, session);
    peer.Send(testCase.first);
    // The answering end's hello (its version record last) is out before the repeat arrives.
    if (testCase.mode != 0) ASSERT_TRUE(peer.ReadUntil(SessionCallback::kHandleServerVersion));
    peer.Send(testCase.second);
    ASSERT_TRUE(task.Wait(kLimit));
    EXPECT_TRUE(task.IsFaulted());
    ASSERT_TRUE(seen.WaitFor([](Observed& o) { return o.disconnects == 1; }));
    ASSERT_EQ(seen.failures, 1);
    EXPECT_THROW(std::rethrow_exception(seen.failure), MessageFormatException);
    if (testCase.mode != 0) {
      while (peer.ReadUntil(SessionCallback::kHandleCtl14Async)) {
      }
      size_t versions = 0;
      for (const auto& call : peer.owner.calls)
        if (call.callback == SessionCallback::kHandleServerVersion) ++versions;
      EXPECT_EQ(versions, 1u);
    }
  }
}

TEST(ProtocolSessionTest, ASessionConnectsOrAttachesOnce) {
  ReadyPair pair;
  ASSERT_TRUE(pair.Start());
  EXPECT_THROW(pair.connecting->Connect(NewTcp(), transport::transport_kind::kTcp, "127.0.0.1", 1),
               std::logic_error);
  EXPECT_THROW(pair.connecting->Attach(NewTcp()), std::logic_error);
  EXPECT_THROW(pair.answering->Attach(NewTcp()), std::logic_error);
  // The refused calls changed nothing: the first connection still carries records.
  std::promise<std::string> received;
  pair.answering->Event03.Subscribe([&](ProtocolSession&, const ReferenceRecord3& r) {
    received.set_value(std::any_cast<std::string>(r.Reference));
  });
  EXPECT_TRUE(pair.connecting->SendRoleName("still here"));
  auto text = received.get_future();
  ASSERT_EQ(text.wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(text.get(), "still here");
  ASSERT_TRUE(pair.Stop());
  EXPECT_EQ(pair.connectingSeen.failures + pair.answeringSeen.failures, 0);
}

struct ConcurrentEndCase {
  const char* name;
  // What each of the two ending threads does.
  std::function<void(ProtocolSession&)> first, second;
  std::vector<int32_t> reasons;  // Event08's reason is one of these
};

// Senders on many threads race Close and Abort from two more: Event08 comes once and nothing after it, every
// send after the end is refused, and what the other end received of each sender is the start of what it
// sent, in order, without gaps or repeats.
TEST(ProtocolSessionTest, ConcurrentSendsCloseAndAbortEndOnceWithoutGapsOrLateEvents) {
  constexpr int32_t kCause = static_cast<int32_t>(0x80074E22u);
  const ConcurrentEndCase cases[] = {
      {"close twice", [](ProtocolSession& s) { s.Close(); }, [](ProtocolSession& s) { s.Close(); }, {0}},
      {"close and abort", [](ProtocolSession& s) { s.Close(); }, [](ProtocolSession& s) { s.Abort(kCause); },
       {0, kCause}},
      {"abort twice", [](ProtocolSession& s) { s.Abort(kCause); }, [](ProtocolSession& s) { s.Abort(kCause); },
       {kCause}},
  };
  constexpr int kSenders = 6;
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    ReadyPair pair;
    std::mutex mutex;
    std::array<std::vector<int32_t>, kSenders> received;
    size_t receivedCount = 0;
    pair.answering->Event15.Subscribe([&](ProtocolSession&, const Int32Record5& r) {
      {
        std::lock_guard lock(mutex);
        received.at(static_cast<size_t>(r.Value >> 24)).push_back(r.Value & 0xFFFFFF);
        ++receivedCount;
      }
      pair.answeringSeen.Note([](Observed&) {});
    });
    // Anything the connecting end raises after its Event08 lands in the order after "end".
    pair.connecting->Event04.Subscribe([&](ProtocolSession&, const Int32Record1&) {
      pair.connectingSeen.Note([](Observed& o) { o.order.push_back("value"); });
    });
    ASSERT_TRUE(pair.Start());

    std::array<int32_t, kSenders> accepted{};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kSenders; ++t) {
      threads.emplace_back([&, t] {
        while (!go) std::this_thread::yield();
        for (int32_t seq = 0; seq < 0xFFFFFF; ++seq) {
          if (!pair.connecting->SendValue32B(static_cast<uint32_t>((t << 24) | seq))) break;
          accepted[t] = seq + 1;
        }
        // Refused for good once refused.
        EXPECT_FALSE(pair.connecting->SendValue32B(static_cast<uint32_t>(t << 24)));
      });
    }
    go = true;
    ASSERT_TRUE(pair.answeringSeen.WaitFor([&](Observed&) {
      std::lock_guard lock(mutex);
      return receivedCount >= 2000;
    }));
    std::thread firstEnd([&] {
      testCase.first(*pair.connecting);
      pair.connecting->ForwardValue(1);  // raised after the end: must not be
    });
    std::thread secondEnd([&] { testCase.second(*pair.connecting); });
    firstEnd.join();
    secondEnd.join();
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(pair.connectTask.Wait(kLimit));
    ASSERT_TRUE(pair.attachTask.Wait(kLimit));
    ASSERT_TRUE(pair.answeringSeen.WaitFor([](Observed& o) { return o.disconnects == 1; }));
    pair.connecting->ForwardValue(2);
    // The task completes after Event08 was raised; give anything late a moment to show itself.
    std::this_thread::sleep_for(50ms);

    EXPECT_TRUE(pair.connecting->Closed());
    {
      std::lock_guard lock(pair.connectingSeen.mutex);
      EXPECT_EQ(pair.connectingSeen.disconnects, 1);
      EXPECT_EQ(pair.connectingSeen.failures, 0);
      ASSERT_FALSE(pair.connectingSeen.order.empty());
      EXPECT_EQ(pair.connectingSeen.order.back(), "end");
      EXPECT_NE(std::find(testCase.reasons.begin(), testCase.reasons.end(), pair.connectingSeen.reason),
                testCase.reasons.end())
          << pair.connectingSeen.reason;
    }
    std::lock_guard lock(mutex);
    for (int t = 0; t < kSenders; ++t) {
      SCOPED_TRACE(t);
      ASSERT_LE(received[t].size(), static_cast<size_t>(accepted[t]));
      for (size_t i = 0; i < received[t].size(); ++i) ASSERT_EQ(received[t][i], static_cast<int32_t>(i));
    }
  }
}

// An authenticator whose outgoing stream holds fixed bytes.
class FakeAuthenticator : public SecondaryChannelHandler {
 public:
  explicit FakeAuthenticator(std::vector<uint8_t> outgoing) : outgoing_(std::move(outgoing)) {}
  uint8_t ChannelId() const override { return 16; }
  std::string_view TypeName() const override { return "FakeAuthenticator"; }
  void Start(RecordSender& sender, int32_t value) override {
    std::lock_guard lock(mutex);
    starts.push_back(value);
    sender.AnnounceChannel(16);
    sender.OpenChannel(16, 2, 9);
  }
  std::shared_ptr<foundation::ByteStream> OpenOutgoing() override {
    std::lock_guard lock(mutex);
    ++opens;
    return std::make_shared<foundation::MemoryByteStream>(outgoing_, 100);
  }
  void CloseOutgoing() override {
    {
      std::lock_guard lock(mutex);
      ++closes;
    }
    closed.notify_all();
  }
  bool WaitClosed() {
    std::unique_lock lock(mutex);
    return closed.wait_for(lock, kLimit, [&] { return closes > 0; });
  }
  void ReceiveSecurityRecord(const MsgRecord&) override {}

  std::mutex mutex;
  std::condition_variable closed;
  std::vector<int32_t> starts;
  int opens = 0;
  int closes = 0;

 private:
  std::vector<uint8_t> outgoing_;
};

TEST(ProtocolSessionTest, ASecurityStartBeforeReadinessRunsRightAfterItAndASecondStartPumpsNothingNew) {
  Observed seen;
  RawPeer peer;
  std::vector<uint8_t> outgoing(300);
  for (size_t i = 0; i < outgoing.size(); ++i) outgoing[i] = static_cast<uint8_t>(i);
  auto authenticator = std::make_shared<FakeAuthenticator>(outgoing);
  auto session = MakeConnecting();
  Observe(*session, seen);
  session->Event01.Subscribe([&](ProtocolSession&, const MarkerRecord1&) {
    std::lock_guard lock(authenticator->mutex);
    EXPECT_TRUE(authenticator->starts.empty()) << "the held start ran before the ready event";
  });
  session->RegisterSecondaryHandler(authenticator);
  auto task = session->Connect(NewTcp(), transport::transport_kind::kTcp, "127.0.0.1", peer.Port());
  peer.Accept();
  peer.Send(test::Cat({Msg04Record(16, 10).ToBytes(), AnsweringHello(9)}));

  ASSERT_TRUE(seen.WaitFor([](Observed& o) { return o.ready == 1; }));
  // The authenticator's channel records come first, then its bytes as chunks of at most 240 bytes.
  ASSERT_TRUE(peer.ReadUntil(SessionCallback::kHandleChannelRecord));
  while (peer.owner.data.size() < outgoing.size()) {
    ASSERT_TRUE(peer.ReadUntil(SessionCallback::kHandleDataAsync));
    if (peer.owner.data.size() < outgoing.size()) {
      std::array<uint8_t, 4096> buffer;
      std::error_code error;
      const size_t count = peer.ReadSome(buffer, error);
      ASSERT_FALSE(error);
      asio::io_context local;
      asio::co_spawn(local, peer.reader.DecodeAsync(std::span<const uint8_t>(buffer.data(), count)),
                     asio::detached);
      local.run();
    }
  }
  EXPECT_EQ(peer.owner.data, outgoing);

  peer.Send(Msg04Record(16, 11).ToBytes());
  // The second start reaches the authenticator; it is visible once its records arrive.
  const auto opensBefore = [&] {
    std::lock_guard lock(authenticator->mutex);
    return authenticator->opens;
  }();
  size_t selects = 0;
  for (int round = 0; round < 50 && selects < 2; ++round) {
    selects = 0;
    for (const auto& call : peer.owner.calls)
      if (call.callback == SessionCallback::kHandleChannelRecord) ++selects;
    if (selects < 2) {
      std::array<uint8_t, 4096> buffer;
      std::error_code error;
      const size_t count = peer.ReadSome(buffer, error);
      ASSERT_FALSE(error);
      asio::io_context local;
      asio::co_spawn(local, peer.reader.DecodeAsync(std::span<const uint8_t>(buffer.data(), count)),
                     asio::detached);
      local.run();
    }
  }
  EXPECT_EQ(selects, 2u);
  ASSERT_TRUE(authenticator->WaitClosed());
  {
    std::lock_guard lock(authenticator->mutex);
    EXPECT_EQ(authenticator->starts, (std::vector<int32_t>{10, 11}));
    EXPECT_EQ(authenticator->opens, 1);
    EXPECT_EQ(opensBefore, 1);
    EXPECT_EQ(authenticator->closes, 1);
  }
  peer.socket.close();
  ASSERT_TRUE(task.Wait(kLimit));
  EXPECT_EQ(seen.failures, 0);
  EXPECT_EQ(seen.disconnects, 1);
}

TEST(ProtocolSessionTest, AStartForAnUnknownAuthenticatorEndsTheSession) {
  Observed seen;
  RawPeer peer;
  auto session = MakeConnecting();
  Observe(*session, seen);
  auto task = session->Connect(NewTcp(), transport::transport_kind::kTcp, "127.0.0.1", peer.Port());
  peer.Accept();
  peer.Send(test::Cat({AnsweringHello(9), Msg04Record(5, 1).ToBytes()}));
  ASSERT_TRUE(task.Wait(kLimit));
  EXPECT_EQ(seen.ready, 1);
  ASSERT_EQ(seen.failures, 1);
  EXPECT_THROW(std::rethrow_exception(seen.failure), HandshakeException);
  EXPECT_EQ(seen.disconnects, 1);
}

TEST(ProtocolSessionTest, DataWithoutACurrentChannelEndsTheSessionWithItsCause) {
  Observed seen;
  RawPeer peer;
  auto session = MakeConnecting();
  Observe(*session, seen);
  auto task = session->Connect(NewTcp(), transport::transport_kind::kTcp, "127.0.0.1", peer.Port());
  peer.Accept();
  peer.Send({3, 1, 2, 3});
  ASSERT_TRUE(task.Wait(kLimit));
  ASSERT_TRUE(seen.WaitFor([](Observed& o) { return o.disconnects == 1; }));
  EXPECT_EQ(seen.failures, 1);
  EXPECT_EQ(seen.reason, CauseCode::kNoCurrentChannel);
}

// ---- A peer that goes away ----

struct VanishingPeerCase {
  const char* name;
  std::vector<uint8_t> sent;
  bool waitForUpgradeRequest;
  bool failureExpected;
};

TEST(ProtocolSessionTest, APeerThatClosesMidRecordMidHandshakeOrMidUpgradeEndsTheLoopOnce) {
  const auto codePage = Ctl46Record(1252).ToBytes();
  const VanishingPeerCase cases[] = {
      {"mid-record", {codePage.begin(), codePage.begin() + 4}, false, false},
      {"mid-handshake", codePage, false, false},
      {"mid-upgrade", test::Cat({AnsweringHello(10)}), true, true},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    Observed seen;
    RawPeer peer;
    auto session = MakeConnecting();
    Observe(*session, seen);
    auto task = session->Connect(NewTcp(), transport::transport_kind::kTcp, "127.0.0.1", peer.Port());
    peer.Accept();
    // The whole hello first, so that the session's own writes cannot meet the closed end.
    ASSERT_TRUE(peer.ReadUntil(SessionCallback::kHandlePeerIdentity));
    peer.Send(testCase.sent);
    if (testCase.waitForUpgradeRequest) {
      ASSERT_TRUE(peer.ReadUntil(SessionCallback::kHandleCtl14Async));
      peer.Send(CtlRecord(0x14).ToBytes());
      // Our end now sends its TLS hello; the peer reads it and goes away.
      std::array<uint8_t, 4096> buffer;
      std::error_code error;
      (void)peer.ReadSome(buffer, error);
    }
    peer.socket.close();
    ASSERT_TRUE(task.Wait(kLimit));
    ASSERT_TRUE(seen.WaitFor([](Observed& o) { return o.disconnects == 1; }));
    EXPECT_EQ(seen.ready, 0);
    EXPECT_EQ(seen.failures, testCase.failureExpected ? 1 : 0);
    EXPECT_EQ(task.IsFaulted(), testCase.failureExpected);
    if (!testCase.failureExpected) EXPECT_EQ(seen.reason, CauseCode::kStreamEnded);
  }
}

// ---- The TLS upgrade against an independent peer ----

class TlsUpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = std::filesystem::temp_directory_path() /
                 ("tarvex_upgrade_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(directory_);
    std::ofstream(File("anchors.pem")) << authority_.Root().Pem();
    auto trust = std::make_shared<platform::TrustStore>(File("anchors.pem"));
    table_.SetTlsServerFactory(std::make_shared<TrustingFactory>(trust));
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  class TrustingFactory : public transport::ServerRoleTlsTransportFactory {
   public:
    explicit TrustingFactory(std::shared_ptr<const platform::TrustStore> trust) : trust_(std::move(trust)) {}
    std::shared_ptr<transport::ServerRoleTlsTransport> Create() override {
      return std::make_shared<transport::TlsServerTransport>(trust_);
    }

   private:
    std::shared_ptr<const platform::TrustStore> trust_;
  };

  std::string File(const std::string& name) const { return (directory_ / name).string(); }

  std::unique_ptr<foundation::PeerProcess> StartPeer(const platform::IssuedCertificate& certificate,
                                                    const std::string& mode, int32_t& port) {
    certificate.WriteFiles(File("peer.crt"), File("peer.key"));
    auto peer = std::make_unique<foundation::PeerProcess>(std::vector<std::string>{
        "/usr/bin/python3", std::string(TARVEX_SOURCE_DIR) + "/netclient/testing/tls_upgrade_peer.py",
        File("peer.crt"), File("peer.key"), mode});
    auto line = peer->WaitFor("PORT ", 20000ms);
    if (!line) return nullptr;
    port = std::stoi(*line);
    return peer;
  }

  platform::CertificateRequest ForLoopback() const { return {"127.0.0.1", {"localhost"}, {"127.0.0.1"}}; }

  platform::TestCertificateAuthority authority_{"Tarvex Upgrade Test Root"};
  KeyedActionTable table_;
  std::filesystem::path directory_;
};

TEST_F(TlsUpgradeTest, UpgradesToTlsWithATrustedCertificateAndReadsOnlyTheSecuredStream) {
  int32_t port = 0;
  auto peer = StartPeer(authority_.Issue(ForLoopback()), "upgrade", port);
  ASSERT_TRUE(peer);
  Observed seen;
  auto session = MakeConnecting();
  session->UseTransportTable(table_);
  Observe(*session, seen);
  auto task = session->Connect(NewTcp(), transport::transport_kind::kTcp, "127.0.0.1", port);

  ASSERT_TRUE(seen.WaitFor([](Observed& o) { return o.ready == 1 && !o.values.empty(); }));
  EXPECT_TRUE(session->Secured());
  EXPECT_EQ(session->ProtocolVersion(), 10);
  EXPECT_EQ(seen.values, std::vector<int32_t>{1234});  // sent by the peer over TLS
  session->SendFlagB(77);
  auto record = peer->WaitFor("RECORD ", 20000ms);
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, "0005064d000000");  // control 0x06 with 77, as the peer prints it
  ASSERT_TRUE(task.Wait(kLimit));
  EXPECT_EQ(seen.failures, 0);
  EXPECT_EQ(seen.disconnects, 1);
}

TEST_F(TlsUpgradeTest, ACertificateTheTrustLayerDoesNotTrustFailsTheUpgradeWithItsCause) {
  int32_t port = 0;
  platform::TestCertificateAuthority stranger("Somebody Else");
  auto peer = StartPeer(stranger.Issue(ForLoopback()), "upgrade", port);
  ASSERT_TRUE(peer);
  Observed seen;
  auto session = MakeConnecting();
  session->UseTransportTable(table_);
  Observe(*session, seen);
  auto task = session->Connect(NewTcp(), transport::transport_kind::kTcp, "127.0.0.1", port);

  ASSERT_TRUE(task.Wait(kLimit));
  EXPECT_TRUE(task.IsFaulted());
  ASSERT_TRUE(seen.WaitFor([](Observed& o) { return o.disconnects == 1; }));
  EXPECT_EQ(seen.ready, 0);
  EXPECT_FALSE(session->Secured());
  ASSERT_EQ(seen.failures, 1);
  EXPECT_THROW(std::rethrow_exception(seen.failure), transport::CertificateFailureException);
  EXPECT_EQ(seen.reason, CauseCode::kCertificateChainInvalid);
  EXPECT_TRUE(peer->WaitFor("HANDSHAKE-FAILED", 20000ms));
}

TEST_F(TlsUpgradeTest, PlainBytesAfterTheUpgradeAnswerEndTheSessionBeforeTls) {
  int32_t port = 0;
  auto peer = StartPeer(authority_.Issue(ForLoopback()), "trailing", port);
  ASSERT_TRUE(peer);
  Observed seen;
  auto session = MakeConnecting();
  session->UseTransportTable(table_);
  Observe(*session, seen);
  auto task = session->Connect(NewTcp(), transport::transport_kind::kTcp, "127.0.0.1", port);

  ASSERT_TRUE(task.Wait(kLimit));
  ASSERT_TRUE(seen.WaitFor([](Observed& o) { return o.disconnects == 1; }));
  ASSERT_EQ(seen.failures, 1);
  EXPECT_THROW(std::rethrow_exception(seen.failure), MessageFormatException);
  EXPECT_FALSE(session->Secured());
  EXPECT_TRUE(seen.values.empty());  // the plain record after the answer was never handled
  EXPECT_TRUE(peer->WaitFor("HANDSHAKE-FAILED", 20000ms));
}

// A peer that answers the upgrade request and then never starts TLS costs the upgrade's own limit: the
// session fails with a time-out and ends, without waiting for the connection layer's watchdog.
TEST_F(TlsUpgradeTest, AnUpgradeThatNeverStartsEndsTheSessionAtItsLimit) {
  int32_t port = 0;
  auto peer = StartPeer(authority_.Issue(ForLoopback()), "silent", port);
  ASSERT_TRUE(peer);
  Observed seen;
  auto session = MakeConnecting();
  session->UseTransportTable(table_);
  session->SetUpgradeLimit(300ms);
  Observe(*session, seen);
  auto task = session->Connect(NewTcp(), transport::transport_kind::kTcp, "127.0.0.1", port);

  ASSERT_TRUE(task.Wait(kLimit));
  EXPECT_TRUE(task.IsFaulted());
  ASSERT_TRUE(seen.WaitFor([](Observed& o) { return o.disconnects == 1; }));
  EXPECT_EQ(seen.ready, 0);
  EXPECT_FALSE(session->Secured());
  ASSERT_EQ(seen.failures, 1);
  EXPECT_THROW(std::rethrow_exception(seen.failure), foundation::TimeoutException);
  EXPECT_TRUE(peer->WaitFor("SILENT-END", 20000ms));
}

// A record or a bulk data send from another thread after the upgrade request waits in the queue: the first
// bytes after the peer's answer are the TLS handshake, not the record in plaintext. (A bulk send on an idle
// queue writes directly, so the hold must stop that path too.)
TEST_F(TlsUpgradeTest, RecordsSentDuringTheUpgradeWaitForTheSecuredStream) {
  const std::pair<const char*, std::function<void(ProtocolSession&)>> senders[] = {
      {"record", [](ProtocolSession& s) { EXPECT_TRUE(s.SendValue16(3)); }},
      {"bulk data",
       [](ProtocolSession& s) {
         static const std::vector<uint8_t> bytes(1000, 0x42);
         // Not awaited to the end: it completes only once the secured stream carries it.
         foundation::SpawnShared(foundation::TaskPool::Executor(), [&s]() -> asio::awaitable<bool> {
           co_return co_await s.SendDataAsync(4, bytes);
         });
         std::this_thread::sleep_for(50ms);  // time enough to write, were it not held
       }},
  };
  for (const auto& [name, send] : senders) {
    SCOPED_TRACE(name);
    Observed seen;
    RawPeer peer;
    auto session = MakeConnecting();
    session->UseTransportTable(table_);
    Observe(*session, seen);
    auto task = session->Connect(NewTcp(), transport::transport_kind::kTcp, "127.0.0.1", peer.Port());
    peer.Accept();
    ASSERT_TRUE(peer.ReadUntil(SessionCallback::kHandlePeerIdentity));
    peer.Send(AnsweringHello(10));
    ASSERT_TRUE(peer.ReadUntil(SessionCallback::kHandleCtl14Async));
    std::thread other([&, &send = send] { send(*session); });
    other.join();
    peer.Send(CtlRecord(0x14).ToBytes());
    std::array<uint8_t, 1> first{};
    std::error_code error;
    ASSERT_EQ(peer.ReadSome(first, error), 1u) << error.message();
    EXPECT_EQ(first[0], 0x16) << "a record left in plaintext inside the TLS handshake";
    peer.socket.close();
    ASSERT_TRUE(task.Wait(kLimit));
  }
}

// A bulk send that waits behind the upgrade request hears of the session's end, however it ends, instead of
// waiting for ever for a queue that will not drain.
TEST_F(TlsUpgradeTest, ASendWaitingBehindTheUpgradeEndsWithTheSession) {
  const std::pair<const char*, std::function<void(RawPeer&, ProtocolSession&)>> ends[] = {
      {"peer end of stream", [](RawPeer& peer, ProtocolSession&) { peer.socket.close(); }},
      {"close", [](RawPeer&, ProtocolSession& session) { EXPECT_TRUE(session.Close()); }},
  };
  for (const auto& [name, end] : ends) {
    SCOPED_TRACE(name);
    RawPeer peer;
    auto session = MakeConnecting();
    session->UseTransportTable(table_);
    auto task = session->Connect(NewTcp(), transport::transport_kind::kTcp, "127.0.0.1", peer.Port());
    peer.Accept();
    ASSERT_TRUE(peer.ReadUntil(SessionCallback::kHandlePeerIdentity));
    peer.Send(AnsweringHello(10));
    ASSERT_TRUE(peer.ReadUntil(SessionCallback::kHandleCtl14Async));
    static const std::vector<uint8_t> bytes(1000, 0x42);
    auto send = foundation::SpawnShared(foundation::TaskPool::Executor(), [session]() -> asio::awaitable<bool> {
      co_return co_await session->SendDataAsync(4, bytes);
    });
    EXPECT_FALSE(send.Wait(100ms)) << "written during the upgrade";
    end(peer, *session);
    ASSERT_TRUE(task.Wait(kLimit));
    ASSERT_TRUE(send.Wait(kLimit)) << "the send still waits after the end";
    EXPECT_TRUE(send.IsFaulted());
  }
}

}  // namespace
}  // namespace tarvex::netclient

namespace tarvex::netclient {
namespace {

constexpr int32_t kInjectedCause = static_cast<int32_t>(0x80074E21u);

// A byte stream over another whose reads or writes can be made to fail with a coded exception.
class FaultyStream : public foundation::ByteStream {
 public:
  explicit FaultyStream(std::shared_ptr<foundation::ByteStream> inner) : inner_(std::move(inner)) {}
  std::atomic<bool> failReads{false};
  std::atomic<bool> failWrites{false};
  // Set: writes wait until it completes.
  std::shared_ptr<foundation::CompletionSource<void>> gate;
  std::atomic<int> writes{0};
  // The largest buffer a read was given, and the first one.
  std::atomic<size_t> largestRead{0};
  std::atomic<size_t> firstRead{0};

  asio::awaitable<size_t> ReadAsync(std::span<uint8_t> buffer, foundation::CancellationToken token) override {
    size_t none = 0;
    firstRead.compare_exchange_strong(none, buffer.size());
    if (buffer.size() > largestRead) largestRead = buffer.size();
    if (failReads) throw ResultCodeException(kInjectedCause);
    co_return co_await inner_->ReadAsync(buffer, token);
  }
  asio::awaitable<void> WriteAsync(std::span<const asio::const_buffer> buffers) override {
    if (failWrites) throw ResultCodeException(kInjectedCause);
    ++writes;
    if (auto wait = gate) co_await wait->Task().WaitAsync();
    co_await inner_->WriteAsync(buffers);
  }
  void Write(std::span<const asio::const_buffer> buffers) override {
    if (failWrites) throw ResultCodeException(kInjectedCause);
    inner_->Write(buffers);
  }
  asio::awaitable<void> FlushAsync() override { co_await inner_->FlushAsync(); }

 private:
  std::shared_ptr<foundation::ByteStream> inner_;
};

// A TCP transport whose stream is a FaultyStream.
class FaultyTransport : public transport::Transport {
 public:
  std::shared_ptr<transport::TcpConnectionTransport> inner = NewTcp();
  std::shared_ptr<FaultyStream> stream;

  transport::TransportKind Kind() const override { return inner->Kind(); }
  asio::awaitable<transport::ConnectionInfo> ConnectAsync(transport::TransportKind kind, std::string host,
                                                          int32_t port,
                                                          transport::ConnectOptions options) override {
    auto info = co_await inner->ConnectAsync(kind, std::move(host), port, std::move(options));
    stream = std::make_shared<FaultyStream>(inner->Stream());
    co_return info;
  }
  std::shared_ptr<foundation::ByteStream> Stream() override { return stream; }
  bool IsConnected() override { return inner->IsConnected(); }
  void ApplyFlag(bool flag) override { inner->ApplyFlag(flag); }
  bool TransportFlag() const override { return inner->TransportFlag(); }
  bool AutoFlush() const override { return inner->AutoFlush(); }
  void SetAutoFlush(bool value) override { inner->SetAutoFlush(value); }
  void Close(bool abortive) override { inner->Close(abortive); }
  bool Query() const override { return inner->Query(); }
  int32_t Mode() const override { return inner->Mode(); }
  void SetPaused(bool paused) override { inner->SetPaused(paused); }
  std::any NegotiationInput() override { return inner->NegotiationInput(); }
  void InstallValue(int32_t value) override { inner->InstallValue(value); }
  std::optional<std::string> Description() override { return inner->Description(); }
  void Dispose() noexcept override { inner->Dispose(); }
};

// An authenticator whose outgoing stream fails on its first read.
class FailingAuthenticator : public SecondaryChannelHandler {
 public:
  uint8_t ChannelId() const override { return 16; }
  std::string_view TypeName() const override { return "FailingAuthenticator"; }
  void Start(RecordSender&, int32_t) override {}
  std::shared_ptr<foundation::ByteStream> OpenOutgoing() override {
    auto stream = std::make_shared<FaultyStream>(std::make_shared<foundation::MemoryByteStream>());
    stream->failReads = true;
    return stream;
  }
  void CloseOutgoing() override {}
  void ReceiveSecurityRecord(const MsgRecord&) override {}
};

// A connecting session that a raw peer has brought to ready, over a transport whose stream can fail.
struct ReadyOverRawPeer {
  Observed seen;
  RawPeer peer;
  std::shared_ptr<FaultyTransport> transport = std::make_shared<FaultyTransport>();
  std::shared_ptr<ProtocolSession> session = MakeConnecting();
  foundation::SharedTask<void> task;

  bool Start() {
    session->RegisterSecondaryHandler(std::make_shared<FailingAuthenticator>());
    Observe(*session, seen);
    task = session->Connect(transport, transport::transport_kind::kTcp, "127.0.0.1", peer.Port());
    peer.Accept();
    // The whole hello first: a peer that closes with unread bytes resets the connection.
    if (!peer.ReadUntil(SessionCallback::kHandlePeerIdentity)) return false;
    peer.Send(AnsweringHello(9));
    return seen.WaitFor([](Observed& o) { return o.ready == 1; });
  }

  // The session's pumps may still be finishing after its main task has ended: wait until nothing holds the
  // session, so that no task of it is still in flight when the next case starts or the process exits.
  ~ReadyOverRawPeer() {
    const std::weak_ptr<ProtocolSession> weak = session;
    session.reset();
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (!weak.expired() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  }
};

struct FailureSourceCase {
  const char* name;
  std::function<void(ReadyOverRawPeer&)> end;
  int failures;
  int32_t reason;
};

// However the session ends, Event05 comes at most once and before Event08, Event08 carries the cause of the
// failure wherever it happened, and nothing is raised or sent after it.
TEST(ProtocolSessionTest, EachWayOfEndingGivesItsFailureCountAndReasonAndNothingAfterTheEnd) {
  const FailureSourceCase cases[] = {
      {"peer end of stream", [](ReadyOverRawPeer& s) { s.peer.socket.close(); }, 0, CauseCode::kStreamEnded},
      {"pump read failure", [](ReadyOverRawPeer& s) { s.peer.Send(Msg04Record(16, 1).ToBytes()); }, 1,
       kInjectedCause},
      {"send queue write failure",
       [](ReadyOverRawPeer& s) {
         s.transport->stream->failWrites = true;
         EXPECT_TRUE(s.session->SendValue16(1));
       },
       1, kInjectedCause},
      {"close", [](ReadyOverRawPeer& s) { EXPECT_TRUE(s.session->Close()); }, 0, 0},
      {"abort", [](ReadyOverRawPeer& s) { s.session->Abort(kInjectedCause); }, 0, kInjectedCause},
      {"protocol error",
       [](ReadyOverRawPeer& s) {
         s.peer.Send({3, 1, 2, 3});
       },
       1, CauseCode::kNoCurrentChannel},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    ReadyOverRawPeer s;
    ASSERT_TRUE(s.Start());
    testCase.end(s);
    ASSERT_TRUE(s.task.Wait(kLimit));
    ASSERT_TRUE(s.seen.WaitFor([](Observed& o) { return o.disconnects == 1; }));
    EXPECT_TRUE(s.session->Closed());
    // A send after the end is refused at once, so it cannot fail later with a second report.
    EXPECT_FALSE(s.session->SendValue16(2));
    EXPECT_FALSE(s.session->Close());
    std::lock_guard lock(s.seen.mutex);
    EXPECT_EQ(s.seen.failures, testCase.failures);
    EXPECT_EQ(s.seen.reason, testCase.reason);
    ASSERT_FALSE(s.seen.order.empty());
    EXPECT_EQ(s.seen.order.back(), "end");
    EXPECT_EQ(s.seen.disconnects, 1);
  }
}

// The connecting hello leaves in one write, so that it never waits on the peer's delayed ACK.
TEST(ProtocolSessionTest, TheHelloIsOneWrite) {
  ReadyOverRawPeer s;
  ASSERT_TRUE(s.Start());
  EXPECT_EQ(s.transport->stream->writes.load(), 1);
  EXPECT_TRUE(s.session->Close());
  ASSERT_TRUE(s.task.Wait(kLimit));
}

// A peer's bulk block (one packed write) fits one read, so it reaches its channel in one hand-over.
// Reads take a small buffer while the session gets ready (an idle accepted connection holds little) and a
// whole packed write once it is ready.
TEST(ProtocolSessionTest, ReadsAreSmallUntilReadyThenOneTakesAWholePackedWrite) {
  ReadyOverRawPeer s;
  ASSERT_TRUE(s.Start());
  EXPECT_EQ(s.transport->stream->firstRead.load(), ProtocolSession::kIdleReceiveBufferSize);
  // The read after the one that made the session ready.
  const auto until = std::chrono::steady_clock::now() + kLimit;
  while (s.transport->stream->largestRead.load() < ProtocolWriter::kPackedWriteSize &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  EXPECT_GE(s.transport->stream->largestRead.load(), ProtocolWriter::kPackedWriteSize);
  EXPECT_TRUE(s.session->Close());
  ASSERT_TRUE(s.task.Wait(kLimit));
}

TEST(ProtocolSessionTest, AnEndOfStreamEndsQuietlyClosesGracefullyAndLeavesTheSessionClosed) {
  ReadyOverRawPeer s;
  ASSERT_TRUE(s.Start());
  s.peer.socket.shutdown(asio::ip::tcp::socket::shutdown_send);
  ASSERT_TRUE(s.task.Wait(kLimit));
  EXPECT_FALSE(s.task.IsFaulted());
  EXPECT_TRUE(s.session->Closed());
  std::array<uint8_t, 64> buffer;
  std::error_code error;
  while (!error) (void)s.peer.ReadSome(buffer, error);
  EXPECT_EQ(error, asio::error::eof) << error.message();
  EXPECT_EQ(s.seen.reason, CauseCode::kStreamEnded);
}

// An outgoing stream that sends nothing until its read is cancelled.
class SilentStream : public foundation::ByteStream {
 public:
  foundation::CompletionSource<void> reading;
  foundation::CompletionSource<void> cancelled;

  asio::awaitable<size_t> ReadAsync(std::span<uint8_t>, foundation::CancellationToken token) override {
    foundation::CompletionSource<void> woken;
    auto registration = token.Register([woken]() mutable { woken.TrySetResult(); });
    reading.TrySetResult();
    co_await woken.Task().WaitAsync();
    cancelled.TrySetResult();
    throw foundation::OperationCanceledException();
  }
  asio::awaitable<void> WriteAsync(std::span<const asio::const_buffer>) override { co_return; }
  void Write(std::span<const asio::const_buffer>) override {}
};

class SilentAuthenticator : public SecondaryChannelHandler {
 public:
  std::shared_ptr<SilentStream> stream = std::make_shared<SilentStream>();
  uint8_t ChannelId() const override { return 17; }
  std::string_view TypeName() const override { return "SilentAuthenticator"; }
  void Start(RecordSender&, int32_t) override {}
  std::shared_ptr<foundation::ByteStream> OpenOutgoing() override { return stream; }
  void CloseOutgoing() override {}
  void ReceiveSecurityRecord(const MsgRecord&) override {}
};

// The pump's read stops with the session however it ends, instead of running on for its 30 s limit.
TEST(ProtocolSessionTest, TheAuthenticatorPumpStopsWhenTheSessionEnds) {
  const std::pair<const char*, std::function<void(ReadyOverRawPeer&)>> cases[] = {
      {"peer end of stream", [](ReadyOverRawPeer& s) { s.peer.socket.close(); }},
      {"close", [](ReadyOverRawPeer& s) { s.session->Close(); }},
  };
  for (const auto& [name, end] : cases) {
    SCOPED_TRACE(name);
    ReadyOverRawPeer s;
    auto authenticator = std::make_shared<SilentAuthenticator>();
    s.session->RegisterSecondaryHandler(authenticator);
    ASSERT_TRUE(s.Start());
    s.peer.Send(Msg04Record(17, 1).ToBytes());
    ASSERT_TRUE(authenticator->stream->reading.Task().Wait(kLimit));
    end(s);
    ASSERT_TRUE(s.task.Wait(kLimit));
    EXPECT_TRUE(authenticator->stream->cancelled.Task().Wait(kLimit));
    ASSERT_TRUE(s.seen.WaitFor([](Observed& o) { return o.disconnects == 1; }));
    // The pump keeps the session alive until its last step; wait for it, so that no step of it runs on
    // after the test (or the process) has let go of what it uses.
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (s.session.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(s.session.use_count(), 1);
    std::lock_guard lock(s.seen.mutex);
    EXPECT_EQ(s.seen.failures, 0);
    EXPECT_EQ(s.seen.order.back(), "end");
  }
}

// An authenticator whose Start blocks its thread until the test lets it go (or a limit passes).
class BlockingAuthenticator : public SecondaryChannelHandler {
 public:
  uint8_t ChannelId() const override { return 18; }
  std::string_view TypeName() const override { return "BlockingAuthenticator"; }
  void Start(RecordSender&, int32_t) override {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    releasedInTime = changed.wait_for(lock, 5s, [&] { return released; });
    returned = true;
    changed.notify_all();
  }
  std::shared_ptr<foundation::ByteStream> OpenOutgoing() override {
    return std::make_shared<foundation::MemoryByteStream>();
  }
  void CloseOutgoing() override {
    std::lock_guard lock(mutex);
    pumped = true;
    changed.notify_all();
  }
  void ReceiveSecurityRecord(const MsgRecord&) override {}
  void Release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  bool releasedInTime = false;
  bool returned = false;
  bool pumped = false;
};

// An authenticator that blocks in Start does not stall the receive loop: the record after its start is
// handled while Start still waits.
TEST(ProtocolSessionTest, AnAuthenticatorStartsOffTheReceiveLoop) {
  ReadyOverRawPeer s;
  auto authenticator = std::make_shared<BlockingAuthenticator>();
  s.session->RegisterSecondaryHandler(authenticator);
  ASSERT_TRUE(s.Start());
  s.peer.Send(test::Cat({Msg04Record(18, 1).ToBytes(), CtlValue32Record(0x42, 4321).ToBytes()}));
  const bool handledWhileBlocked = s.seen.WaitFor([](Observed& o) { return !o.values.empty(); });
  {
    std::unique_lock lock(authenticator->mutex);
    ASSERT_TRUE(authenticator->changed.wait_for(lock, kLimit, [&] { return authenticator->entered; }));
  }
  authenticator->Release();
  EXPECT_TRUE(handledWhileBlocked);
  {
    std::unique_lock lock(authenticator->mutex);
    ASSERT_TRUE(authenticator->changed.wait_for(lock, kLimit, [&] { return authenticator->returned; }));
    EXPECT_TRUE(authenticator->releasedInTime) << "the record waited for the blocked Start";
    // Its (empty) stream is pumped to its end before the session closes.
    EXPECT_TRUE(authenticator->changed.wait_for(lock, kLimit, [&] { return authenticator->pumped; }));
  }
  EXPECT_TRUE(s.session->Close());
  ASSERT_TRUE(s.task.Wait(kLimit));
}

// Two outgoing streams that record whether the second was read before the first had ended. The first gives
// its first piece, then waits for the gate before its second piece and its end.
struct PumpOrder {
  std::mutex mutex;
  std::condition_variable changed;
  bool gateOpen = false;
  bool firstEnded = false;
  bool secondRead = false;
  bool secondReadBeforeFirstEnded = false;

  void Set(const std::function<void(PumpOrder&)>& change) {
    {
      std::lock_guard lock(mutex);
      change(*this);
    }
    changed.notify_all();
  }
};

class OrderedStream : public foundation::ByteStream {
 public:
  OrderedStream(PumpOrder& order, bool first, uint8_t fill) : order_(order), first_(first), fill_(fill) {}
  asio::awaitable<size_t> ReadAsync(std::span<uint8_t> buffer, foundation::CancellationToken) override {
    const size_t piece = 100;
    if (!first_) {
      order_.Set([](PumpOrder& o) {
        if (!o.secondRead && !o.firstEnded) o.secondReadBeforeFirstEnded = true;
        o.secondRead = true;
      });
      if (pieces_++ == 1) co_return 0;
    } else {
      if (pieces_ == 1) {
        // Blocking here is fine for the test: the pool has other threads.
        std::unique_lock lock(order_.mutex);
        order_.changed.wait_for(lock, kLimit, [&] { return order_.gateOpen; });
      }
      if (pieces_++ == 2) {
        order_.Set([](PumpOrder& o) { o.firstEnded = true; });
        co_return 0;
      }
    }
    std::fill_n(buffer.begin(), piece, fill_);
    co_return piece;
  }
  asio::awaitable<void> WriteAsync(std::span<const asio::const_buffer>) override { co_return; }
  void Write(std::span<const asio::const_buffer>) override {}

 private:
  PumpOrder& order_;
  const bool first_;
  const uint8_t fill_;
  int pieces_ = 0;
};

class OrderedAuthenticator : public SecondaryChannelHandler {
 public:
  OrderedAuthenticator(uint8_t id, std::shared_ptr<foundation::ByteStream> stream)
      : id_(id), stream_(std::move(stream)) {}
  uint8_t ChannelId() const override { return id_; }
  std::string_view TypeName() const override { return "OrderedAuthenticator"; }
  void Start(RecordSender&, int32_t) override {}
  std::shared_ptr<foundation::ByteStream> OpenOutgoing() override { return stream_; }
  void CloseOutgoing() override {}
  void ReceiveSecurityRecord(const MsgRecord&) override {}

 private:
  const uint8_t id_;
  std::shared_ptr<foundation::ByteStream> stream_;
};

// A second authenticator's pump waits for the first one's to end, so their chunks never interleave.
TEST(ProtocolSessionTest, OneAuthenticatorPumpsAtATime) {
  PumpOrder order;
  ReadyOverRawPeer s;
  s.session->RegisterSecondaryHandler(
      std::make_shared<OrderedAuthenticator>(20, std::make_shared<OrderedStream>(order, true, 0xAA)));
  s.session->RegisterSecondaryHandler(
      std::make_shared<OrderedAuthenticator>(21, std::make_shared<OrderedStream>(order, false, 0xBB)));
  ASSERT_TRUE(s.Start());
  s.peer.Send(test::Cat({Msg04Record(20, 1).ToBytes(), Msg04Record(21, 1).ToBytes()}));
  // Give a wrongly started second pump its chance to read, then let the first finish.
  {
    std::unique_lock lock(order.mutex);
    order.changed.wait_for(lock, 300ms, [&] { return order.secondRead; });
  }
  order.Set([](PumpOrder& o) { o.gateOpen = true; });
  while (s.peer.owner.data.size() < 300) ASSERT_TRUE(s.peer.ReadMore());
  std::vector<uint8_t> expected(200, 0xAA);
  expected.resize(300, 0xBB);
  EXPECT_EQ(s.peer.owner.data, expected);
  EXPECT_TRUE(s.session->Close());
  ASSERT_TRUE(s.task.Wait(kLimit));
  std::lock_guard lock(order.mutex);
  EXPECT_FALSE(order.secondReadBeforeFirstEnded);
}

// An outgoing stream that holds all its bytes at once: each read takes as many as the buffer allows.
class HeldStream : public foundation::ByteStream {
 public:
  explicit HeldStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  asio::awaitable<size_t> ReadAsync(std::span<uint8_t> buffer, foundation::CancellationToken) override {
    const size_t count = std::min(buffer.size(), bytes_.size() - at_);
    if (count > 0) ++dataReads;
    std::copy_n(bytes_.begin() + static_cast<ptrdiff_t>(at_), count, buffer.begin());
    at_ += count;
    co_return count;
  }
  asio::awaitable<void> WriteAsync(std::span<const asio::const_buffer>) override { co_return; }
  void Write(std::span<const asio::const_buffer>) override {}

  std::atomic<int> dataReads = 0;

 private:
  const std::vector<uint8_t> bytes_;
  size_t at_ = 0;
};

struct HeldPumpCase {
  const char* name;
  size_t size;
  int dataReads;
};

// The pump hands what its stream holds to the writer a packed write's worth at a time, and the wire carries
// the same data chunks as one chunk per read did: 240 bytes each, the last one shorter.
TEST(ProtocolSessionTest, ThePumpSendsWhatItsStreamHoldsInOneStepAsChunksOf240) {
  const HeldPumpCase cases[] = {
      {"less than one chunk", 100, 1},
      {"several chunks and a tail", 1000, 1},
      {"exactly one packed write", ProtocolWriter::kDataPerPackedWrite, 1},
      {"more than one packed write", 70000, 2},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    std::vector<uint8_t> held(testCase.size);
    for (size_t i = 0; i < held.size(); ++i) held[i] = static_cast<uint8_t>(i % 251);
    std::vector<uint8_t> expected;
    for (size_t at = 0; at < held.size(); at += 240) {
      const size_t size = std::min<size_t>(240, held.size() - at);
      expected.push_back(static_cast<uint8_t>(size));
      expected.insert(expected.end(), held.begin() + static_cast<ptrdiff_t>(at),
                      held.begin() + static_cast<ptrdiff_t>(at + size));
    }
    ReadyOverRawPeer s;
    auto stream = std::make_shared<HeldStream>(held);
    s.session->RegisterSecondaryHandler(std::make_shared<OrderedAuthenticator>(22, stream));
    ASSERT_TRUE(s.Start());
    s.peer.Send(Msg04Record(22, 1).ToBytes());
    std::vector<uint8_t> wire;
    const auto endsWithExpected = [&] {
      return wire.size() >= expected.size() &&
             std::equal(expected.begin(), expected.end(), wire.end() - static_cast<ptrdiff_t>(expected.size()));
    };
    std::array<uint8_t, 4096> buffer;
    while (!endsWithExpected()) {
      std::error_code error;
      const size_t count = s.peer.ReadSome(buffer, error);
      ASSERT_FALSE(error);
      ASSERT_GT(count, 0u);
      wire.insert(wire.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(count));
    }
    EXPECT_TRUE(s.session->Close());
    ASSERT_TRUE(s.task.Wait(kLimit));
    EXPECT_EQ(stream->dataReads.load(), testCase.dataReads);
  }
}

class NullChannelHandler : public ChannelHandler {
 public:
  void SetCredentials(std::string_view, std::string_view, std::string_view) override {}
  std::vector<uint8_t> GetFirstToken() override { return {}; }
  std::vector<uint8_t> AnswerChallenge(std::span<const uint8_t>) override { return {}; }
  void CompleteLogin(bool) override {}
  std::vector<uint8_t> Sign(std::span<const uint8_t>) override { return {}; }
  bool Verify(std::span<const uint8_t>, std::span<const uint8_t>) override { return true; }
};

struct ReadLimitCase {
  const char* name;
  bool loggedIn;
  int failures;
};

// The per-read limit ends a handshake that stalls; after the login a channel's outgoing stream may idle.
TEST(ProtocolSessionTest, TheAuthenticatorReadLimitHoldsOnlyUntilTheLogin) {
  const ReadLimitCase cases[] = {{"during the handshake", false, 1}, {"after the login", true, 0}};
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    ReadyOverRawPeer s;
    auto authenticator = std::make_shared<SilentAuthenticator>();
    s.session->RegisterSecondaryHandler(authenticator);
    s.session->SetAuthenticatorReadLimit(50ms);
    ASSERT_TRUE(s.Start());
    if (testCase.loggedIn) s.session->UseAuthenticator(std::make_shared<NullChannelHandler>());
    s.peer.Send(Msg04Record(17, 1).ToBytes());
    ASSERT_TRUE(authenticator->stream->reading.Task().Wait(kLimit));
    if (testCase.loggedIn) {
      // Many times the limit: still reading, the session still open.
      EXPECT_FALSE(authenticator->stream->cancelled.Task().Wait(500ms));
      EXPECT_FALSE(s.session->Closed());
      EXPECT_TRUE(s.session->Close());
    }
    ASSERT_TRUE(s.task.Wait(kLimit));
    // The read ends either way: by the limit, or with the session.
    EXPECT_TRUE(authenticator->stream->cancelled.Task().Wait(kLimit));
    ASSERT_TRUE(s.seen.WaitFor([](Observed& o) { return o.disconnects == 1; }));
    std::lock_guard lock(s.seen.mutex);
    EXPECT_EQ(s.seen.failures, testCase.failures);
    if (testCase.failures == 1) {
      EXPECT_THROW(std::rethrow_exception(s.seen.failure), foundation::TimeoutException);
    }
  }
}

// While the connection does not take bytes, a sender on its own thread waits for room instead of growing the
// queue; it goes on once the bytes flow again.
TEST(ProtocolSessionTest, TheSendQueueIsBoundedInBytesAndABlockedSenderResumes) {
  ReadyOverRawPeer s;
  ASSERT_TRUE(s.Start());
  constexpr size_t kQueueLimit = 640;
  s.session->SetSendQueueLimit(kQueueLimit);
  s.transport->stream->gate = std::make_shared<foundation::CompletionSource<void>>();
  std::atomic<int> sent{0};
  std::thread sender([&] {
    for (int i = 0; i < 1000; ++i) {
      EXPECT_TRUE(s.session->SendValue16(static_cast<uint16_t>(i)));
      ++sent;
    }
  });
  while (sent < 5) std::this_thread::yield();
  std::this_thread::sleep_for(100ms);
  EXPECT_LE(s.session->QueuedSendBytes(), kQueueLimit);
  EXPECT_LT(sent.load(), 20);
  s.transport->stream->gate->TrySetResult();
  sender.join();
  EXPECT_EQ(sent.load(), 1000);
  EXPECT_TRUE(s.session->Close());
  ASSERT_TRUE(s.task.Wait(kLimit));
}

// A flood of records from the task pool, where a sender must not wait: each text counts at its encoded size,
// and a record that would take the queue past four times its limit is refused and fails the session, so the
// queue never grows without a bound.
TEST(ProtocolSessionTest, AFloodFromTheTaskPoolStopsAtTheHardCapAndFailsTheSession) {
  ReadyOverRawPeer s;
  ASSERT_TRUE(s.Start());
  constexpr size_t kQueueLimit = 64 << 10;
  s.session->SetSendQueueLimit(kQueueLimit);
  s.transport->stream->gate = std::make_shared<foundation::CompletionSource<void>>();
  const std::string text(200, 'x');
  constexpr int kAttempts = 20000;
  auto flood = foundation::SpawnShared(foundation::TaskPool::Executor(), [&]() -> asio::awaitable<std::pair<int, size_t>> {
    int accepted = 0;
    size_t most = 0;
    for (; accepted < kAttempts && s.session->SendValueText(text); ++accepted)
      most = std::max(most, s.session->QueuedSendBytes());
    co_return std::pair{accepted, most};
  });
  ASSERT_TRUE(flood.Wait(kLimit));
  const auto [accepted, most] = flood.Result();
  EXPECT_LT(accepted, kAttempts);
  EXPECT_LE(most, kQueueLimit * ProtocolSession::kHardCapFactor);
  s.transport->stream->gate->TrySetResult();
  ASSERT_TRUE(s.task.Wait(kLimit));
  ASSERT_TRUE(s.seen.WaitFor([](Observed& o) { return o.disconnects == 1; }));
  EXPECT_EQ(s.seen.failures, 1);
}

// Records queued while a write is under way leave together in the next write: a run of small records costs
// one system call, and the peer reads each of them, in order.
TEST(ProtocolSessionTest, RecordsQueuedBehindAWriteLeaveInOneGatheredWrite) {
  ReadyOverRawPeer s;
  ASSERT_TRUE(s.Start());
  constexpr uint32_t kQueued = 40;
  const int before = s.transport->stream->writes.load();
  s.transport->stream->gate = std::make_shared<foundation::CompletionSource<void>>();
  EXPECT_TRUE(s.session->SendValue32B(1000));
  // Its write has begun and waits at the gate.
  ASSERT_TRUE(foundation::Eventually([&] { return s.transport->stream->writes.load() == before + 1; }, kLimit));
  // Each hand-over reaches the strand before the drain's resumption, which the gate posts behind them.
  for (uint32_t i = 1; i <= kQueued; ++i) EXPECT_TRUE(s.session->SendValue32B(1000 + i));
  s.transport->stream->gate->TrySetResult();
  const auto seen = [&] {
    std::vector<std::string> values;
    for (const auto& call : s.peer.owner.calls)
      if (call.callback == SessionCallback::kHandleEvent15Value) values.push_back(call.fields);
    return values;
  };
  while (seen().size() < kQueued + 1) ASSERT_TRUE(s.peer.ReadMore());
  std::vector<std::string> expected;
  RecordingReaderOwner order;
  for (uint32_t i = 0; i <= kQueued; ++i) {
    order.HandleEvent15Value(LeadFERecord(1000 + i));
    expected.push_back(order.calls.back().fields);
  }
  EXPECT_EQ(seen(), expected);
  EXPECT_EQ(s.transport->stream->writes.load(), before + 2);
  EXPECT_TRUE(s.session->Close());
  ASSERT_TRUE(s.task.Wait(kLimit));
}

// A channel whose select runs a hook on the receive loop.
class HookedChannel : public PrimaryChannelHandler {
 public:
  HookedChannel(uint8_t id, std::function<void()> onSelect) : id_(id), onSelect_(std::move(onSelect)) {}
  uint8_t ChannelId() const override { return id_; }
  std::string_view TypeName() const override { return "HookedChannel"; }
  void SetHost(RecordSender&) override {}
  void CreateIncoming() override {}
  asio::awaitable<void> WriteIncomingAsync(std::span<const uint8_t>) override { co_return; }
  void OpenChannel(const Msg03Record&) override {}
  void LogRecordValue(const MsgValue16Record&) override {}
  void SelectChannel(const LeadRecord&) override { onSelect_(); }
  void DataEnded(const LeadRecord&) override {}

 private:
  uint8_t id_;
  std::function<void()> onSelect_;
};

// Records leave in the order they were sent, whichever thread sends them: a record another thread sent
// (and was told was queued) before a reader callback sends its own leaves first, although the callback's
// send runs on the session's own strand while the other one's hand-over still waits to run there.
TEST(ProtocolSessionTest, ARecordSentBeforeAReaderCallbacksRecordLeavesBeforeIt) {
  ReadyOverRawPeer s;
  std::atomic<bool> otherQueued{false};
  s.session->RegisterPrimaryHandler(std::make_shared<HookedChannel>(12, [&] {
    std::thread other([&] { otherQueued = s.session->EndChannel(16); });
    other.join();
    s.session->StopChannel(10, 7);
    s.session->AnnounceChannel(10);
  }));
  ASSERT_TRUE(s.Start());
  s.peer.Send(test::Hex("FF 0C"));
  const auto expected = test::Hex("FD 10 F9 04 01 0A 07 00 FF 0A");
  std::vector<uint8_t> wire;
  std::array<uint8_t, 4096> buffer;
  while (wire.size() < expected.size()) {
    std::error_code error;
    const size_t count = s.peer.ReadSome(buffer, error);
    ASSERT_FALSE(error);
    ASSERT_GT(count, 0u);
    wire.insert(wire.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(count));
  }
  EXPECT_TRUE(otherQueued.load());
  EXPECT_EQ(test::ToHex(wire), test::ToHex(expected));
  EXPECT_TRUE(s.session->Close());
  ASSERT_TRUE(s.task.Wait(kLimit));
  EXPECT_EQ(s.seen.failures, 0);
}

// A channel registered on the other end receives a bulk send: the select comes first and the bytes arrive
// whole, in order, across many chunks.
class CollectingChannel : public PrimaryChannelHandler {
 public:
  // takesParts: the channel takes each run's chunk bodies in place; otherwise it leaves them to the
  // interface's default join.
  explicit CollectingChannel(uint8_t id, bool takesParts = false) : id_(id), takesParts_(takesParts) {}
  uint8_t ChannelId() const override { return id_; }
  std::string_view TypeName() const override { return "CollectingChannel"; }
  void SetHost(RecordSender&) override {}
  void CreateIncoming() override { Note("create"); }
  asio::awaitable<void> WriteIncomingAsync(std::span<const uint8_t> data) override {
    {
      std::lock_guard lock(mutex);
      ++joinedWrites;
      received.insert(received.end(), data.begin(), data.end());
    }
    changed.notify_all();
    co_return;
  }
  asio::awaitable<void> WriteIncomingPartsAsync(std::span<const std::span<const uint8_t>> parts) override {
    if (!takesParts_) return PrimaryChannelHandler::WriteIncomingPartsAsync(parts);
    {
      std::lock_guard lock(mutex);
      for (const auto& part : parts) received.insert(received.end(), part.begin(), part.end());
      ++partWrites;
    }
    changed.notify_all();
    return Done();
  }
  void OpenChannel(const Msg03Record&) override { Note("open"); }
  void LogRecordValue(const MsgValue16Record&) override { Note("value"); }
  void SelectChannel(const LeadRecord&) override { Note("select"); }
  void DataEnded(const LeadRecord&) override { Note("end"); }
  void SessionEnded(int32_t reason) override { Note("session ended " + std::to_string(reason)); }

  bool WaitFor(size_t bytes, const std::string& lastCall) {
    std::unique_lock lock(mutex);
    return changed.wait_for(
        lock, kLimit, [&] { return received.size() >= bytes && !calls.empty() && calls.back() == lastCall; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> calls;
  std::vector<uint8_t> received;
  int joinedWrites = 0;
  int partWrites = 0;

 private:
  static asio::awaitable<void> Done() { co_return; }
  void Note(std::string call) {
    {
      std::lock_guard lock(mutex);
      calls.push_back(std::move(call));
    }
    changed.notify_all();
  }
  uint8_t id_;
  bool takesParts_;
};

// Both ways a channel can take the data: the chunk bodies in place, or joined by the interface's default.
class BulkDataToChannel : public testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(ProtocolSessionTest, BulkDataToChannel, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "InPlace" : "Joined"; });

TEST_P(BulkDataToChannel, ABulkDataSendReachesTheRegisteredChannelWholeAndInOrder) {
  ReadyPair pair;
  auto channel = std::make_shared<CollectingChannel>(4, GetParam());
  pair.answering->RegisterPrimaryHandler(channel);
  ASSERT_TRUE(pair.Start());
  std::vector<uint8_t> bytes(100000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  auto send = foundation::SpawnShared(foundation::TaskPool::Executor(), [&]() -> asio::awaitable<bool> {
    co_return co_await pair.connecting->SendDataAsync(4, bytes);
  });
  ASSERT_TRUE(send.Wait(kLimit));
  EXPECT_TRUE(send.Result());
  EXPECT_TRUE(pair.connecting->EndChannel(4));
  ASSERT_TRUE(channel->WaitFor(bytes.size(), "end"));
  {
    std::lock_guard lock(channel->mutex);
    EXPECT_EQ(channel->calls, (std::vector<std::string>{"create", "select", "end"}));
    EXPECT_TRUE(channel->received == bytes);
    // Each run reaches the channel through one form only.
    if (GetParam()) {
      EXPECT_EQ(channel->joinedWrites, 0);
      EXPECT_GT(channel->partWrites, 0);
    } else {
      EXPECT_GT(channel->joinedWrites, 0);
      EXPECT_EQ(channel->partWrites, 0);
    }
  }
  ASSERT_TRUE(pair.Stop());
  EXPECT_EQ(pair.answeringSeen.failures, 0);
  // The channel hears of the end once, off the receive loop, with Event08's reason.
  ASSERT_TRUE(channel->WaitFor(bytes.size(), "session ended " + std::to_string(CauseCode::kStreamEnded)));
  std::lock_guard lock(channel->mutex);
  EXPECT_EQ(std::count_if(channel->calls.begin(), channel->calls.end(),
                          [](const std::string& call) { return call.starts_with("session ended"); }),
            1);
}

}  // namespace
}  // namespace tarvex::netclient

namespace tarvex::netclient {
namespace {

// An authenticator whose channel's end record is queued late, as when its pump's last step runs on a slow
// thread: CloseOutgoing lets the test start the next channel, then waits a moment before ending channel 16.
class LateEndingAuthenticator : public SecondaryChannelHandler {
 public:
  uint8_t ChannelId() const override { return 16; }
  std::string_view TypeName() const override { return "LateEndingAuthenticator"; }
  void Start(RecordSender& sender, int32_t) override {
    sender_ = &sender;
    sender.AnnounceChannel(16);
    sender.OpenChannel(16, 2, 9);
  }
  std::shared_ptr<foundation::ByteStream> OpenOutgoing() override {
    return std::make_shared<foundation::MemoryByteStream>(std::vector<uint8_t>(300, 0x16), 100);
  }
  void CloseOutgoing() override {
    pumpEnded.Set();
    nextChannelStarted.Wait(kLimit);
    // The injected delay: the next channel's first send has every chance to run before this end.
    std::this_thread::sleep_for(1ms);
    sender_->EndChannel(16);
  }
  void ReceiveSecurityRecord(const MsgRecord&) override {}

  foundation::ManualResetSignal pumpEnded;
  foundation::ManualResetSignal nextChannelStarted;

 private:
  RecordSender* sender_ = nullptr;
};

// The end of the authenticator's channel is queued on its pump's thread and the next channel's data on
// another one: whichever runs first, the end record leaves before the next channel's select, and the other
// end takes both channels whole.
TEST(ProtocolSessionTest, AChannelsEndLeavesBeforeTheSelectOfTheNextChannelWhicheverThreadStartsIt) {
  std::vector<uint8_t> data(3000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ReadyPair pair;
    auto authenticator = std::make_shared<LateEndingAuthenticator>();
    auto channel16 = std::make_shared<CollectingChannel>(16);
    auto channel9 = std::make_shared<CollectingChannel>(9);
    pair.connecting->RegisterSecondaryHandler(authenticator);
    pair.answering->RegisterPrimaryHandler(channel16);
    pair.answering->RegisterPrimaryHandler(channel9);
    ASSERT_TRUE(pair.Start());
    ASSERT_TRUE(pair.answering->StartPeerChannel(16, 10));
    ASSERT_TRUE(authenticator->pumpEnded.Wait(kLimit));
    auto send = foundation::SpawnShared(foundation::TaskPool::Executor(), [&]() -> asio::awaitable<bool> {
      authenticator->nextChannelStarted.Set();
      co_return co_await pair.connecting->SendDataAsync(9, data);
    });
    ASSERT_TRUE(send.Wait(kLimit));
    ASSERT_TRUE(send.Result());
    ASSERT_TRUE(pair.connecting->EndChannel(9));
    ASSERT_TRUE(channel9->WaitFor(data.size(), "end"));
    ASSERT_TRUE(channel16->WaitFor(300, "end"));
    {
      std::lock_guard lock(channel16->mutex);
      EXPECT_EQ(channel16->calls, (std::vector<std::string>{"create", "select", "open", "end"}));
    }
    {
      std::lock_guard lock(channel9->mutex);
      EXPECT_EQ(channel9->calls, (std::vector<std::string>{"create", "select", "end"}));
      EXPECT_TRUE(channel9->received == data);
    }
    ASSERT_TRUE(pair.Stop());
    ASSERT_EQ(pair.answeringSeen.failures, 0);
    ASSERT_EQ(pair.connectingSeen.failures, 0);
  }
}

}  // namespace
}  // namespace tarvex::netclient
