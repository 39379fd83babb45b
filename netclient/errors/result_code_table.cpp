/*
 * Pairs protocol result codes with their messages by copying the texts into a map, which lookups
 * then search by plain integer. The first call of Instance() fixes the language of the shared
 * table for the rest of the process.
 */
#include "netclient/errors/result_code_table.h"

#include <string_view>

#include "netclient/errors/net_client_strings.h"
#include "netclient/errors/protocol_result_code.h"

namespace tarvex::netclient {

ResultCodeTable::ResultCodeTable() {
  using R = ProtocolResultCode;
  using S = NetClientStrings;
  // emplace keeps an existing entry, so a code added twice would silently keep its first text.
  const auto add = [this](R code, std::string_view text) {
    texts_.emplace(static_cast<int32_t>(code), std::string(text));
  };
  add(R::kResult0, S::Text37());
  add(R::kResult200, S::Text24());
  add(R::kResult9200, S::Text25());
  add(R::kResult400, S::Text22());
  add(R::kResult800, S::Text28());
  add(R::kResult999, S::Text23());
  add(R::kResult1000, S::Text34());
  add(R::kResult1040, S::Text36());
  add(R::kResult1080, S::Text35());
  add(R::kResult1200, S::Text31());
  add(R::kResult1400, S::Text29());
  add(R::kResult1800, S::Text32());
  add(R::kResult1999, S::Text30());
  add(R::kResult2200, S::Text33());
  add(R::kResult3000, S::Text27());
  add(R::kResult3999, S::Text26());
}

std::string ResultCodeTable::Find(int32_t code) const {
  // Searching with find leaves the map untouched for an unknown code, which concurrent readers
  // rely on.
  auto it = texts_.find(code);
  return it == texts_.end() ? std::string() : it->second;
}

const ResultCodeTable& ResultCodeTable::Instance() {
  static const ResultCodeTable kTable;
  return kTable;
}

}  // namespace tarvex::netclient
