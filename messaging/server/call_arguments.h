#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "foundation/errors/binary_blob.h"
#include "messaging/server/call_type_code.h"
#include "messaging/server/message.h"

namespace tarvex::messaging {

// One call message: the payload of a CallRequest (0x20000). All integers little-endian:
//
//   u16 1 | u16 1 | u32 method | u32 signature start (16) | u32 signature end (16 + signature length)
//   | signature: one type code per parameter, then 0 | the input values back to back, in signature order
//
// Values: Int32 4 bytes; Int64 8 bytes; text u32 byte count n, then n bytes of the shared text encoding;
// buffer u16 3, u32 14, u32 first index 0, u32 last index (length - 1), then the bytes. Outputs carry no
// value in a call. Built by the caller; read back by CallMessageReader. Not locked.
class CallArguments {
 public:
  explicit CallArguments(uint32_t method = 0);

  uint32_t Method() const { return method_; }
  void SetMethod(uint32_t method) { method_ = method; }
  const std::vector<uint8_t>& Signature() const { return signature_; }
  // One slot per signature position except the final 0; filled only by CallMessageReader.
  const std::vector<CallValue>& Values() const { return values_; }

  // Appends a type code without a value (outputs).
  void AddCode(uint8_t code);
  void AddInt32(int32_t value);
  void AddInt64(int64_t value);
  // The count in front of the text is its encoded byte count, which is what the reader takes.
  void AddString(std::string_view text);
  void AddBuffer(const foundation::BinaryBlob& blob);

  std::vector<uint8_t> ToBytes() const;
  // SetContent with 0x20000 | (method & 0xFFFF) and ToBytes. (RemoteCall sends 0x20000 exactly.)
  void WriteTo(Message& message) const;

 protected:
  std::vector<uint8_t> signature_{0};
  std::vector<uint8_t> encoded_;
  std::vector<CallValue> values_;
  uint16_t firstWord_ = 1;
  uint16_t secondWord_ = 1;
  uint32_t method_ = 0;
};

// Reads a received call message. Every length is checked against the payload before anything is read or
// allocated. Refused with MessageFormatError (the server answers 0x80070057): a header that does not fit, a
// signature end before its start or past the payload, a type code other than 0, the inputs (1, 2, 4, 0x83)
// and the outputs (0x41 to 0x44), a text count or buffer range that runs past the payload or is negative, and
// a value for a position that the values array has no slot for (a signature without its final 0).
class CallMessageReader : public CallArguments {
 public:
  explicit CallMessageReader(const Message& message);
};

}  // namespace tarvex::messaging
