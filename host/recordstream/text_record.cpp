/*
 * Lays out a text record's payload as code, byte count and bytes, so "abc" takes 4 + 4 + 3 = 11
 * bytes.
 */
#include "host/recordstream/text_record.h"

#include <span>

namespace tarvex::host {

void TextRecord::WritePayload(RecordWriter& writer) const {
  writer.WriteU32(code_);
  const std::string empty;
  const std::string& text = text_ ? *text_ : empty;
  writer.WriteU32(static_cast<uint32_t>(text.size()));
  writer.WriteBytes(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace tarvex::host
