// The server connection's handlers of its protocol session's 30 events and its channel's 5 events.
#include <stdexcept>
#include <utility>

#include "foundation/logging/log_level.h"
#include "netclient/connection/connection_kinds.h"
#include "netclient/connection/server_connection.h"
#include "netclient/errors/coded_connection_exception.h"
#include "netclient/errors/connection_exception.h"
#include "netclient/errors/text02_exception.h"
#include "netclient/errors/text06_exception.h"

namespace tarvex::netclient {
namespace {

namespace category = foundation::log_category;
// A combined mask, so that a line written by a channel handler falls under both categories.
constexpr foundation::LogCategory kChannelLines = category::kConnection | category::kStreamChannel;

// Turns a stored exception into text for the log. An exception_ptr can only be looked into by
// throwing it again, and rethrowing a null one is undefined, so the empty case is answered first.
// The text is returned by value because the caught exception may end with its handler.
std::string MessageOf(const std::exception_ptr& error) {
  if (!error) return "(no error)";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "(unknown failure)";
  }
}

// The text of a reference that holds a text; a fixed text otherwise.
std::string TextOf(const std::any& reference) {
  // The pointer form of any_cast gives null on a type mismatch instead of throwing, so the types
  // can be tried in turn. The match is exact: a string literal put into a std::any is found as
  // const char*, not as std::string. A reference holding the number 42 gives "(object)", an empty
  // one "(none)".
  if (const auto* text = std::any_cast<std::string>(&reference)) return *text;
  // A null character pointer becomes an empty text, as building a std::string from null is
  // undefined.
  if (const auto* text = std::any_cast<const char*>(&reference)) return *text ? *text : "";
  return reference.has_value() ? "(object)" : "(none)";
}

}  // namespace

// Ties one event of a session or channel to a body that gets the connection and the event's
// arguments, but not the source. The body runs only while the connection exists and the given
// number is still its current one. The matching removal is added to the subscriptions passed in.
template <class Source, class... Args, class Body>
void ServerConnection::Relay(Subscriptions& subscriptions, const std::shared_ptr<Source>& source,
                             foundation::Event<Source&, Args...>& event, uint64_t number, Body body) {
  // Held weakly, because the connection keeps the session or channel, whose event keeps this
  // handler: a strong pointer would close the circle and none of them would be freed.
  std::weak_ptr<ServerConnection> weak = weak_from_this();
  const foundation::EventToken token = event.Subscribe([weak, number, body](Source&, Args... args) {
    // The locked pointer keeps the connection alive until the body returns, even if the last
    // outside holder lets go meanwhile.
    auto self = weak.lock();
    // A source can outlive its use and still raise events after a reconnect. A handler made with
    // number 3 does nothing once the connection has gone on to 4.
    if (!self || !self->IsCurrent(number)) return;
    body(*self, args...);
  });
  // The event is a member of the source and is captured by reference, so the remover also holds
  // the source. Without that, releasing session_ or channel_ first, as the close handlers do,
  // could leave the reference dangling.
  subscriptions.removers.push_back([source, &event, token] { event.Unsubscribe(token); });
}

