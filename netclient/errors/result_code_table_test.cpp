/*
 * Checks that each code leads to its own message and that a table keeps the language it was built
 * in. The first test uses the process-wide table; the second builds a local one, because the
 * shared table may already exist in another language.
 */
#include "netclient/errors/result_code_table.h"

#include <gtest/gtest.h>

#include <functional>

#include "netclient/errors/net_client_strings.h"
#include "netclient/errors/protocol_result_code.h"

namespace tarvex::netclient {
namespace {

TEST(ResultCodeTableTest, MapsEachProtocolResultToItsText) {
  using S = NetClientStrings;
  struct Case {
    ProtocolResultCode code;
    std::function<std::string_view()> text;
  };
  const Case cases[] = {
      {ProtocolResultCode::kResult0, S::Text37},    {ProtocolResultCode::kResult200, S::Text24},
      {ProtocolResultCode::kResult9200, S::Text25}, {ProtocolResultCode::kResult400, S::Text22},
      {ProtocolResultCode::kResult800, S::Text28},  {ProtocolResultCode::kResult999, S::Text23},
      {ProtocolResultCode::kResult1000, S::Text34}, {ProtocolResultCode::kResult1040, S::Text36},
      {ProtocolResultCode::kResult1080, S::Text35}, {ProtocolResultCode::kResult1200, S::Text31},
      {ProtocolResultCode::kResult1400, S::Text29}, {ProtocolResultCode::kResult1800, S::Text32},
      {ProtocolResultCode::kResult1999, S::Text30}, {ProtocolResultCode::kResult2200, S::Text33},
      {ProtocolResultCode::kResult3000, S::Text27}, {ProtocolResultCode::kResult3999, S::Text26},
  };
  for (const Case& c : cases) {
    const int32_t code = static_cast<int32_t>(c.code);
    // Lookup gives the text as first built and the getter reads it now, so the two agree only if
    // the culture is the same at both moments.
    EXPECT_EQ(ResultCodeTable::Lookup(code), c.text()) << code;
    // Each message names its own code, so a swapped pair shows.
    EXPECT_NE(ResultCodeTable::Lookup(code).find(std::to_string(code)), std::string::npos) << code;
  }
  // 201 and 1 lie right beside the known codes 200 and 0, so a lookup that took the nearest code
  // would fail.
  for (int32_t unknown : {201, -1, 1, 9999}) EXPECT_EQ(ResultCodeTable::Lookup(unknown), "") << unknown;
}

TEST(ResultCodeTableTest, KeepsTheCultureItWasBuiltIn) {
  NetClientStrings::SetCulture("de");
  // The German texts are copied here, before the switch to English.
  const ResultCodeTable table;
  NetClientStrings::SetCulture("en");
  EXPECT_EQ(table.Find(400), "Die Gegenstelle meldete das Protokollergebnis 400.");
  EXPECT_EQ(NetClientStrings::Text22(), "The peer reported protocol result 400.");
  // The override is process-wide and there is no fixture to clear it.
  NetClientStrings::SetCulture(std::nullopt);
}

}  // namespace
}  // namespace tarvex::netclient
