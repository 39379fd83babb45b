/*
 * Pins down the exact texts of SessionSummaryFormatter: the protocol names, the algorithm names
 * and their numeric fallback, and the upper-case cipher and hash names. These lookups are called
 * directly with plain numbers and need no connection. For Describe, the tests cover a null stream
 * and a stream that has not been authenticated.
 */
#include "transport/tls/session_summary_formatter.h"

#include <gtest/gtest.h>

#include <set>

#include "transport/common/transport_exceptions.h"
#include "transport/tls/tls_stream.h"

namespace tarvex::transport {
namespace {

TEST(SessionSummaryFormatterTest, NamesTheProtocolTable) {
  struct Case {
    int32_t flags;
    std::string text;
  };
  // The last three rows expect the fallback text: a single flag without a row in the formatter's
  // table, a combination of two listed flags, and a negative value.
  const Case cases[] = {{0, "None"},
                        {12, "SSL 2.0"},
                        {48, "SSL 3.0"},
                        {192, "TLS 1.0"},
                        {768, "TLS 1.1"},
                        {3072, "TLS 1.2"},
                        {240, "Default (SSL 3.0, TLS 1.0)"},
                        {12288, SessionSummaryFormatter::kFallbackText},
                        {3072 | 768, SessionSummaryFormatter::kFallbackText},
                        {-1, SessionSummaryFormatter::kFallbackText}};
  for (const auto& c : cases) EXPECT_EQ(SessionSummaryFormatter::ProtocolName(c.flags), c.text) << c.flags;
}

TEST(SessionSummaryFormatterTest, EveryListedIdentifierHasANameOfItsOwn) {
  std::vector<int32_t> ids{0x2000, 0x2200, 0x2203, 0x2400, 0x3000, 0x6000, 0x6801, 0x6802,
                           0x7000, 0x9000, 0xA001, 0xA003, 0xA400, 0xAE06, 0xB000};
  for (int32_t id = 0x4C01; id <= 0x4C07; ++id) ids.push_back(id);
  for (int32_t id = 0x6601; id <= 0x6604; ++id) ids.push_back(id);
  for (int32_t id = 0x6609; id <= 0x6611; ++id) ids.push_back(id);
  for (int32_t id = 0x8001; id <= 0x8005; ++id) ids.push_back(id);
  for (int32_t id = 0x8008; id <= 0x800E; ++id) ids.push_back(id);
  for (int32_t id = 0xAA01; id <= 0xAA05; ++id) ids.push_back(id);
  // 15 identifiers are listed singly and the ranges add 7 + 4 + 9 + 5 + 7 + 5 = 37. The check
  // catches a range bound changed by mistake.
  ASSERT_EQ(ids.size(), 52u);
  std::set<std::string> names;
  for (int32_t id : ids) {
    auto name = SessionSummaryFormatter::AlgorithmName(id);
    // The fallback text contains "ALG_ID" and none of the table's names do, so finding it means
    // that the identifier has no row.
    EXPECT_EQ(name.find("ALG_ID"), std::string::npos) << id;
    names.insert(name);
  }
  // The set drops duplicates, so equal sizes prove that no two identifiers share a name.
  EXPECT_EQ(names.size(), ids.size());
  EXPECT_EQ(SessionSummaryFormatter::AlgorithmName(0xAE06), "CALG_ECDH_EPHEM");
}

TEST(SessionSummaryFormatterTest, OtherIdentifiersGiveTheFallbackFormat) {
  // 0xAE07 lies one above a listed identifier. 0x1AE06 below shares its low 16 bits with the
  // listed 0xAE06, which shows that the lookup compares the whole value.
  EXPECT_EQ(SessionSummaryFormatter::AlgorithmName(0xAE07), "ALG_ID 44551");
  EXPECT_EQ(SessionSummaryFormatter::AlgorithmName(0), "ALG_ID 0");
  EXPECT_EQ(SessionSummaryFormatter::AlgorithmName(0x1AE06), "ALG_ID 110086");
  EXPECT_EQ(SessionSummaryFormatter::AlgorithmName(-0xAE06), "ALG_ID -44550");
}

TEST(SessionSummaryFormatterTest, CipherAndHashNamesPassOneConversion) {
  EXPECT_EQ(SessionSummaryFormatter::CipherName(0x6610), "AES256");
  EXPECT_EQ(SessionSummaryFormatter::HashName(0x800D), "SHA384");
  EXPECT_EQ(SessionSummaryFormatter::CipherName(12345), "12345");
}

TEST(SessionSummaryFormatterTest, NoStreamGivesTheFallbackAndAnUnauthenticatedStreamThrows) {
  EXPECT_EQ(SessionSummaryFormatter::Describe(nullptr), SessionSummaryFormatter::kFallbackText);
  // The stream has neither an inner stream nor a certificate callback, and no handshake is run on
  // it.
  TlsStream stream(nullptr, nullptr);
  EXPECT_THROW(SessionSummaryFormatter::Describe(&stream), InvalidOperationException);
}

}  // namespace
}  // namespace tarvex::transport
