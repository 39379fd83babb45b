#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "foundation/common/async_lock.h"
#include "foundation/common/byte_stream.h"
#include "foundation/common/cancellation_token.h"
#include "foundation/logging/log_source.h"
#include "netclient/protocol/tap_stream.h"
#include "netclient/wire/record_lead.h"
#include "netclient/wire/tagged_block.h"
#include "netclient/wire/wire_record.h"

namespace tarvex::netclient {

// The sending half of the record protocol: one send operation per outgoing record, each building the record's
// layout (control_records.h, typed_records.h, lead_records.h) and writing exactly its wire bytes.
//
// Every record and every data chunk is written under one one-permit lock, so records never interleave on the
// wire, whichever mix of callers sends. Each send comes in two forms that share that lock:
// - SendXxxAsync awaits the lock: the form for everything that runs on the task pool (reader callbacks, the
//   hellos, the authenticator pump);
// - SendXxx blocks the calling thread on the lock: only for callers on threads of their own.
// A send whose content does not fit its record (a text too long for its field, more than 112 UTF-16
// characters in the version record, a block list over 240 bytes, a data chunk outside 1 to 240 bytes) throws
// std::invalid_argument before anything is written. Errors of the output or tap stream reach the caller after
// the lock is released; nothing is retried.
//
// Pass-through: after StartPassThrough every range written is first copied to the tap stream, in wire order.
// Texts and spans given to an asynchronous send are read when the task runs: keep them alive until it
// completes (co_await the send in the expression that makes them).
// Flush after write: when set, each record write flushes the output stream (and the previous one) afterwards;
// data chunks are flushed by the caller (FlushAsync).
class ProtocolWriter {
 public:
  ProtocolWriter(std::shared_ptr<foundation::ByteStream> output, uint8_t tag, bool flushAfterWrite);
  ProtocolWriter(const ProtocolWriter&) = delete;
  ProtocolWriter& operator=(const ProtocolWriter&) = delete;

  // Layers a new output stream over the current one, which becomes the previous stream (flushed along, never
  // written). Takes the write lock, so no record is half written on the old stream.
  void Rebind(std::shared_ptr<foundation::ByteStream> output, uint8_t tag, bool flushAfterWrite);
  asio::awaitable<void> RebindAsync(std::shared_ptr<foundation::ByteStream> output, uint8_t tag,
                                    bool flushAfterWrite);

  TapStream* Stream() const;
  void SetStream(TapStream* stream);
  // Logs the stream's identity and the tag, then attaches it (not owned; null detaches).
  void AttachStream(TapStream* stream);
  // Whether outgoing bytes are also copied to the tap stream; set by StartPassThrough, never cleared.
  bool TapEnabled() const;
  // Sends control record 0x07 with value 1, then turns pass-through on, so that record itself is not copied.
  void StartPassThrough();
  asio::awaitable<void> StartPassThroughAsync();

  // Writes finished record bytes under the lock.
  void Write(std::span<const uint8_t> bytes);
  asio::awaitable<void> WriteAsync(std::span<const uint8_t> bytes);
  // Finished records in one gathered write under the lock (a hello), so that they leave together.
  asio::awaitable<void> WriteRecordsAsync(std::span<const std::vector<uint8_t>> records);
  // The version record's bytes, exactly as SendCtl01 writes them.
  std::vector<uint8_t> VersionRecordBytes(std::string_view text) const { return BuildVersionRecord(text); }
  // Copy to the tap when pass-through is on, then write to the output stream; no lock.
  void WriteRange(std::span<const uint8_t> bytes);
  asio::awaitable<void> WriteRangeAsync(std::span<const uint8_t> bytes);

