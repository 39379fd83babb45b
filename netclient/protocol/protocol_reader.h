#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <span>
#include <vector>

#include "foundation/logging/log_source.h"
#include "netclient/protocol/protocol_reader_owner.h"
#include "netclient/protocol/record_pairing.h"
#include "netclient/protocol/tap_stream.h"

namespace tarvex::netclient {

// The receiving half of the record protocol: cuts the received bytes into records (record_lead.h gives the
// framing), keeps a partly received record across buffers, and hands every complete record to one callback of
// its owner, as record_pairing.h pairs them. A run of complete data chunks in one buffer is handed over in one
// call, as the chunks' bodies in place in the buffer (no copy).
//
// Pass-through: every received control record 0x07 sets ForwardRaw to (value != 0). While it is set and a tap
// stream is attached, the received bytes are also copied to the tap (from the record after the switch on),
// and the records are still handled.
//
// Failure: a malformed record (too short for its code, type or fixed fields, a typed 0x42 of neither 8 nor 12
// bytes, an empty typed 0x81, a block list whose item runs past its end) throws MessageFormatException; an
// exception of an owner callback propagates unchanged. Either one is fatal: the bytes after the failing
// record are not decoded, and every later DecodeAsync fails at once, so a stream never resumes in the middle
// of a record. The owner aborts the connection. Every read is bounded by the record's received length.
//
// Threads: one buffer at a time. The caller awaits DecodeAsync before it passes the next buffer; the reader
// keeps no reference to a buffer after DecodeAsync completes, so the caller may reuse it. Takes no lock.
class ProtocolReader {
 public:
  explicit ProtocolReader(ProtocolReaderOwner& owner);
  ProtocolReader(const ProtocolReader&) = delete;
  ProtocolReader& operator=(const ProtocolReader&) = delete;

  // Framing states.
  static constexpr int32_t kStateLead = 0;
  static constexpr int32_t kStateLength = 1;
  static constexpr int32_t kStateRecord = 2;
  static constexpr int32_t kStateData = 3;

  TapStream* Stream() const { return tap_; }
  void SetStream(TapStream* stream) { tap_ = stream; }
  // Logs the stream's identity, then attaches it (not owned; null detaches).
  void AttachStream(TapStream* stream);

  bool ForwardRaw() const { return forwardRaw_; }
  int32_t State() const { return state_; }
  bool Failed() const { return failed_; }

  // Decodes the whole buffer; completes when every record it completes has been handled, or fails with the
  // first error.
  asio::awaitable<void> DecodeAsync(std::span<const uint8_t> buffer);

  // Counts the complete data chunks that start at `index` and follow each other and returns the bytes they
  // take (0 when none); `joined` receives their bodies (with their leads when keepLeads is set).
  static int32_t JoinDataChunks(std::span<const uint8_t> buffer, int32_t index, std::vector<uint8_t>& joined,
                                bool keepLeads);
  // The same scan, stopping before a chunk that would not fit in `capacity`; copies into target at
  // targetOffset and reports the bytes written.
  static int32_t JoinDataChunksInto(std::span<const uint8_t> buffer, int32_t index, std::span<uint8_t> target,
                                    int32_t targetOffset, int32_t capacity, int32_t& written,
                                    bool stripLeads);

 private:
  asio::awaitable<void> DecodeLoop(std::span<const uint8_t> buffer);
  size_t ReadLeadByte(std::span<const uint8_t> buffer, size_t position);
  size_t ReadLengthByte(std::span<const uint8_t> buffer, size_t position);
  size_t ReadRest(std::span<const uint8_t> buffer, size_t position);
  // Called when the record in record_ is complete; its dispatch is awaited when it needs to be.
  asio::awaitable<void> CompleteRecordAsync();
  bool NeedsAwait() const;

  void DispatchRecord(std::span<const uint8_t> record);
  asio::awaitable<void> DispatchControlAsync(std::span<const uint8_t> record);
  void HandleControl(std::span<const uint8_t> record);
  void DispatchTyped(std::span<const uint8_t> record);
  void DispatchLead(std::span<const uint8_t> record);

