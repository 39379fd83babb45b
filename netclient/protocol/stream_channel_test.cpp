#include "netclient/protocol/stream_channel.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/common/spawn_shared.h"
#include "foundation/common/task_pool.h"
#include "foundation/common/timeout_exception.h"
#include "foundation/platform/ios_platform_info.h"
#include "netclient/common/zlib_compressing_stream.h"
#include "netclient/common/zlib_decompressing_stream.h"
#include "netclient/errors/connection_exception.h"
#include "netclient/errors/message_format_exception.h"
#include "netclient/protocol/security_channel_handler.h"
#include "netclient/testing/channel_peer.h"
#include "netclient/wire/channel_texts.h"

namespace tarvex::netclient {
namespace {

using namespace std::chrono_literals;
using test::ChannelFrame;
using test::ChannelPeerScript;
using Role = ChannelPeerScript::Role;

constexpr auto kLimit = 15s;
constexpr int32_t kMalformed = static_cast<int32_t>(0xC004C01A);
constexpr int32_t kRefused = static_cast<int32_t>(0xC004C009);
constexpr int32_t kLoginRefused = static_cast<int32_t>(0xC004C00A);
constexpr int32_t kUnsupported = static_cast<int32_t>(0xC004C066);
constexpr int32_t kVersionStepRefused = static_cast<int32_t>(0xC004C070);
constexpr std::string_view kSecret = "Gq9vYd1rT0pXk2wLm7ZbEa";  // 22 random base64 characters

// OpenSSL set up on the main thread: when a task-pool thread is the first to use it, the thread state it
// keeps there outlives the leak check at exit.
class OpenSslOnMainThread : public ::testing::Environment {
 public:
  void SetUp() override { OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr); }
};
const auto* const kOpenSsl = ::testing::AddGlobalTestEnvironment(new OpenSslOnMainThread);

struct PlatformInstalled {
  PlatformInstalled() { foundation::IosPlatformInfo::Install(); }
};

// Records what the channel asks of the session.
class FakeSender : public RecordSender {
 public:
  bool AnnounceChannel(uint8_t c) override { return Note("announce " + std::to_string(c)); }
  bool OpenChannel(uint8_t c, uint16_t m, int32_t v) override {
    return Note("open " + std::to_string(c) + " " + std::to_string(m) + " " + std::to_string(v));
  }
  bool StopChannel(uint8_t c, int32_t v) override { return Note("stop " + std::to_string(c) + " " + std::to_string(v)); }
  bool ChannelFinished(uint8_t c) override { return Note("finished " + std::to_string(c)); }
  bool EndChannel(uint8_t c) override { return Note("end " + std::to_string(c)); }
  bool SendRoleName(std::string_view) override { return true; }
  bool SendGreeting(uint16_t, std::string_view) override { return true; }
  bool SendValue16(uint16_t) override { return true; }
  bool SendValue16B(uint16_t) override { return true; }
  bool SendFlag(int32_t) override { return true; }
  bool SendFlagB(int32_t) override { return true; }
  bool SendValue32(uint32_t) override { return true; }
  bool SendValue32B(uint32_t) override { return true; }
  bool SendChannelText(uint8_t, uint32_t, uint16_t, std::string_view) override { return true; }
  bool SendIdText(std::string_view, const Guid&) override { return true; }
  bool SendValueList(uint16_t, uint16_t, std::span<const uint16_t>) override { return true; }
  bool SendFigures(uint8_t, bool, const std::array<uint32_t, 6>&) override { return true; }
  bool SendChannelId(uint8_t, const Guid&) override { return true; }
  bool SendValueText(std::string_view) override { return true; }
  asio::awaitable<bool> SendDataAsync(uint8_t, std::span<const uint8_t>) override { co_return true; }

  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  bool Note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    return true;
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class TestOptions : public ConnectionOptions {
 public:
  std::string secret;
  bool verified = false;
  bool optionB = false;
  bool optionC = false;
  int confirms = 0;
  bool OptionB() const override { return optionB; }
  bool OptionC() const override { return optionC; }
  void Confirm() override { ++confirms; }
  std::string KeyExchangeSecret(bool) const override { return secret; }
  bool StreamVerified() const override { return verified; }
};

// A ByteStream whose writes go into the channel as the session's received data: each buffer as one run of
// chunk bodies of at most 240 bytes, the way the session hands them over.
class IntoChannel : public foundation::ByteStream {
 public:
  explicit IntoChannel(std::shared_ptr<StreamChannel> channel) : channel_(std::move(channel)) {}
  asio::awaitable<size_t> ReadAsync(std::span<uint8_t>, foundation::CancellationToken) override { co_return 0; }
  asio::awaitable<void> WriteAsync(std::span<const asio::const_buffer> buffers) override {
    for (const auto& b : buffers) {
      const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(b.data()), b.size());
      std::vector<std::span<const uint8_t>> parts;
      for (size_t at = 0; at < bytes.size(); at += 240) parts.push_back(bytes.subspan(at, std::min<size_t>(240, bytes.size() - at)));
      co_await channel_->WriteIncomingPartsAsync(parts);
    }
  }
  void Write(std::span<const asio::const_buffer>) override { throw std::logic_error("not used"); }

