#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarvex::netclient {

// The one table that pairs each received record with the session callback it reaches, and names the records
// that carry the hellos. The reader routes by it, the protocol session implements the callbacks it names, and
// the test peer builds its records from it; nothing else decides these pairings.
//
// What each record sender operation sends, and which of these callbacks it reaches, is in record_sends.h;
// the writer's golden test checks both for every operation.
//
// Fixed by the protocol: 0x01 version, 0x02 peer name, 0x10, 0x12 identity, 0x40 server version, 0x45, 0x4C,
// 0x4D, 0x82 to 0x85, typed 0x03, 0x40, 0x42, 0x80, 0x87 and 0xFE. The rest are our choice, made so that
// every record a sender of this system builds reaches a callback of its own shape on the other end (or,
// for the few the reader has no handler for, is traced and dropped there):
// - 0x07 (the pass-through switch) reaches HandleEvent19Flag, whose peer flag mirrors it; 0x08
// HandleEvent20Flag.
// - The 32-bit records: 0x46 carries the hellos' code page; 0x44 (signed) the peer reason; 0x42 and 0x4A the
//   two plain value events, which this system only receives (its senders use 0x05, 0x06 and 0x0F, which
//   have no callback).
// - Text records: 0x09 carries hello item C and reaches HandleEvent02Text; 0x0A carries hello item B and,
// like
//   the received-only 0x47, reaches HandleEvent03Text. Hello item A goes out as 0x0C, a record the other end
//   only logs.
// - 8-byte records: 0x41 is the peer number, 0x11 the 64-bit event; typed 0xA0 and 0xA1 are the number and
// GUID
//   forms of event 17; 0x49 (two bytes and a time stamp) the 64-bit value and selector of event 14.
// - Block lists: 0x80 reaches HandleEvent09Record and 0x81 HandleEvent10Record, each with its parsed items.
// - Typed 0x01 (channel id and u16) selects a channel's value record; typed 0x04 (sent with subtype 1) starts
// an
//   authenticator; typed 0x02 and 0x86 are security records; typed 0x81 carries event 30.
// - Two-byte records: 0xFF selects a channel (untraced: it precedes every run of channel data), 0xFD ends it,
//   0xFB carries event 16; 0xFC, which no sender of this system builds, is only logged.
// - 0x0D raises event 13 and 0x43 is the unexpected record; 0x82/0x84 raise event 22 and 0x83/0x85 event 23.
// - Typed 0x88, 0x89 and 0x8A reach log-only callbacks.

enum class SessionCallback : uint8_t {
  kNone = 0,
  // Control records.
  kHandlePeerVersion,
  kHandlePeerName,
  kHandleEvent19Flag,
  kHandleEvent20Flag,
  kHandleEvent02Text,
  kHandleEvent03Text,
  kHandleEvent13,
  kHandleEvent25Record,
  kHandleEvent26Record,
  kHandlePeerIdentity,
  kHandleCtl14Async,
  kHandleServerVersion,
  kHandlePeerNumber,
  kHandleEvent04Value,
  kHandleUnexpected,
  kHandleEvent06Value,
  kHandleEvent12Values,
  kHandlePeerCodePage,
  kHandleEvent14Data,
  kHandleEvent11Value,
  kHandleEvent07Values,
  kHandlePeerGuid,
  kHandleCtl4EAsync,
  kHandleEvent09Record,
  kHandleEvent10Record,
  kHandleWideRecordA1,
  kHandleWideRecordA2,
  kHandleWideRecordB1,
  kHandleWideRecordB2,
  // Typed records.
  kHandleChannelValue,
  kHandleSecurityRecord,
  kHandleChannelRecord,
  kHandleSecurityStart,
  kHandleMsg40,
  kHandleMsg42Short,
  kHandleMsg42Long,
  kHandleEvent24Record,
  kHandleEvent30Record,
  kHandleEvent27Record,
  kLogMsg88,
  kLogMsg89,
  kLogMsg8A,
  kHandleEvent17Value,
  kHandleEvent17Object,
  // Two-byte and five-byte records.
  kHandleEvent16Value,
  kLogLeadFC,
  kHandleChannelEnd,
  kHandleChannelSelect,
  kHandleEvent15Value,
  // Data chunks.
  kHandleDataAsync,
};

