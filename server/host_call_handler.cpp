/*
 * Answers the remote calls a peer makes on the host's call group: it decodes each message, checks
 * its arguments, acts on the session, the shared session status or the settings, and sends back a
 * result. HandleAsync recovers the session from the message sink, and Dispatch describes that
 * session's connection and then switches on the method number. The longest path is ExecuteCall,
 * which opens a connection back to the peer's host and waits for a signal registered with
 * SessionStatus. Some methods send 0 before they act and the outcome afterwards, both under the
 * request's sequence number.
 */
#include "server/host_call_handler.h"

#include <cstring>
#include <cstdio>
#include <mutex>
#include <typeinfo>

#include "foundation/common/ascii_case.h"
#include "foundation/common/auto_reset_signal.h"
#include "foundation/config/config_identity.h"
#include "foundation/shared/host_interface_options.h"
#include "messaging/server/call_arguments.h"
#include "messaging/server/call_dispatcher.h"
#include "messaging/server/call_result_reader.h"
#include "messaging/server/message_format_error.h"
#include "messaging/server/message_server.h"
#include "netclient/common/host_port_text.h"
#include "server/call_kinds.h"
#include "server/connection_result_reporter.h"
#include "server/remote_session.h"
#include "server/server_log.h"
#include "server/session_config.h"
#include "server/session_provider.h"
#include "server/session_status.h"
#include "settings/host_info_holder.h"
#include "settings/host_settings.h"
#include "settings/host_settings_list.h"
#include "settings/profile_store.h"
#include "settings/settings_controller.h"
#include "settings/settings_profile.h"
#include "settings/settings_row_provider.h"

