#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <span>
#include <vector>

#include "netclient/wire/control_records.h"
#include "netclient/wire/lead_records.h"
#include "netclient/wire/tagged_block.h"
#include "netclient/wire/typed_records.h"

namespace tarvex::netclient {

// The callbacks of the owner of a ProtocolReader (the protocol session). The reader calls exactly one per
// complete record, as record_pairing.h pairs them, on the task that runs ProtocolReader::DecodeAsync, one
// record at a time and in wire order. A record passed by reference lives only for the call. An exception from
// a callback fails the decode and ends the connection.
class ProtocolReaderOwner {
 public:
  virtual ~ProtocolReaderOwner() = default;

  // Control records.
  virtual void HandlePeerVersion(const Ctl01Record& record) = 0;         // 0x01
  virtual void HandlePeerName(const Ctl02Record& record) = 0;            // 0x02
  virtual void HandleEvent19Flag(const Ctl07Record& record) = 0;         // 0x07
  virtual void HandleEvent20Flag(const Ctl07Record& record) = 0;         // 0x08
  virtual void HandleEvent02Text(const ControlTextRecord& record) = 0;   // 0x09
  virtual void HandleEvent03Text(const ControlTextRecord& record) = 0;   // 0x0A, 0x47
  virtual void HandleEvent13() = 0;                                      // 0x0D
  virtual void HandleEvent25Record(const Ctl10Record& record) = 0;       // 0x10
  virtual void HandleEvent26Record(const CtlValue64Record& record) = 0;  // 0x11
  virtual void HandlePeerIdentity(const Ctl12Record& record) = 0;        // 0x12
  virtual asio::awaitable<void> HandleCtl14Async() = 0;                  // 0x14, awaited
  virtual void HandleServerVersion(const Ctl40Record& record) = 0;       // 0x40
  virtual void HandlePeerNumber(const CtlValue64Record& record) = 0;     // 0x41
  virtual void HandleEvent04Value(const CtlValue32Record& record) = 0;   // 0x42
  virtual void HandleUnexpected() = 0;                                   // 0x43
  virtual void HandleEvent06Value(const CtlValue32Record& record) = 0;   // 0x44
  virtual void HandleEvent12Values(const Ctl45Record& record) = 0;       // 0x45
  virtual void HandlePeerCodePage(const CtlValue32Record& record) = 0;   // 0x46
  virtual void HandleEvent14Data(const Ctl49Record& record) = 0;         // 0x49
  virtual void HandleEvent11Value(const CtlValue32Record& record) = 0;   // 0x4A
  virtual void HandleEvent07Values(const Ctl4CRecord& record) = 0;       // 0x4C
  virtual void HandlePeerGuid(const Ctl4DRecord& record) = 0;            // 0x4D
  virtual asio::awaitable<void> HandleCtl4EAsync() = 0;                  // 0x4E, awaited
  virtual void HandleEvent09Record(const Ctl80Record& record,
                                   const std::vector<TaggedBlock>& items) = 0;  // 0x80
  virtual void HandleEvent10Record(const Ctl81Record& record,
                                   const std::vector<TaggedBlock>& items) = 0;  // 0x81
  virtual void HandleWideRecordA1(const Ctl82Info& info) = 0;                   // 0x82
  virtual void HandleWideRecordA2(const Ctl82Info& info) = 0;                   // 0x83
  virtual void HandleWideRecordB1(const Ctl84Info& info) = 0;                   // 0x84
  virtual void HandleWideRecordB2(const Ctl84Info& info) = 0;                   // 0x85

  // Typed records.
  virtual void HandleChannelValue(const MsgValue16Record& record) = 0;   // 0x01
  virtual void HandleSecurityRecord(const MsgRecord& record) = 0;        // 0x02, 0x86
  virtual void HandleChannelRecord(const Msg03Record& record) = 0;       // 0x03
  virtual void HandleSecurityStart(const MsgValue16Record& record) = 0;  // 0x04
  virtual void HandleMsg40(const Msg40Record& record) = 0;               // 0x40
  virtual void HandleMsg42Short(const Msg42ShortRecord& record) = 0;     // 0x42, 8 bytes
  virtual void HandleMsg42Long(const Msg42Record& record) = 0;           // 0x42, 12 bytes
  virtual void HandleEvent24Record(const Msg80Record& record) = 0;       // 0x80
  // The record's subtype byte and the record (its payload holds at least one byte).
  virtual void HandleEvent30Record(uint8_t subtype, const Msg81Record& record) = 0;  // 0x81
  virtual void HandleEvent27Record(const Msg87Record& record) = 0;                   // 0x87
  virtual void LogMsg88(const Msg88Record& record) = 0;                              // 0x88
  virtual void LogMsg89(const Msg89Record& record) = 0;                              // 0x89
  virtual void LogMsg8A(const Msg8ARecord& record) = 0;                              // 0x8A
  virtual void HandleEvent17Value(const MsgA0Record& record) = 0;                    // 0xA0
  virtual void HandleEvent17Object(const MsgA1Record& record) = 0;                   // 0xA1

  // Two-byte and five-byte records.
  virtual void HandleEvent16Value(const LeadRecord& record) = 0;    // 0xFB
  virtual void LogLeadFC(const LeadRecord& record) = 0;             // 0xFC
  virtual void HandleChannelEnd(const LeadRecord& record) = 0;      // 0xFD
  virtual void HandleEvent15Value(const LeadFERecord& record) = 0;  // 0xFE
  virtual void HandleChannelSelect(const LeadRecord& record) = 0;   // 0xFF

  // Data chunks: the bodies of one run of complete chunks, in order, each in place in the received buffer; or
  // the body of one chunk assembled across buffers, as a single part. The parts and their bytes are valid until
  // the returned task completes; the reader reuses their storage afterwards.
  virtual asio::awaitable<void> HandleDataAsync(std::span<const std::span<const uint8_t>> parts) = 0;
};

}  // namespace tarvex::netclient
