#pragma once

#include <any>
#include <cstdint>
#include <string>

namespace tarvex::netclient {

// The two parameter records that the session manager fills from its operations' arguments and hands to the
// server connection. Plain values with public, unchecked fields; references hold what the manager passes.

struct SessionParameters {
  std::any Reference1;
  std::any Reference2;
  int32_t Value = 0;
  std::any Reference3, Reference4, Reference5, Reference6;
  uint8_t Flag = 0;
  std::any Reference7, Reference8, Reference9, Reference10;
};

// The connect operations always set B to 0 and C and D to the same value, and take the two flags from one
// packed argument.
struct ConnectArguments {
  std::string Text;
  int32_t A = 0;
  std::any Reference2, Reference3, Reference4, Reference5, Reference6;
  uint16_t Value16 = 0;
  uint8_t Flag1 = 0;
  uint8_t Flag2 = 0;
  int32_t B = 0;
  int32_t C = 0;
  int32_t D = 0;
  std::any Reference7, Reference8;
};

}  // namespace tarvex::netclient
