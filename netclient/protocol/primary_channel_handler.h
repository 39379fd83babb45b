#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "netclient/protocol/record_sender.h"
#include "netclient/wire/lead_records.h"
#include "netclient/wire/typed_records.h"

namespace tarvex::netclient {

// A channel of a protocol session: the handler that the records of one channel number, and the data chunks
// sent while that channel is current, are delivered to. The stream channel and the session manager implement
// it; the session keeps it in its primary registry under ChannelId.
//
// The session calls every member on its own tasks (the receive loop), one record at a time, so no member may
// block; WriteIncomingAsync may await. An exception from a member fails the record and ends the session.
class PrimaryChannelHandler {
 public:
  virtual ~PrimaryChannelHandler() = default;

  virtual uint8_t ChannelId() const = 0;
  // For log lines only.
  virtual std::string_view TypeName() const = 0;

  // The session's record sender, given at registration and again once the session has its writer.
  virtual void SetHost(RecordSender& sender) = 0;
  // The channel became the session's current channel (its first record since the last end record): the
  // handler prepares its inbound side.
  virtual void CreateIncoming() = 0;
  // The bytes of data chunks received while the channel is current; valid until the task completes.
  virtual asio::awaitable<void> WriteIncomingAsync(std::span<const uint8_t> data) = 0;
  // The same bytes as the bodies of one run of data chunks, in order, each still in the buffer it arrived in
  // (valid until the task completes). A handler that stores them anyway overrides this to take them in place;
  // by default they are joined into a buffer of the handler's, reused from run to run (the session hands over
  // the next run only after this task completes), and passed to WriteIncomingAsync.
  virtual asio::awaitable<void> WriteIncomingPartsAsync(std::span<const std::span<const uint8_t>> parts);
  // The peer's channel-open record (typed 0x03: mode at 4, value at 6).
  virtual void OpenChannel(const Msg03Record& record) = 0;
  // The channel's value record (typed 0x01, u16 at 4).
  virtual void LogRecordValue(const MsgValue16Record& record) = 0;
  // A select record (lead 0xFF) of the current channel; it precedes every run of the channel's data.
  virtual void SelectChannel(const LeadRecord& record) = 0;
  // The end record (lead 0xFD): the peer's data for this channel has ended; the channel is no longer current.
  virtual void DataEnded(const LeadRecord& record) = 0;
  // The session has ended (after its Event08, with the same reason). Called once, on a task of its own and
  // never on the receive loop, so a channel may close itself here and wait for what that takes.
  virtual void SessionEnded(int32_t reason) {}

 private:
  std::vector<uint8_t> joined_;
};

}  // namespace tarvex::netclient
