/*
 * Runs the host call handler without a network: a test encodes a call with CallMessage, Run drives
 * Dispatch to its end on a private io_context, and the completions come back out of RecordingSink.
 * The fixtures swap the outward steps (provider, report function, connection start) for recorders,
 * so effects can be compared exactly. Much of the state lives in process-wide singletons, which
 * SetUp resets before use and TearDown unhooks again. The ExecuteCall tests add a host entry to
 * the default controller and play the part of the hub by signalling the waiter. The last test has
 * a separate Python decoder read the encoded completions.
 */
#include "server/host_call_handler.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <typeinfo>

#include "foundation/common/auto_reset_signal.h"
#include "foundation/config/config_identity.h"
#include "foundation/config/config_test_fixture.h"
#include "foundation/shared/host_interface_options.h"
#include "foundation/testing/outside_peer.h"
#include "foundation/testing/peer_process.h"
#include "messaging/server/call_arguments.h"
#include "messaging/server/call_result_reader.h"
#include "messaging/server/message_format_error.h"
#include "messaging/server/message_frame.h"
#include "messaging/server/message_server.h"
#include "netclient/connection/connection.h"
#include "netclient/connection/connection_service.h"
#include "netclient/connection/session_request.h"
#include "server/call_kinds.h"
#include "server/remote_session.h"
#include "server/session_status.h"
#include "server/testing/recording_provider.h"
#include "settings/host_info_holder.h"
#include "settings/host_settings.h"
#include "settings/settings_controller.h"
#include "settings/settings_row_provider.h"

