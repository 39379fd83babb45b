// Demo: the layers of the host stack that exist so far, run for real in one process.
//  1. Start-up as the app does it: the environment (configuration store in the app group's container,
//     system log, application version from the bundle file beside the program, log settings from the
//     store), the platform facts, the installation identity (read, or created and stored), every transport
//     registered, and the trust store with the user's trust file when the configuration names one.
//  2. A connecting and an answering protocol session meet over loopback TCP through the transport registry,
//     exchange versions and hellos, become ready, and pass a record each way.
//  3. Two session-security contexts agree a cipher over the built-in Diffie-Hellman group and carry a
//  message.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/common/spawn_shared.h"
#include "foundation/common/task_pool.h"
#include "foundation/logging/log.h"
#include "foundation/platform/ios_environment.h"
#include "foundation/platform/platform_info.h"
#include "netclient/common/keyed_action_table.h"
#include "netclient/connection/startup.h"
#include "netclient/protocol/protocol_session.h"
#include "transport/common/transport_kind.h"
#include "transport/security/cipher_code.h"
#include "tools/demo/peer_session.h"
#include "transport/security/security_context.h"

namespace {

using namespace std::chrono_literals;
using tarvex::foundation::Log;
using tarvex::netclient::ProtocolSession;

// What one session raised, for the main thread to wait on.
struct Watch {
  std::mutex mutex;
  std::condition_variable changed;
  bool ready = false;
  bool ended = false;
  int32_t reason = 0;
  std::vector<int32_t> values;

  template <class Predicate>
  bool WaitFor(Predicate predicate) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return predicate(*this); });
  }
  template <class Change>
  void Note(Change change) {
    {
      std::lock_guard lock(mutex);
      change(*this);
    }
    changed.notify_all();
  }
};

void Follow(ProtocolSession& session, Watch& watch) {
  session.Event01.Subscribe(
      [&watch](ProtocolSession&, const auto&) { watch.Note([](Watch& w) { w.ready = true; }); });
  session.Event15.Subscribe([&watch](ProtocolSession&, const auto& record) {
    watch.Note([&](Watch& w) { w.values.push_back(record.Value); });
  });
  session.Event08.Subscribe([&watch](ProtocolSession&, const auto& record) {
    watch.Note([&](Watch& w) {
      w.ended = true;
      w.reason = record.Value;
    });
  });
}

tarvex::netclient::Guid MakeId(uint8_t seed) {
  tarvex::netclient::Guid id{};
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(seed + i);
  return id;
}

// Both start-up steps, as every process of the host stack runs them: throws when the configuration store
// cannot be opened or the configured trust file cannot be used.
void StartUp(tarvex::foundation::IosEnvironment& environment) {
  namespace foundation = tarvex::foundation;
  const auto identity = tarvex::netclient::Startup::Start(environment, true);
  std::printf("started: version %s on %s, log level %d, categories 0x%llX\n",
              foundation::IosEnvironment::Version().ToString().c_str(),
              foundation::PlatformInfo::Current()->OsDescription().c_str(), static_cast<int>(Log::Level()),
              static_cast<unsigned long long>(Log::CategoryMask()));
  std::printf("installation %s, number %s, settings in %s\n", identity.Guid.c_str(), identity.Number.c_str(),
              environment.StorageFolder().parent_path().string().c_str());
}

