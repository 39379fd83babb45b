/*
 * Checks the peer register's broadcasts, lookups, removals and closes, and the peer request,
 * against live sessions. Each Joined wires a host RemoteSession to a plain message server over an
 * in-memory pipe; RecordingCalls on the far side turns the calls it receives into texts, which the
 * tests compare. Calls arrive asynchronously, so a test waits for a count before it reads them, or
 * sleeps briefly before it asserts that none came. The fixture renews SessionStatus before a test
 * creates sessions, because a session takes its handlers from the instance current at its
 * construction.
 */
#include "server/peer_calls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "messaging/server/call_arguments.h"
#include "messaging/server/call_dispatcher.h"
#include "messaging/testing/memory_pipe.h"
#include "messaging/testing/test_session_connection.h"
#include "server/remote_session.h"
#include "server/session_status.h"
#include "server/testing/recording_provider.h"
#include "settings/testing/settings_test_environment.h"

namespace tarvex::server {
namespace {

using namespace std::chrono_literals;

// The peer's side of the call group: records "method(arg,arg)" of every call and answers it with 0.
class RecordingCalls : public messaging::IMessageHandler {
 public:
  // Only int32 and string values add text; a value of another type leaves an empty place between
  // its commas. Method 8 with -3 and "checking" becomes 8(-3,'checking').
  asio::awaitable<int32_t> HandleAsync(const messaging::Message& request, messaging::IMessageSink& sink) override {
    messaging::CallMessageReader reader(request);
    std::string text = std::to_string(reader.Method()) + "(";
    for (size_t i = 0; i < reader.Values().size(); ++i) {
      if (i) text += ",";
      const auto& v = reader.Values()[i];
      if (const auto* n = std::get_if<int32_t>(&v)) text += std::to_string(*n);
      if (const auto* s = std::get_if<std::string>(&v)) text += "'" + *s + "'";
    }
    text += ")";
    {
      // The lock ends with this block, before the co_await: a std::mutex held across a suspension
      // could be released on another thread.
      std::lock_guard lock(mutex);
      calls.push_back(text);
    }
    co_await messaging::CallDispatcher::SendResultAsync(0, request.Sequence(), sink);
    co_return 0;
  }
  // Returns a copy made under the lock, so a test can compare it while further calls are being
  // recorded.
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex);
    return calls;
  }
  std::mutex mutex;
  std::vector<std::string> calls;
};

// One host session joined to a peer's message server over an in-memory pipe.
struct Joined {
  explicit Joined(std::string peerName) {
    auto [a, b] = messaging::test::MakePipePair();
    hostConn = std::make_shared<messaging::test::TestSessionConnection>(a, a);
    peerConn = std::make_shared<messaging::test::TestSessionConnection>(b, b);
    hostConn->OnEnd = [a = a] { a->Close(); };
    peerConn->OnEnd = [b = b] { b->Close(); };
    host = RemoteSession::Create();
    // Must be set before the connections are established: the session copies the details once when
    // it starts, and PeerName reads that copy.
    host->SetDetailsSource([peerName] {
      PeerDetails d;
      d.PeerName = peerName;
      return std::optional<PeerDetails>(d);
    });
    peer = std::make_shared<messaging::MessageServer>();
    // Group 2 is the call group, the same number under which RemoteSession registers its own
    // dispatcher. It is registered before anything is attached, so the first call already finds
    // its handler.
    peer->RegisterHandler(2, calls);
    host->Attach(hostConn);
    peer->Attach(peerConn);
    hostConn->Establish();
    peerConn->Establish();
  }
  ~Joined() {
    host->Detach();
    peer->Detach();
  }
  // Returns once at least count calls are there, or false after 5 seconds. Surplus calls do not
  // fail here; the callers see them by comparing the whole list.
  bool WaitCalls(size_t count) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (calls->Calls().size() < count) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  std::shared_ptr<messaging::test::TestSessionConnection> hostConn, peerConn;
  std::shared_ptr<RemoteSession> host;
  std::shared_ptr<messaging::MessageServer> peer;
  std::shared_ptr<RecordingCalls> calls = std::make_shared<RecordingCalls>();
};

class PeerCallsTest : public settings::SettingsEnvironment {
 protected:
  void SetUp() override {
    SettingsEnvironment::SetUp();
    SessionStatus::ResetInstance();
    SessionStatus::Instance().SetProvider(&provider);
  }
  void TearDown() override {
    // The status instance was given the address of provider, so it is reset while that member
    // still exists.
    SessionStatus::ResetInstance();
    SettingsEnvironment::TearDown();
  }
  test::RecordingProvider provider;
};