namespace tarvex::server {
namespace {

using messaging::Message;

// The expected codes are spelled out here and not taken from HostCallHandler's constants, so
// changing a value in the handler makes these tests fail.
constexpr int32_t kNotImpl = static_cast<int32_t>(0x80004001u);
constexpr int32_t kNoMatch = static_cast<int32_t>(0x8A0D0308u);
constexpr int32_t kRefusedKind = static_cast<int32_t>(0xC004C015u);

// Keeps every message the handler sends.
class RecordingSink : public messaging::IMessageSink {
 public:
  // Stores a copy, so the message can still be read after the handler's own object is gone. The
  // result is 0 for every message; no test here exercises a failing send.
  int32_t Send(const Message& message) override {
    std::lock_guard lock(mutex_);
    sent_.push_back(message);
    return 0;
  }
  // Completes without suspending, so both ways of sending land in one list in the order of the
  // calls.
  asio::awaitable<int32_t> SendAsync(const Message& message) override { co_return Send(message); }
  void Clear() {
    std::lock_guard lock(mutex_);
    sent_.clear();
  }
  // Returns a snapshot: a list fetched earlier does not grow with later calls, which is why tests
  // fetch it again after a further Run.
  std::vector<Message> Sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  std::mutex mutex_;
  std::vector<Message> sent_;
};

class NoticeProvider : public test::RecordingProvider {
 public:
  void Notify(int32_t code) override { notices.push_back(code); }
  std::vector<int32_t> notices;
};

// A message session that is not a remote session.
class PlainSession : public messaging::MessageServer {};

// One argument of a call. The kind picks the wire type, and number holds both integer widths, so
// I32(77) and I64(77) differ in kind alone. That is enough to make one of them a mistyped argument
// for call 13.
struct Arg {
  enum Kind { kInt32, kInt64, kText } kind;
  int64_t number = 0;
  std::string text;
};
Arg I32(int32_t v) { return {Arg::kInt32, v, {}}; }
Arg I64(int64_t v) { return {Arg::kInt64, v, {}}; }
Arg Str(std::string v) { return {Arg::kText, 0, std::move(v)}; }

// Encodes the arguments in the given order under the method number. The sequence number is the
// caller's choice, and a completion is expected to carry it back.
Message CallMessage(uint32_t method, const std::vector<Arg>& args, int32_t sequence) {
  messaging::CallArguments call(method);
  for (const auto& a : args) {
    switch (a.kind) {
      case Arg::kInt32: call.AddInt32(static_cast<int32_t>(a.number)); break;
      case Arg::kInt64: call.AddInt64(a.number); break;
      case Arg::kText: call.AddString(a.text); break;
    }
  }
  Message message;
  message.SetSequence(sequence);
  message.SetContent(0x20000, call.ToBytes());
  return message;
}

// The result of a completion, and its outputs read with the given output signature.
messaging::CallResultReader Reply(const Message& message, std::vector<uint8_t> outputs = {}) {
  // The signature handed to the reader ends in a 0 byte: {0x42} becomes {0x42, 0}, and the default
  // becomes {0}, meaning no outputs are read.
  outputs.push_back(0);
  return messaging::CallResultReader(message, outputs);
}

// Base of the tests that need a session. Every test starts with a fresh SessionStatus, a
// capability word of 0 and a new remote session without a profile.
class HostCallHandlerTest : public foundation::ConfigFixture {
 protected:
  void SetUp() override {
    foundation::ConfigFixture::SetUp();
    SessionStatus::ResetInstance();
    settings::HostInfoHolder::Instance().ResetForTesting();
    foundation::HostInterfaceOptions::ResetInstance();
    // Must follow ResetInstance, because the provider is set on the instance that exists now. The
    // hub gets a plain pointer to a fixture member, so TearDown has to take it back before the
    // fixture is destroyed.
    SessionStatus::Instance().SetProvider(&provider_);
    session_ = RemoteSession::Create();
    // Call 12 opens a real connection by default (tested with the reporter); here it is recorded.
    HostCallHandler::SetReportFunction(
        [this](foundation::HostPort target, std::string text, messaging::MessageServer&) -> asio::awaitable<int32_t> {
          // Joins the parsed parts again: "tcp:2303" arrives as host "tcp" and port 2303, so the
          // entry reads "tcp:2303 example.org".
          reports_.push_back(target.Host + ":" + std::to_string(target.Port) + " " + text);
          co_return 0;
        });
  }
  void TearDown() override {
    // The report function is static and the recorder captures this fixture. Left in place, a later
    // call 12 would write into a destroyed object.
    HostCallHandler::SetReportFunction(HostCallHandler::DefaultReportFunction());
    SessionStatus::Instance().SetProvider(nullptr);
    settings::HostInfoHolder::Instance().ResetForTesting();
    SessionStatus::ResetInstance();
    foundation::ConfigFixture::TearDown();
  }

