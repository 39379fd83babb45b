#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <vector>

#include "netclient/wire/little_endian_reader.h"

namespace tarvex::netclient {

// A received payload with a reader over it and three values its creator supplies (the stream channel's
// dispatcher passes the frame's total length, its code and the signature). The reader is made once, by the
// constructor, over the bytes given then; replacing Data later leaves it reading those bytes.
class IncomingPayload {
 public:
  IncomingPayload(int32_t first, int32_t second, std::vector<uint8_t> data, std::any context);

  const std::vector<uint8_t>& Data() const { return *data_; }
  void SetData(std::vector<uint8_t> data) {
    data_ = std::make_shared<const std::vector<uint8_t>>(std::move(data));
  }
  LittleEndianReader& Reader() { return reader_; }
  void SetReader(LittleEndianReader reader) { reader_ = std::move(reader); }
  const std::any& Context() const { return context_; }
  void SetContext(std::any context) { context_ = std::move(context); }
  int32_t First() const { return first_; }
  void SetFirst(int32_t value) { first_ = value; }
  int32_t Second() const { return second_; }
  void SetSecond(int32_t value) { second_ = value; }

 private:
  std::shared_ptr<const std::vector<uint8_t>> data_;
  LittleEndianReader reader_;
  std::any context_;
  int32_t first_;
  int32_t second_;
};

}  // namespace tarvex::netclient
