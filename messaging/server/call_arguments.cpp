/*
 * Builds and parses the payload of a call. The Add methods grow two buffers in step, signature_
 * with the type codes and encoded_ with the input values, and ToBytes joins them behind a fixed
 * header. CallMessageReader walks the received signature and takes the values in that same order,
 * so the order of the Add calls is the parameter order on the wire.
 */
#include "messaging/server/call_arguments.h"

#include "foundation/common/shared_text_encoding.h"
#include "messaging/server/little_endian.h"
#include "messaging/server/message_format_error.h"
#include "messaging/server/message_ids.h"
#include "messaging/server/payload_reader.h"

namespace tarvex::messaging {

namespace le = little_endian;
namespace code = call_type_code;

CallArguments::CallArguments(uint32_t method) : method_(method) {}

void CallArguments::AddCode(uint8_t typeCode) {
  // The signature ends with 0 after each call: the old terminator is overwritten and a new one
  // appended, so {0} becomes {1, 0} after an Int32.
  signature_.back() = typeCode;
  signature_.push_back(0);
}

void CallArguments::AddInt32(int32_t value) {
  AddCode(code::kInt32);
  le::PutInt32(encoded_, value);
}

void CallArguments::AddInt64(int64_t value) {
  AddCode(code::kInt64);
  le::PutInt64(encoded_, value);
}

void CallArguments::AddString(std::string_view text) {
  AddCode(code::kText);
  const auto bytes = foundation::SharedTextEncoding::Encode(text);
  le::PutUInt32(encoded_, static_cast<uint32_t>(bytes.size()));
  encoded_.insert(encoded_.end(), bytes.begin(), bytes.end());
}

void CallArguments::AddBuffer(const foundation::BinaryBlob& blob) {
  AddCode(code::kBuffer);
  const auto& bytes = blob.Data();
  le::PutUInt16(encoded_, 3);
  le::PutUInt32(encoded_, 14);
  le::PutUInt32(encoded_, 0);
  // The last index is inclusive, so an empty blob writes -1 and the reader computes -1 - 0 + 1 = 0
  // bytes.
  le::PutInt32(encoded_, static_cast<int32_t>(bytes.size()) - 1);
  encoded_.insert(encoded_.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> CallArguments::ToBytes() const {
  constexpr uint32_t kSignatureStart = 16;
  // The end is exclusive and counts the final 0: two parameters make 3 signature bytes and an end
  // of 19.
  const auto signatureEnd = static_cast<uint32_t>(kSignatureStart + signature_.size());
  std::vector<uint8_t> out;
  out.reserve(signatureEnd + encoded_.size());
  le::PutUInt16(out, firstWord_);
  le::PutUInt16(out, secondWord_);
  le::PutUInt32(out, method_);
  le::PutUInt32(out, kSignatureStart);
  le::PutUInt32(out, signatureEnd);
  out.insert(out.end(), signature_.begin(), signature_.end());
  out.insert(out.end(), encoded_.begin(), encoded_.end());
  return out;
}

void CallArguments::WriteTo(Message& message) const {
  // The mask keeps a large method number from changing the upper half of the id; the payload still
  // carries all 32 bits.
  message.SetContent(message_id::kCallRequest | (method_ & 0xFFFFu), ToBytes());
}

// Fills signature_ and values_ but not encoded_, so ToBytes on a reader would give the signature
// without its input values.
CallMessageReader::CallMessageReader(const Message& message) {
  PayloadReader reader(message.Payload());
  firstWord_ = reader.ReadUInt16();
  secondWord_ = reader.ReadUInt16();
  method_ = reader.ReadUInt32();
  const uint32_t start = reader.ReadUInt32();
  const uint32_t end = reader.ReadUInt32();
  // Testing the order first keeps the unsigned subtraction from wrapping. It also ensures at least
  // one signature byte, which the size() - 1 below relies on.
  if (end <= start || end - start > reader.Remaining()) throw MessageFormatError("call signature out of range");
  // The start field is not used to seek: the signature follows the header directly.
  signature_ = reader.ReadBytes(end - start);
  values_.assign(signature_.size() - 1, std::monostate{});
  for (size_t i = 0; i < signature_.size(); ++i) {
    const uint8_t c = signature_[i];
    // The first 0 ends the walk even if the signature is longer; the remaining slots stay empty.
    if (c == code::kEnd) break;
    const bool carriesValue = c == code::kInt32 || c == code::kText || c == code::kInt64 || c == code::kBuffer;
    const bool isOutput = c >= code::kOutInt32 && c <= code::kOutInt64;
    if (!carriesValue && !isOutput) throw MessageFormatError("type code out of the table in a call");
    if (!carriesValue) continue;
    if (i >= values_.size()) throw MessageFormatError("call signature without its final 0");
    switch (c) {
      case code::kInt32:
        values_[i] = reader.ReadInt32();
        break;
      case code::kInt64:
        values_[i] = reader.ReadInt64();
        break;
      case code::kText: {
        const uint32_t count = reader.ReadUInt32();
        if (count > reader.Remaining()) throw MessageFormatError("text count past the payload");
        values_[i] = reader.ReadText(count);
        break;
      }
      case code::kBuffer: {
        reader.ReadUInt16();
        reader.ReadUInt32();
        const int64_t first = reader.ReadInt32();
        const int64_t last = reader.ReadInt32();
        // The indexes are widened to 64 bits because the extremes of int32 would overflow here. A
        // first of 5 and a last of 0 give -4, which is refused below.
        const int64_t count = last - first + 1;
        if (count < 0 || static_cast<uint64_t>(count) > reader.Remaining()) {
          throw MessageFormatError("buffer range past the payload");
        }
        values_[i] = reader.ReadBytes(static_cast<size_t>(count));
        break;
      }
    }
  }
}

}  // namespace tarvex::messaging
