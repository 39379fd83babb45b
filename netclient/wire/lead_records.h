/*
 * Builds and reads the short records told apart by their first byte. Constructors write the lead
 * and then the value, while FromBytes fills a blank record through Load, and Value reads back from
 * the stored bytes.
 */
#pragma once

#include <cstdint>
#include <span>

#include "netclient/wire/wire_record.h"

namespace tarvex::netclient {

// Lead-value records: no length byte; the lead names the record. [lead, value] for 0xFB, 0xFC, 0xFD and 0xFF;
// [0xFE, u32 little-endian] for 0xFE.
class LeadRecord : public WireRecord {
 public:
  static constexpr size_t kFullSize = 2;
  static constexpr size_t kFixedSize = 2;
  LeadRecord(uint8_t lead, uint8_t value) : WireRecord(kFullSize, kFullSize) {
    SetU8(0, lead);
    SetU8(1, value);
  }
  // The zeros only give Load a record of the right size to fill. Derived classes inherit this
  // function, so LeadFBRecord::FromBytes also returns a plain LeadRecord.
  static LeadRecord FromBytes(std::span<const uint8_t> bytes) {
    LeadRecord record(0, 0);
    record.Load(bytes);
    return record;
  }
  uint8_t Value() const { return U8(1); }
};

class LeadFBRecord : public LeadRecord {
 public:
  explicit LeadFBRecord(uint8_t value) : LeadRecord(0xFB, value) {}
};
class LeadFCRecord : public LeadRecord {
 public:
  explicit LeadFCRecord(uint8_t value) : LeadRecord(0xFC, value) {}
};
class LeadFDRecord : public LeadRecord {
 public:
  explicit LeadFDRecord(uint8_t value) : LeadRecord(0xFD, value) {}
};
class LeadFFRecord : public LeadRecord {
 public:
  explicit LeadFFRecord(uint8_t value) : LeadRecord(0xFF, value) {}
};

// Kept apart from LeadRecord because its value takes four bytes, not one.
class LeadFERecord : public WireRecord {
 public:
  static constexpr size_t kFullSize = 5;
  static constexpr size_t kFixedSize = 5;
  explicit LeadFERecord(uint32_t value) : WireRecord(kFullSize, kFullSize) {
    SetU8(0, 0xFE);
    // The value fills bytes 1 to 4, low byte first: 0x01020304 gives FE 04 03 02 01.
    SetU32(1, value);
  }
  static LeadFERecord FromBytes(std::span<const uint8_t> bytes) {
    LeadFERecord record(0);
    record.Load(bytes);
    return record;
  }
  uint32_t Value() const { return U32(1); }
};

}  // namespace tarvex::netclient