// Rows that change the connection's state go to an OnSession handler together with the number; the
// others pass their arguments straight to the owner, its notifications or the connection's own
// events. This has to run before SubscribeChannel, which extends the set stored at the end.
void ServerConnection::SubscribeSession(const Open& open) {
  auto subscriptions = std::make_unique<Subscriptions>();
  subscriptions->number = open.number;
  const uint64_t number = open.number;
  const std::shared_ptr<ProtocolSession>& session = open.session;

  Relay(*subscriptions, session, session->Event01, number, [number](ServerConnection& c, const MarkerRecord1&) { c.OnSessionEstablished(number); });
  Relay(*subscriptions, session, session->Event02, number, [](ServerConnection& c, const ReferenceRecord2& r) {
    c.log_.Trace(category::kConnection, "record A: {0}", TextOf(r.Reference));
    // The owner is asked for on each event and held for the length of the call, so an owner that
    // has gone is passed over.
    if (auto owner = c.CurrentOwner()) {
      c.log_.Trace(category::kConnection, "record A to the owner");
      owner->OnRecordA(r.Reference);
    }
  });
  Relay(*subscriptions, session, session->Event03, number, [](ServerConnection& c, const ReferenceRecord3& r) {
    c.log_.Trace(category::kConnection, "record B: {0}", TextOf(r.Reference));
    if (auto owner = c.CurrentOwner()) owner->OnRecordB(r.Reference);
  });
  Relay(*subscriptions, session, session->Event04, number, [](ServerConnection& c, const Int32Record1& r) {
    c.log_.Trace(category::kConnection, "status {0}", r.Value);
    c.RaiseStatus(r.Value);
  });
  Relay(*subscriptions, session, session->Event05, number, [number](ServerConnection& c, const ReferenceRecord1& r) {
    // If the reference holds something other than an exception_ptr, the handler gets a null error,
    // which the log shows as "(no error)".
    const auto* error = std::any_cast<std::exception_ptr>(&r.Reference);
    c.OnSessionException(number, error ? *error : std::exception_ptr());
  });
  Relay(*subscriptions, session, session->Event06, number,
               [number](ServerConnection& c, const Int32Record2& r) { c.OnSessionError(number, r.Value); });
  Relay(*subscriptions, session, session->Event07, number, [](ServerConnection& c, const Int32Pair1& r) {
    // Spares the making of an exception object when nobody listens.
    if (!c.Event14.HasSubscribers()) return;
    // The second value ends up as the error's code: the pair 5 and 0xC004C010 is seen by a
    // subscriber as HResult 0xC004C010.
    c.Event14.Raise(c, ConnectionFailureArgs(std::make_exception_ptr(CodedConnectionException(r.First, r.Second))));
  });
  Relay(*subscriptions, session, session->Event08, number,
               [number](ServerConnection& c, const Int32Record3& r) { c.OnSessionClosed(number, r.Value); });
  Relay(*subscriptions, session, session->Event09, number,
               [](ServerConnection& c, const Ctl80Record& record, const std::vector<TaggedBlock>& items) {
                 c.log_.Trace(category::kConnection, "pair A: {0} items", items.size());
                 if (auto owner = c.CurrentOwner()) owner->OnPairA(record, items);
               });
  Relay(*subscriptions, session, session->Event10, number,
               [](ServerConnection& c, const Ctl81Record& record, const std::vector<TaggedBlock>& items) {
                 c.log_.Trace(category::kConnection, "pair B: {0} items", items.size());
                 if (auto owner = c.CurrentOwner()) owner->OnPairB(record, items);
               });
  Relay(*subscriptions, session, session->Event11, number, [](ServerConnection& c, const Int32Record4& r) {
    c.log_.Trace(category::kConnection, "value A {0}", r.Value);
    // Notifications() gives null when the owner wants none, and the value is then only logged. The
    // same holds for the other rows that use it.
    if (auto notifications = c.Notifications()) notifications->NotifyValueA(r.Value);
  });
  Relay(*subscriptions, session, session->Event12, number, [](ServerConnection& c, const Event12Record& r) {
    // The reference goes first here although the record is built with it last: values 1 and 2 with
    // "notice" arrive as "notice", 1, 2.
    c.Event07.Raise(c, PeerNoticeArgs(r.Reference, r.ValueA, r.ValueB));
  });
  Relay(*subscriptions, session, session->Event13, number, [](ServerConnection& c, const MarkerRecord2&) {
    c.log_.Trace(category::kConnection, "signal");
    if (auto notifications = c.Notifications()) notifications->NotifySignal();
  });
  Relay(*subscriptions, session, session->Event14, number,
               [number](ServerConnection& c, const Event14Record& r) { c.OnSessionSelect(number, r); });
  Relay(*subscriptions, session, session->Event15, number, [](ServerConnection& c, const Int32Record5& r) {
    c.log_.InfoCategory(category::kConnection, "value B {0}", r.Value);
    if (auto notifications = c.Notifications()) notifications->NotifyValueB(r.Value);
  });
  Relay(*subscriptions, session, session->Event16, number, [](ServerConnection& c, const Int32Record6& r) {
    // The value is passed both on its own and inside its record.
    if (auto notifications = c.Notifications()) notifications->NotifyValueC(r.Value, r);
  });
  Relay(*subscriptions, session, session->Event17, number,
               [number](ServerConnection& c, const Event17Record& r) { c.OnSessionIdentity(number, r); });
  Relay(*subscriptions, session, session->Event18, number, [](ServerConnection& c, const Event18Record& r) {
    c.log_.Trace(category::kConnection, "triple: {0}", TextOf(r.Reference));
    if (auto owner = c.CurrentOwner()) owner->OnTriple(r.Value, r.Value16, r.Reference, r.Channel);
  });
  Relay(*subscriptions, session, session->Event19, number, [](ServerConnection& c, const UInt16Record& r) {
    // Ends in the log; neither the owner nor a subscriber is told. The next row does the same.
    c.log_.Trace(category::kConnection, "flag A {0}", r.Value);
  });
  Relay(*subscriptions, session, session->Event20, number, [](ServerConnection& c, const UInt16Record& r) {
    c.log_.Trace(category::kConnection, "flag B {0}", r.Value);
  });
  Relay(*subscriptions, session, session->Event21, number,
               [number](ServerConnection& c, const Event21Record& r) { c.OnSessionPeerInfo(number, r); });
  // From here on the numbers of the two sides differ: session events 22 to 30 become the
  // connection's 8, 9, 15, 16, 17, 18, 11, 12 and 13. Check both numbers when changing a row.
  Relay(*subscriptions, session, session->Event22, number, [](ServerConnection& c, const Event22Record& r) { c.Event08.Raise(c, r); });
  Relay(*subscriptions, session, session->Event23, number, [](ServerConnection& c, const Event23Record& r) {
    c.log_.Trace(category::kConnection, "relay 23");
    c.Event09.Raise(c, r);
  });
  Relay(*subscriptions, session, session->Event24, number, [](ServerConnection& c, const Event24Record& r) {
    c.log_.Trace(category::kConnection, "relay 24");
    c.Event15.Raise(c, r);
  });
  Relay(*subscriptions, session, session->Event25, number, [](ServerConnection& c, const CountedItem& r) {
    c.log_.Trace(category::kConnection, "relay 25");
    c.Event16.Raise(c, r);
  });
  Relay(*subscriptions, session, session->Event26, number, [](ServerConnection& c, const Int64Record& r) {
    c.log_.Trace(category::kConnection, "relay 26");
    c.Event17.Raise(c, r);
  });
  Relay(*subscriptions, session, session->Event27, number, [](ServerConnection& c, const Event27Record& r) {
    c.log_.Trace(category::kConnection, "relay 27");
    c.Event18.Raise(c, r);
  });
  Relay(*subscriptions, session, session->Event28, number, [](ServerConnection& c, const Int32Record7& r) {
    // The id is read under mutex_, so a row body must run without holding it.
    c.log_.Trace(category::kConnection, "channel {0}: count {1}", c.PrimaryHandlerIdForLog(), r.Value);
    c.Event11.Raise(c, ChannelCountArgs(r.Value));
  });
  Relay(*subscriptions, session, session->Event29, number, [](ServerConnection& c, const Int32Pair2& r) {
    c.log_.Trace(category::kConnection, "channel {0}: pair {1} {2}", c.PrimaryHandlerIdForLog(), r.First, r.Second);
    c.Event12.Raise(c, ChannelPairArgs(r.First, r.Second));
  });
  Relay(*subscriptions, session, session->Event30, number, [](ServerConnection& c, const Event30Record& r) {
    c.log_.Trace(category::kConnection, "channel {0}: byte {1}", c.PrimaryHandlerIdForLog(), r.Subtype);
    c.Event13.Raise(c, r);
  });

  // Only the handing over is locked. The set is built in a local first, so no event's Subscribe is
  // called with mutex_ held.
  std::lock_guard lock(mutex_);
  subscriptions_ = std::move(subscriptions);
}

