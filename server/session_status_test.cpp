/*
 * These tests drive the process-wide session hub from outside and check what reaches its
 * collaborators. Connections enter through a real request and the connection service, whose owner
 * factory is replaced so that a recording fake owns every session the factory makes. From there
 * the tests follow attach, refusal, detach, state changes, start and stop, and calls routed to a
 * session by name. The hub, the settings controller, the host info, the session register and the
 * connection service are shared by the whole process, so the fixture resets or cleans what it
 * touches before and after a test. Tests that lend the hub a local provider take it back before
 * that local goes out of scope.
 */
#include "server/session_status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "foundation/common/auto_reset_signal.h"
#include "foundation/shared/host_interface_options.h"
#include "netclient/connection/connection.h"
#include "netclient/connection/connection_service.h"
#include "netclient/connection/session_request.h"
#include "platform/notifications/notification_center.h"
#include "messaging/server/call_arguments.h"
#include "messaging/server/call_result_reader.h"
#include "server/call_kinds.h"
#include "server/host_call_handler.h"
#include "server/remote_session.h"
#include "server/session_events.h"
#include "server/session_notifier.h"
#include "server/testing/recording_provider.h"
#include "settings/extended_settings.h"
#include "settings/host_info_holder.h"
#include "settings/host_settings.h"
#include "settings/settings_controller.h"

namespace tarvex::server {
namespace {

using netclient::ConnectionDescriptor;
using netclient::SessionRequest;

// The owner of an attached connection's session, with the session events.
class FakeOwner : public netclient::SessionOwner, public SessionEventSource {
 public:
  explicit FakeOwner(ConnectionDescriptor descriptor) : descriptor_(std::move(descriptor)) {}
  // Runs while the hub's Attach is still in progress, which makes OnBind the place where a test
  // can look at the hub half way through an attach or re-enter it.
  void Bind(netclient::Connection& c) override {
    connection = c.shared_from_this();
    if (OnBind) OnBind();
  }
  void Close(int32_t code) override { closeCodes.push_back(code); }
  std::vector<std::any> Descriptions() const override { return descriptions; }
  // Records the arguments before answering, so a test can tell a request that never arrived from
  // one that arrived and was answered with false.
  bool Invoke(int32_t code, bool flagA, bool flagB, const std::any& data, const std::any& target) override {
    invoked.push_back(code);
    lastInvoke = {flagA, flagB, data, target};
    return answer;
  }
  bool Send(const std::any& item) override {
    ++sent;
    lastSent = item;
    return answer;
  }
  // What Invoke and Send answer: whether the owner did something with the request.
  bool answer = true;
  struct InvokeArgs {
    bool flagA = false;
    bool flagB = false;
    std::any data;
    std::any target;
  };
  InvokeArgs lastInvoke;
  std::any lastSent;
  ConnectionDescriptor SourceDescriptor() const override { return descriptor_; }
  // Only stores the value; nothing in these tests reads it back.
  void SetIdentity(const foundation::Guid& id) override { identity = id; }

  std::function<void()> OnBind;
  std::weak_ptr<netclient::Connection> connection;  // the connection owns its owner
  std::vector<std::any> descriptions;
  std::vector<int32_t> closeCodes;
  std::vector<int32_t> invoked;
  int sent = 0;
  foundation::Guid identity;

