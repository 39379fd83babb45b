/*
 * Pins down how result codes are classified, split and turned into text. The first two tests are
 * pure arithmetic on the code's bits. The others call ResultCode::GetMessage, which depends on the
 * culture of the calling thread, so they use a fixture that clears the culture settings
 * afterwards. Together they fix which codes have a catalogue text, which have none, and which
 * culture chooses the language.
 */
#include "foundation/errors/result_code.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "foundation/errors/cause_code.h"
#include "foundation/errors/com_resources.h"
#include "foundation/errors/status_code.h"
#include "foundation/errors/ui_culture.h"

namespace tarvex::foundation {
namespace {

// Lets the tables give failure codes in hexadecimal: a literal such as 0x8A0C1019 is unsigned and
// would be a narrowing error inside a braced int32_t initializer.
constexpr int32_t Code(uint32_t value) {
  return static_cast<int32_t>(value);
}

// Restores the thread culture and the catalogue override after each test.
class CultureFixture : public ::testing::Test {
 protected:
  // Both settings outlive a test object: one belongs to the thread, the other to the catalogue.
  // Left in place, a "de" from one test would change the texts seen by the next.
  void TearDown() override {
    UiCulture::SetCurrent(std::nullopt);
    ComResources::SetCulture(std::nullopt);
  }
};

TEST(ResultCodeTest, SignBitDecidesSuccess) {
  struct Case {
    int32_t code;
    bool succeeded;
  };
  // The rows sit on both sides of the sign change: 0x7FFFFFFF is the largest success, 0x80000000
  // the most negative failure. Success is not limited to 0, as the row for 1 shows.
  const Case cases[] = {
      {0, true},
      {1, true},
      {0x7FFFFFFF, true},
      {-1, false},
      {Code(0x80000000), false},
      {ResultCode::kFailure, false},
      {Code(0x8A0C1019), false},
      {StatusCode::Make(StatusArea::k8A0F, 0x020A), false},
      {CauseCode::kNetworkUnreachable, false},
  };
  for (const Case& c : cases) {
    // In hexadecimal a negative code prints as its 32-bit pattern, so -1 appears as ffffffff in a
    // failure message.
    EXPECT_EQ(ResultCode::Succeeded(c.code), c.succeeded) << std::hex << c.code;
    EXPECT_EQ(ResultCode::Failed(c.code), !c.succeeded) << std::hex << c.code;
  }
}

// Area shifts 0x8A0D0308 right by 16 to get 0x8A0D, Condition keeps the low half 0x0308, and Make
// joins the two again. The shift is done on an unsigned value, so the sign bit does not smear into
// the area.
TEST(StatusCodeTest, SplitsAreaAndCondition) {
  const int32_t code = Code(0x8A0D0308);
  EXPECT_EQ(StatusCode::Area(code), 0x8A0D);
  EXPECT_EQ(StatusCode::Condition(code), 0x0308);
  EXPECT_EQ(StatusCode::Make(StatusArea::k8A0D, 0x0308), code);
}

using GetMessageTest = CultureFixture;

// No culture is set here, so the language follows the process default; the test therefore asks for
// a text that is not empty, not for particular words. A new code that callers can receive belongs
// in this list together with its catalogue entry.
TEST_F(GetMessageTest, EveryCodeTheSystemReturnsHasAText) {
  const int32_t codes[] = {
      ResultCode::kNotImplemented,
      ResultCode::kFailure,
      ResultCode::kAccessDenied,
      ResultCode::kInvalidArgument,
      Code(0x8A0C1019),
      Code(0x8A0D0300),
      Code(0x8A0D0302),
      Code(0x8A0D0304),
      Code(0x8A0D0308),
      Code(0x8A0F0101),
      Code(0x8A0F0102),
      Code(0x8A0F0103),
      Code(0x8A0F010C),
      Code(0x8A0F0204),
      Code(0x8A0F0205),
      Code(0x8A0F020A),
      Code(0x8A0F020C),
      Code(0x8A0F0210),
      Code(0x8A0F0211),
      Code(0x8A0F0212),
      CauseCode::kEndpointKindUnsupported,
      CauseCode::kNetworkUnreachable,
      CauseCode::kPeerVersionRefused,
      CauseCode::kStreamEnded,
      CauseCode::kAttemptStopped,
      CauseCode::kPeerRefused,
      CauseCode::kLoginRefused,
      CauseCode::kSessionRequestRefused,
      CauseCode::kSessionKindDisabled,
      CauseCode::kMalformedChannelData,
      CauseCode::kAccessDenied,
      CauseCode::kRemoteSessionEnded,
      CauseCode::kCertificateNotAvailable,
      CauseCode::kCertificateNameMismatch,
      CauseCode::kCertificateChainInvalid,
      CauseCode::kCertificateRejected,
      CauseCode::kConnectionLost,
      CauseCode::kConnectionRefused,
      CauseCode::kAddressInUse,
      CauseCode::kHostNotFound,
      CauseCode::kMessageSessionClosed,
      CauseCode::kNoCurrentChannel,
      CauseCode::kWebSocketProtocolError,
      CauseCode::kLoginMethodUnsupported,
      CauseCode::kUpgradeStatusA,
      CauseCode::kUpgradeStatusB,
      CauseCode::kRefusedName,
      CauseCode::kVersionStepRefused,
      CauseCode::kGatewayAuthenticationRequired,
      CauseCode::kGatewayRefused,
      CauseCode::kGatewayAnswerMalformed,
  };
  for (int32_t code : codes) {
    std::optional<std::string_view> text = ResultCode::GetMessage(code);
    // ASSERT, because the next check dereferences the optional.
    ASSERT_TRUE(text.has_value()) << std::hex << code;
    EXPECT_FALSE(text->empty()) << std::hex << code;
  }
}

// None is a valid answer that callers must handle; success codes such as 0 have no text either.
TEST_F(GetMessageTest, CodesWithoutATextAnswerNone) {
  const int32_t codes[] = {
      0,
      1,
      -1,
      0x12345678,
      // The generic exception code: its readers supply their own generic text.
      ResultCode::kExceptionDefault,
      // Causes whose meaning only the peer knows.
      CauseCode::kCauseC004C024,
      CauseCode::kCauseC004C05E,
      // A status no subsystem gives a meaning.
      Code(0x8A0C2002),
  };
  for (int32_t code : codes) EXPECT_FALSE(ResultCode::GetMessage(code).has_value()) << std::hex << code;
}

TEST_F(GetMessageTest, FollowsTheThreadCultureWithFallback) {
  struct Case {
    std::optional<std::string> threadCulture;
    std::string_view expected;
  };
  const std::string_view english = "Access is denied.";
  const std::string_view german = "Zugriff verweigert.";
  // The rows show that case, an underscore or a codeset suffix does not prevent a match, that a
  // region falls back to its language, and that an unknown language ends at English. "deu" gives
  // English, so the language part is matched whole and not by its first two letters.
  const Case cases[] = {
      {std::nullopt, english}, {"en", english},   {"en-GB", english},      {"de", german},
      {"de-AT", german},       {"DE_de", german}, {"de_DE.UTF-8", german}, {"fr-FR", english},
      {"", english},           {"C", english},    {"deu", english},
  };
  for (const Case& c : cases) {
    // For the std::nullopt row this clears the thread's own culture, and the lookup goes on to
    // UiCulture::Default().
    UiCulture::SetCurrent(c.threadCulture);
    // An empty optional never equals a text, so a missing message fails here as well.
    EXPECT_EQ(ResultCode::GetMessage(ResultCode::kAccessDenied), c.expected)
        << c.threadCulture.value_or("(none)");
  }
}

// Sets the two sources against each other: the thread says "en", the catalogue override "de". The
// same code then gives English through ResultCode and German through ComResources::Text.
TEST_F(GetMessageTest, IgnoresTheCatalogueOverride) {
  UiCulture::SetCurrent("en");
  ComResources::SetCulture("de");
  EXPECT_EQ(ResultCode::GetMessage(CauseCode::kConnectionLost), "The connection was lost.");
  EXPECT_EQ(ComResources::Text(CauseCode::kConnectionLost), "Die Verbindung ist verloren gegangen.");
}

}  // namespace
}  // namespace tarvex::foundation
