/*
 * Builds a reply from a result and appended output values, or reads one back. The payload carries
 * no type codes, so the reading constructor takes the signature of the call and lets it decide how
 * many bytes each position consumes. Values must be added in the order of the signature's outputs,
 * or the reader will cut the bytes in the wrong places.
 */
#include "messaging/server/call_result_reader.h"

#include "foundation/common/shared_text_encoding.h"
#include "messaging/server/little_endian.h"
#include "messaging/server/message_format_error.h"
#include "messaging/server/message_ids.h"
#include "messaging/server/payload_reader.h"

namespace tarvex::messaging {

namespace le = little_endian;
namespace code = call_type_code;

// Leaves encoded_ empty, so ToBytes on a reply that was read gives only its 8-byte header.
CallResultReader::CallResultReader(const Message& message, std::span<const uint8_t> signature) {
  PayloadReader reader(message.Payload());
  result_ = reader.ReadInt32();
  // The offset is kept but not used to seek: values are read directly after the header.
  valuesOffset_ = reader.ReadInt32();
  outputs_.assign(signature.size(), std::monostate{});
  for (size_t i = 0; i < signature.size(); ++i) {
    switch (signature[i]) {
      case code::kEnd:
        return;
      case code::kOutInt32:
        outputs_[i] = reader.ReadInt32();
        break;
      case code::kOutInt64:
        outputs_[i] = reader.ReadInt64();
        break;
      case code::kOutText: {
        const uint32_t count = reader.ReadUInt32();
        // Tested before ReadText, so a count larger than the reply is refused before any text is
        // taken.
        if (count > reader.Remaining()) throw MessageFormatError("text count past the reply");
        outputs_[i] = reader.ReadText(count);
        break;
      }
      // Inputs and the output buffer have no bytes in a reply; their slots stay empty and the
      // reader does not advance.
      case code::kInt32:
      case code::kText:
      case code::kInt64:
      case code::kBuffer:
      case code::kOutBuffer:
        break;
      default:
        throw MessageFormatError("type code out of the table in a reply");
    }
  }
}

void CallResultReader::AddInt32(int32_t value) { le::PutInt32(encoded_, value); }

void CallResultReader::AddInt64(int64_t value) { le::PutInt64(encoded_, value); }

void CallResultReader::AddString(std::string_view text) {
  const auto bytes = foundation::SharedTextEncoding::Encode(text);
  le::PutUInt32(encoded_, static_cast<uint32_t>(bytes.size()));
  encoded_.insert(encoded_.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> CallResultReader::ToBytes() const {
  std::vector<uint8_t> out;
  out.reserve(8 + encoded_.size());
  le::PutInt32(out, result_);
  le::PutInt32(out, valuesOffset_);
  out.insert(out.end(), encoded_.begin(), encoded_.end());
  return out;
}

void CallResultReader::WriteTo(Message& message) const { message.SetContent(message_id::kCompletion, ToBytes()); }

}  // namespace tarvex::messaging
