/*
 * Holds a code and an optional text as a record whose announced length is computed from the
 * current text, so the setters need no separate length update.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/recordstream/stream_record.h"

namespace tarvex::host {

// Type 1: a code and a UTF-8 text. An empty text travels as no text.
class TextRecord final : public StreamRecord {
 public:
  TextRecord() : StreamRecord(StreamRecordType::kTextRecord) {}
  TextRecord(uint32_t code, std::optional<std::string> text)
      : StreamRecord(StreamRecordType::kTextRecord), text_(std::move(text)), code_(code) {}

  const std::optional<std::string>& Text() const { return text_; }
  void SetText(std::optional<std::string> text) { text_ = std::move(text); }
  uint32_t Code() const { return code_; }
  void SetCode(uint32_t code) { code_ = code; }

  // Must agree with WritePayload, or WriteTo throws. An absent and an empty text both give 8; "hi"
  // gives 10.
  int64_t PayloadLength() const override { return 8 + static_cast<int64_t>(text_ ? text_->size() : 0); }
  void WritePayload(RecordWriter& writer) const override;

 private:
  std::optional<std::string> text_;
  uint32_t code_ = 0;
};

}  // namespace tarvex::host
