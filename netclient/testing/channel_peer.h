#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// After a standard header: Asio reads libstdc++ configuration macros, and every translation unit must see
// the same Asio configuration.
#include <asio/awaitable.hpp>

#include "foundation/common/byte_stream.h"
#include "netclient/protocol/security_channel_handler.h"
#include "netclient/wire/channel_payloads.h"
#include "netclient/wire/channel_texts.h"
#include "transport/security/ntlm_v2_response.h"

// The peer side of channel 16, written once with our codec for the tests and the test peer: the server's
// greeting (601 or 701), its NTLM challenge (202), the check of the NTLMv2 answer in 102 and the outcome
// (204 accepted, 704 refused); and the viewer's answer (306) to an accepting host's offer (409). It sees
// whole messages and returns the frames to send back; how the bytes travel is the caller's.
namespace tarvex::netclient::test {

struct ChannelFrame {
  int32_t Code = 0;
  std::vector<uint8_t> Payload;
  std::vector<uint8_t> Signature;
};

inline std::vector<uint8_t> EncodeFrame(int32_t code, std::span<const uint8_t> payload = {},
                                        std::span<const uint8_t> signature = {}) {
  LittleEndianWriter writer;
  writer.WriteInt32(static_cast<int32_t>(16 + payload.size() + signature.size()));
  writer.WriteInt32(code);
  writer.WriteInt32(static_cast<int32_t>(payload.size()));
  writer.WriteInt32(static_cast<int32_t>(signature.size()));
  writer.WriteBytes(payload);
  writer.WriteBytes(signature);
  return writer.Take();
}

template <class Payload>
std::vector<uint8_t> EncodeFrameOf(int32_t code, const Payload& payload) {
  return EncodeFrame(code, EncodePayload(payload));
}

// Reads one frame of any code; none at a clean end between frames. Lengths are trusted up to 1 MiB (test
// peers talk to our own channel).
inline asio::awaitable<std::optional<ChannelFrame>> ReadFrameAsync(foundation::ByteStream& stream) {
  auto readExactly = [&stream](std::span<uint8_t> buffer) -> asio::awaitable<bool> {
    size_t done = 0;
    while (done < buffer.size()) {
      const size_t n = co_await stream.ReadAsync(buffer.subspan(done));
      if (n == 0) co_return false;
      done += n;
    }
    co_return true;
  };
  std::vector<uint8_t> header(16);
  if (!co_await readExactly(header)) co_return std::nullopt;
  LittleEndianReader reader(std::make_shared<const std::vector<uint8_t>>(header));
  reader.ReadInt32();
  ChannelFrame frame;
  frame.Code = reader.ReadInt32();
  const int32_t p = reader.ReadInt32();
  const int32_t e = reader.ReadInt32();
  if (p < 0 || e < 0 || p > (1 << 20) || e > (1 << 20)) throw std::runtime_error("bad test frame");
  frame.Payload.resize(static_cast<size_t>(p));
  frame.Signature.resize(static_cast<size_t>(e));
  if (!co_await readExactly(frame.Payload) || !co_await readExactly(frame.Signature)) {
    throw std::runtime_error("test frame cut short");
  }
  co_return frame;
}

template <class Payload>
Payload DecodeFrame(const ChannelFrame& frame) {
  LittleEndianReader reader(std::make_shared<const std::vector<uint8_t>>(frame.Payload));
  return Payload::Read(reader);
}

// The peer's conversation.
class ChannelPeerScript {
 public:
  enum class Role { kServer601, kServer701, kViewer, kSilent };
  struct Options {
    Role role = Role::kServer601;
    // Server: the account it knows.
    std::string user = "User";
    std::string domain = "Domain";
    std::string password = "Password";
    // Server 701: the name it sends (markers included) and its properties.
    std::string peerName = "server" + std::string(ChannelTexts::kHandlerLoginMarker);
    std::map<std::string, std::string> properties;
    // Viewer: the shared text of its proof, and the faults it may play.
    std::string sharedText;
    bool tamperProof = false;
    bool rewriteOfferToRc4 = false;
    // Sends 204 ("accepted") before anything else.
    bool claimAcceptanceFirst = false;
  };

  explicit ChannelPeerScript(Options options) : options_(std::move(options)) {}

  // What the peer sends as soon as its side of the channel is open.
  std::vector<std::vector<uint8_t>> Opening() {
    std::vector<std::vector<uint8_t>> frames;
    if (options_.claimAcceptanceFirst) frames.push_back(EncodeFrame(204));
    switch (options_.role) {
      case Role::kServer601:
        frames.push_back(EncodeFrameOf(
            601, ChannelMsg601{11, 3, "welcome " + std::string(ChannelTexts::kHandlerLoginMarker), {}}));
        break;
      case Role::kServer701: {
        ChannelMsg701 hello{11, 3, options_.peerName, std::nullopt, options_.properties};
        if (options_.peerName.find(ChannelTexts::kHandlerLoginMarker) != std::string::npos) hello.Detail = "1";
        frames.push_back(EncodeFrameOf(701, hello));
        break;
      }
      case Role::kViewer:
      case Role::kSilent:
        break;
    }
    return frames;
  }