// Adds the channel's rows to the session's set, so that one drop ends both. SubscribeSession must
// have run for the same open, because the set is used without a null check. An open without a
// channel leaves the set as it was.
void ServerConnection::SubscribeChannel(const Open& open) {
  if (!open.channel) return;
  std::unique_ptr<Subscriptions> subscriptions;
  {
    std::lock_guard lock(mutex_);
    // Taken out of the member so that the Relay calls below run without the mutex; it is put back
    // at the end.
    subscriptions = std::move(subscriptions_);
  }
  const uint64_t number = open.number;
  const std::shared_ptr<ConnectionChannel>& channel = open.channel;
  Relay(*subscriptions, channel, channel->Event03, number, [number](ServerConnection& c) { c.OnChannelAuthenticated(number); });
  Relay(*subscriptions, channel, channel->Event04, number, [number](ServerConnection& c, const ChannelFailureReport& report) {
    c.OnChannelFailureReport(number, report);
  });
  Relay(*subscriptions, channel, channel->Event02, number, [number](ServerConnection& c) { c.OnChannelOutgoingClosed(number); });
  Relay(*subscriptions, channel, channel->Event01, number, [number](ServerConnection& c) { c.OnChannelClosed(number); });
  Relay(*subscriptions, channel, channel->Event05, number, [number](ServerConnection& c, const std::exception_ptr& error) {
    c.OnChannelException(number, error);
  });
  std::lock_guard lock(mutex_);
  subscriptions_ = std::move(subscriptions);
}