namespace tarvex::server {

namespace {

constexpr foundation::LogCategory kCategory = 0x120000;

// A function-local static is constructed on first use, so it is ready even for a caller that runs
// during static initialization.
std::mutex& ReportMutex() {
  static std::mutex mutex;
  return mutex;
}

// The reporter reaches the peer after the call has been answered, so it holds the calling session: only a
// remote session (every session of the host's connections) can be held; another fails to the message server.
asio::awaitable<int32_t> RunReporter(foundation::HostPort target, std::string text,
                                     messaging::MessageServer& session) {
  // The session arrives as a plain reference without ownership. The cast and weak_from_this turn
  // it into a shared pointer; a session that no shared pointer owns, or that is already being
  // destroyed, gives null and is refused as well.
  auto* remote = dynamic_cast<RemoteSession*>(&session);
  if (!remote) throw std::bad_cast();
  auto peer = remote->weak_from_this().lock();
  if (!peer) throw std::bad_cast();
  // Returns once the test has been started, so the answer to call 12 says nothing about its
  // outcome.
  co_return ConnectionResultReporter::RunForPeer(std::move(target.Host), target.Port, std::move(text),
                                                 std::move(peer));
}

HostCallHandler::ReportFunction& ReportSlot() {
  static HostCallHandler::ReportFunction report = RunReporter;  // guarded by ReportMutex()
  return report;
}

// The argument at a position, of the type the method expects; an argument error otherwise.
template <typename T>
const T& Argument(const messaging::CallMessageReader& call, size_t index) {
  // The index counts from 0 and the error text from 1: a missing second argument is index 1 and is
  // reported as argument 2.
  const auto& values = call.Values();
  if (index >= values.size() || !std::holds_alternative<T>(values[index])) {
    throw messaging::MessageFormatError("method " + std::to_string(call.Method()) + ": argument " +
                                        std::to_string(index + 1) + " missing or of another type");
  }
  // The reference points into the reader's values and is valid only while the reader lives.
  return std::get<T>(values[index]);
}

// Null takes the same way out, since a dynamic_cast of null gives null.
RemoteSession& RemoteOf(messaging::MessageServer* session) {
  auto* remote = dynamic_cast<RemoteSession*>(session);
  if (!remote) throw std::bad_cast();
  return *remote;
}

// Asks for less than RemoteOf: any message server will do, and only null throws.
messaging::MessageServer& SessionOf(messaging::MessageServer* session) {
  if (!session) throw std::bad_cast();
  return *session;
}

// The raw profile name of the session's property bag; none when absent or not a text.
std::optional<std::string> RawProfileName(const messaging::MessageServer* session) {
  if (!session) return std::nullopt;
  std::any value;
  if (!session->TryGetProperty(settings::SettingsRowProvider::kProfileKey, value)) return std::nullopt;
  // The pointer form of any_cast gives null for another type instead of throwing.
  if (const auto* text = std::any_cast<std::string>(&value)) return *text;
  return std::nullopt;
}

// A name that is absent, not a text or blank becomes the default profile. Call 21 uses
// RawProfileName instead, because after this step an unnamed session looks the same as one that
// names the default profile.
std::string ProfileName(const messaging::MessageServer* session) {
  auto name = RawProfileName(session);
  if (!name || *name == SessionConfig::kBlankProfile) return std::string(SessionConfig::kDefaultProfile);
  return *name;
}

asio::awaitable<void> SendReply(messaging::IMessageSink& sink, int32_t sequence,
                                const messaging::CallResultReader& reply) {
  messaging::Message message;
  // The reply repeats the request's sequence number, which ties it to the call it answers.
  message.SetSequence(sequence);
  reply.WriteTo(message);
  co_await sink.SendAsync(message);
}

const std::map<std::string, ChannelProfile, std::less<>>& BuildNames() {
  // Built once, on first use, and never freed, so references handed out by CallNames stay valid
  // until the process ends.
  static const auto* names = [] {
    auto* map = new std::map<std::string, ChannelProfile, std::less<>>();
    for (const auto& row : call_kinds::kKinds) {
      // If two rows had the same name, emplace would keep the first.
      map->emplace(std::string(row.Name),
                   ChannelProfile{row.Tag, row.Value1, row.Value2, row.Value3, row.Flag1, row.Flag2});
    }
    return map;
  }();
  return *names;
}

}  // namespace

HostCallHandler::HostCallHandler() : log_(ServerLog::Component(), std::string("HostCallHandler")) {}

std::shared_ptr<HostCallHandler> HostCallHandler::Register(messaging::CallDispatcher& dispatcher) {
  auto handler = std::make_shared<HostCallHandler>();
  dispatcher.Register(kServiceGroup, handler);
  return handler;
}

const std::map<std::string, ChannelProfile, std::less<>>& HostCallHandler::CallNames() { return BuildNames(); }

HostCallHandler::ReportFunction HostCallHandler::DefaultReportFunction() { return RunReporter; }

void HostCallHandler::SetReportFunction(ReportFunction report) {
  std::lock_guard lock(ReportMutex());
  ReportSlot() = std::move(report);
}

asio::awaitable<int32_t> HostCallHandler::HandleAsync(const messaging::Message& request,
                                                      messaging::IMessageSink& sink) {
  // The sink doubles as the session when it is a message server. For another sink the cast gives
  // null, and the methods that need a session then throw bad_cast.
  co_return co_await Dispatch(request, sink, dynamic_cast<messaging::MessageServer*>(&sink));
}

// Accepts null and sessions of other types; the description then keeps its default values and
// nothing is thrown.
messaging::ConnectionDescription HostCallHandler::Describe(const messaging::MessageServer* session) {
  messaging::ConnectionDescription description;
  const auto* remote = dynamic_cast<const RemoteSession*>(session);
  if (!remote) return description;
  // The server text is what the connection service connects with: the scheme of the session's own
  // connection; the address is the second text and the port the endpoint's.
  description.Server = remote->Scheme();
  const std::string endpoint = remote->Endpoint();
  if (!endpoint.empty()) {
    try {
      description.Port = netclient::HostPortText::Parse(endpoint).Port;
    } catch (const std::invalid_argument&) {
      // No port: the connect fails and reports it.
    }
  }
  description.SecondText = remote->PeerText();
  const std::string route = remote->PeerName();
  // The key is the part before the first bar: "abc|1" gives "abc". Without a bar find returns npos
  // and the whole name is taken.
  description.Key = route.substr(0, route.find('|'));
  if (auto record = remote->DetailRef2()) description.Associated = *record;
  return description;
}

// Folds the 16 bytes of the id into 64 bits. Each half is read with its first byte lowest,
// whatever the machine's byte order, and the halves are combined by exclusive or. With byte 0 as
// 1, byte 8 as 3 and the rest 0, low is 1, high is 3 and the key is 2. Different ids can share a
// key, and two equal halves give 0.
int64_t HostCallHandler::SessionKey(const foundation::Guid& id) {
  const auto bytes = id.ToMemoryLayout();
  uint64_t low = 0;
  uint64_t high = 0;
  for (int i = 7; i >= 0; --i) {
    low = (low << 8) | bytes[static_cast<size_t>(i)];
    high = (high << 8) | bytes[static_cast<size_t>(i + 8)];
  }
  return static_cast<int64_t>(low ^ high);
}

std::string HostCallHandler::FormatPeerId(int64_t peerId) {
  // Sixteen digits and the terminator. The number is shown as unsigned: 255 gives 00000000000000FF
  // and -1 gives sixteen times F.
  char text[17];
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(peerId));
  return text;
}