bool RunSessions() {
  namespace transport = tarvex::transport;
  auto& table = tarvex::netclient::KeyedActionTable::Instance();

  auto listener = table.InvokeSecondary(transport::transport_kind::kTcp);
  const int32_t port = listener->Listen(0);
  std::printf("answering end listens on port %d (IPv4 and IPv6)\n", port);
  auto accepted =
      tarvex::foundation::SpawnShared(tarvex::foundation::TaskPool::Executor(), listener->AcceptAsync());

  auto connecting = std::make_shared<ProtocolSession>(0, MakeId(0x10));
  connecting->SetPrimaryName("demo connecting end");
  connecting->SetConnectionId(MakeId(0x30));
  connecting->SetRequestText("demo");
  auto answering = std::make_shared<ProtocolSession>(1, MakeId(0x50));
  answering->SetPrimaryName("demo answering end");
  answering->SetConnectionId(MakeId(0x70));
  Watch connectingWatch, answeringWatch;
  Follow(*connecting, connectingWatch);
  Follow(*answering, answeringWatch);

  auto connectTask = connecting->Connect(table.InvokePrimary(transport::transport_kind::kTcp),
                                         transport::transport_kind::kTcp, "127.0.0.1", port);
  if (!accepted.Wait(10s) || !accepted.Result()) {
    std::printf("no connection was accepted\n");
    return false;
  }
  auto attachTask = answering->Attach(accepted.Result()->Connection);

  const bool ready = connectingWatch.WaitFor([](Watch& w) { return w.ready; }) &&
                     answeringWatch.WaitFor([](Watch& w) { return w.ready; });
  std::printf("sessions ready: %s, negotiated protocol version %u\n", ready ? "yes" : "no",
              static_cast<unsigned>(connecting->ProtocolVersion()));
  if (!ready) return false;

  connecting->SendValue16B(0x1234);
  answering->SendValue16B(0x5678);
  const bool passed = answeringWatch.WaitFor([](Watch& w) { return !w.values.empty(); }) &&
                      connectingWatch.WaitFor([](Watch& w) { return !w.values.empty(); });
  if (passed) {
    std::printf("records passed: answering end received 0x%X, connecting end received 0x%X\n",
                static_cast<unsigned>(answeringWatch.values.front()),
                static_cast<unsigned>(connectingWatch.values.front()));
  }

  connecting->Close();
  const bool ended = connectTask.Wait(10s) && attachTask.Wait(10s) &&
                     answeringWatch.WaitFor([](Watch& w) { return w.ended; });
  std::printf("sessions closed: %s (answering end saw cause 0x%08X)\n", ended ? "yes" : "no",
              static_cast<unsigned>(answeringWatch.reason));
  listener->Stop();
  return passed && ended;
}

bool RunSessionSecurity() {
  using namespace tarvex::transport;
  constexpr std::string_view kSharedText = "demo shared text";
  SecurityContext initiator;
  SecurityContext responder;
  KeyExchangeRequest request;
  std::vector<uint16_t> offer;
  initiator.InitiatorStep(request, offer);
  KeyExchangeResponse response;
  KeyExchangeProof proof;
  uint16_t code = 0;
  responder.ResponderStepWithProof(request, CipherCode::ToBytes(offer), kSharedText, response, proof, code);
  bool verified = false;
  initiator.ProcessKeyExchange(response, proof, code, kSharedText, verified);
  if (!verified) {
    std::printf("session security: the proof did not verify\n");
    return false;
  }
  responder.Complete(true);

  const std::string message = "frame 1 of the shared screen";
  std::vector<uint8_t> sealed(message.size()), opened(message.size());
  initiator.Encrypt(std::span(reinterpret_cast<const uint8_t*>(message.data()), message.size()), sealed);
  responder.Decrypt(sealed, opened);
  const bool same = std::string(opened.begin(), opened.end()) == message;
  std::printf("session security: cipher %s agreed over the 2048-bit group, message %s\n",
              initiator.CipherName().c_str(), same ? "carried intact" : "CORRUPTED");
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  // "--connect PORT [--tls]": the host's side of a session with the test peer instead of the in-process steps.
  std::string scheme;
  int32_t port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--connect" && i + 1 < argc) {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || value <= 0 || value > 65535) {
        std::fprintf(stderr, "tarvex_demo: --connect needs a port from 1 to 65535\n");
        return 2;
      }
      port = static_cast<int32_t>(value);
      if (scheme.empty()) scheme = "tcp";
    } else if (argument == "--tls") {
      scheme = "tls";
    } else if (argument == "--help") {
      std::printf("Usage: tarvex_demo [--connect PORT [--tls]]\n"
                  "Without arguments: runs the layers built so far in one process.\n"
                  "--connect PORT: opens a session to the test peer on 127.0.0.1:PORT (TLS with --tls, trusting\n"
                  "the peer through the trust file named by Trust.UserAnchorsFile) and carries data both ways.\n");
      return 0;
    } else {
      std::fprintf(stderr, "tarvex_demo: unknown argument %s (try --help)\n", argv[i]);
      return 2;
    }
  }
  if (!scheme.empty() && port == 0) {
    std::fprintf(stderr, "tarvex_demo: --tls goes with --connect PORT\n");
    return 2;
  }

  tarvex::foundation::IosEnvironment environment;
  try {
    StartUp(environment);
  } catch (const std::exception& e) {
    std::printf("start-up failed: %s\n", e.what());
    return 1;
  }
  if (port != 0) return RunPeerSession(scheme, port) ? 0 : 1;

  const bool sessions = RunSessions();
  const bool security = RunSessionSecurity();
  std::printf(
      "demo %s: a protocol session over loopback and session security; scripts/run.sh goes on to the host "
      "session against the test peer and screen sharing to its viewer\n",
      sessions && security ? "finished" : "FAILED");
  return sessions && security ? 0 : 1;
}