// Locks mutex_ itself, so call it without holding the lock.
uint8_t ServerConnection::PrimaryHandlerIdForLog() const {
  std::lock_guard lock(mutex_);
  return primaryHandlerId_;
}

// ---- channel handlers

void ServerConnection::OnChannelFailureReport(uint64_t, const ChannelFailureReport& report) {
  log_.Warning(kChannelLines, "channel failure report {0:X8} from {1}", report.Code, report.Name);
  {
    // The report only records why the login failed. OnChannelClosed, which follows it, turns the
    // code into the connection's failure.
    std::lock_guard lock(mutex_);
    authenticated_ = false;
    failureCode_ = report.Code;
    failureDetail_ = report.Name;
    failureDetailObject_ = report.Properties;
  }
  // The same state is set after a success: it says that the exchange is over, not how it ended.
  // The outcome is in authenticated_.
  SetState(kAuthenticationDone);
}

void ServerConnection::OnChannelAuthenticated(uint64_t) {
  log_.Trace(kChannelLines, "channel authenticated");
  std::shared_ptr<ChannelHandler> authenticator;
  std::shared_ptr<ProtocolSession> session;
  {
    std::lock_guard lock(mutex_);
    // Must be set before the channel's close is handled, since OnChannelClosed chooses between
    // ready and failure by this flag alone.
    authenticated_ = true;
    authenticator = authenticator_;
    session = session_;
  }
  SetState(kAuthenticationDone);
  // First of two steps: the session gets the authenticator here, and OnChannelOutgoingClosed
  // activates it. Without an authenticator both steps are skipped.
  if (authenticator && session) session->UseAuthenticator(authenticator);
}

// Decides how a connect with a channel ends. After an authentication the connection becomes ready;
// otherwise a failure is stored and the session is told to close.
void ServerConnection::OnChannelClosed(uint64_t number) {
  log_.Trace(kChannelLines, "channel closed");
  bool authenticated;
  std::shared_ptr<ProtocolSession> session;
  {
    std::lock_guard lock(mutex_);
    channel_.reset();
    authenticated = authenticated_;
    session = session_;
  }
  if (authenticated) {
    // Stopped first, so that the time limit for getting ready does not strike a connection that
    // has made it.
    StopWatchdog();
    {
      std::lock_guard lock(mutex_);
      // Set before the ready event goes out, so that a session error arriving from now on is
      // raised as an error of a working connection and not as a failed connect.
      readyReached_ = true;
    }
    SetState(kReady);
    RaiseReady();
    return;
  }
  bool recorded = false;
  {
    std::lock_guard lock(mutex_);
    // The first failure is kept: one that OnChannelException stored says more than the close that
    // follows it.
    if (!failure_) {
      // A reported code of 0xC004C009 becomes the failure's code; with no report, or a reported
      // code of 0, kChannelClosedUnauthenticated stands in.
      failure_ = std::make_exception_ptr(
          Text06Exception(failureCode_ != 0 ? failureCode_ : kChannelClosedUnauthenticated));
      recorded = true;
    }
  }
  if (recorded) SetState(kFailed);
  // Nothing more can come of this session: end it now, so the failure is reported without waiting for the
  // peer to close.
  if (session && IsCurrent(number)) session->Close(1);
}

