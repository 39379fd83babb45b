#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "messaging/server/call_type_code.h"
#include "messaging/server/message.h"

namespace tarvex::messaging {

// One call reply: the payload of the Completion that answers a call. i32 result | i32 values offset (8) | the
// output values back to back, in the order of the call's signature (Int32 4 bytes, text u32 byte count and
// the bytes, Int64 8 bytes). A reply with only a result is exactly 8 bytes. Not locked.
class CallResultReader {
 public:
  explicit CallResultReader(int32_t result = 0) : result_(result) {}
  // Reads a reply to a call with the given signature. MessageFormatError when the payload is shorter than
  // its values need or the signature holds a code outside the table (a bare 3, or any unknown code).
  CallResultReader(const Message& message, std::span<const uint8_t> signature);

  int32_t Result() const { return result_; }
  // One slot per signature position (the final 0 included); outputs filled, the rest empty.
  const std::vector<CallValue>& Outputs() const { return outputs_; }

  void AddInt32(int32_t value);
  void AddInt64(int64_t value);
  void AddString(std::string_view text);

  std::vector<uint8_t> ToBytes() const;
  // SetContent with Completion (0x8000) and ToBytes.
  void WriteTo(Message& message) const;

 private:
  std::vector<CallValue> outputs_;
  std::vector<uint8_t> encoded_;
  int32_t result_ = 0;
  int32_t valuesOffset_ = 8;
};

}  // namespace tarvex::messaging