  // One data chunk: the lead byte `count` and count bytes from offset, in one gathered write. A count outside
  // 1 to 240 is refused (larger data is split by the caller).
  asio::awaitable<void> SendDataAsync(std::span<const uint8_t> buffer, int32_t offset, int32_t count);
  // Data of any length as consecutive chunks of 240 bytes (the last one shorter) under one hold of the lock,
  // packed into writes of exactly kPackedWriteSize bytes (the last one shorter): the same bytes as one
  // SendDataAsync per chunk, in far fewer system writes.
  asio::awaitable<void> SendDataChunksAsync(std::span<const uint8_t> data);
  // The channel's select record (lead 0xFF) followed by the data's chunks, packed the same way.
  asio::awaitable<void> SendSelectedDataAsync(uint8_t channel, std::span<const uint8_t> data);
  // The size of each packed write: a producer's 64 KiB block with its leads and select record, so that such a
  // block leaves in one system write.
  static constexpr size_t kPackedBlockSize = size_t{64} << 10;
  static constexpr size_t kPackedWriteSize =
      kPackedBlockSize +
      (kPackedBlockSize + static_cast<size_t>(RecordLead::kMaxDataChunk) - 1) /
          static_cast<size_t>(RecordLead::kMaxDataChunk) +
      2;
  // The most data whose whole chunks fit one packed write.
  static constexpr size_t kDataPerPackedWrite = kPackedWriteSize /
                                                (static_cast<size_t>(RecordLead::kMaxDataChunk) + 1) *
                                                static_cast<size_t>(RecordLead::kMaxDataChunk);
  // The packed form of `prefix` followed by the chunks of `data` (each a lead byte, then up to 240 bytes):
  // PackedSize gives its length; PackChunks copies its bytes from offset `from` into `out`, as many as fit,
  // and returns the count. A plain loop with one copy per chunk piece, so a packed write costs little more
  // than copying its bytes.
  static size_t PackedSize(std::span<const uint8_t> prefix, std::span<const uint8_t> data);
  static size_t PackChunks(std::span<uint8_t> out, std::span<const uint8_t> prefix,
                           std::span<const uint8_t> data, size_t from);
  // Under the lock: flushes the output stream, then the previous one.
  asio::awaitable<void> FlushAsync();

  // Gathering, for a sender that has a run of records to write: from BeginGatherAsync to EndGatherAsync every
  // write under the writer's lock appends its bytes to one buffer, written in one system write at the end (or
  // whenever kPackedWriteSize is reached; a bulk send that does not fit leaves in its own packed writes,
  // after what was gathered). The bytes, their order and the tap's copy are exactly those of the writes one
  // by one; a flush, a rebind and a blocking write first write out what was gathered. A writer that flushes
  // after every write does not gather (the output would cut its blocks elsewhere): BeginGatherAsync answers
  // false. EndGatherAsync throws the failure of the gathered write. An awaited write of another sender
  // meanwhile joins the gathered bytes in lock order and completes before they leave: gather only where one
  // owner's queue is the only sender (the session's send queue, whose bulk sends wait while it drains).
  asio::awaitable<bool> BeginGatherAsync();
  asio::awaitable<void> EndGatherAsync();

  // Reads exactly count bytes; the end of the stream before that fails with an input/output error
  // (std::system_error, std::errc::io_error) after a line at category 0x200.
  static asio::awaitable<std::vector<uint8_t>> ReadExactAsync(foundation::ByteStream& stream, int32_t count,
                                                              foundation::CancellationToken token = {});

  // Send operations, one per outgoing record. SendCtl07 sends control code 0x07 (the pass-through switch),
  // SendCtl08 control code 0x08; both carry the flag as a u16 1 or 0.
  void SendMsg01(uint8_t subtype, uint16_t value);
  asio::awaitable<void> SendMsg01Async(uint8_t subtype, uint16_t value);

  void SendMsg02(uint8_t subtype);
  asio::awaitable<void> SendMsg02Async(uint8_t subtype);

  void SendMsg03(uint8_t subtype, uint16_t a, int32_t b);
  asio::awaitable<void> SendMsg03Async(uint8_t subtype, uint16_t a, int32_t b);

  void SendMsg04(uint16_t value);
  asio::awaitable<void> SendMsg04Async(uint16_t value);

  void SendMsg40(uint8_t subtype, uint32_t a, uint16_t b, std::string_view text);
  asio::awaitable<void> SendMsg40Async(uint8_t subtype, uint32_t a, uint16_t b, std::string_view text);

  void SendMsg81(bool flag);
  asio::awaitable<void> SendMsg81Async(bool flag);

  void SendMsg84(uint8_t subtype, bool flag);
  asio::awaitable<void> SendMsg84Async(uint8_t subtype, bool flag);

  void SendMsg85(uint8_t subtype);
  asio::awaitable<void> SendMsg85Async(uint8_t subtype);

  void SendMsg86(uint8_t subtype);
  asio::awaitable<void> SendMsg86Async(uint8_t subtype);

  void SendMsg88(uint8_t subtype, bool flag, const std::array<uint32_t, 6>& values);
  asio::awaitable<void> SendMsg88Async(uint8_t subtype, bool flag, const std::array<uint32_t, 6>& values);

  void SendMsgA1(uint8_t subtype, const Guid& id);
  asio::awaitable<void> SendMsgA1Async(uint8_t subtype, const Guid& id);

