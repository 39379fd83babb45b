#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "netclient/protocol/tap_stream.h"

namespace tarvex::netclient::test {

// A tap for tests: keeps every byte it is handed, in order.
class RecordingTap : public TapStream {
 public:
  void Copy(std::span<const uint8_t> bytes) override {
    copied.insert(copied.end(), bytes.begin(), bytes.end());
  }
  std::vector<uint8_t> copied;
};

}  // namespace tarvex::netclient::test