  // Runs Dispatch to its end; an exception it throws comes back through the returned pointer.
  std::exception_ptr Run(const Message& message, messaging::MessageServer* session) {
    asio::io_context context;
    // use_future carries the coroutine's result or exception out of the context. run() returns
    // once no work is left, so get() does not block afterwards; it yields the value or rethrows
    // what Dispatch threw.
    auto future = asio::co_spawn(context, handler_.Dispatch(message, sink_, session), asio::use_future);
    context.run();
    try {
      // Dispatch's own result is 0 even for refused calls; the outcome of a call is found in the
      // completions.
      EXPECT_EQ(future.get(), 0);
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  HostCallHandler handler_;
  RecordingSink sink_;
  NoticeProvider provider_;
  std::shared_ptr<RemoteSession> session_;
  std::vector<std::string> reports_;
};

// Every method number from 1 to 21 with well-formed arguments, on a remote session with no attached
// connection, no profile and capability word 0.
TEST_F(HostCallHandlerTest, MethodsOneToTwentyOne) {
  struct Case {
    uint32_t method;
    std::vector<Arg> args;
    std::vector<int32_t> results;  // one per completion, in order
  };
  // Calls 3, 15 and 16 list two results: the 0 sent at once, then the outcome, which is kNoMatch
  // here because the session's profile has no attached connection.
  const std::vector<Case> cases = {
      {1, {I32(4), I32(5)}, {0}},
      {2, {}, {kNotImpl}},
      {3, {}, {0, kNoMatch}},
      {4, {}, {kNotImpl}},
      {5, {}, {0}},
      {6, {}, {kNotImpl}},
      {7, {}, {kNotImpl}},
      {8, {Str("viewer 1.0")}, {0}},
      {9, {}, {0}},
      {10, {}, {0}},
      {11, {I32(1), I32(2), Str("x"), I32(3)}, {0}},
      {12, {Str("tcp:2303"), Str("example.org")}, {0}},
      {13, {I64(77), Str("host-session")}, {kRefusedKind}},
      {14, {}, {0}},
      {15, {I32(9), Str("target"), I32(0x101), I32(0x100)}, {0, kNoMatch}},
      {16, {}, {0, kNoMatch}},
      {17, {}, {kNotImpl}},
      {18, {I64(77), Str("no such kind")}, {kRefusedKind}},
      {19, {}, {kNotImpl}},
      {20, {I32(1), I32(6), I32(2)}, {0}},
      {21, {}, {kNotImpl}},
  };
  int32_t sequence = 0x10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    sink_.Clear();
    // Each case gets its own number, from 0x20 for method 1 to 0x160 for method 21, so an answer
    // carrying another call's number is noticed. Both completions of a two-answer call must carry
    // the same one.
    sequence += 0x10;
    ASSERT_EQ(Run(CallMessage(c.method, c.args, sequence), session_.get()), nullptr);
    const auto sent = sink_.Sent();
    ASSERT_EQ(sent.size(), c.results.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].Id(), 0x8000u);
      EXPECT_EQ(sent[i].Sequence(), sequence);
      EXPECT_EQ(Reply(sent[i]).Result(), c.results[i]);
    }
    // The identity text is the single output after the result, read as a string. The comparison
    // relies on GetOrCreateGuid giving the same GUID here as it gave the handler.
    if (c.method == 5) {
      const auto reply = Reply(sent[0], {0x42});
      const auto& text = std::get<std::string>(reply.Outputs()[0]);
      EXPECT_EQ(text, std::string(HostCallHandler::kIdentityPrefix) +
                          foundation::ConfigIdentity::Instance().GetOrCreateGuid().ToString() +
                          std::string(HostCallHandler::kIdentitySuffix));
    }
    // Call 18 reports its code twice, as the completion's result and as an Int32 output. Both must
    // show the refusal.
    if (c.method == 18) {
      const auto reply = Reply(sent[0], {0x41});
      EXPECT_EQ(std::get<int32_t>(reply.Outputs()[0]), kRefusedKind);
    }
  }
  // The effects on the session and the provider.
  EXPECT_EQ(session_->ClientText(), "viewer 1.0");
  EXPECT_TRUE(session_->IsActive());
  // Call 20 passed 1, 6 and 2; the three values differ, so the 2 shows that the third argument
  // becomes the state value.
  EXPECT_EQ(session_->StateValue(), 2);
  // Comparing the whole list also proves that none of the other twenty methods sent a notice.
  EXPECT_EQ(provider_.notices, std::vector<int32_t>{40});
  EXPECT_EQ(reports_, std::vector<std::string>{"tcp:2303 example.org"});
  const auto calls = provider_.Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "started"), calls.end());
}