  void SendLeadFB(uint8_t value);
  asio::awaitable<void> SendLeadFBAsync(uint8_t value);

  void SendLeadFD(uint8_t value);
  asio::awaitable<void> SendLeadFDAsync(uint8_t value);

  void SendLeadFF(uint8_t value);
  asio::awaitable<void> SendLeadFFAsync(uint8_t value);

  void SendLeadFE(uint32_t value);
  asio::awaitable<void> SendLeadFEAsync(uint32_t value);

  void SendCtl01(std::string_view text);
  asio::awaitable<void> SendCtl01Async(std::string_view text);

  void SendCtl02(std::string_view text, const Guid& id);
  asio::awaitable<void> SendCtl02Async(std::string_view text, const Guid& id);

  void SendCtl03(uint16_t value, std::string_view text);
  asio::awaitable<void> SendCtl03Async(uint16_t value, std::string_view text);

  void SendCtl05(uint32_t value);
  asio::awaitable<void> SendCtl05Async(uint32_t value);

  void SendCtl06(uint32_t value);
  asio::awaitable<void> SendCtl06Async(uint32_t value);

  void SendCtl07(bool flag);
  asio::awaitable<void> SendCtl07Async(bool flag);

  void SendCtl08(bool flag);
  asio::awaitable<void> SendCtl08Async(bool flag);

  void SendCtl09(std::string_view text);
  asio::awaitable<void> SendCtl09Async(std::string_view text);

  void SendCtl0A(std::string_view text);
  asio::awaitable<void> SendCtl0AAsync(std::string_view text);

  void SendCtl0C(std::string_view text);
  asio::awaitable<void> SendCtl0CAsync(std::string_view text);

  void SendCtl0E(std::string_view text);
  asio::awaitable<void> SendCtl0EAsync(std::string_view text);

  void SendCtl0F(uint32_t value);
  asio::awaitable<void> SendCtl0FAsync(uint32_t value);

  void SendCtl12(std::string_view firstText, const Guid& firstId, const Guid& secondId,
                 std::optional<std::string_view> secondText);
  asio::awaitable<void> SendCtl12Async(std::string_view firstText, const Guid& firstId, const Guid& secondId,
                                       std::optional<std::string_view> secondText);

  void SendCtl14();
  asio::awaitable<void> SendCtl14Async();

  void SendCtl15(std::string_view text);
  asio::awaitable<void> SendCtl15Async(std::string_view text);

  void SendCtl40(uint16_t value);
  asio::awaitable<void> SendCtl40Async(uint16_t value);

  void SendCtl44(int32_t value);
  asio::awaitable<void> SendCtl44Async(int32_t value);

  void SendCtl45(uint16_t a, uint16_t b, std::span<const uint16_t> values);
  asio::awaitable<void> SendCtl45Async(uint16_t a, uint16_t b, std::span<const uint16_t> values);

  void SendCtl46(uint32_t value);
  asio::awaitable<void> SendCtl46Async(uint32_t value);

  void SendCtl80(std::span<const TaggedBlock> items);
  asio::awaitable<void> SendCtl80Async(std::span<const TaggedBlock> items);

  void SendCtl81(std::span<const TaggedBlock> items);
  asio::awaitable<void> SendCtl81Async(std::span<const TaggedBlock> items);

  // The three-byte bare records 0x0D and 0x4E, asynchronous only.
  asio::awaitable<void> SendCtl0DAsync();
  asio::awaitable<void> SendCtl4EAsync();
  // Typed 0x81 with the alternative payload [07 01 00 flag]; logs the flag before and after the write.
  asio::awaitable<void> SendMsg81AltAsync(bool flag);