void ServerConnection::OnChannelOutgoingClosed(uint64_t) {
  log_.Trace(kChannelLines, "channel outgoing side closed");
  std::shared_ptr<ChannelHandler> authenticator;
  std::shared_ptr<ProtocolSession> session;
  {
    std::lock_guard lock(mutex_);
    authenticator = authenticator_;
    session = session_;
  }
  if (authenticator && session) session->ActivateAuthenticator();
}

// Replaces a failure stored earlier, unlike OnChannelClosed. The close that follows then finds
// this one, leaves it in place and only ends the session.
void ServerConnection::OnChannelException(uint64_t, const std::exception_ptr& error) {
  log_.Trace(kChannelLines, "channel error: {0}", MessageOf(error));
  {
    std::lock_guard lock(mutex_);
    failure_ = error;
  }
  SetState(kFailed);
}

// ---- session handlers

void ServerConnection::OnSessionEstablished(uint64_t) {
  log_.Trace(category::kConnection, "session established");
  SetState(kConnected);
  // Subscribers get this status before the ready event or the failure that the rest of this
  // handler may lead to.
  RaiseStatus(400);
  std::shared_ptr<ProtocolSession> session;
  std::shared_ptr<ConnectionChannel> channel;
  bool usePostConnectText;
  std::string postConnectText;
  bool refused;
  bool useChannel;
  {
    // Everything the decisions below need is copied under one lock, so that they rest on a single
    // moment and the calls to session and channel run unlocked.
    std::lock_guard lock(mutex_);
    session = session_;
    channel = channel_;
    usePostConnectText = usePostConnectText_;
    postConnectText = postConnectText_;
    refused = ConnectionKinds::IsRefusedName(secondaryName_);
    useChannel = useChannel_;
  }
  // OnSessionClosed may have released the session in the meantime; there is then nothing to carry
  // on with.
  if (!session) return;
  if (usePostConnectText && !postConnectText.empty()) session->SendPostConnectText(postConnectText);
  if (refused) {
    // The stored failure and the raised one are the same object, so the outcome reads the same
    // whichever path reports it.
    auto failure = std::make_exception_ptr(ConnectionException(kRefusedNameCode));
    {
      std::lock_guard lock(mutex_);
      failure_ = failure;
    }
    StopWatchdog();
    // Failed before the session is told to end: its close report may come first, on another thread, and
    // must find the failure to report rather than a plain close.
    SetState(kFailed);
    session->Abort(kRefusedNameCode);
    RaiseFailed(failure);
    return;
  }
  // With a channel the connection is not ready yet. RequestStop sets the channel's exchange going
  // and OnChannelClosed finishes the job. The watchdog is left running on purpose, as it is what
  // ends a wait for a channel that stays silent.
  if (useChannel) {
    if (channel) channel->RequestStop();
    return;
  }
  // Without a channel there is nothing left to wait for. These are the same steps, in the same
  // order, as after an authenticated channel's close; keep the two in line.
  StopWatchdog();
  {
    std::lock_guard lock(mutex_);
    readyReached_ = true;
  }
  SetState(kReady);
  RaiseReady();
}