// A missing or mistyped argument, and a remote-session method on another session, fail to the message
// server: the handler itself sends nothing.
TEST_F(HostCallHandlerTest, ArgumentAndSessionErrorsSendNothing) {
  PlainSession plain;
  struct Case {
    uint32_t method;
    std::vector<Arg> args;
    bool plainSession;
    bool formatError;  // else another failure (session type, bad host text)
  };
  // Rows with plainSession set have well-formed arguments, so the session type is what makes them
  // fail. "no port" is a valid text argument without a port number, so it gets past argument
  // reading and fails later, with an error other than MessageFormatError.
  const std::vector<Case> cases = {
      {1, {I32(4)}, false, true},
      {1, {I32(4), Str("5")}, false, true},
      {8, {}, false, true},
      {8, {I32(8)}, false, true},
      {11, {I32(1), I32(2), I32(3), I32(4)}, false, true},
      {12, {Str("a:1")}, false, true},
      {12, {Str("no port"), Str("t")}, false, false},
      {13, {I32(77), Str("host-session")}, false, true},
      {13, {I64(77)}, false, true},
      {15, {I32(9), Str("t"), I32(1)}, false, true},
      {18, {Str("host-session"), I64(1)}, false, true},
      {20, {I32(1), I32(6)}, false, true},
      {8, {Str("x")}, true, false},
      {9, {}, true, false},
      {14, {}, true, false},
      {15, {I32(9), Str("t"), I32(1), I32(1)}, true, false},
      {16, {}, true, false},
      {20, {I32(1), I32(6), I32(2)}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    sink_.Clear();
    // The cast gives both branches of the conditional a common type; PlainSession* and
    // RemoteSession* do not convert to each other.
    auto error = Run(CallMessage(c.method, c.args, 0x20), c.plainSession ? static_cast<messaging::MessageServer*>(&plain) : session_.get());
    // Has to stop the test on null, since rethrowing an empty exception_ptr is undefined.
    ASSERT_NE(error, nullptr);
    bool isFormat = false;
    try {
      // Rethrowing is how the type of a stored exception is found out. Anything but a
      // MessageFormatError leaves isFormat false.
      std::rethrow_exception(error);
    } catch (const messaging::MessageFormatError&) {
      isFormat = true;
    } catch (...) {
    }
    EXPECT_EQ(isFormat, c.formatError);
    EXPECT_TRUE(sink_.Sent().empty());
  }
}

// Without a report function call 12 is not served.
TEST_F(HostCallHandlerTest, CallTwelveWithoutAReportFunctionIsNotImplemented) {
  HostCallHandler::SetReportFunction(nullptr);
  ASSERT_EQ(Run(CallMessage(12, {Str("tcp:2303"), Str("example.org")}, 0x40), session_.get()), nullptr);
  const auto sent = sink_.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Reply(sent[0]).Result(), kNotImpl);
  EXPECT_TRUE(reports_.empty());
}

// Makes three calls: a blank profile is refused, the profile "work" is passed on as the peer
// value, and a session without a profile is let through by the host option with an empty value.
TEST_F(HostCallHandlerTest, CallTwentyOneWithAProfileRaisesThePeerValue) {
  std::vector<std::string> values;
  SessionStatus::Instance().PeerValueReceived.Subscribe([&](const std::any& value) {
    values.push_back(value.has_value() ? std::any_cast<std::string>(value) : "(none)");
  });
  // The blank profile text is tested raw: it does not count as a profile.
  session_->SetProperty(std::string(settings::SettingsRowProvider::kProfileKey), std::string(""));
  ASSERT_EQ(Run(CallMessage(21, {}, 0x30), session_.get()), nullptr);
  session_->SetProperty(std::string(settings::SettingsRowProvider::kProfileKey), std::string("work"));
  ASSERT_EQ(Run(CallMessage(21, {}, 0x40), session_.get()), nullptr);
  // Without a profile, a non-zero first host option value admits the call.
  auto other = RemoteSession::Create();
  // Set only now, so the first call ran without the option and its refusal rests on the blank
  // profile. SetUp resets the options, which keeps the value from the fixture's next test.
  foundation::HostInterfaceOptions::Instance()->SetMode1(foundation::HostOptionMode1{1});
  ASSERT_EQ(Run(CallMessage(21, {}, 0x50), other.get()), nullptr);
  const auto sent = sink_.Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(Reply(sent[0]).Result(), kNotImpl);
  EXPECT_EQ(Reply(sent[1]).Result(), 0);
  EXPECT_EQ(Reply(sent[2]).Result(), 0);
  // Two entries for three calls: the refused one raised no event.
  EXPECT_EQ(values, (std::vector<std::string>{"work", "(none)"}));
}

