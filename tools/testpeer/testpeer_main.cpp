// The test peer: plays the far side of a session (the server and the viewer side) on 127.0.0.1 with our own
// stack in the answering role, so that a host process has something real to connect to. Each accepted
// connection gets an answering protocol session whose channel 16 is the peer side of the tests' stream
// channel conversation (greeting, NTLM challenge and check, acceptance). Once it answered the host's role it
// sends the host its permission value. It prints what it receives and stops cleanly on Ctrl-C.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/common/spawn_shared.h"
#include "foundation/common/task_pool.h"
#include "foundation/platform/ios_environment.h"
#include "netclient/connection/channel_request_answer.h"
#include "netclient/connection/role_names.h"
#include "netclient/connection/startup.h"
#include "netclient/protocol/protocol_session.h"
#include "netclient/protocol/stream_channel.h"
#include "netclient/testing/channel_peer_end.h"
#include "netclient/testing/tls_answering_transport.h"
#include "netclient/wire/wire_record.h"
#include "platform/testing/test_certificate_authority.h"
#include "tools/testpeer/testpeer_data.h"
#include "tools/testpeer/testpeer_messages.h"
#include "tools/testpeer/testpeer_options.h"
#include "tools/testpeer/testpeer_viewer.h"
#include "transport/tcp/socket_stream.h"
#include "transport/tcp/tcp_connection_transport.h"

namespace {

using namespace std::chrono_literals;
using tarvex::netclient::ProtocolSession;
namespace test = tarvex::netclient::test;

std::mutex printMutex;

template <class... Args>
void Print(const char* format, Args... args) {
  std::lock_guard lock(printMutex);
  std::printf(format, args...);
  std::fflush(stdout);
}

tarvex::netclient::Guid MakeId(uint8_t seed) {
  tarvex::netclient::Guid id{};
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(seed + i);
  return id;
}

// The files of the TLS server side: given, or made for 127.0.0.1 in a private folder removed at the end.
struct TlsFiles {
  std::string certificate;
  std::string key;
  std::filesystem::path madeFolder;

  ~TlsFiles() {
    std::error_code ignored;
    if (!madeFolder.empty()) std::filesystem::remove_all(madeFolder, ignored);
  }
};

void PrepareTls(const tarvex::tools::TestPeerOptions& options, TlsFiles& files) {
  if (!options.CertificateFile.empty()) {
    files.certificate = options.CertificateFile;
    files.key = options.KeyFile;
    // A file that cannot be used should stop the start, not every later handshake.
    asio::ssl::context check(asio::ssl::context::tls_server);
    check.use_certificate_chain_file(files.certificate);
    check.use_private_key_file(files.key, asio::ssl::context::pem);
    if (!options.AnchorsOut.empty()) {
      std::filesystem::copy_file(files.certificate, options.AnchorsOut,
                                 std::filesystem::copy_options::overwrite_existing);
    }
    return;
  }
  char pattern[] = "/tmp/tarvex_testpeer-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("cannot make a folder for the certificate");
  files.madeFolder = pattern;
  files.certificate = (files.madeFolder / "peer.crt").string();
  files.key = (files.madeFolder / "peer.key").string();
  tarvex::platform::TestCertificateAuthority authority("Tarvex Test Peer Root");
  authority.Issue({"127.0.0.1", {"localhost"}, {"127.0.0.1"}}).WriteFiles(files.certificate, files.key);
  if (!options.AnchorsOut.empty()) {
    std::ofstream out(options.AnchorsOut, std::ios::trunc);
    out << authority.Root().Pem();
    if (!out) throw std::runtime_error("cannot write " + options.AnchorsOut);
  }
}

constexpr std::string_view kGreeting = "hello from the tarvex test peer\n";

// What one connection's conversation knows: the role the host announced, and its message session once the
// host opened its data channel (with --messages).
struct Conversation {
  std::mutex mutex;
  std::string hostRole;
  std::shared_ptr<tarvex::tools::PeerMessageSession> messages;
  // On a connection the host opened for a viewer (pair B's roles), instead of the message session.
  std::shared_ptr<tarvex::tools::PeerViewer> viewer;
  // The host may send its version notice before its role name: kept until the viewer exists.
  struct Notice {
    int32_t value;
    uint16_t value16;
    std::string text;
  };
  std::vector<Notice> earlyNotices;