 private:
  ConnectionDescriptor descriptor_;
};

// Counts calls instead of listing them. The counters are atomic because notifications may be
// posted from a second thread while the test thread reads them.
class HubProvider : public test::RecordingProvider {
 public:
  void Start() override { ++starts; }
  void Stop() override { ++stops; }
  // Code 40 adds 1000 and other codes add 1, so one counter tells the two apart: one of each gives
  // 1001, while two of the same kind would give 2000 or 2.
  void Notify(int32_t code) override { notices.fetch_add(code == 40 ? 1000 : 1); }
  void NotifyLost(int32_t) override { ++lost; }
  std::atomic<int> starts{0}, stops{0}, notices{0}, lost{0};
};

// Gives each test a new hub, two host entries named "office" and "lab", an empty register and the
// fake owner factory. Attach is the way in, and owners_ lists the fakes in the order they were
// made, so back() belongs to the newest connection.
class SessionStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionStatus::ResetInstance();
    settings::HostInfoHolder::Instance().ResetForTesting();
    auto controller = settings::SettingsController::Instance();
    // The preset is applied only when there is no entry list yet, since InsertHostEntry below
    // needs one and another preset would replace the list that exists.
    if (!controller->HostEntries()) controller->ApplyPreset(1);
    office_ = AddEntry("office");
    lab_ = AddEntry("lab");
    netclient::ConnectionService::Instance().Factory().SetOwnerFactory([this](const SessionRequest& request) {
      auto owner = std::make_shared<FakeOwner>(request.Descriptor());
      // The fixture keeps its own reference, so what an owner recorded can still be read after its
      // connection has closed.
      owners_.push_back(owner);
      // The hook is moved out and emptied, so it belongs to the next owner only. An attach started
      // from inside the hook therefore cannot run the hook again.
      if (nextBind_) owner->OnBind = std::exchange(nextBind_, nullptr);
      if (!nextDescriptions_.empty()) owner->descriptions = std::exchange(nextDescriptions_, {});
      return owner;
    });
    ClearRegister();
  }
  void TearDown() override {
    // The factory lambda captures the fixture, so it has to leave the process-wide service before
    // the fixture is destroyed.
    netclient::ConnectionService::Instance().Factory().SetOwnerFactory(nullptr);
    auto controller = settings::SettingsController::Instance();
    controller->RemoveHostEntry(office_);
    controller->RemoveHostEntry(lab_);
    settings::HostInfoHolder::Instance().ResetForTesting();
    ClearRegister();
    SessionStatus::ResetInstance();
  }
  static void ClearRegister() {
    // Empty texts with an empty id act as no filter, so each call removes every session of that
    // kind; the detach table below checks this for kind 1.
    for (int kind : {1, 2, 3}) SessionNotifier::Instance().ClearKind(kind, "", "", foundation::Guid{}, "");
  }
  std::shared_ptr<settings::HostSettings> AddEntry(const std::string& name) {
    auto entry = std::make_shared<settings::HostSettings>();
    entry->SetText1(name);
    settings::SettingsController::Instance()->InsertHostEntry(entry, 0);
    return entry;
  }
  // The entry's instance id comes before the first "|", and that part leads the hub to the display
  // name. The tag after it does not have to match the kind being attached.
  std::string Route(const std::shared_ptr<settings::HostSettings>& entry, std::string_view tag = "brd4") {
    return entry->InstanceId() + "|" + std::string(tag);
  }
  // Attaches a request; its result (0 accepted, 0xC004C012 refused).
  int32_t Attach(std::string kind, std::string route, ConnectionDescriptor descriptor = {}) {
    // Kind and route overwrite whatever the passed descriptor holds; its other fields, such as the
    // peer texts, go through unchanged.
    descriptor.KindText = std::move(kind);
    descriptor.RouteText = std::move(route);
    SessionRequest request(descriptor, nullptr, true);
    SessionStatus::Instance().Attach(request);
    return request.Result();
  }

  std::shared_ptr<settings::HostSettings> office_, lab_;
  std::vector<std::shared_ptr<FakeOwner>> owners_;
  std::function<void()> nextBind_;
  std::vector<std::any> nextDescriptions_;
};

constexpr int32_t kRefused = SessionRequest::kRefused;