  // The frames answering one message of the host; Finished() says when the peer has had its say.
  std::vector<std::vector<uint8_t>> OnMessage(const ChannelFrame& frame) {
    received_.push_back(frame.Code);
    std::vector<std::vector<uint8_t>> frames;
    if (options_.role == Role::kSilent) return frames;
    switch (frame.Code) {
      case 101: {
        const auto login = DecodeFrame<ChannelMsg101>(frame);
        loginPackage_ = login.Name;
        for (auto& b : serverChallenge_) b = static_cast<uint8_t>(challengeCounter_++ * 37 + 11);
        frames.push_back(EncodeFrameOf(202, ChannelBytes{Challenge()}));
        break;
      }
      case 102: {
        loginAccepted_ = CheckAuthenticate(DecodeFrame<ChannelBytes>(frame).Data);
        frames.push_back(EncodeFrame(*loginAccepted_ ? 204 : 704));
        finished_ = true;
        break;
      }
      case 409: {
        auto offer = DecodeFrame<ChannelMsg409>(frame);
        std::u16string text = offer.TextWithoutPadding();
        if (options_.rewriteOfferToRc4) text = u"R2";
        std::vector<uint8_t> bytes;
        for (char16_t c : text) {
          bytes.push_back(static_cast<uint8_t>(c));
          bytes.push_back(static_cast<uint8_t>(c >> 8));
        }
        SecurityChannelHandler responder;
        auto answer = responder.AnswerKeyOffer(offer.Keys, bytes, options_.sharedText);
        if (options_.tamperProof && !answer.Second.Items[1].empty()) answer.Second.Items[1][0] ^= 0x01;
        ChannelMsg306 reply;
        reply.First = answer.First;
        reply.Second = answer.Second;
        reply.Value = answer.Code;
        chosenCode_ = answer.Code;
        frames.push_back(EncodeFrameOf(306, reply));
        break;
      }
      case 702:
        finished_ = true;
        break;
      default:
        // 211, 703 and the rest end the peer's part.
        finished_ = true;
        break;
    }
    return frames;
  }

  bool Finished() const { return finished_; }
  std::vector<int32_t> Received() const { return received_; }
  std::optional<bool> LoginAccepted() const { return loginAccepted_; }
  const std::string& LoginPackage() const { return loginPackage_; }
  uint16_t ChosenCode() const { return chosenCode_; }

 private:
  // A CHALLENGE with UNICODE, NTLM, EXTENDED_SESSIONSECURITY and TARGET_INFO, the target "Domain".
  std::vector<uint8_t> Challenge() const {
    std::vector<uint8_t> m = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 2, 0, 0, 0, 12, 0, 12, 0, 0x30, 0, 0, 0,
                              0x15, 0x82, 0x89, 0x20};
    m.insert(m.end(), serverChallenge_.begin(), serverChallenge_.end());
    const std::vector<uint8_t> tail = {0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 8, 0, 0x3C, 0, 0, 0,
                                       'D', 0, 'o', 0, 'm', 0, 'a', 0, 'i', 0, 'n', 0, 7, 0, 0, 0, 0, 0, 0, 0};
    m.insert(m.end(), tail.begin(), tail.end());
    return m;
  }

  static std::string Utf16Field(std::span<const uint8_t> message, size_t at) {
    if (message.size() < at + 8) return {};
    const size_t length = message[at] | (message[at + 1] << 8);
    const size_t offset = message[at + 4] | (message[at + 5] << 8) | (message[at + 6] << 16);
    std::string text;
    for (size_t i = offset; i + 1 < offset + length && i + 1 < message.size(); i += 2) text.push_back(static_cast<char>(message[i]));
    return text;
  }

  // Recomputes NTProofStr from the known password and compares it with the answer's.
  bool CheckAuthenticate(std::span<const uint8_t> message) const {
    if (message.size() < 64) return false;
    const size_t ntLength = message[20] | (message[21] << 8);
    const size_t ntOffset = message[24] | (message[25] << 8) | (message[26] << 16);
    if (ntLength < 16 + 28 || ntOffset + ntLength > message.size()) return false;
    const auto nt = message.subspan(ntOffset, ntLength);
    const std::string domain = Utf16Field(message, 28);
    const std::string user = Utf16Field(message, 36);
    const auto key = transport::NtlmV2Response::ResponseKeyV2(options_.password, user, domain);
    const auto expected = transport::NtlmV2Response::V2(key, serverChallenge_, nt.subspan(16));
    return std::equal(nt.begin(), nt.begin() + 16, expected.NtResponse.begin());
  }

  Options options_;
  std::array<uint8_t, 8> serverChallenge_{};
  int challengeCounter_ = 1;
  std::vector<int32_t> received_;
  std::optional<bool> loginAccepted_;
  std::string loginPackage_;
  uint16_t chosenCode_ = 0;
  bool finished_ = false;
};

}  // namespace tarvex::netclient::test