TEST(HostCallHandlerNamesTest, TableAndSessionKey) {
  const auto& names = HostCallHandler::CallNames();
  ASSERT_EQ(names.size(), 9u);
  const auto& row8 = names.at(std::string(call_kinds::kKinds[7].Name));
  EXPECT_EQ(row8.Value1, 31);
  EXPECT_EQ(row8.Value2, 30);
  EXPECT_EQ(row8.Value3, 3);
  EXPECT_TRUE(row8.Flag1);
  EXPECT_FALSE(row8.Flag2);
  EXPECT_EQ(names.at(std::string(call_kinds::kKinds[0].Name)).Tag, names.at(std::string(call_kinds::kKinds[1].Name)).Tag);
  // Each pair's host-session kind is the tag of the row its bit enables, so the extra connection arrives as
  // a host session.
  for (const auto& pair : call_kinds::kPairs) {
    // Bit and tag must match in the same row; a tag found under a different bit does not count.
    bool found = false;
    for (const auto& row : call_kinds::kKinds) found = found || (row.Bit == pair.Bit && row.Tag == pair.HostSession);
    EXPECT_TRUE(found) << pair.HostSession;
  }

  // Memory layout bytes 00..0F: low half 0x0706050403020100, high half 0x0F0E0D0C0B0A0908.
  foundation::Guid::MemoryLayout layout{};
  for (size_t i = 0; i < 16; ++i) layout[i] = static_cast<uint8_t>(i);
  // Each low byte i meets the high byte i + 8, and i xor (i + 8) is 8 for i from 0 to 7, so the
  // expected key is 0x0808080808080808.
  EXPECT_EQ(HostCallHandler::SessionKey(foundation::Guid::FromMemoryLayout(layout)),
            static_cast<int64_t>(0x0706050403020100ull ^ 0x0F0E0D0C0B0A0908ull));
  EXPECT_EQ(HostCallHandler::SessionKey(foundation::Guid{}), 0);
}

// ExecuteCall against an entry of the default controller, with the connection start replaced.
class ExecuteCallTest : public HostCallHandlerTest {
 protected:
  void SetUp() override {
    HostCallHandlerTest::SetUp();
    auto controller = settings::SettingsController::Instance();
    // The controller is shared by the whole process, so the preset is applied only when no entry
    // list exists yet.
    if (!controller->HostEntries()) controller->ApplyPreset(1);
    entry_ = std::make_shared<settings::HostSettings>();
    entry_->SetText1("office");
    controller->InsertHostEntry(entry_, 0);
    // ExecuteCall looks the entry up by this key, and the waiter key is built from it too.
    description_.Key = entry_->InstanceId();
    description_.Server = "viewer.example";
    description_.Port = 2303;
    description_.SecondText = "10.0.0.9";
    // Kept short because one case lets the wait run out. Answered cases are signalled from inside
    // the connect function and do not depend on it.
    handler_.SetConnectWait(std::chrono::milliseconds(50));
  }
  void TearDown() override {
    // Runs before the base teardown and takes the entry out of the shared controller, so later
    // tests do not find it.
    settings::SettingsController::Instance()->RemoveHostEntry(entry_);
    HostCallHandlerTest::TearDown();
  }
  // Calls ExecuteCall directly, without Dispatch or argument decoding. The peer id 0x1234 is
  // expected to reach the connect function as "0000000000001234", padded to sixteen hexadecimal
  // digits.
  int32_t Execute(const std::string& kind) {
    asio::io_context context;
    auto future = asio::co_spawn(context, handler_.ExecuteCall(0x1234, kind, description_), asio::use_future);
    context.run();
    return future.get();
  }