TEST_F(SessionStatusTest, AttachRefusals) {
  struct Case {
    const char* name;
    const char* attachedKind;  // nullptr: nothing attached first
    bool attachedOffice;
    const char* kind;
    bool office;
    int32_t result;
  };
  // Two rules show in the rows: a host session under another display name is refused, and under
  // the same name "brd4" or "hst2" is refused beside "brd4" while "sfx" may join. All routes here
  // carry the default "brd4" tag, so rows two and four differ only in the kind text, and that
  // alone turns a refusal into 0.
  const Case cases[] = {
      {"first host session", nullptr, true, "brd4", true, 0},
      {"pair B beside pair B, same name", "brd4", true, "brd4", true, kRefused},
      {"pair A beside pair B, same name", "brd4", true, "hst2", true, kRefused},
      {"pair C beside pair B, same name", "brd4", true, "sfx", true, 0},
      {"pair B beside pair C, same name", "sfx", true, "brd4", true, 0},
      {"pair C beside pair C, same name", "sfx", true, "sfx", true, 0},
      {"another display name", "brd4", true, "brd4", false, kRefused},
      {"pair C under another display name", "brd4", true, "sfx", false, kRefused},
      {"a first kind is no host session", "brd4", true, "clp4", false, 0},
      {"beside a non-host connection", "svc", true, "brd4", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionStatus::ResetInstance();
    auto& hub = SessionStatus::Instance();
    // The first connection must be accepted, otherwise the row would test an attach to an empty
    // hub; ASSERT ends the test in that case.
    if (c.attachedKind) ASSERT_EQ(Attach(c.attachedKind, Route(c.attachedOffice ? office_ : lab_)), 0);
    const size_t before = hub.ConnectionCount();
    const std::string route = Route(c.office ? office_ : lab_);
    auto waiter = std::make_shared<foundation::AutoResetSignal>();
    // Put only after the first attach: an accepted host session signals the waiter of its route,
    // so an earlier waiter on the same route would already be set before the attach under test.
    hub.PutWaiter(route, waiter);
    EXPECT_EQ(Attach(c.kind, route), c.result);
    EXPECT_EQ(hub.ConnectionCount(), before + (c.result == 0 ? 1 : 0));
    // A refusal signals the waiter of the route; so does an accepted host session.
    const bool hostKind = std::string_view(c.kind) == "brd4" || std::string_view(c.kind) == "hst2" ||
                          std::string_view(c.kind) == "sfx";
    // The "clp4" row is the only one that expects an unset waiter: it is accepted, but its kind is
    // no host session.
    EXPECT_EQ(waiter->IsSet(), c.result != 0 || hostKind);
    // The in-progress mark must be gone after a refusal as well as after a success.
    EXPECT_EQ(hub.StatusText(), "");
  }
}

TEST_F(SessionStatusTest, TheInProgressMarkRefusesAnotherNameUntilTheAttachEnds) {
  auto& hub = SessionStatus::Instance();
  // Starts at a value that is neither accepted nor refused, so the check below fails if the hook
  // never runs.
  int32_t nested = 1;
  std::string markDuring;
  // Must be set before the outer Attach, because the factory hands it to the owner it creates
  // during that call.
  nextBind_ = [&] {
    markDuring = hub.StatusText();
    // While "lab" is being attached, no connection is in the table yet: only the mark refuses "office".
    nested = Attach("sfx", Route(office_, "sfx"));
  };
  EXPECT_EQ(Attach("sfx", Route(lab_, "sfx")), 0);
  EXPECT_EQ(markDuring, "lab");
  EXPECT_EQ(nested, kRefused);
  EXPECT_EQ(hub.StatusText(), "");
  // After the attach the attached connection decides: the same name passes.
  EXPECT_EQ(Attach("sfx", Route(lab_, "sfx")), 0);
}

TEST_F(SessionStatusTest, AFailedConnectionGivesTheMarkBack) {
  auto& hub = SessionStatus::Instance();
  // Without a factory no owner can be made, so the attach throws after it has begun. The exception
  // must reach the caller, and a mark left behind would go on refusing other display names.
  netclient::ConnectionService::Instance().Factory().SetOwnerFactory(nullptr);
  EXPECT_THROW(Attach("brd4", Route(office_)), std::exception);
  EXPECT_EQ(hub.StatusText(), "");
  EXPECT_EQ(hub.ConnectionCount(), 0u);
}

TEST_F(SessionStatusTest, AttachCopiesTheDescriptorAndResetsTheMasks) {
  auto& hub = SessionStatus::Instance();
  // Values other than -1 are set first, so the -1 read after the attach can only come from the
  // attach itself.
  hub.SetMaskA(3);
  hub.SetMaskB(5);
  ConnectionDescriptor d;
  d.OriginText = "10.1.1.1";
  // Six different texts make a swapped field visible. The targets do not follow the peer's order:
  // the second and third texts land in Text25 and Text26, the fourth to sixth in Text21 to Text23.
  d.Peer = {"p1", "p2", "p3", "p4", "p5", "p6"};
  ASSERT_EQ(Attach("brd4", Route(office_), d), 0);
  auto extended = settings::ExtendedSettings::Instance();
  EXPECT_EQ(extended->Text02(), "p1");
  EXPECT_EQ(extended->Text03(), "brd4");
  EXPECT_EQ(extended->Text04(), "10.1.1.1");
  EXPECT_EQ(extended->Text21(), "p4");
  EXPECT_EQ(extended->Text22(), "p5");
  EXPECT_EQ(extended->Text23(), "p6");
  EXPECT_EQ(extended->Text25(), "p2");
  EXPECT_EQ(extended->Text26(), "p3");
  // Not copied from the descriptor: this is the display name found through the instance id in the
  // route.
  EXPECT_EQ(extended->Text27(), "office");
  EXPECT_EQ(hub.MaskA(), -1);
  // Raised on the owner itself, so the masks change only if the attach subscribed the hub to that
  // owner's events.
  owners_.back()->MasksReported.Raise(owners_.back().get(), 0x70, 0x0F);
  EXPECT_EQ(hub.MaskA(), 0x70);
  EXPECT_EQ(hub.MaskB(), 0x0F);
}

// Each row fills the register with two sessions, attaches one connection, ends it and looks at
// which sessions are left. The kind decides whether and where to clear, then the owner's
// description, or failing that the peer's texts, decides which session.
TEST_F(SessionStatusTest, DetachClearsTheKindInTheRegister) {
  const auto connA = foundation::Guid::NewRandom();
  auto describe = [](foundation::Guid connection, std::string t2, std::string t4) {
    SessionDescription d;
    d.ConnectionId = connection;
    d.Text1 = "host";
    d.Text2 = std::move(t2);
    d.Text4 = std::move(t4);
    return d;
  };
  struct Case {
    const char* name;
    const char* kind;
    bool withDescription;
    const char* field5;
    const char* field1;
    std::vector<int32_t> left;  // flags of the register's sessions afterwards
  };
  // In the second row PeerField5 "u1" matches Text2 and PeerField1 "d1" matches Text4, so the
  // first session goes and one flag value 0x1 is left. In the "sfx" row the empty texts would
  // match everything, yet both sessions stay because they are not of kind 3.
  const Case cases[] = {
      {"a description clears its own session", "brd4", true, "", "", {0x1}},
      {"no description: the peer's two texts pick the session", "brd4", false, "u1", "d1", {0x1}},
      {"no description, both texts empty: every session", "brd4", false, "", "", {}},
      {"pair C clears kind 3 only", "sfx", false, "", "", {0x1, 0x1}},
      {"a kind that is no host session clears nothing", "svc", false, "", "", {0x1, 0x1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionStatus::ResetInstance();
    // The register outlives the hub's reset, so sessions left by the row before would otherwise be
    // counted in this one.
    ClearRegister();
    auto& notifier = SessionNotifier::Instance();
    notifier.AddOrUpdate(describe(connA, "u1", "d1"), std::any(), 1);
    notifier.AddOrUpdate(describe(foundation::Guid::NewRandom(), "u2", "d2"), std::any(), 1);
    // Has to be in place before Attach, since the factory copies it into the owner while the
    // connection is being made.
    if (c.withDescription) nextDescriptions_ = {std::any(describe(connA, "u1", "d1"))};
    ConnectionDescriptor d;
    d.Peer.PeerField5 = c.field5;
    d.Peer.PeerField1 = c.field1;
    ASSERT_EQ(Attach(c.kind, Route(office_, c.kind), d), 0);
    auto& hub = SessionStatus::Instance();
    ASSERT_EQ(hub.ConnectionCount(), 1u);
    // The connection's end detaches it.
    owners_.back()->connection.lock()->Close(1);
    EXPECT_EQ(hub.ConnectionCount(), 0u);
    // Comparing the list of flags checks the number of remaining sessions and their kinds at once.
    std::vector<int32_t> flags;
    for (const auto& s : notifier.GetSessions()) flags.push_back(s->Flags());
    EXPECT_EQ(flags, c.left);
  }
}

TEST_F(SessionStatusTest, SetStateTable) {
  // Stands in for the platform so that the two texts can be made equal or different; SetState
  // picks the host text by comparing them.
  struct Platform : foundation::PlatformInfo {
    std::string a, b;
    std::string OsDescription() const override { return a; }
    std::string OsName() const override { return b; }
  };
  auto platform = std::make_shared<Platform>();
  platform->a = "deviceA";
  platform->b = "deviceB";
  auto previous = foundation::PlatformInfo::Current();
  // Replaces a process-wide object that is put back at the end. Only EXPECT checks come in
  // between, so a failed one does not skip the restore.
  foundation::PlatformInfo::SetCurrent(platform);
  struct Case {
    int32_t state;
    bool samePlatformTexts;
    int32_t mode;
    bool guidSet;  // ApplyMode ran and selected a GUID
    std::string text;
  };
  // State 4 selects a GUID but leaves the text alone. State 0 appears twice: with "deviceA" and
  // "deviceB" the text becomes "deviceA", with two equal texts it becomes "Host". State 9 has no
  // mode of its own and ends with mode 0 and no GUID, like state 0.
  const Case cases[] = {
      {2, false, 2, true, "deviceA"},  {3, false, 5, true, "deviceA"}, {4, false, 3, true, "(unchanged)"},
      {7, false, 6, true, "deviceA"},  {0, false, 0, false, "deviceA"}, {0, true, 0, false, "Host"},
      {1, true, 0, false, "Host"},     {9, false, 0, false, "deviceA"},
  };
  auto& hub = SessionStatus::Instance();
  auto extended = settings::ExtendedSettings::Instance();
  auto controller = settings::SettingsController::Instance();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    platform->b = c.samePlatformTexts ? platform->a : "deviceB";
    // Clears the traces of the row before. The first row with mode 0 follows one that selected a
    // GUID, and would otherwise find that GUID still set.
    extended->ClearGuid();
    extended->SetText01(std::string("(unchanged)"));
    hub.SetState(c.state);
    EXPECT_EQ(hub.State(), c.state);
    EXPECT_EQ(extended->Mode(), c.mode);
    EXPECT_EQ(extended->SelectedGuid() != foundation::Guid{}, c.guidSet);
    EXPECT_EQ(extended->Text01(), c.text);
    EXPECT_EQ(controller->ViewPresetKind(), c.state);
  }
  foundation::PlatformInfo::SetCurrent(previous);
}

TEST_F(SessionStatusTest, StartRegistersTheKindsTheCapabilityWordEnables) {
  struct Case {
    int32_t word;
    std::vector<std::string> registered;
  };
  // 0x2000 alone brings the "clp4" and "brd4" pair, and the additional bits in 0x2011 bring
  // nothing more. The expected names stand in the order of kPairs, first kind before host session
  // kind, because the check below collects them that way.
  const Case cases[] = {
      {0, {}},
      {0x2000, {"clp4", "brd4"}},
      {0x2011, {"clp4", "brd4"}},
      {0x4 | 0x2000 | 0x80000, {"vwr2", "hst2", "clp4", "brd4", "cfx", "sfx"}},
  };
  auto& service = netclient::ConnectionService::Instance();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    SessionStatus::ResetInstance();
    // Registrations live in the connection service, not in the hub, so resetting the hub does not
    // remove those made for an earlier word.
    for (const auto& pair : call_kinds::kPairs) {
      service.Unregister(pair.First);
      service.Unregister(pair.HostSession);
    }
    settings::HostInfoHolder::Instance().ResetForTesting();
    // The word must be stored before Start, which decides from it what to register.
    settings::HostInfoHolder::Instance().TrySetValue(u'C', c.word);
    HubProvider provider;
    auto& hub = SessionStatus::Instance();
    hub.SetProvider(&provider);
    hub.Start();
    hub.Start();  // the second start changes nothing
    EXPECT_EQ(provider.starts.load(), 1);
    std::vector<std::string> registered;
    for (const auto& pair : call_kinds::kPairs) {
      for (auto kind : {pair.First, pair.HostSession}) {
        if (service.IsRegistered(kind)) registered.emplace_back(kind);
      }
    }
    EXPECT_EQ(registered, c.registered);
    hub.Stop();
    // A repeated stop must not reach the provider again, just as the repeated start did not.
    hub.Stop();
    EXPECT_EQ(provider.stops.load(), 1);
    // The hub was given a plain pointer to a provider that lives for this iteration only, so the
    // pointer is withdrawn before the loop body ends.
    hub.SetProvider(nullptr);
  }
}

TEST_F(SessionStatusTest, NotificationsReachTheProviderOnlyWhileStarted) {
  HubProvider provider;
  auto& hub = SessionStatus::Instance();
  hub.SetProvider(&provider);
  auto& center = platform::NotificationCenter::Default();
  // Posted before Start on purpose: setting a provider alone must not connect it to the
  // notifications.
  center.Post(SessionStatus::kSettingsNotification);
  EXPECT_EQ(provider.notices.load(), 0);
  hub.Start();
  center.Post(SessionStatus::kSettingsNotification);
  center.Post(SessionStatus::kSessionsNotification);
  EXPECT_EQ(provider.notices.load(), 1001);
  // Posts race the stop; once Stop has returned, none arrives.
  std::atomic<bool> stop{false};
  // Posts without a pause so that some posts are likely to be under way at the moment Stop runs.
  std::thread poster([&] {
    while (!stop.load()) center.Post(SessionStatus::kSessionsNotification);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  hub.Stop();
  // Read only after Stop has returned. The second sleep leaves time for a late delivery, which
  // would raise the counter above this value.
  const int after = provider.notices.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(provider.notices.load(), after);
  stop = true;
  // The thread uses locals of this test by reference, and destroying a std::thread that has not
  // been joined ends the process.
  poster.join();
  hub.SetProvider(nullptr);
}

TEST_F(SessionStatusTest, CloseInvokeAndSendFindTheHostSessionByName) {
  auto& hub = SessionStatus::Instance();
  // With nothing attached there is no session to find, and the call reports that with false.
  EXPECT_FALSE(hub.CloseSession(7, ""));
  ASSERT_EQ(Attach("sfx", Route(office_, "sfx")), 0);
  EXPECT_FALSE(hub.InvokeOnSession("", 1, {}, false, false, {}));  // pair C is not addressed by name
  // The entry of the attached host session belongs to profile "work"; the default profile's name selects
  // entries without a profile.
  office_->SetSource("work");
  ASSERT_EQ(Attach("brd4", Route(office_)), 0);
  auto owner = owners_.back();
  EXPECT_FALSE(hub.SendToSession("other", std::any()));
  EXPECT_FALSE(hub.SendToSession(std::string(SessionStatus::kUnnamedEntryName), std::any()));
  EXPECT_TRUE(hub.SendToSession("work", std::any()));
  // An empty name finds the host session whatever its profile; the entry still belongs to "work"
  // here.
  EXPECT_TRUE(hub.InvokeOnSession("", 9, {}, true, false, {}));
  EXPECT_EQ(owner->sent, 1);
  EXPECT_EQ(owner->invoked, std::vector<int32_t>{9});
  // Changed after the attach, and the next call already finds the session under the default name,
  // so the hub reads the profile at the time of the call.
  office_->SetSource("");
  EXPECT_TRUE(hub.InvokeOnSession(std::string(SessionStatus::kUnnamedEntryName), 4, {}, true, false, {}));
  EXPECT_TRUE(hub.CloseSession(0x8A0D0302, std::string(SessionStatus::kUnnamedEntryName)));
  EXPECT_EQ(owner->closeCodes, std::vector<int32_t>{static_cast<int32_t>(0x8A0D0302u)});
  // Even the empty name finds nothing now: the closed session is no longer addressable, and the
  // "sfx" connection attached earlier does not take its place.
  EXPECT_FALSE(hub.CloseSession(1, ""));
}

// The viewer's calls 15 and 16 on a remote session of the default profile reach the attached host session
// of that profile with their values in the connection's order: the flags from the low bytes, the calling
// session's key as the data, the text as the target.
TEST_F(SessionStatusTest, CallsFifteenAndSixteenReachTheAttachedConnection) {
  ASSERT_EQ(Attach("brd4", Route(office_)), 0);
  auto owner = owners_.back();
  auto caller = RemoteSession::Create();
  const int64_t key = HostCallHandler::SessionKey(caller->SessionId());
  // Keeps just the result code of each message the handler sends back, in order, so a call that
  // completes twice gives two numbers.
  struct Sink : messaging::IMessageSink {
    int32_t Send(const messaging::Message& message) override {
      const std::vector<uint8_t> noOutputs{0};
      results.push_back(messaging::CallResultReader(message, noOutputs).Result());
      return 0;
    }
    // Passes on to Send, so completions are recorded the same way whichever of the two the handler
    // uses.
    asio::awaitable<int32_t> SendAsync(const messaging::Message& message) override { co_return Send(message); }
    std::vector<int32_t> results;
  };
  // Builds one call, dispatches it and returns the result codes. Sink, handler and context are
  // locals of the run, so calls do not mix their results.
  auto run = [&](uint32_t method, const std::function<void(messaging::CallArguments&)>& args) {
    messaging::CallArguments call(method);
    args(call);
    messaging::Message message;
    message.SetSequence(0x30);
    message.SetContent(0x20000, call.ToBytes());
    Sink sink;
    HostCallHandler handler;
    asio::io_context context;
    auto done = asio::co_spawn(context, handler.Dispatch(message, sink, caller.get()), asio::use_future);
    // Nothing else drives this context, so run has to come before get, which would otherwise wait
    // forever. The get afterwards rethrows an exception from the coroutine.
    context.run();
    done.get();
    return sink.results;
  };
  // 0x101 has the low byte 0x01 and gives true; 0x100 has the low byte 0x00 and gives false,
  // although the whole number is not zero.
  EXPECT_EQ(run(15, [](auto& c) { c.AddInt32(9); c.AddString("target"); c.AddInt32(0x101); c.AddInt32(0x100); }),
            (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(owner->invoked, std::vector<int32_t>{9});
  EXPECT_TRUE(owner->lastInvoke.flagA);
  EXPECT_FALSE(owner->lastInvoke.flagB);
  EXPECT_EQ(std::any_cast<int64_t>(owner->lastInvoke.data), key);
  EXPECT_EQ(std::any_cast<std::string>(owner->lastInvoke.target), "target");
  // Call 16 carries no arguments; the key that reaches the owner comes from the calling session.
  EXPECT_EQ(run(16, [](auto&) {}), (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(owner->sent, 1);
  EXPECT_EQ(std::any_cast<int64_t>(owner->lastSent), key);
  // A connection that did nothing with the request: the second completion says so.
  owner->answer = false;
  constexpr int32_t kNothingDone = static_cast<int32_t>(0x8A0D0308u);
  EXPECT_EQ(run(15, [](auto& c) { c.AddInt32(9); c.AddString("target"); c.AddInt32(1); c.AddInt32(0); }),
            (std::vector<int32_t>{0, kNothingDone}));
  EXPECT_EQ(run(16, [](auto&) {}), (std::vector<int32_t>{0, kNothingDone}));
  // The owner saw the refused requests too, so the failure code reports its answer and not a
  // missing session.
  EXPECT_EQ(owner->invoked, (std::vector<int32_t>{9, 9}));
  EXPECT_EQ(owner->sent, 2);
}

// A loss is handled once until the connection is restored: the second loss in a row neither
// notifies the provider nor closes the session again, and the restore arms the next one.
TEST_F(SessionStatusTest, ConnectionLossClosesOneSessionUntilRestored) {
  HubProvider provider;
  auto& hub = SessionStatus::Instance();
  hub.SetProvider(&provider);
  ASSERT_EQ(Attach("brd4", Route(office_)), 0);
  ASSERT_EQ(Attach("sfx", Route(office_, "sfx")), 0);
  hub.OnConnectionLost();
  hub.OnConnectionLost();
  EXPECT_EQ(provider.lost.load(), 1);
  // Index 0 is the "brd4" owner, because its connection was attached first. The list must hold
  // exactly one code after two losses.
  EXPECT_EQ(owners_[0]->closeCodes, std::vector<int32_t>{static_cast<int32_t>(0xC004C04Cu)});
  hub.OnConnectionRestored();
  hub.OnConnectionLost();
  EXPECT_EQ(provider.lost.load(), 2);
  hub.SetProvider(nullptr);
}

TEST_F(SessionStatusTest, RendezvousTable) {
  auto& hub = SessionStatus::Instance();
  auto first = std::make_shared<foundation::AutoResetSignal>();
  hub.SignalWaiter("k");  // no entry: nothing happens
  hub.PutWaiter("k", first);
  hub.SignalWaiter("k");
  // A successful wait on this signal also resets it. That matters below: the signal is unset
  // again, so IsSet would show a signal sent after the waiter was cleared.
  EXPECT_TRUE(first->Wait(std::chrono::nanoseconds(0)));
  hub.ClearWaiter("k");
  hub.SignalWaiter("k");
  EXPECT_FALSE(first->IsSet());
  auto second = std::make_shared<foundation::AutoResetSignal>();
  // A cleared key can be used again, and the signal then goes to the new waiter.
  hub.PutWaiter("k", second);
  hub.SignalWaiter("k");
  EXPECT_TRUE(second->IsSet());
}

TEST_F(SessionStatusTest, KindsAndDisplayNames) {
  EXPECT_EQ(SessionStatus::KindOfName("hst2"), 1);
  EXPECT_EQ(SessionStatus::KindOfName("brd4"), 1);
  EXPECT_EQ(SessionStatus::KindOfName("sfx"), 3);
  // Names are compared with case, so the upper-case form is no host session kind.
  EXPECT_EQ(SessionStatus::KindOfName("BRD4"), 0);
  EXPECT_EQ(SessionStatus::KindOfName("clp4"), 0);
  auto& hub = SessionStatus::Instance();
  // The fixture's TearDown removes only "office" and "lab", so this entry has to be removed at the
  // end of the test.
  auto unnamed = AddEntry("");
  // The id ends at the first "|", whatever follows it; a route without a separator is taken as the
  // id as a whole.
  EXPECT_EQ(hub.ResolveDisplayName(office_->InstanceId() + "|x|y"), "office");
  EXPECT_EQ(hub.ResolveDisplayName(office_->InstanceId()), "office");
  // The entry is found here but its name is empty, which gives the same default as an empty route
  // or an unknown id.
  EXPECT_EQ(hub.ResolveDisplayName(unnamed->InstanceId()), SessionStatus::kDefaultDisplayName);
  EXPECT_EQ(hub.ResolveDisplayName(""), SessionStatus::kDefaultDisplayName);
  EXPECT_EQ(hub.ResolveDisplayName("nobody|hs"), SessionStatus::kDefaultDisplayName);
  settings::SettingsController::Instance()->RemoveHostEntry(unnamed);
}

}  // namespace
}  // namespace tarvex::server
