#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "netclient/wire/wire_record.h"

namespace tarvex::netclient {

// The record sender of a protocol session: what the channel handlers (the stream channel, the session
// manager) ask the session to send. Each operation queues exactly one record behind everything the session
// queued before it and returns at once, so it may be called from any thread, reader callbacks included. It
// returns false when the record was dropped (logged): the session has ended, or has no writer yet. A record
// that cannot be built (a text too long for its field) is refused with std::invalid_argument before anything
// is queued.
//
// The record each operation sends, and the callback it reaches on the other end: record_sends.h.
class RecordSender {
 public:
  virtual ~RecordSender() = default;

  virtual bool AnnounceChannel(uint8_t channel) = 0;
  virtual bool OpenChannel(uint8_t channel, uint16_t mode, int32_t value) = 0;
  virtual bool StopChannel(uint8_t channel, int32_t value) = 0;
  virtual bool ChannelFinished(uint8_t channel) = 0;
  virtual bool EndChannel(uint8_t channel) = 0;
  virtual bool SendRoleName(std::string_view text) = 0;
  virtual bool SendGreeting(uint16_t code, std::string_view text) = 0;
  virtual bool SendValue16(uint16_t value) = 0;
  virtual bool SendValue16B(uint16_t value) = 0;
  virtual bool SendFlag(int32_t value) = 0;
  virtual bool SendFlagB(int32_t value) = 0;
  virtual bool SendValue32(uint32_t value) = 0;
  virtual bool SendValue32B(uint32_t value) = 0;
  virtual bool SendChannelText(uint8_t channel, uint32_t value, uint16_t value16, std::string_view text) = 0;
  virtual bool SendIdText(std::string_view text, const Guid& id) = 0;
  virtual bool SendValueList(uint16_t first, uint16_t second, std::span<const uint16_t> values) = 0;
  virtual bool SendFigures(uint8_t first, bool flag, const std::array<uint32_t, 6>& values) = 0;
  virtual bool SendChannelId(uint8_t channel, const Guid& id) = 0;
  virtual bool SendValueText(std::string_view text) = 0;
  // Bulk data for a channel: its select (lead 0xFF) and the bytes as consecutive data chunks, in one queue
  // step, so that no other record or chunk comes between them. Completes once the bytes are written (keep
  // them alive until then); false when the session has ended.
  virtual asio::awaitable<bool> SendDataAsync(uint8_t channel, std::span<const uint8_t> bytes) = 0;
};

}  // namespace tarvex::netclient