  std::shared_ptr<settings::HostSettings> entry_;
  messaging::ConnectionDescription description_;
};

TEST_F(ExecuteCallTest, KindsBitsAndWaiter) {
  std::vector<ExtraConnectValues> started;
  bool answer = true;
  handler_.SetConnectFunction([&](const ExtraConnectValues& values) {
    started.push_back(values);
    // The hub signals the waiter when the connection with this route arrives.
    if (answer) SessionStatus::Instance().SignalWaiter(values.WaiterKey);
  });
  EXPECT_EQ(Execute("host-session"), kRefusedKind);  // word 0
  // 0x2011 has the bits 0x2000, 0x10 and 0x1, so 0x2011 & 0x4 is 0 and "desktop" stays refused.
  settings::HostInfoHolder::Instance().TrySetValue(u'C', 0x2011);
  EXPECT_EQ(Execute("desktop"), kRefusedKind);         // bit 0x4 clear
  EXPECT_EQ(Execute("files"), kRefusedKind);           // never requestable
  EXPECT_EQ(Execute("host-session"), 0);
  EXPECT_EQ(Execute("HOST-Session"), 0);               // case-insensitive, with row 8's own profile
  EXPECT_EQ(Execute("command"), 0);
  answer = false;
  EXPECT_EQ(Execute("host-session"), static_cast<int32_t>(0x8A0C1019u));
  // Refused kinds never reach the connect function. The four starts are the two spellings of
  // host-session, then command, then the unanswered host-session, which is why index 2 is checked
  // apart.
  ASSERT_EQ(started.size(), 4u);
  for (size_t i : {0u, 1u, 3u}) {
    EXPECT_EQ(started[i].Tag, "brd4");
    EXPECT_EQ(started[i].Value1, 31);
    EXPECT_EQ(started[i].WaiterKey, entry_->InstanceId() + "|brd4");
    EXPECT_EQ(started[i].Host, "viewer.example");
    EXPECT_EQ(started[i].Port, 2303);
    EXPECT_EQ(started[i].Address, "10.0.0.9");
    EXPECT_EQ(started[i].PeerId, "0000000000001234");
    EXPECT_FALSE(started[i].Identity.has_value());
  }
  EXPECT_EQ(started[2].Tag, "svc");
  // The waiter is cleared on every way out.
  EXPECT_FALSE(SessionStatus::Instance().HasWaiter(entry_->InstanceId() + "|brd4"));
}

TEST_F(ExecuteCallTest, MissingEntryAnswersAtOnceAndLeavesNoWaiter) {
  settings::HostInfoHolder::Instance().TrySetValue(u'C', 0x2000);
  int connects = 0;
  handler_.SetConnectFunction([&](const ExtraConnectValues&) { ++connects; });
  description_.Key = entry_->InstanceId();
  bool waiterDuringConnect = false;
  handler_.SetConnectFunction([&](const ExtraConnectValues& values) {
    ++connects;
    waiterDuringConnect = SessionStatus::Instance().HasWaiter(values.WaiterKey);
    SessionStatus::Instance().SignalWaiter(values.WaiterKey);
  });
  EXPECT_EQ(Execute("host-session"), 0);
  EXPECT_TRUE(waiterDuringConnect);
  connects = 0;
  // With so long a wait, a missing entry that was only noticed after waiting would hold the test
  // up for half a minute.
  handler_.SetConnectWait(std::chrono::seconds(30));
  description_.Key = "no such entry";
  EXPECT_EQ(Execute("host-session"), static_cast<int32_t>(0x8A0F0102u));
  EXPECT_EQ(connects, 0);
  EXPECT_FALSE(SessionStatus::Instance().HasWaiter("no such entry|hs"));
}