asio::awaitable<int32_t> HostCallHandler::Dispatch(const messaging::Message& message, messaging::IMessageSink& sink,
                                                   messaging::MessageServer* session) {
  const auto description = Describe(session);
  const messaging::CallMessageReader call(message);
  const int32_t sequence = message.Sequence();
  const uint32_t method = call.Method();
  auto& status = SessionStatus::Instance();
  // Capturing by reference holds because each use is awaited inside this coroutine, while its
  // frame still exists.
  auto complete = [&](int32_t result) { return messaging::CallDispatcher::SendResultAsync(result, sequence, sink); };

  switch (method) {
    case 1: {
      // The arguments are only traced, but they are still checked: a missing one or one of another
      // type throws before the 0 is sent.
      const auto a = Argument<int32_t>(call, 0);
      const auto b = Argument<int32_t>(call, 1);
      log_.Trace(kCategory, "call 1 ({0}, {1})", a, b);
      co_await complete(0);
      break;
    }
    case 3: {
      log_.Trace(kCategory, "call 3: close the profile's session");
      // The caller has its 0 before the close begins; the second result tells whether a session
      // matched.
      co_await complete(0);
      const bool closed = status.CloseSession(kCloseCode, ProfileName(session));
      co_await complete(closed ? 0 : kNoMatch);
      break;
    }
    case 5: {
      log_.Trace(kCategory, "call 5: identity");
      // A result with a text needs a reply of its own, since complete can carry just the number.
      messaging::CallResultReader reply(0);
      reply.AddString(std::string(kIdentityPrefix) + foundation::ConfigIdentity::Instance().GetOrCreateGuid().ToString() +
                      std::string(kIdentitySuffix));
      co_await SendReply(sink, sequence, reply);
      break;
    }
    case 8: {
      const auto& text = Argument<std::string>(call, 0);
      log_.Trace(kCategory, "call 8: client text {0}", text);
      RemoteOf(session).SetClientText(text);
      co_await complete(0);
      break;
    }
    case 9:
      log_.Trace(kCategory, "call 9: active");
      RemoteOf(session).MarkActive();
      co_await complete(0);
      break;
    case 10:
      log_.Trace(kCategory, "call 10: notice");
      // Without a provider the notice is dropped, and the call still gives 0.
      if (auto* provider = SessionStatus::CurrentProvider()) provider->Notify(40);
      co_await complete(0);
      break;
    case 11: {
      const auto a = Argument<int32_t>(call, 0);
      const auto b = Argument<int32_t>(call, 1);
      const auto& text = Argument<std::string>(call, 2);
      const auto d = Argument<int32_t>(call, 3);
      log_.Trace(kCategory, "call 11 ({0}, {1}, {2}, {3})", a, b, text, d);
      co_await complete(0);
      break;
    }
    case 12: {
      const auto& target = Argument<std::string>(call, 0);
      const auto& text = Argument<std::string>(call, 1);
      log_.Trace(kCategory, "call 12: report on {0}", target);
      // A text that cannot be parsed throws here, before a test is started.
      auto hostPort = netclient::HostPortText::Parse(target);
      auto& server = SessionOf(session);
      ReportFunction report;
      {
        // The function is copied under the lock and called after it. It is awaited, and a mutex
        // must not be held across a suspension; SetReportFunction can also replace the slot while
        // a test is being started.
        std::lock_guard lock(ReportMutex());
        report = ReportSlot();
      }
      // An empty function in the slot makes the method answer as not implemented.
      const int32_t result = report ? co_await report(std::move(hostPort), text, server) : kNotImplemented;
      co_await complete(result);
      break;
    }
    case 13:
    case 18: {
      const auto peerId = Argument<int64_t>(call, 0);
      const auto& kind = Argument<std::string>(call, 1);
      log_.Trace(kCategory, "call {0}: connection of kind {1} for peer {2}", method, kind, peerId);
      const int32_t result = co_await ExecuteCall(peerId, kind, description);
      // Both methods do the same work and wait for it; call 18 also repeats the result as a value
      // of the reply.
      if (method == 13) {
        co_await complete(result);
      } else {
        messaging::CallResultReader reply(result);
        reply.AddInt32(result);
        co_await SendReply(sink, sequence, reply);
      }
      break;
    }
    case 14:
      log_.Trace(kCategory, "call 14: started");
      RemoteOf(session).NotifyStarted();
      co_await complete(0);
      break;
    case 15: {
      const auto code = Argument<int32_t>(call, 0);
      const auto& target = Argument<std::string>(call, 1);
      const auto third = Argument<int32_t>(call, 2);
      const auto fourth = Argument<int32_t>(call, 3);
      log_.Trace(kCategory, "call 15 ({0}, {1}, {2}, {3})", code, target, third, fourth);
      // Worked out before the first result is sent: a session that is not a remote one throws
      // here, so its caller does not get a 0 first.
      const auto key = SessionKey(RemoteOf(session).SessionId());
      co_await complete(0);
      // Only the low byte of each number counts as the flag: 0x100 is false and 0x101 is true.
      const bool done = status.InvokeOnSession(ProfileName(session), code, target, (third & 0xFF) != 0,
                                               (fourth & 0xFF) != 0, key);
      co_await complete(done ? 0 : kNoMatch);
      break;
    }
    case 16: {
      log_.Trace(kCategory, "call 16");
      const auto key = SessionKey(RemoteOf(session).SessionId());
      co_await complete(0);
      const bool done = status.SendToSession(ProfileName(session), key);
      co_await complete(done ? 0 : kNoMatch);
      break;
    }
    case 20: {
      const auto a = Argument<int32_t>(call, 0);
      const auto b = Argument<int32_t>(call, 1);
      const auto c = Argument<int32_t>(call, 2);
      log_.Trace(kCategory, "call 20 ({0}, {1}, {2})", a, b, c);
      // The first value becomes a flag: 1 and above is true, 0 and negative numbers are false.
      RemoteOf(session).UpdateState(a > 0, b, c);
      co_await complete(0);
      break;
    }
    case 21: {
      log_.Trace(kCategory, "call 21: peer value");
      const auto raw = RawProfileName(session);
      const auto options = foundation::HostInterfaceOptions::Instance();
      const int32_t first = static_cast<int32_t>(options->Mode1());
      // Either condition is enough: a session with a profile name passes while the mode is 0, and
      // a session without one passes when the mode is not 0.
      if ((raw && *raw != SessionConfig::kBlankProfile) || first != 0) {
        co_await complete(0);
        std::any value;
        // Read again as it is stored rather than taken from the text above, so a value of another
        // type is passed on unchanged. It stays empty when the property is absent.
        if (session) session->TryGetProperty(settings::SettingsRowProvider::kProfileKey, value);
        status.RaisePeerValue(value);
      } else {
        co_await complete(kNotImplemented);
      }
      break;
    }
    default:
      log_.Trace(kCategory, "call {0}: unknown method", method);
      co_await complete(kNotImplemented);
      break;
  }
  // This 0 means that the message was handled; the calls refused above end here too, their refusal
  // having gone out as the call's result.
  co_return 0;
}

