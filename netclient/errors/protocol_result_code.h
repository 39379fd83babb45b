#pragma once

#include <cstdint>

namespace tarvex::netclient {

// The result codes that the protocol reports for remote operations.
enum class ProtocolResultCode : int32_t {
  kResult0 = 0,
  kResult200 = 200,
  kResult400 = 400,
  kResult800 = 800,
  kResult999 = 999,
  kResult1000 = 1000,
  kResult1040 = 1040,
  kResult1080 = 1080,
  kResult1200 = 1200,
  kResult1400 = 1400,
  kResult1800 = 1800,
  kResult1999 = 1999,
  kResult2200 = 2200,
  kResult3000 = 3000,
  kResult3999 = 3999,
  kResult9200 = 9200,
};

}  // namespace tarvex::netclient
