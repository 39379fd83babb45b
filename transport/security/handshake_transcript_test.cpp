/*
 * Shows that the transcript hash depends on its fields, on their order and on where one ends and
 * the next begins. Each case alters a fresh Sample and expects a hash different from the unaltered
 * one.
 */
#include "transport/security/handshake_transcript.h"

#include <gtest/gtest.h>

#include <functional>

namespace tarvex::transport {
namespace {

// The values are short and arbitrary because Hash treats them as plain bytes and does no
// arithmetic on them.
HandshakeTranscript Sample() {
  HandshakeTranscript t;
  t.OfferText = "A4A2";
  t.Code = 0x4134;
  t.Prime = {0xFF, 0xFB};
  t.Generator = {5};
  t.InitiatorPublicValue = {1, 2, 3};
  t.ResponderPublicValue = {4, 5, 6};
  t.InitiatorNonce = std::vector<uint8_t>(32, 7);
  t.ResponderNonce = std::vector<uint8_t>(32, 8);
  return t;
}

TEST(HandshakeTranscriptTest, EveryFieldAndEveryBoundaryChangesTheHash) {
  const auto original = Sample().Hash();
  // A second, separately built sample must give the same hash, or the inequalities below would
  // prove nothing.
  EXPECT_EQ(Sample().Hash(), original) << "the hash is a function of the fields alone";
  struct Case {
    const char* name;
    std::function<void(HandshakeTranscript&)> change;
  };
  const Case cases[] = {
      {"offer text", [](auto& t) { t.OfferText = "A2"; }},
      {"offer order", [](auto& t) { t.OfferText = "A2A4"; }},
      {"code", [](auto& t) { t.Code = 0x4132; }},
      {"prime", [](auto& t) { t.Prime[1] ^= 1; }},
      {"generator", [](auto& t) { t.Generator = {2}; }},
      {"initiator public value", [](auto& t) { t.InitiatorPublicValue[0] ^= 1; }},
      {"responder public value", [](auto& t) { t.ResponderPublicValue[2] ^= 1; }},
      {"initiator nonce", [](auto& t) { t.InitiatorNonce[31] ^= 1; }},
      {"responder nonce", [](auto& t) { t.ResponderNonce[0] ^= 1; }},
      // A byte moved across a field boundary keeps the concatenation but not the hash.
      {"boundary between public values",
       [](auto& t) {
         // The values become {1, 2, 3, 4} and {5, 6}: the same six bytes in a row, but with length
         // prefixes 4 and 2 instead of 3 and 3.
         t.InitiatorPublicValue.push_back(t.ResponderPublicValue.front());
         t.ResponderPublicValue.erase(t.ResponderPublicValue.begin());
       }},
      {"boundary between offer and code",
       [](auto& t) {
         t.OfferText.push_back('\x34');
         t.Code = 0x4100;
       }},
  };
  for (const auto& c : cases) {
    // Starting afresh keeps changes from piling up, so a failure belongs to the named case alone.
    auto changed = Sample();
    c.change(changed);
    EXPECT_NE(changed.Hash(), original) << c.name;
  }
}

}  // namespace
}  // namespace tarvex::transport
