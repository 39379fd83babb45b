#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace tarvex::netclient {

// Maps each ProtocolResultCode to its NetClientStrings message. The texts are read once, when the table is
// built, in the catalogue culture then in force; a later culture change does not alter a built table.
// A built table never changes, so lookups from any thread need no lock.
class ResultCodeTable {
 public:
  // Reads the 16 texts now.
  ResultCodeTable();

  // The message of the code; the empty text for a code that is not in the table.
  std::string Find(int32_t code) const;

  // The process-wide table, built on first use.
  static const ResultCodeTable& Instance();
  static std::string Lookup(int32_t code) { return Instance().Find(code); }

 private:
  std::unordered_map<int32_t, std::string> texts_;
};

}  // namespace tarvex::netclient
