#pragma once

#include <cstdint>
#include <span>

namespace tarvex::netclient {

// The stream that receives a copy of every protocol byte in pass-through mode: the reader hands it what it
// receives, the writer what it sends, each in wire order. Copy runs on the caller's task, before the caller
// goes on, so it must not wait (a memory sink or a queue); an exception from it fails the send or the decode.
// The reader and the writer never own it.
class TapStream {
 public:
  virtual ~TapStream() = default;
  virtual void Copy(std::span<const uint8_t> bytes) = 0;
};

}  // namespace tarvex::netclient