TEST_F(ExecuteCallTest, AConnectFailureClearsTheWaiter) {
  settings::HostInfoHolder::Instance().TrySetValue(u'C', 0x2000);
  handler_.SetConnectFunction([](const ExtraConnectValues&) { throw std::runtime_error("no route"); });
  // The exception passes through the coroutine and the future to the caller unchanged, and the
  // waiter registered before the connect must still be removed.
  EXPECT_THROW(Execute("host-session"), std::runtime_error);
  EXPECT_FALSE(SessionStatus::Instance().HasWaiter(entry_->InstanceId() + "|brd4"));
}

// Accepts a connection and does nothing with it, so the hub can attach the arriving request
// without a working session behind it.
class IdleOwner : public netclient::SessionOwner {
 public:
  void Bind(netclient::Connection&) override {}
  void Close(int32_t) override {}
};

// Call 13 for the row-8 kind: the host opens the extra connection, which arrives (on another thread, as the
// connection service hands it over) as a host-session request with the waiter key as its route; the hub
// attaches it and signals the waiter, and the call answers 0.
TEST_F(ExecuteCallTest, TheExtraConnectionArrivesThroughTheHub) {
  settings::HostInfoHolder::Instance().TrySetValue(u'C', 0x2011);
  auto& service = netclient::ConnectionService::Instance();
  service.Factory().SetOwnerFactory([](const netclient::SessionRequest&) { return std::make_shared<IdleOwner>(); });
  std::thread arrival;
  // Starts at -1 so that a request that was never answered cannot pass for the expected 0.
  int32_t requestResult = -1;
  // Replaces the fixture's 50 ms, because the signal now comes from another thread that may be
  // slow to start.
  handler_.SetConnectWait(std::chrono::seconds(10));
  ExtraConnectValues made;
  handler_.SetConnectFunction([&](const ExtraConnectValues& values) {
    made = values;
    // values is captured by copy, since the reference belongs to ExecuteCall and may be gone when
    // the thread runs. The locals captured by reference stay valid because the test joins the
    // thread.
    arrival = std::thread([&, values] {
      netclient::ConnectionDescriptor descriptor;
      descriptor.KindText = values.Tag;
      descriptor.RouteText = values.WaiterKey;
      netclient::SessionRequest request(descriptor, nullptr, true);
      SessionStatus::Instance().Attach(request);
      requestResult = request.Result();
    });
  });
  // The session that asks belongs to the entry: its route names the entry's key.
  session_->SetDetailsSource([&] {
    PeerDetails details;
    details.PeerName = entry_->InstanceId() + "|" + std::string(netclient::RoleNames::kRole3);
    details.Endpoint = "127.0.0.1:2303";
    details.FirstText = "127.0.0.1";
    details.Scheme = "tls";
    return std::optional<PeerDetails>(details);
  });
  // Reads the source set just above, so it must come after it and before the call, which takes its
  // connection description from the session.
  session_->CaptureDetails();
  ASSERT_EQ(Run(CallMessage(13, {I64(3), Str("host-session")}, 0x60), session_.get()), nullptr);
  // Attach signals the waiter before the thread stores its result, so the call can be answered
  // first. Joining makes requestResult readable.
  arrival.join();
  EXPECT_EQ(requestResult, 0);
  // The connection goes to the asking session's peer the way that session came: its scheme, port and address.
  EXPECT_EQ(made.Host, "tls");
  EXPECT_EQ(made.Port, 2303);
  EXPECT_EQ(made.Address, "127.0.0.1");
  const auto sent = sink_.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Reply(sent[0]).Result(), 0);
  EXPECT_EQ(SessionStatus::Instance().ConnectionCount(), 1u);
  // Calls 3 on the asking session now find the attached host session of its (default) profile's entry.
  ASSERT_EQ(Run(CallMessage(3, {}, 0x70), session_.get()), nullptr);
  const auto after = sink_.Sent();
  // One completion from call 13 and two from call 3, so index 2 is the outcome of the close.
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(Reply(after[2]).Result(), 0);
  EXPECT_EQ(SessionStatus::Instance().ConnectionCount(), 0u);
  // The factory belongs to the process-wide service, so it is put back for later tests.
  service.Factory().SetOwnerFactory(nullptr);
}