// Gives 0 when the connection arrives, or a code for a kind refused, no host entry or no arrival
// in time; an exception from the connect reaches the caller. The text and the description are
// taken by value, so they last across the wait.
asio::awaitable<int32_t> HostCallHandler::ExecuteCall(int64_t peerId, std::string kindName,
                                                      messaging::ConnectionDescription description) {
  // One case-insensitive match, whose row is then used for everything else: a name that differs only in case
  // must not connect with an empty profile.
  const int32_t word = settings::HostInfoHolder::Instance().Value();
  const call_kinds::KindRow* row = nullptr;
  // Only the requestable rows are searched, so a kind that is in the table but not listed there
  // counts as unknown.
  for (size_t index : call_kinds::kRequestableRows) {
    const auto& candidate = call_kinds::kKinds[index];
    if (foundation::EqualsIgnoringAsciiCase(candidate.Name, kindName)) {
      row = &candidate;
      break;
    }
  }
  // The kind is enabled when its bit is set in the settings word: with bit 4, a word of 6 passes
  // and a word of 3 is refused.
  if (!row || (static_cast<uint32_t>(word) & row->Bit) == 0) {
    log_.Trace(kCategory, "kind {0} not enabled (word {1:x})", kindName, word);
    co_return kKindRefused;
  }
  // Looked up by the row's own spelling, not the caller's. The map was filled from the same table,
  // so the entry is there.
  const ChannelProfile& profile = CallNames().at(std::string(row->Name));

  // The entry comes before the waiter: a missing entry answers at once and leaves no waiter behind.
  auto controller = settings::SettingsController::Instance();
  auto entry = controller->HostEntries()->FindById(description.Key);
  if (!entry) {
    log_.Trace(kCategory, "no entry {0} for kind {1}", description.Key, kindName);
    co_return kNoEntry;
  }
  ExtraConnectValues values;
  values.Host = description.Server;
  values.Port = description.Port;
  values.Tag = std::string(profile.Tag);
  values.Address = description.SecondText;
  // Host key and tag together, so connections of different tags to one host wait on separate
  // signals. The connect gets the same text.
  values.WaiterKey = description.Key + std::string(call_kinds::kWaiterSeparator) + std::string(profile.Tag);
  values.PeerId = FormatPeerId(peerId);
  values.Value1 = profile.Value1;
  values.Value2 = profile.Value2;
  values.Value3 = profile.Value3;
  auto facade = std::make_shared<settings::HostSettingsFacade>();
  facade->Settings = entry;
  values.Facade = facade;
  // Anything but a record, also an empty value, leaves the field unset.
  if (const auto* record = std::any_cast<foundation::ValueRecord>(&description.Associated)) values.Record = *record;
  values.Flag1 = profile.Flag1;
  values.Flag2 = profile.Flag2;
  // The blank value stays unless the entry names a profile that the store finds. A name that is
  // not found is no error: the connection then goes without an identity.
  values.IdentityNumber = std::string(SessionConfig::kBlankProfile);
  const std::string profileName = entry->Source();
  if (!profileName.empty()) {
    if (auto found = settings::ProfileStore::Instance()->Find(profileName)) {
      values.Identity = foundation::Guid::Parse(found->GuidText);
      values.IdentityNumber = found->NumberText;
    }
  }

  auto& status = SessionStatus::Instance();
  auto waiter = std::make_shared<foundation::AutoResetSignal>();
  // Registered before the connect, because the connection may arrive while the connect is still
  // running. An auto-reset signal stays set until a wait takes it, so an early arrival is not
  // lost.
  status.PutWaiter(values.WaiterKey, waiter);
  bool arrived = false;
  std::exception_ptr failure;
  try {
    // A connect function that has been set takes the place of the connection service and gets the
    // same values.
    if (connect_) {
      connect_(values);
    } else {
      // The wire carries the identity in the record protocol's layout.
      std::optional<netclient::Guid> identity;
      if (values.Identity) identity = values.Identity->ToMemoryLayout();
      netclient::ConnectionService::Instance().Connect(
          values.Host, values.Port, values.Tag, values.Address, values.WaiterKey, values.PeerId, values.Value1,
          values.Value2, values.Value3, values.Facade, values.Record, values.Flag1, values.Flag2, identity,
          values.IdentityNumber);
    }
    // False when the time passes without a signal. The caller is then told that the connection is
    // not confirmed; the attempt itself is not stopped here.
    arrived = co_await waiter->WaitAsync(connectWait_);
  } catch (...) {
    // Kept until the waiter has been removed, so success, timeout and failure share one cleanup
    // and none of them leaves the signal registered.
    failure = std::current_exception();
  }
  status.ClearWaiter(values.WaiterKey);
  if (failure) std::rethrow_exception(failure);
  log_.Trace(kCategory, "connection {0}: {1}", values.WaiterKey, arrived ? "arrived" : "not confirmed");
  co_return arrived ? 0 : kNotConfirmed;
}

}  // namespace tarvex::server