  // The record handlers, one per control code, record type and lead byte that has one. Each reads its layout
  // (refusing a record too short for its fixed fields), traces it and calls one owner callback: directly
  // where the protocol fixes the pairing, through the Deliver helpers (which read record_pairing.h) where it
  // is ours.
  void OnCtl01(std::span<const uint8_t> record);
  void OnCtl02(std::span<const uint8_t> record);
  void OnCtl07(std::span<const uint8_t> record);
  void OnCtl08(std::span<const uint8_t> record);
  void OnCtl09(std::span<const uint8_t> record);
  void OnCtl0A(std::span<const uint8_t> record);
  void OnCtl0D();
  void OnCtl10(std::span<const uint8_t> record);
  void OnCtl11(std::span<const uint8_t> record);
  void OnCtl12(std::span<const uint8_t> record);
  asio::awaitable<void> OnCtl14();
  void OnCtl40(std::span<const uint8_t> record);
  void OnCtl41(std::span<const uint8_t> record);
  void OnCtl42(std::span<const uint8_t> record);
  void OnCtl43();
  void OnCtl44(std::span<const uint8_t> record);
  void OnCtl45(std::span<const uint8_t> record);
  void OnCtl46(std::span<const uint8_t> record);
  void OnCtl47(std::span<const uint8_t> record);
  void OnCtl49(std::span<const uint8_t> record);
  void OnCtl4A(std::span<const uint8_t> record);
  void OnCtl4C(std::span<const uint8_t> record);
  void OnCtl4D(std::span<const uint8_t> record);
  asio::awaitable<void> OnCtl4E();
  void OnCtl80(std::span<const uint8_t> record);
  void OnCtl81(std::span<const uint8_t> record);
  void OnCtl82(std::span<const uint8_t> record);
  void OnCtl83(std::span<const uint8_t> record);
  void OnCtl84(std::span<const uint8_t> record);
  void OnCtl85(std::span<const uint8_t> record);
  void OnText(std::span<const uint8_t> record, size_t capacity);
  void OnMsg01(std::span<const uint8_t> record);
  void OnMsg02(std::span<const uint8_t> record);
  void OnMsg03(std::span<const uint8_t> record);
  void OnMsg04(std::span<const uint8_t> record);
  void OnMsg40(std::span<const uint8_t> record);
  void OnMsg42(std::span<const uint8_t> record);
  void OnMsg80(std::span<const uint8_t> record);
  void OnMsg81(std::span<const uint8_t> record);
  void OnMsg86(std::span<const uint8_t> record);
  void OnMsg87(std::span<const uint8_t> record);
  void OnMsg88(std::span<const uint8_t> record);
  void OnMsg89(std::span<const uint8_t> record);
  void OnMsg8A(std::span<const uint8_t> record);
  void OnMsgA0(std::span<const uint8_t> record);
  void OnMsgA1(std::span<const uint8_t> record);
  void OnLeadFB(std::span<const uint8_t> record);
  void OnLeadFC(std::span<const uint8_t> record);
  void OnLeadFD(std::span<const uint8_t> record);
  void OnLeadFE(std::span<const uint8_t> record);
  void OnLeadFF(std::span<const uint8_t> record);

  void DeliverFlag(const Ctl07Record& record);
  void DeliverText(const ControlTextRecord& record);
  void DeliverValue32(const CtlValue32Record& record);
  void DeliverValue64(const CtlValue64Record& record);
  void DeliverBare(uint8_t code);
  void DeliverWide(uint8_t code, const Ctl82Info& info);
  void DeliverWide(uint8_t code, const Ctl84Info& info);
  void DeliverValue16(const MsgValue16Record& record);
  void DeliverBareTyped(const MsgRecord& record);
  void DeliverLead(const LeadRecord& record);
  [[noreturn]] void Unpaired(uint8_t code) const;

  template <class T>
  T Decode(std::span<const uint8_t> record) const;
  [[noreturn]] void Refuse(std::span<const uint8_t> record, const char* what) const;
  bool Tracing() const;

  ProtocolReaderOwner& owner_;
  TapStream* tap_ = nullptr;
  foundation::LogSource log_;
  int32_t state_ = kStateLead;
  int32_t lead_ = -1;
  int32_t totalLength_ = 0;
  int32_t remaining_ = 0;
  bool forwardRaw_ = false;
  bool failed_ = false;
  // The record being assembled: a data chunk's body, or any other record from its lead on (at most 257).
  std::array<uint8_t, 258> record_{};
  // The bodies of the current run of data chunks; the vector is reused from run to run.
  std::vector<std::span<const uint8_t>> parts_;
};

}  // namespace tarvex::netclient