// The completions of calls 3, 5, 13 and 18 as frames on the wire, read by an independent decoder written
// from the frame layout and the signature codes.
TEST_F(HostCallHandlerTest, CompletionsReadByAnIndependentDecoder) {
  constexpr const char* kPython = "/usr/bin/python3";
  if (!std::filesystem::exists(kPython)) {
    TARVEX_OUTSIDE_PEER_MISSING(kPython);
  }
  ASSERT_EQ(Run(CallMessage(3, {}, 0x110), session_.get()), nullptr);
  ASSERT_EQ(Run(CallMessage(5, {}, 0x120), session_.get()), nullptr);
  ASSERT_EQ(Run(CallMessage(13, {I64(1), Str("support")}, 0x130), session_.get()), nullptr);
  ASSERT_EQ(Run(CallMessage(18, {I64(1), Str("x")}, 0x140), session_.get()), nullptr);
  std::vector<uint8_t> bytes;
  // Appends each frame to the same buffer. Call 3 adds two completions, so five frames follow one
  // another without separators.
  for (const auto& message : sink_.Sent()) messaging::MessageFrame::Encode(message, false, bytes);
  // The process id keeps test processes running side by side from sharing a file.
  const auto path = std::filesystem::temp_directory_path() / ("completions_" + std::to_string(::getpid()) + ".bin");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the decoder opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
  // A frame has an 8-byte little-endian header (total length, sequence, message id), then the
  // result, the offset 8 and the outputs. The refused call 13 thus takes 16 bytes and call 18,
  // with one Int32, takes 20. A string is a 4-byte length and UTF-8 text. The asserts require
  // every payload to be used up exactly, so a surplus or missing byte ends the script with an
  // error.
  const std::string script =
      "import struct, sys\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "out, pos = [], 0\n"
      "outputs = {0x120: '42', 0x140: '41'}\n"
      "while pos < len(data):\n"
      "    total, seq, mid = struct.unpack_from('<HHI', data, pos)\n"
      "    payload = data[pos + 8:pos + total]\n"
      "    assert len(payload) == total - 8 and mid == 0x8000\n"
      "    result, offset = struct.unpack_from('<iI', payload, 0)\n"
      "    assert offset == 8\n"
      "    item = '%x:%08x' % (seq, result & 0xffffffff)\n"
      "    p = offset\n"
      "    for code in bytes.fromhex(outputs.get(seq, '')):\n"
      "        if code == 0x41:\n"
      "            item += ':i%08x' % (struct.unpack_from('<i', payload, p)[0] & 0xffffffff); p += 4\n"
      "        elif code == 0x42:\n"
      "            n = struct.unpack_from('<I', payload, p)[0]\n"
      "            item += ':s' + payload[p + 4:p + 4 + n].decode('utf-8'); p += 4 + n\n"
      "    assert p == len(payload)\n"
      "    out.append(item)\n"
      "    pos += total\n"
      "print(' '.join(out))\n";
  foundation::PeerProcess process({kPython, "-c", script, path.string()});
  std::string output;
  const int status = process.Finish(&output);
  // Comes before the checks, so the file is deleted even when they fail.
  std::filesystem::remove(path);
  ASSERT_EQ(status, 0) << output;
  const std::string identity = std::string(HostCallHandler::kIdentityPrefix) +
                               foundation::ConfigIdentity::Instance().GetOrCreateGuid().ToString() +
                               std::string(HostCallHandler::kIdentitySuffix);
  EXPECT_EQ(output, "110:00000000 110:8a0d0308 120:00000000:s" + identity +
                        " 130:c004c015 140:c004c015:ic004c015\n");
}

}  // namespace
}  // namespace tarvex::server