 private:
  std::vector<uint8_t> BuildMsg01(uint8_t subtype, uint16_t value) const;
  std::vector<uint8_t> BuildMsg02(uint8_t subtype) const;
  std::vector<uint8_t> BuildMsg03(uint8_t subtype, uint16_t a, int32_t b) const;
  std::vector<uint8_t> BuildMsg04(uint16_t value) const;
  std::vector<uint8_t> BuildMsg40(uint8_t subtype, uint32_t a, uint16_t b, std::string_view text) const;
  std::vector<uint8_t> BuildMsg81(bool flag) const;
  std::vector<uint8_t> BuildMsg84(uint8_t subtype, bool flag) const;
  std::vector<uint8_t> BuildMsg85(uint8_t subtype) const;
  std::vector<uint8_t> BuildMsg86(uint8_t subtype) const;
  std::vector<uint8_t> BuildMsg88(uint8_t subtype, bool flag, const std::array<uint32_t, 6>& values) const;
  std::vector<uint8_t> BuildMsgA1(uint8_t subtype, const Guid& id) const;
  std::vector<uint8_t> BuildLeadFB(uint8_t value) const;
  std::vector<uint8_t> BuildLeadFD(uint8_t value) const;
  std::vector<uint8_t> BuildLeadFF(uint8_t value) const;
  std::vector<uint8_t> BuildLeadFE(uint32_t value) const;
  std::vector<uint8_t> BuildCtl01(std::string_view text) const;
  std::vector<uint8_t> BuildCtl02(std::string_view text, const Guid& id) const;
  std::vector<uint8_t> BuildCtl03(uint16_t value, std::string_view text) const;
  std::vector<uint8_t> BuildCtl05(uint32_t value) const;
  std::vector<uint8_t> BuildCtl06(uint32_t value) const;
  std::vector<uint8_t> BuildCtl07(bool flag) const;
  std::vector<uint8_t> BuildCtl08(bool flag) const;
  std::vector<uint8_t> BuildCtl09(std::string_view text) const;
  std::vector<uint8_t> BuildCtl0A(std::string_view text) const;
  std::vector<uint8_t> BuildCtl0C(std::string_view text) const;
  std::vector<uint8_t> BuildCtl0E(std::string_view text) const;
  std::vector<uint8_t> BuildCtl0F(uint32_t value) const;
  std::vector<uint8_t> BuildCtl12(std::string_view firstText, const Guid& firstId, const Guid& secondId,
                                  std::optional<std::string_view> secondText) const;
  std::vector<uint8_t> BuildCtl14() const;
  std::vector<uint8_t> BuildCtl15(std::string_view text) const;
  std::vector<uint8_t> BuildCtl40(uint16_t value) const;
  std::vector<uint8_t> BuildCtl44(int32_t value) const;
  std::vector<uint8_t> BuildCtl45(uint16_t a, uint16_t b, std::span<const uint16_t> values) const;
  std::vector<uint8_t> BuildCtl46(uint32_t value) const;
  std::vector<uint8_t> BuildCtl80(std::span<const TaggedBlock> items) const;
  std::vector<uint8_t> BuildCtl81(std::span<const TaggedBlock> items) const;
  std::vector<uint8_t> BuildVersionRecord(std::string_view text) const;
  std::vector<uint8_t> BuildCtl45Record(uint16_t a, uint16_t b, std::span<const uint16_t> values) const;

  struct Streams {
    std::shared_ptr<foundation::ByteStream> output;
    std::shared_ptr<foundation::ByteStream> previous;
    TapStream* tap = nullptr;
    bool tapEnabled = false;
    bool flushAfterWrite = false;
  };
  Streams Snapshot() const;
  static void CopyToTap(const Streams& streams, std::span<const asio::const_buffer> buffers);
  void WriteLocked(std::span<const uint8_t> bytes);
  asio::awaitable<void> WriteLockedAsync(std::span<const uint8_t> bytes);
  void SetOutput(std::shared_ptr<foundation::ByteStream> output, uint8_t tag, bool flushAfterWrite);
  // Under the write lock, while gathering: appends bytes (after writing out what was gathered when they
  // would not fit), or writes a range of the packed size or more at once.
  asio::awaitable<void> GatherAsync(const Streams& streams, std::span<const uint8_t> bytes);
  // Under the write lock: writes out what was gathered, awaited or blocking.
  asio::awaitable<void> SpillAsync(const Streams& streams);
  void Spill(const Streams& streams);

  foundation::AsyncLock writeLock_;
  // Guards the fields below, which senders read as one snapshot; never held across an await or a write.
  mutable std::mutex fieldsMutex_;
  std::shared_ptr<foundation::ByteStream> output_;
  std::shared_ptr<foundation::ByteStream> previous_;
  TapStream* tap_ = nullptr;
  bool tapEnabled_ = false;
  bool flushAfterWrite_ = false;
  uint8_t Tag() const { return tag_.load(std::memory_order_relaxed); }
  std::atomic<uint8_t> tag_{0};
  foundation::LogSource log_;
  // Reused under the write lock by SendDataChunksAsync.
  asio::awaitable<void> SendPackedAsync(std::span<const uint8_t> prefix, std::span<const uint8_t> data);
  std::vector<uint8_t> staging_;
  // Gathering state, only under the write lock.
  bool gathering_ = false;
  std::vector<uint8_t> gathered_;
};

}  // namespace tarvex::netclient