TEST_F(PeerCallsTest, BroadcastsReachEveryRegisteredSessionOnce) {
  struct Case {
    const char* name;
    std::function<void(PeerCalls&)> send;
    // "%id" stands for the receiving session's own id text.
    std::string call;
  };
  const Case cases[] = {
      {"value", [](PeerCalls& p) { p.BroadcastValue(28); }, "1(28)"},
      {"signal", [](PeerCalls& p) { p.BroadcastSignal(); }, "2()"},
      {"status", [](PeerCalls& p) { p.BroadcastStatus(-3, "checking"); }, "8(-3,'checking')"},
      {"identity", [](PeerCalls& p) { p.BroadcastIdentity(); }, "3('%id',66)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new register and new sessions for each case keep the calls of one case out of the next
    // one's lists.
    PeerCalls calls;
    Joined first("first"), second("second"), unregistered("third");
    calls.Add(first.host);
    calls.Add(second.host);
    c.send(calls);
    for (Joined* j : {&first, &second}) {
      ASSERT_TRUE(j->WaitCalls(1));
      std::string expected = c.call;
      // Each receiver is told its own session id, so the expected text is made per session rather
      // than per case.
      if (auto at = expected.find("%id"); at != std::string::npos)
        expected.replace(at, 3, j->host->SessionId().ToString());
      EXPECT_EQ(j->calls->Calls(), std::vector<std::string>{expected});
    }
    // The absence of a call cannot be waited for; the pause gives a stray one time to arrive.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(unregistered.calls->Calls().empty());
  }
}

TEST_F(PeerCallsTest, TheRegisterFindsRemovesAndClosesByItsKeys) {
  PeerCalls calls;
  Joined first("entry-1|a"), second("entry-2|b");
  calls.Add(first.host);
  calls.Add(second.host);
  EXPECT_EQ(calls.FindByPeerName("entry-2|b"), second.host);
  // The name is matched with its case: only the letters of "entry" differ here, and nothing is
  // found.
  EXPECT_EQ(calls.FindByPeerName("ENTRY-2|b"), nullptr);

  // A session never added changes nothing.
  Joined stranger("x");
  calls.Remove(stranger.host.get());
  EXPECT_EQ(calls.Snapshot().size(), 2u);

  // An unknown id closes neither session, so the two counters add up to 0.
  calls.CloseSession(foundation::Guid::NewRandom(), 5);
  EXPECT_EQ(first.hostConn->closeCalls.load() + second.hostConn->closeCalls.load(), 0);
  // The cause lies above the int32 range, so the cast turns it into a negative number with the
  // same bits.
  calls.CloseSession(second.host->SessionId(), static_cast<int32_t>(0xC004C01Fu));
  EXPECT_EQ(second.hostConn->lastCloseCause.load(), static_cast<int32_t>(0xC004C01Fu));
  EXPECT_EQ(first.hostConn->closeCalls.load(), 0);

  calls.Remove(first.host.get());
  EXPECT_EQ(calls.Snapshot(), std::vector<std::shared_ptr<RemoteSession>>{second.host});
  calls.BroadcastSignal();
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(first.calls->Calls().empty());
}

TEST_F(PeerCallsTest, RejectRemovesAndClosesWithTheRefusalCause) {
  Joined joined("p");
  // Reject works on the shared instance, not on a local register, so the session has to be added
  // there.
  PeerCalls::Instance().Add(joined.host);
  joined.host->Reject();
  EXPECT_EQ(joined.hostConn->lastCloseCause.load(), RemoteSession::kRejectCause);
  for (const auto& s : PeerCalls::Instance().Snapshot()) EXPECT_NE(s, joined.host);
}

TEST_F(PeerCallsTest, APeerRequestReadsTheTextOfTheAnswer) {
  Joined joined("p");
  PeerRequest request(joined.host);
  // Constructing the request already sends call 3 with the request's own id; the test waits for
  // its arrival before it reads the first entry.
  ASSERT_TRUE(joined.WaitCalls(1));
  EXPECT_EQ(joined.calls->Calls()[0], "3('" + request.Id().ToString() + "',66)");
  // The recording peer answers with a result only: no text to read.
  EXPECT_EQ(request.Call().Wait(5s), 0);
  EXPECT_THROW(request.AnswerText(), std::runtime_error);
}

}  // namespace
}  // namespace tarvex::server