 private:
  std::shared_ptr<StreamChannel> channel_;
};

// What the channel reported.
struct Outcome {
  std::mutex mutex;
  std::condition_variable changed;
  int accepted = 0;
  int closed = 0;
  int outgoingClosed = 0;
  std::vector<int32_t> failures;
  std::vector<int32_t> peerErrors;

  void Watch(StreamChannel& channel) {
    channel.Event01.Subscribe([this](StreamChannel&) { Bump([this] { ++closed; }); });
    channel.Event02.Subscribe([this](StreamChannel&) { Bump([this] { ++outgoingClosed; }); });
    channel.Event03.Subscribe([this](StreamChannel&) { Bump([this] { ++accepted; }); });
    channel.Event04.Subscribe([this](StreamChannel&, const ChannelFailureEventArgs& a) {
      Bump([this, code = a.Code] { failures.push_back(code); });
    });
    channel.Event05.Subscribe([this](StreamChannel&, const ChannelErrorEventArgs& a) {
      int32_t code = 0;
      try {
        std::rethrow_exception(a.Error);
      } catch (const ConnectionException& e) {
        code = e.Code();
      } catch (...) {
      }
      Bump([this, code] { peerErrors.push_back(code); });
    });
  }
  template <class F>
  void Bump(F f) {
    {
      std::lock_guard lock(mutex);
      f();
    }
    changed.notify_all();
  }
  bool WaitClosed() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kLimit, [&] { return closed > 0; });
  }
};

// One host channel wired in-process to the peer script: the channel's outgoing ring is read, decompressed
// and handed to the script; the script's frames are compressed into the channel's incoming side.
struct Conversation {
  PlatformInstalled platform;
  std::shared_ptr<TestOptions> options = std::make_shared<TestOptions>();
  std::shared_ptr<SecurityChannelHandler> handler = std::make_shared<SecurityChannelHandler>();
  std::shared_ptr<StreamChannel> channel;
  FakeSender sender;
  Outcome outcome;
  ChannelPeerScript script;
  std::vector<ChannelFrame> sent;  // what the host sent, in order
  std::mutex sentMutex;
  foundation::SharedTask<void> peer;

  Conversation(uint8_t accepting, uint8_t alternate, ChannelPeerScript::Options peerOptions)
      : channel(std::make_shared<StreamChannel>(accepting, alternate, options, handler, 7, "local")),
        script(std::move(peerOptions)) {
    outcome.Watch(*channel);
  }

  // Opens both sides and runs the peer until the host's outgoing side ends.
  void Run(std::vector<std::vector<uint8_t>> extraFirst = {}) {
    channel->SetHost(sender);
    channel->CreateIncoming();
    channel->Start(sender, 11);
    auto out = channel->OpenOutgoing();
    auto toChannel = std::make_shared<ZlibCompressingStream>(std::make_shared<IntoChannel>(channel),
                                                             ZlibCompressingStream::FlushMode::kFull);
    channel->OpenChannel(Msg03Record(16, 2, 9));
    peer = foundation::SpawnShared(foundation::TaskPool::Executor(), [this, out, toChannel, extraFirst]() -> asio::awaitable<void> {
      for (const auto& frame : extraFirst) co_await toChannel->WriteBytesAsync(frame);
      for (const auto& frame : script.Opening()) co_await toChannel->WriteBytesAsync(frame);
      ZlibDecompressingStream fromChannel(out);
      for (;;) {
        auto frame = co_await test::ReadFrameAsync(fromChannel);
        if (!frame) break;
        {
          std::lock_guard lock(sentMutex);
          sent.push_back(*frame);
        }
        for (const auto& reply : script.OnMessage(*frame)) co_await toChannel->WriteBytesAsync(reply);
      }
    });
  }