enum class RecordFamily : uint8_t { kControl, kTyped, kLead, kData };

struct RecordPairing {
  RecordFamily family;
  uint8_t code;  // control code, record type or lead byte (0 for data)
  uint8_t size;  // the record's total size when the type has several (typed 0x42); 0 otherwise
  SessionCallback callback;
};

inline constexpr RecordPairing kRecordPairings[] = {
    {RecordFamily::kControl, 0x01, 0, SessionCallback::kHandlePeerVersion},
    {RecordFamily::kControl, 0x02, 0, SessionCallback::kHandlePeerName},
    {RecordFamily::kControl, 0x07, 0, SessionCallback::kHandleEvent19Flag},
    {RecordFamily::kControl, 0x08, 0, SessionCallback::kHandleEvent20Flag},
    {RecordFamily::kControl, 0x09, 0, SessionCallback::kHandleEvent02Text},
    {RecordFamily::kControl, 0x0A, 0, SessionCallback::kHandleEvent03Text},
    {RecordFamily::kControl, 0x0D, 0, SessionCallback::kHandleEvent13},
    {RecordFamily::kControl, 0x10, 0, SessionCallback::kHandleEvent25Record},
    {RecordFamily::kControl, 0x11, 0, SessionCallback::kHandleEvent26Record},
    {RecordFamily::kControl, 0x12, 0, SessionCallback::kHandlePeerIdentity},
    {RecordFamily::kControl, 0x14, 0, SessionCallback::kHandleCtl14Async},
    {RecordFamily::kControl, 0x40, 0, SessionCallback::kHandleServerVersion},
    {RecordFamily::kControl, 0x41, 0, SessionCallback::kHandlePeerNumber},
    {RecordFamily::kControl, 0x42, 0, SessionCallback::kHandleEvent04Value},
    {RecordFamily::kControl, 0x43, 0, SessionCallback::kHandleUnexpected},
    {RecordFamily::kControl, 0x44, 0, SessionCallback::kHandleEvent06Value},
    {RecordFamily::kControl, 0x45, 0, SessionCallback::kHandleEvent12Values},
    {RecordFamily::kControl, 0x46, 0, SessionCallback::kHandlePeerCodePage},
    {RecordFamily::kControl, 0x47, 0, SessionCallback::kHandleEvent03Text},
    {RecordFamily::kControl, 0x49, 0, SessionCallback::kHandleEvent14Data},
    {RecordFamily::kControl, 0x4A, 0, SessionCallback::kHandleEvent11Value},
    {RecordFamily::kControl, 0x4C, 0, SessionCallback::kHandleEvent07Values},
    {RecordFamily::kControl, 0x4D, 0, SessionCallback::kHandlePeerGuid},
    {RecordFamily::kControl, 0x4E, 0, SessionCallback::kHandleCtl4EAsync},
    {RecordFamily::kControl, 0x80, 0, SessionCallback::kHandleEvent09Record},
    {RecordFamily::kControl, 0x81, 0, SessionCallback::kHandleEvent10Record},
    {RecordFamily::kControl, 0x82, 0, SessionCallback::kHandleWideRecordA1},
    {RecordFamily::kControl, 0x83, 0, SessionCallback::kHandleWideRecordA2},
    {RecordFamily::kControl, 0x84, 0, SessionCallback::kHandleWideRecordB1},
    {RecordFamily::kControl, 0x85, 0, SessionCallback::kHandleWideRecordB2},
    {RecordFamily::kTyped, 0x01, 0, SessionCallback::kHandleChannelValue},
    {RecordFamily::kTyped, 0x02, 0, SessionCallback::kHandleSecurityRecord},
    {RecordFamily::kTyped, 0x03, 0, SessionCallback::kHandleChannelRecord},
    {RecordFamily::kTyped, 0x04, 0, SessionCallback::kHandleSecurityStart},
    {RecordFamily::kTyped, 0x40, 0, SessionCallback::kHandleMsg40},
    {RecordFamily::kTyped, 0x42, 8, SessionCallback::kHandleMsg42Short},
    {RecordFamily::kTyped, 0x42, 12, SessionCallback::kHandleMsg42Long},
    {RecordFamily::kTyped, 0x80, 0, SessionCallback::kHandleEvent24Record},
    {RecordFamily::kTyped, 0x81, 0, SessionCallback::kHandleEvent30Record},
    {RecordFamily::kTyped, 0x86, 0, SessionCallback::kHandleSecurityRecord},
    {RecordFamily::kTyped, 0x87, 0, SessionCallback::kHandleEvent27Record},
    {RecordFamily::kTyped, 0x88, 0, SessionCallback::kLogMsg88},
    {RecordFamily::kTyped, 0x89, 0, SessionCallback::kLogMsg89},
    {RecordFamily::kTyped, 0x8A, 0, SessionCallback::kLogMsg8A},
    {RecordFamily::kTyped, 0xA0, 0, SessionCallback::kHandleEvent17Value},
    {RecordFamily::kTyped, 0xA1, 0, SessionCallback::kHandleEvent17Object},
    {RecordFamily::kLead, 0xFB, 0, SessionCallback::kHandleEvent16Value},
    {RecordFamily::kLead, 0xFC, 0, SessionCallback::kLogLeadFC},
    {RecordFamily::kLead, 0xFD, 0, SessionCallback::kHandleChannelEnd},
    {RecordFamily::kLead, 0xFE, 0, SessionCallback::kHandleEvent15Value},
    {RecordFamily::kLead, 0xFF, 0, SessionCallback::kHandleChannelSelect},
    {RecordFamily::kData, 0x00, 0, SessionCallback::kHandleDataAsync},
};

