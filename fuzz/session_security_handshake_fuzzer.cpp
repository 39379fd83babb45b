// Feeds arbitrary handshake values to both ends of the session-security exchange: the responder gets a
// request and an offer from the input, the initiator a response, proof and code. Input layout: fields one
// after the other, each a 16-bit little-endian length and its bytes (a missing field is empty):
//   offer, prime, generator, public value, nonce (the request), responder public value, responder nonce,
//   proof data, proof MAC, chosen code (its first two bytes).
// Invariants: a responder that answers chose a supported code that was offered; an initiator never accepts a
// proof it was not given by a responder holding its keys, so a made-up proof never verifies; a value is
// refused only with InvalidOperationException (any other error escapes and is reported).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <span>
#include <string_view>
#include <vector>

#include "transport/common/transport_exceptions.h"
#include "transport/security/cipher_code.h"
#include "transport/security/security_context.h"
#include "transport/security/session_security_constants.h"

using namespace tarvex::transport;

namespace {

class Fields {
 public:
  explicit Fields(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  std::vector<uint8_t> Next() {
    if (bytes_.size() < 2) {
      bytes_ = {};
      return {};
    }
    const std::size_t length = std::min<std::size_t>(bytes_[0] | (bytes_[1] << 8), bytes_.size() - 2);
    std::vector<uint8_t> field(bytes_.begin() + 2, bytes_.begin() + 2 + static_cast<std::ptrdiff_t>(length));
    bytes_ = bytes_.subspan(2 + length);
    return field;
  }

 private:
  std::span<const uint8_t> bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fields fields(std::span<const uint8_t>(data, size));
  const std::vector<uint8_t> offer = fields.Next();
  KeyExchangeRequest request{fields.Next(), fields.Next(), fields.Next(), fields.Next()};
  KeyExchangeResponse forgedResponse{fields.Next(), fields.Next()};
  KeyExchangeProof forgedProof{fields.Next(), fields.Next()};
  const std::vector<uint8_t> codeBytes = fields.Next();
  const uint16_t forgedCode = codeBytes.size() >= 2 ? static_cast<uint16_t>(codeBytes[0] | (codeBytes[1] << 8)) : 0;

  // The responder meets a request and an offer from outside.
  try {
    SecurityContext responder;
    KeyExchangeResponse response;
    KeyExchangeProof proof;
    uint16_t code = 0;
    responder.ResponderStepWithProof(request, offer, "fuzz shared text", response, proof, code);
    const auto offered = CipherCode::FromBytes(offer);
    const auto supported = CipherCode::ParseNames(SessionSecurityConstants::kSupportedCiphers);
    if (std::find(offered.begin(), offered.end(), code) == offered.end()) std::abort();
    if (std::find(supported.begin(), supported.end(), code) == supported.end()) std::abort();
  } catch (const InvalidOperationException&) {  // the documented refusal of a handshake value
  }

  // The initiator meets a response, proof and code from outside.
  try {
    SecurityContext initiator;
    KeyExchangeRequest sent;
    std::vector<uint16_t> sentOffer;
    initiator.InitiatorStep(sent, sentOffer);
    bool verified = true;
    initiator.ProcessKeyExchange(forgedResponse, forgedProof, forgedCode, "fuzz shared text", verified);
    if (verified || initiator.IsDone()) std::abort();
  } catch (const InvalidOperationException&) {  // the documented refusal of a handshake value
  }
  return 0;
}