  std::shared_ptr<tarvex::tools::PeerMessageSession> Messages() {
    std::lock_guard lock(mutex);
    return messages;
  }
  std::shared_ptr<tarvex::tools::PeerViewer> Viewer() {
    std::lock_guard lock(mutex);
    return viewer;
  }
};

// Where every viewer of this peer writes the video it receives (--annexb), or null; set before serving.
std::shared_ptr<tarvex::tools::AnnexBFile> receivedVideo;
// Every viewer of this peer adds read times to its record lines (--read-times); set before serving.
bool viewerReadTimes = false;

// The host announces one of pair B's roles on a connection it opened for a viewer.
bool IsViewerRole(std::string_view role) {
  return role == tarvex::netclient::RoleNames::kRole8 || role == tarvex::netclient::RoleNames::kRole9;
}

// One accepted connection and its answering session.
struct Answer {
  int number = 0;
  std::shared_ptr<ProtocolSession> session;
  std::shared_ptr<test::PeerChannel> peer;
  std::shared_ptr<Conversation> conversation;
  tarvex::foundation::SharedTask<void> task;
};

// The message session of a connection whose host opened its data channel: on the host's own channel, answered
// on the channel the host receives on.
std::shared_ptr<tarvex::tools::PeerDataChannel> MessageChannel(int number, uint8_t channel,
                                                               std::weak_ptr<ProtocolSession> weak,
                                                               std::shared_ptr<Conversation> conversation,
                                                               const tarvex::tools::TestPeerOptions& options) {
  tarvex::tools::PeerMessageSession::Plan plan;
  plan.Report = options.Report;
  plan.ReportDelayMs = options.ReportDelayMs;
  plan.DropAfterReport = options.DropAfterReport;
  plan.DropBeforeReport = number <= options.DropBeforeReport;
  plan.EndInactive = options.EndInactive;
  plan.RequestKind = options.RequestKind;
  plan.CloseRequest = options.CloseRequest;
  auto take = [number, weak, conversation, plan](uint8_t, std::shared_ptr<tarvex::netclient::BlockingByteRing> ring) {
    auto s = weak.lock();
    std::lock_guard lock(conversation->mutex);
    if (conversation->viewer) {
      conversation->viewer->Take(std::move(ring));
      return;
    }
    if (!s || conversation->hostRole.empty() || conversation->messages) return;
    const auto back = tarvex::netclient::RoleNames::ChannelOf(
        tarvex::netclient::RoleNames::CounterpartOf(conversation->hostRole));
    // The calls belong to the served session, whose connection the host opens in the service role; the extra
    // connections it opens on request carry a message session that makes none.
    const bool served = conversation->hostRole == tarvex::netclient::RoleNames::kRole3;
    conversation->messages = std::make_shared<tarvex::tools::PeerMessageSession>(
        s, back, std::move(ring), served ? plan : tarvex::tools::PeerMessageSession::Plan{.Report = false},
        [number](const std::string& line) {
          Print("session %d: %s\n", number, line.c_str());
        });
    conversation->messages->Start();
    Print("session %d: message session on channel %u\n", number, static_cast<unsigned>(back));
  };
  auto release = [weak](uint8_t on) {
    if (auto s = weak.lock()) s->ReleaseCurrentChannel(on);
  };
  return std::make_shared<tarvex::tools::PeerDataChannel>(channel, take, release);
}

std::shared_ptr<ProtocolSession> NewSession(int number, const std::shared_ptr<test::PeerChannel>& peer,
                                            const tarvex::tools::TestPeerOptions& options,
                                            const std::shared_ptr<Conversation>& conversation) {
  const uint64_t sendBytes = options.SendBytes;
  const bool viewers = !options.RequestKind.empty();
  const int32_t viewerVersion = options.ViewerVersion;
  auto session = std::make_shared<ProtocolSession>(1, MakeId(0x50));
  session->SetPrimaryName("tarvex test peer");
  session->SetConnectionId(MakeId(static_cast<uint8_t>(0x70 + number)));
  session->RegisterPrimaryHandler(peer);
  std::weak_ptr<ProtocolSession> weak = session;

  // One data channel per channel a role uses: the host sends on its own role's channel.
  std::vector<uint8_t> channels;
  for (auto role : tarvex::netclient::RoleNames::kAll) {
    const uint8_t channel = tarvex::netclient::RoleNames::ChannelOf(role);
    if (std::find(channels.begin(), channels.end(), channel) != channels.end()) continue;
    channels.push_back(channel);
    if (options.Messages) {
      session->RegisterPrimaryHandler(MessageChannel(number, channel, weak, conversation, options));
      continue;
    }
    // The digest only once the channel's end record closed the stream: a digest of a cut stream would read
    // as a finished transfer.
    auto report = [number](uint8_t on, const tarvex::tools::PeerDataChannel::Received& r) {
      if (!r.ended) {
        Print("session %d: received %llu bytes on channel %u\n", number, static_cast<unsigned long long>(r.bytes),
              static_cast<unsigned>(on));
      } else if (r.complete) {
        Print("session %d: data ended after %llu bytes on channel %u, digest %016llx\n", number,
              static_cast<unsigned long long>(r.bytes), static_cast<unsigned>(on),
              static_cast<unsigned long long>(r.digest));
      } else {
        Print("session %d: data cut after %llu bytes on channel %u: the channel did not end\n", number,
              static_cast<unsigned long long>(r.bytes), static_cast<unsigned>(on));
      }
    };
    // The host opened its data channel: answer on the channel it receives on.
    auto greet = [number, weak, conversation, sendBytes](uint8_t) {
      std::string role;
      {
        std::lock_guard lock(conversation->mutex);
        role = conversation->hostRole;
      }
      auto s = weak.lock();
      if (!s || role.empty()) return;
      const uint8_t back = tarvex::netclient::RoleNames::ChannelOf(tarvex::netclient::RoleNames::CounterpartOf(role));
      // The greeting and what follows it are one compressed stream: the host reads them through one reader.
      std::vector<uint8_t> plain(kGreeting.begin(), kGreeting.end());
      const auto pattern = tarvex::tools::PeerPattern(static_cast<size_t>(sendBytes));
      plain.insert(plain.end(), pattern.begin(), pattern.end());
      const auto compressed = tarvex::tools::CompressForSession(plain);
      s->AnnounceChannel(back);
      s->OpenChannel(back, 2, 9);
      (void)tarvex::foundation::SpawnShared(tarvex::foundation::TaskPool::Executor(),
                                            [s, back, compressed]() -> asio::awaitable<bool> {
                                              co_return co_await s->SendDataAsync(back, compressed);
                                            });
      Print("session %d: sent the greeting on channel %u\n", number, static_cast<unsigned>(back));
      if (sendBytes > 0) {
        tarvex::tools::Fnv1a64 digest;
        digest.Add(pattern);
        Print("session %d: sent %llu bytes on channel %u, digest %016llx\n", number,
              static_cast<unsigned long long>(sendBytes), static_cast<unsigned>(back),
              static_cast<unsigned long long>(digest.Value()));
      }
    };
    auto release = [weak](uint8_t on) {
      if (auto s = weak.lock()) s->ReleaseCurrentChannel(on);
    };
    auto data = std::make_shared<tarvex::tools::PeerDataChannel>(channel, report, greet, release);
    if (options.SlowReader) data->SetReadPace(16 << 10, std::chrono::milliseconds(10));
    session->RegisterPrimaryHandler(data);
  }

  session->Event01.Subscribe([number](ProtocolSession& s, const auto&) {
    Print("session %d: ready, protocol version %u\n", number, static_cast<unsigned>(s.ProtocolVersion()));
  });
  // The host's role name: answer with its counterpart, which starts the host's session.
  session->Event03.Subscribe([number, conversation, viewers, viewerVersion](ProtocolSession& s, const auto& record) {
    const auto* text = std::any_cast<std::string>(&record.Reference);
    if (!text) return;
    if (!tarvex::netclient::RoleNames::IsRoleName(*text)) {
      Print("session %d: the host announced an unknown role \"%s\"\n", number, text->c_str());
      return;
    }
    const auto answer = tarvex::netclient::RoleNames::CounterpartOf(*text);
    const uint8_t hostChannel = tarvex::netclient::RoleNames::ChannelOf(*text);
    std::shared_ptr<tarvex::tools::PeerViewer> viewer;
    std::vector<Conversation::Notice> early;
    {
      std::lock_guard lock(conversation->mutex);
      conversation->hostRole = *text;
      if (viewers && IsViewerRole(*text)) {
        viewer = conversation->viewer = std::make_shared<tarvex::tools::PeerViewer>(
            s.weak_from_this(), hostChannel, viewerVersion,
            [number](const std::string& line) { Print("session %d: %s\n", number, line.c_str()); }, receivedVideo,
            viewerReadTimes);
      }
      early.swap(conversation->earlyNotices);
    }
    s.SendRoleName(answer);
    Print("session %d: host role %s, answered %s\n", number, text->c_str(), answer.c_str());
    // The viewer answers a notice only once this end has answered the host's role.
    if (viewer) {
      for (const auto& notice : early) viewer->OnNotice(notice.value, notice.value16, notice.text);
    }
    // The host's message sessions grant the peer nothing until this value arrives.
    if (s.SendChannelText(hostChannel, tarvex::tools::kPermissionValue, 0, "")) {
      Print("session %d: sent the permission value 0x%X\n", number, static_cast<unsigned>(tarvex::tools::kPermissionValue));
    }
  });
  session->Event15.Subscribe([number](ProtocolSession&, const auto& record) {
    Print("session %d: received value 0x%X\n", number, static_cast<unsigned>(record.Value));
  });
  // The viewer's side: the host's version notice, and the stream set-up records around the data stream.
  session->Event18.Subscribe([conversation, viewers](ProtocolSession&, const auto& record) {
    const auto* text = std::any_cast<std::string>(&record.Reference);
    if (!viewers || !text) return;
    std::shared_ptr<tarvex::tools::PeerViewer> viewer;
    {
      std::lock_guard lock(conversation->mutex);
      if (conversation->hostRole.empty()) {
        // Before the host's role: not yet known whether this connection has a viewer (a few at most).
        if (conversation->earlyNotices.size() < 4) {
          conversation->earlyNotices.push_back({record.Value, record.Value16, *text});
        }
        return;
      }
      viewer = conversation->viewer;
    }
    if (viewer) viewer->OnNotice(record.Value, record.Value16, *text);
  });
  session->Event12.Subscribe([number, conversation](ProtocolSession&, const auto& record) {
    if (!conversation->Viewer()) return;
    std::string parts;
    if (const auto* values = std::any_cast<std::vector<uint16_t>>(&record.Reference)) {
      for (auto v : *values) parts += (parts.empty() ? "" : ".") + std::to_string(v);
    }
    Print("session %d: viewer: host info %u, platform 0x%X, version %s\n", number,
          static_cast<unsigned>(record.ValueA), static_cast<unsigned>(record.ValueB), parts.c_str());
  });
  session->Event17.Subscribe([number, conversation](ProtocolSession&, const auto& record) {
    if (!conversation->Viewer() || !record.IsGuid) return;
    Print("session %d: viewer: stream channel %s\n", number, tarvex::netclient::FormatGuid(record.Id).c_str());
  });
  session->Event05.Subscribe([number](ProtocolSession&, const auto&) { Print("session %d: failed\n", number); });
  session->Event08.Subscribe([number, weak = std::weak_ptr(peer), conversation](ProtocolSession&,
                                                                               const auto& record) {
    if (auto messages = conversation->Messages()) messages->Ended(record.Value);
    if (auto viewer = conversation->Viewer()) viewer->Ended();
    const auto peerChannel = weak.lock();
    const auto login = peerChannel ? peerChannel->Script().LoginAccepted() : std::nullopt;
    Print("session %d: ended (cause 0x%08X), channel login %s\n", number, static_cast<unsigned>(record.Value),
          !login ? "not made" : *login ? "accepted" : "refused");
  });
  return session;
}

// Accepts connections until stop is set; each gets its session at once.
void Serve(asio::ip::tcp::acceptor& acceptor, const tarvex::tools::TestPeerOptions& options, const TlsFiles& tls,
           std::atomic<bool>& stop, std::vector<Answer>& answers, std::vector<asio::ip::tcp::socket>& held) {
  int number = 0;
  while (!stop.load()) {
    pollfd wanted{acceptor.native_handle(), POLLIN, 0};
    if (::poll(&wanted, 1, 200) <= 0) continue;
    ++number;
    try {
      if (options.AnswerLimit >= 0 && number > options.AnswerLimit) {
        // Accepted and held open, never answered: not even a TLS handshake.
        held.push_back(acceptor.accept());
        Print("connection %d held unanswered\n", number);
        continue;
      }
      std::shared_ptr<tarvex::transport::Transport> accepted;
      if (options.Tls) {
        accepted = std::make_shared<test::TlsAnsweringTransport>(
            test::TlsAnsweringStream::Accept(acceptor, tls.certificate, tls.key));
      } else {
        accepted = std::make_shared<tarvex::transport::TcpConnectionTransport>(
            std::make_shared<tarvex::transport::SocketStream>(acceptor.accept()));
      }
      Print("connection %d accepted%s\n", number, options.Tls ? " (TLS handshake done)" : "");
      test::ChannelPeerScript::Options script;
      script.role = test::ChannelPeerScript::Role::kServer601;
      script.user = options.User;
      script.domain = options.Domain;
      script.password = options.Password;
      auto peer = std::make_shared<test::PeerChannel>(script);
      auto conversation = std::make_shared<Conversation>();
      auto session = NewSession(number, peer, options, conversation);
      // The answer to the host's request for its channel 16: the start record of that channel, as our own
      // ends answer it.
      peer->OnStopRequested = [weak = std::weak_ptr<ProtocolSession>(session)] {
        if (auto s = weak.lock()) {
          s->StartPeerChannel(tarvex::netclient::StreamChannel::kChannelId,
                              tarvex::netclient::ChannelRequestAnswer::kChannelVersion);
        }
      };
      auto task = session->Attach(accepted);
      answers.push_back({number, session, peer, conversation, task});
    } catch (const std::exception& e) {
      Print("connection %d refused: %s\n", number, e.what());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view program = argc > 0 ? std::string_view(argv[0]) : "tarvex_testpeer";
  std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
  const auto parsed = tarvex::tools::ParseTestPeerArguments(arguments);
  if (!parsed.Options) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", std::string(program).c_str(), parsed.Error.c_str(),
                 std::string(program).c_str());
    return 2;
  }
  const auto& options = *parsed.Options;
  if (options.Help) {
    std::fputs(tarvex::tools::TestPeerUsage(program).c_str(), stdout);
    return 0;
  }

  // Ctrl-C and SIGTERM are taken by the main thread alone: block them before any other thread starts.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  tarvex::foundation::IosEnvironment environment;
  TlsFiles tls;
  std::optional<asio::ip::tcp::acceptor> listening;
  try {
    // Start-up comes before anything uses the task pool (see Startup::StartProcess).
    const auto identity = tarvex::netclient::Startup::Start(environment, false);
    Print("started: installation %s\n", identity.Guid.c_str());
    auto& acceptor = listening.emplace(tarvex::foundation::TaskPool::Executor());
    if (options.Tls) PrepareTls(options, tls);
    viewerReadTimes = options.ReadTimes;
    if (!options.AnnexBPath.empty()) {
      std::string error;
      receivedVideo = tarvex::tools::AnnexBFile::Create(options.AnnexBPath, error);
      if (!receivedVideo) throw std::runtime_error(error);
    }
    const asio::ip::tcp::endpoint where(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(options.Port));
    acceptor.open(where.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(where);
    acceptor.listen();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: cannot start: %s\n", std::string(program).c_str(), e.what());
    return 1;
  }
  auto& acceptor = *listening;
  Print("listening on 127.0.0.1 port %d (%s)\n", static_cast<int>(acceptor.local_endpoint().port()),
        options.Tls ? "TLS" : "TCP");
  if (options.Tls && !options.AnchorsOut.empty()) {
    Print("the host trusts this peer through the trust file %s\n", options.AnchorsOut.c_str());
  }

  std::atomic<bool> stop{false};
  std::vector<Answer> answers;
  std::vector<asio::ip::tcp::socket> held;
  std::thread server([&] { Serve(acceptor, options, tls, stop, answers, held); });
  int signal = 0;
  sigwait(&stopSignals, &signal);
  Print("stopping\n");
  stop.store(true);
  server.join();
  std::error_code ignored;
  acceptor.close(ignored);
  for (auto& socket : held) socket.close(ignored);
  bool clean = true;
  for (auto& answer : answers) {
    answer.session->Close();
    clean = answer.task.Wait(10s) && clean;
    if (auto messages = answer.conversation->Messages()) messages->Stop();
    std::lock_guard lock(answer.conversation->mutex);
    answer.conversation->viewer.reset();
  }
  Print("stopped%s\n", clean ? "" : " (a session did not end in time)");
  return clean ? 0 : 1;
}