// The callback a record reaches; kNone for one the reader logs and drops. `size` matters only for typed 0x42.
constexpr SessionCallback PairedCallback(RecordFamily family, uint8_t code, size_t size = 0) {
  for (const auto& pairing : kRecordPairings) {
    if (pairing.family == family && pairing.code == code && (pairing.size == 0 || pairing.size == size)) {
      return pairing.callback;
    }
  }
  return SessionCallback::kNone;
}

// The records of the two hellos. The connecting side sends: the version record, the code page, hello item B
// (when non-empty), hello item C, the identity record, hello item A (when non-empty). The answering side
// sends: the code page, the identity record, the negotiated version.
struct HelloRecords {
  static constexpr uint8_t kVersionCode = 0x01;   // ProtocolWriter::SendCtl01
  static constexpr uint8_t kCodePageCode = 0x46;  // ProtocolWriter::SendCtl46
  static constexpr uint32_t kCodePage = 1252;
  static constexpr uint8_t kHelloItemBCode = 0x0A;     // ProtocolWriter::SendCtl0A, at most 63 bytes
  static constexpr uint8_t kHelloItemCCode = 0x09;     // ProtocolWriter::SendCtl09, at most 239 bytes
  static constexpr uint8_t kIdentityCode = 0x12;       // ProtocolWriter::SendCtl12
  static constexpr uint8_t kHelloItemACode = 0x0C;     // ProtocolWriter::SendCtl0C, at most 127 bytes
  static constexpr uint8_t kServerVersionCode = 0x40;  // ProtocolWriter::SendCtl40
  // What the version record carries in its fixed fields (its text is the session's version text).
  static constexpr uint16_t kVersionRecordA = 11;
  static constexpr uint16_t kVersionRecordB = 8;
  static constexpr std::string_view kVersionRecordName = "Tarvex";
};

static_assert(PairedCallback(RecordFamily::kControl, HelloRecords::kCodePageCode) ==
              SessionCallback::kHandlePeerCodePage);
static_assert(PairedCallback(RecordFamily::kControl, HelloRecords::kHelloItemCCode) ==
              SessionCallback::kHandleEvent02Text);
static_assert(PairedCallback(RecordFamily::kControl, HelloRecords::kVersionCode) ==
              SessionCallback::kHandlePeerVersion);
static_assert(PairedCallback(RecordFamily::kControl, HelloRecords::kServerVersionCode) ==
              SessionCallback::kHandleServerVersion);
static_assert(PairedCallback(RecordFamily::kControl, HelloRecords::kIdentityCode) ==
              SessionCallback::kHandlePeerIdentity);

}  // namespace tarvex::netclient
