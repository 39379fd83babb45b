#pragma once

#include <cstdint>

namespace tarvex::netclient {

// The first byte of every record; it decides how the reader frames the rest.
//   1 to 240 (kDataFirst..kDataLast)  a data chunk of that many bytes, no length byte
//   0x00                              control record: 0x00, length n, code, n - 1 bytes
//   0xF9                              typed record: 0xF9, length n, type, subtype, n - 2 bytes
//   0xFB, 0xFC, 0xFD, 0xFF            two-byte record: lead, value
//   0xFE                              five-byte record: lead, u32 little-endian
//   0xF1 to 0xF8, 0xFA                framed like control records (lead, length n, n bytes) and dropped
struct RecordLead {
  static constexpr uint8_t kLeadControl = 0x00;
  static constexpr uint8_t kLeadDataFirst = 0x01;
  static constexpr uint8_t kLeadDataLast = 0xF0;
  static constexpr uint8_t kLeadTyped = 0xF9;
  static constexpr uint8_t kLeadFB = 0xFB;
  static constexpr uint8_t kLeadFC = 0xFC;
  static constexpr uint8_t kLeadFD = 0xFD;
  static constexpr uint8_t kLeadFE = 0xFE;
  static constexpr uint8_t kLeadFF = 0xFF;

  // The largest data chunk, and so the largest piece a data sender hands the writer at once.
  static constexpr int32_t kMaxDataChunk = 240;

  static constexpr bool IsData(uint8_t lead) { return lead >= kLeadDataFirst && lead <= kLeadDataLast; }
};

// The code byte of a control record and the type byte of a typed record.
using ControlCode = uint8_t;
using RecordType = uint8_t;

}  // namespace tarvex::netclient