  std::vector<int32_t> SentCodes() {
    std::lock_guard lock(sentMutex);
    std::vector<int32_t> codes;
    for (const auto& f : sent) codes.push_back(f.Code);
    return codes;
  }

  // Waits for the channel to close and the peer to see the end of the host's outgoing side.
  void Finish() {
    ASSERT_TRUE(outcome.WaitClosed());
    ASSERT_TRUE(peer.Wait(kLimit)) << "the outgoing side never completed";
    peer.Result();
  }
};

TEST(StreamChannelTest, LoginThroughEitherGreetingSucceedsWithTheRightPasswordAndIsRefusedWithAWrongOne) {
  struct Case {
    const char* name;
    Role role;
    std::string password;
    int accepted;
    std::vector<int32_t> failures;
  };
  const Case cases[] = {
      {"601, right password", Role::kServer601, "Password", 1, {}},
      {"701, right password", Role::kServer701, "Password", 1, {}},
      {"601, wrong password", Role::kServer601, "Wrong", 0, {kLoginRefused}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelPeerScript::Options peer;
    peer.role = c.role;
    Conversation talk(0, 0, peer);
    talk.channel->SetUserName("Domain\\User");
    talk.channel->SetPassword(c.password);
    talk.Run();
    talk.Finish();
    EXPECT_EQ(talk.SentCodes(), (std::vector<int32_t>{101, 102}));
    EXPECT_EQ(talk.script.LoginPackage(), ChannelTexts::kHandlerLoginPackage);
    EXPECT_EQ(talk.script.LoginAccepted(), c.accepted == 1);
    std::lock_guard lock(talk.outcome.mutex);
    EXPECT_EQ(talk.outcome.accepted, c.accepted);
    EXPECT_EQ(talk.outcome.failures, c.failures);
    EXPECT_EQ(talk.outcome.closed, 1);
    EXPECT_EQ(talk.handler->LoginSucceeded(), c.accepted == 1);
  }
}

// After the login the server proves its key request with its NTLM signature (403); the host checks it,
// answers as the key exchange's responder and signs its confirmation (303), which the server checks.
TEST(StreamChannelTest, ASignedProofAfterTheLoginIsAnsweredWithASignedConfirmationAndAForgedOneRefused) {
  struct Case {
    const char* name;
    bool tamper;
    std::vector<int32_t> sent;
    int accepted;
    std::vector<int32_t> failures;
  };
  const Case cases[] = {
      {"signed by the server", false, {101, 102, 303}, 1, {}},
      {"signature altered", true, {101, 102}, 0, {kMalformed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelPeerScript::Options peer;
    peer.role = Role::kServer601;
    peer.sendSignedProof = true;
    peer.tamperSignedProof = c.tamper;
    Conversation talk(0, 0, peer);
    talk.channel->SetUserName("Domain\\User");
    talk.channel->SetPassword("Password");
    talk.Run();
    talk.Finish();
    EXPECT_EQ(talk.SentCodes(), c.sent);
    std::lock_guard lock(talk.outcome.mutex);
    EXPECT_EQ(talk.outcome.accepted, c.accepted);
    EXPECT_EQ(talk.outcome.failures, c.failures);
    if (c.accepted == 1) {
      EXPECT_TRUE(talk.script.ConfirmationVerified());
      EXPECT_EQ(talk.script.ConfirmedCode(), talk.handler->Context().CipherCode());
      EXPECT_TRUE(talk.handler->Context().IsDone());
    }
  }
}

TEST(StreamChannelTest, TheAccepterVerifiesTheKeyReplyAndRefusesATamperedOrRewrittenOne) {
  struct Case {
    const char* name;
    std::string peerSecret;
    std::string ownSecret;
    bool tamper;
    bool rewrite;
    std::vector<int32_t> sent;
    int accepted;
    std::vector<int32_t> failures;
  };
  const std::string secret(kSecret);
  const Case cases[] = {
      {"matching secret", secret, secret, false, false, {409, 703}, 1, {}},
      {"tampered proof", secret, secret, true, false, {409, 211}, 0, {kRefused}},
      {"offer rewritten to RC4", secret, secret, false, true, {409, 211}, 0, {kRefused}},
      {"wrong secret", "other", secret, false, false, {409, 211}, 0, {kRefused}},
      {"empty shared text on both ends", "", "", false, false, {409, 211}, 0, {kRefused}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelPeerScript::Options peer;
    peer.role = Role::kViewer;
    peer.sharedText = c.peerSecret;
    peer.tamperProof = c.tamper;
    peer.rewriteOfferToRc4 = c.rewrite;
    Conversation talk(1, 0, peer);
    talk.options->secret = c.ownSecret;
    talk.Run();
    talk.Finish();
    EXPECT_EQ(talk.SentCodes(), c.sent);
    std::lock_guard lock(talk.outcome.mutex);
    EXPECT_EQ(talk.outcome.accepted, c.accepted);
    EXPECT_EQ(talk.outcome.failures, c.failures);
    EXPECT_EQ(talk.outcome.closed, 1);
    if (c.accepted == 1) {
      EXPECT_TRUE(talk.handler->Context().IsDone());
      EXPECT_EQ(talk.handler->Context().CipherCode(), talk.script.ChosenCode());
    }
  }
}

TEST(StreamChannelTest, AcceptanceAnnouncedToTheAccepterBeforeTheProofRaisesNothing) {
  for (int32_t claim : {204, 703, 410, 721}) {
    SCOPED_TRACE(claim);
    ChannelPeerScript::Options peer;
    peer.role = Role::kSilent;
    Conversation talk(1, 0, peer);
    talk.options->secret = std::string(kSecret);
    std::vector<uint8_t> payload;
    if (claim == 410 || claim == 721) payload = EncodePayload(ChannelValue{1});
    talk.Run({test::EncodeFrame(claim, payload)});
    talk.Finish();
    std::lock_guard lock(talk.outcome.mutex);
    EXPECT_EQ(talk.outcome.accepted, 0);
    EXPECT_EQ(talk.outcome.failures, std::vector<int32_t>{kRefused});
    EXPECT_EQ(talk.options->confirms, 0);
  }
}

TEST(StreamChannelTest, SecretsLeaveOnlyOverAVerifiedStream) {
  // 702 carries the account password: asked over a plain stream it is refused and nothing is sent.
  {
    ChannelPeerScript::Options peer;
    peer.role = Role::kServer701;
    peer.peerName = "server" + std::string(ChannelTexts::kAlternativeLoginMarker);
    peer.properties = {{"Platform", "iOS"}};
    Conversation talk(0, 0, peer);
    talk.channel->SetUserName(std::string(ChannelTexts::kSpecialAccount));
    talk.channel->SetPassword("device secret");
    talk.Run();
    talk.Finish();
    EXPECT_TRUE(talk.SentCodes().empty());
    std::lock_guard lock(talk.outcome.mutex);
    EXPECT_EQ(talk.outcome.failures, std::vector<int32_t>{kUnsupported});
    EXPECT_EQ(talk.channel->PeerProperties().at("Platform"), "iOS");
  }
  // Over a verified stream the same greeting gets its 702, with the password, and no 101.
  {
    ChannelPeerScript::Options peer;
    peer.role = Role::kServer701;
    peer.peerName = "server" + std::string(ChannelTexts::kAlternativeLoginMarker) +
                    std::string(ChannelTexts::kHandlerLoginMarker);
    Conversation talk(0, 0, peer);
    talk.options->verified = true;
    talk.channel->SetUserName(std::string(ChannelTexts::kSpecialAccount));
    talk.channel->SetPassword("device secret");
    talk.Run();
    for (int i = 0; i < 500 && talk.SentCodes().empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(talk.SentCodes(), std::vector<int32_t>{702});
    const auto login = test::DecodeFrame<ChannelMsg702>(talk.sent[0]);
    EXPECT_EQ(login.First, "device secret");
    EXPECT_EQ(login.Third, "local");
    talk.channel->Close().Wait(kLimit);
  }
  // An end with an account answers a 409 only over a verified stream.
  {
    ChannelPeerScript::Options peer;
    peer.role = Role::kSilent;
    Conversation talk(0, 0, peer);
    talk.channel->SetUserName("Domain\\User");
    talk.channel->SetPassword("Password");
    SecurityChannelHandler initiator;
    const auto offer = initiator.CreateKeyOffer();
    ChannelMsg409 message;
    message.Keys = offer.Keys;
    message.Text = offer.Offer;
    talk.Run({test::EncodeFrameOf(409, message), test::EncodeFrame(211)});
    talk.Finish();
    EXPECT_TRUE(talk.SentCodes().empty());
    std::lock_guard lock(talk.outcome.mutex);
    EXPECT_EQ(talk.outcome.failures, std::vector<int32_t>{kUnsupported});
  }
}

TEST(StreamChannelTest, HostileFramesEndTheChannelWithTheMalformedCause) {
  struct Case {
    const char* name;
    std::vector<uint8_t> frame;
    int32_t code;
  };
  auto header = [](int32_t total, int32_t code, int32_t p, int32_t e) {
    LittleEndianWriter w;
    w.WriteInt32(total);
    w.WriteInt32(code);
    w.WriteInt32(p);
    w.WriteInt32(e);
    return w.Take();
  };
  const Case cases[] = {
      {"frame over 64 KiB", header(16 + 70000, 202, 70000, 0), kMalformed},
      {"negative payload length", header(12, 202, -4, 0), kMalformed},
      {"total that disagrees", header(40, 204, 0, 0), kMalformed},
      {"unknown code", test::EncodeFrame(702), kMalformed},
      {"lying byte length inside", test::EncodeFrame(202, std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x7F}), kMalformed},
      {"refused version", test::EncodeFrameOf(201, ChannelMsg201{12, 3, {}}), static_cast<int32_t>(0xC004C002)},
      {"a proof without its signature", test::EncodeFrameOf(403, ChannelMsg403{}), kMalformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelPeerScript::Options peer;
    peer.role = Role::kSilent;
    Conversation talk(0, 0, peer);
    talk.Run({c.frame});
    talk.Finish();
    std::lock_guard lock(talk.outcome.mutex);
    EXPECT_EQ(talk.outcome.failures, std::vector<int32_t>{c.code});
    EXPECT_EQ(talk.outcome.closed, 1);
  }
}

TEST(StreamChannelTest, ThePeersCodeIsRaisedAsAConnectionExceptionAndTheVersionStepFollowsTheOptions) {
  {
    ChannelPeerScript::Options peer;
    peer.role = Role::kSilent;
    Conversation talk(0, 0, peer);
    talk.Run({test::EncodeFrameOf(208, ChannelCode{0x1234})});
    talk.Finish();
    std::lock_guard lock(talk.outcome.mutex);
    EXPECT_EQ(talk.outcome.peerErrors, std::vector<int32_t>{0x1234});
  }
  struct Case {
    const char* name;
    bool query;
    bool optionB;
    bool optionC;
    std::vector<int32_t> sent;
    std::vector<int32_t> failures;
  };
  const Case cases[] = {
      {"query yes, option B yes: the version step", true, true, false, {720}, {}},
      {"query no, option C yes: refused", false, false, true, {722}, {kVersionStepRefused}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelPeerScript::Options peer;
    peer.role = Role::kSilent;
    Conversation talk(0, 1, peer);
    class QueryTransport;
    talk.options->optionB = c.optionB;
    talk.options->optionC = c.optionC;
    struct FakeTransport : transport::Transport {
      bool answer;
      explicit FakeTransport(bool a) : answer(a) {}
      transport::TransportKind Kind() const override { return 1; }
      asio::awaitable<transport::ConnectionInfo> ConnectAsync(transport::TransportKind, std::string, int32_t,
                                                              transport::ConnectOptions) override {
        throw std::logic_error("not used");
      }
      std::shared_ptr<foundation::ByteStream> Stream() override { return nullptr; }
      bool IsConnected() override { return true; }
      void ApplyFlag(bool) override {}
      bool TransportFlag() const override { return false; }
      bool AutoFlush() const override { return false; }
      void SetAutoFlush(bool) override {}
      void Close(bool) override {}
      bool Query() const override { return answer; }
      int32_t Mode() const override { return 0; }
      void SetPaused(bool) override {}
      std::any NegotiationInput() override { return {}; }
      void InstallValue(int32_t) override {}
      std::optional<std::string> Description() override { return std::nullopt; }
      void Dispose() noexcept override {}
    };
    talk.channel->SetTransport(std::make_shared<FakeTransport>(c.query));
    // The peer accepts the version step with 721.
    talk.Run();
    for (int i = 0; i < 500 && talk.SentCodes().empty(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(talk.SentCodes(), c.sent);
    talk.channel->Close().Wait(kLimit);
    std::lock_guard lock(talk.outcome.mutex);
    EXPECT_EQ(talk.outcome.failures, c.failures);
  }
}

TEST(StreamChannelTest, UserNamesSplitAtTheDomainFirstSeparatorBeforeTheUserFirstOne) {
  struct Case {
    std::string name;
    std::string domain;
    std::string user;
  };
  const Case cases[] = {
      {"", "", ""},
      {"alice", "", "alice"},
      {"CORP\\alice", "CORP", "alice"},
      {"alice@corp.example", "corp.example", "alice"},
      {"CORP\\alice@home", "CORP", "alice@home"},
  };
  for (const auto& c : cases) {
    const auto [domain, user] = StreamChannel::SplitUserName(c.name);
    EXPECT_EQ(domain, c.domain) << c.name;
    EXPECT_EQ(user, c.user) << c.name;
  }
}

TEST(StreamChannelTest, OpeningClosingAndSendingOutsideTheirStatesChangeNothing) {
  PlatformInstalled platform;
  FakeSender sender;
  auto channel = std::make_shared<StreamChannel>(0, 0, nullptr, nullptr, 0, "");
  Outcome outcome;
  outcome.Watch(*channel);
  // A close before any open returns at once and raises nothing.
  ASSERT_TRUE(channel->Close().Wait(kLimit));
  EXPECT_EQ(outcome.closed, 0);
  // Bytes before the inbound side exists are dropped; a bad mode starts no reader.
  const std::vector<uint8_t> early = {1, 2, 3};
  auto write = foundation::SpawnShared(foundation::TaskPool::Executor(), [&]() -> asio::awaitable<void> {
    co_await channel->WriteIncomingAsync(early);
  });
  ASSERT_TRUE(write.Wait(kLimit));
  channel->CreateIncoming();
  EXPECT_THROW(channel->OpenChannel(Msg03Record(16, 1, 9)), MessageFormatException);
  EXPECT_THROW(channel->OpenChannel(Msg03Record(16, 3, 9)), MessageFormatException);
  ASSERT_TRUE(channel->Close().Wait(kLimit));
  EXPECT_EQ(outcome.closed, 0);
  // A second open while the reader runs is refused: never two readers on one ring.
  channel->OpenChannel(Msg03Record(16, 0, 9));
  EXPECT_THROW(channel->OpenChannel(Msg03Record(16, 0, 9)), MessageFormatException);
  // The first sender stays; Start still sends its two records through it.
  FakeSender other;
  channel->SetHost(sender);
  channel->Start(other, 10);
  EXPECT_EQ(channel->PeerVersion(), 10);
  EXPECT_EQ(sender.Calls(), (std::vector<std::string>{"announce 16", "open 16 2 9"}));
  EXPECT_TRUE(other.Calls().empty());
  // Close wakes the waiting reader, raises Event01 once, and a close during it shares it.
  auto first = channel->Close();
  auto second = channel->Close();
  ASSERT_TRUE(first.Wait(kLimit));
  ASSERT_TRUE(second.Wait(kLimit));
  std::lock_guard lock(outcome.mutex);
  EXPECT_EQ(outcome.closed, 1);
}

// A message whose outgoing side never opens is not dropped unseen: after the wait limit the send fails with a
// time-out; once the side is open, sends go out again.
TEST(StreamChannelTest, ASendWhoseOutgoingSideNeverOpensFailsAfterTheWaitLimit) {
  PlatformInstalled platform;
  auto channel = std::make_shared<StreamChannel>(0, 0, nullptr, nullptr, 0, "");
  channel->SetOutgoingWaitLimit(50ms);
  auto send = foundation::SpawnShared(foundation::TaskPool::Executor(),
                                      [&]() -> asio::awaitable<void> { co_await channel->SendNotice410Async(); });
  ASSERT_TRUE(send.Wait(kLimit));
  ASSERT_TRUE(send.IsFaulted());
  EXPECT_THROW(std::rethrow_exception(send.Exception()), foundation::TimeoutException);

  auto out = channel->OpenOutgoing();
  auto sent = foundation::SpawnShared(foundation::TaskPool::Executor(),
                                      [&]() -> asio::awaitable<void> { co_await channel->SendNotice410Async(); });
  ASSERT_TRUE(sent.Wait(kLimit));
  EXPECT_TRUE(sent.IsCompletedSuccessfully());
  std::vector<uint8_t> buffer(256);
  auto read = foundation::SpawnShared(foundation::TaskPool::Executor(), [&]() -> asio::awaitable<size_t> {
    co_return co_await out->ReadAsync(buffer);
  });
  ASSERT_TRUE(read.Wait(kLimit));
  EXPECT_GT(read.Result(), 0u);
}

// A conversation that ended before the session opened the outgoing side leaves nothing to pump: the side
// ends at once instead of holding the session's one pump until its read limit.
TEST(StreamChannelTest, AnOutgoingSideOpenedAfterTheConversationEndedEndsAtOnce) {
  PlatformInstalled platform;
  FakeSender sender;
  auto channel = std::make_shared<StreamChannel>(0, 0, nullptr, nullptr, 0, "");
  Outcome outcome;
  outcome.Watch(*channel);
  channel->SetHost(sender);
  channel->CreateIncoming();
  channel->OpenChannel(Msg03Record(16, 0, 9));
  const auto refused = test::EncodeFrame(211);
  auto write = foundation::SpawnShared(foundation::TaskPool::Executor(), [&]() -> asio::awaitable<void> {
    co_await channel->WriteIncomingAsync(refused);
  });
  ASSERT_TRUE(write.Wait(kLimit));
  ASSERT_TRUE(outcome.WaitClosed());
  auto out = channel->OpenOutgoing();
  std::vector<uint8_t> buffer(64);
  auto read = foundation::SpawnShared(foundation::TaskPool::Executor(), [&]() -> asio::awaitable<size_t> {
    co_return co_await out->ReadAsync(buffer);
  });
  ASSERT_TRUE(read.Wait(2s));
  EXPECT_EQ(read.Result(), 0u);
  std::lock_guard lock(outcome.mutex);
  EXPECT_EQ(outcome.failures, std::vector<int32_t>{kRefused});
}

// What the opening steps need is looked for on the reader: its absence ends the channel with a cause, not
// the whole session.
TEST(StreamChannelTest, AnOpeningWithoutWhatItNeedsEndsTheChannelWithTheMalformedCause) {
  struct Case {
    const char* name;
    uint8_t accepting;
    uint8_t alternate;
  };
  const Case cases[] = {
      {"accepting without a channel handler", 1, 0},
      {"alternate at version 11 without transport", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSender sender;
    auto channel = std::make_shared<StreamChannel>(c.accepting, c.alternate, std::make_shared<TestOptions>(), nullptr,
                                                   0, "");
    Outcome outcome;
    outcome.Watch(*channel);
    channel->SetHost(sender);
    channel->SetPeerVersion(11);
    channel->CreateIncoming();
    EXPECT_NO_THROW(channel->OpenChannel(Msg03Record(16, 0, 9)));
    ASSERT_TRUE(outcome.WaitClosed());
    std::lock_guard lock(outcome.mutex);
    EXPECT_EQ(outcome.failures, std::vector<int32_t>{kMalformed});
  }
}

TEST(StreamChannelTest, TheWaitLoopEndsWhenItsSignalIsSet) {
  auto channel = std::make_shared<StreamChannel>(0, 0, nullptr, nullptr, 0, "");
  auto loop = foundation::SpawnShared(foundation::TaskPool::Executor(),
                                      [&]() -> asio::awaitable<void> { co_await channel->WaitLoopAsync(5ms); });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(loop.IsCompleted()) << "a round without the signal waits again";
  channel->Signal().Set();
  ASSERT_TRUE(loop.Wait(kLimit));
  EXPECT_EQ(StreamChannel::PropertyNames()[0].second, 5);
  EXPECT_EQ(StreamChannel::PropertyNames()[6].second, 11);
}

TEST(StreamChannelTest, AfterTheSessionEndsTheChannelSendsNothingAndClosesOnce) {
  ChannelPeerScript::Options peer;
  peer.role = Role::kSilent;
  Conversation talk(0, 0, peer);
  talk.Run();
  talk.channel->SessionEnded(0);
  talk.Finish();
  const auto before = talk.sender.Calls().size();
  talk.channel->RequestStop();
  talk.channel->NotifyHost();
  EXPECT_EQ(talk.sender.Calls().size(), before);
  std::lock_guard lock(talk.outcome.mutex);
  EXPECT_EQ(talk.outcome.closed, 1);
}

}  // namespace
}  // namespace tarvex::netclient