void ServerConnection::OnSessionException(uint64_t, const std::exception_ptr& error) {
  log_.Warning(category::kConnection, "session failed: {0}", MessageOf(error));
  bool ready;
  {
    std::lock_guard lock(mutex_);
    ready = readyReached_;
    // Marks the outcome as told before RaiseFailed, so that OnSessionClosed does not add a close
    // event to it. After ready the flag is left alone, and an error can be followed by a close.
    if (!ready) closeReported_ = true;
  }
  if (ready) {
    RaiseError(error);
  } else {
    RaiseFailed(error);
  }
  SetState(kFaulted);
}

void ServerConnection::OnSessionError(uint64_t, int32_t code) {
  log_.Warning(category::kConnection, "session error {0:X8}", code);
  std::exception_ptr failure = code == kAccessDenied || code == kLoginRefused
                                   ? std::make_exception_ptr(Text02Exception(code))
                                   : std::make_exception_ptr(ConnectionException(code));
  bool ready;
  {
    std::lock_guard lock(mutex_);
    ready = readyReached_;
    // Before ready the failure is only stored, with no event raised here. After ready it is raised
    // as an error and failure_ stays untouched.
    if (!ready) failure_ = failure;
  }
  if (ready) {
    RaiseError(failure);
  } else {
    SetState(kFailed);
  }
}

void ServerConnection::OnSessionClosed(uint64_t number, int32_t code) {
  log_.Trace(category::kConnection, "session closed, code {0:X8}", code);
  StopWatchdog();
  std::shared_ptr<transport::Transport> transport;
  bool closeReported;
  {
    std::lock_guard lock(mutex_);
    session_.reset();
    openClosed_ = true;
    // Moving the transport out under the lock settles who does the closing: whoever gets it closes
    // and reports, and a later caller finds null and returns below.
    transport = std::move(transport_);
    if (transport) {
      primaryHandler_.reset();
      secondaryHandler_.reset();
    }
    closeReported = closeReported_;
  }
  // Nothing of this session may reach the connection any more, including its channel's closing steps.
  DropSubscriptions(number);
  if (!transport) return;
  transport->Close(false);
  // Skipped when OnSessionException has already reported a failure, which would otherwise be
  // followed by a second outcome. Subscribers run before the state turns idle.
  if (!closeReported) RaiseClosed(code);
  SetState(kIdle);
}

void ServerConnection::OnSessionIdentity(uint64_t, const Event17Record& record) {
  if (record.IsGuid) {
    log_.Trace(category::kConnection, "identity {0}", FormatGuid(record.Id));
  } else {
    log_.Trace(category::kConnection, "identity number {0}", record.Number);
  }
  if (auto notifications = Notifications()) {
    if (record.IsGuid) {
      notifications->NotifyIdentity(record.Id);
    } else {
      notifications->NotifyNumber(record.Number);
    }
  }
  // Raised whether or not the owner takes notifications, and after them.
  Event10.Raise(*this, record);
}

void ServerConnection::OnSessionSelect(uint64_t, const Event14Record& record) {
  log_.Trace(category::kConnection, "select {0}: {1}", record.Selector, record.Value);
  // Selector 1 reaches the owner as false and 2 as true. Another value, such as 3, is logged and
  // dropped, since the flag could not express it.
  if (record.Selector != 1 && record.Selector != 2) {
    log_.InfoCategory(category::kConnection, "select {0} is not known", record.Selector);
    return;
  }
  if (auto owner = CurrentOwner()) owner->OnSelect(record.Value, record.Selector == 2);
}

void ServerConnection::OnSessionPeerInfo(uint64_t, const Event21Record& record) {
  std::string optionsText = "(no options)";
  // This text serves the log line only; subscribers get the whole record. The options may be
  // absent, or present without a pinned certificate, and each case has its own wording.
  if (const auto* options = std::any_cast<transport::CertificateOptions>(&record.Reference4)) {
    optionsText = options->Pinned ? options->Pinned->Name : "(no pinned name)";
  }
  log_.Trace(category::kConnection, "peer {0} {1}: {2} {3} {4} {5}", FormatGuid(record.Id1), FormatGuid(record.Id2),
             TextOf(record.Reference1), TextOf(record.Reference2), record.Value, optionsText);
  Event06.Raise(*this, PeerInfoArgs(record));
}

}  // namespace tarvex::netclient
