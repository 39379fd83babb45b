/*
 * Builds the event 30 value from a typed record's header and payload, checking sizes before
 * reading or copying any byte.
 */
#include "netclient/wire/event_records.h"

#include <algorithm>
#include <stdexcept>

namespace tarvex::netclient {

namespace {

uint8_t SubtypeOf(std::span<const uint8_t> header) {
  if (header.size() < 4) throw std::invalid_argument("a typed record header has 4 bytes");
  return header[3];
}

uint8_t FirstByteOf(std::span<const uint8_t> payload) {
  if (payload.empty()) throw std::invalid_argument("an event 30 payload holds at least one byte");
  return payload[0];
}

}  // namespace

// Both helpers run while the delegated constructor's arguments are evaluated, so a short header or
// empty payload throws before any member is set.
Event30Record::Event30Record(std::span<const uint8_t> header, std::span<const uint8_t> payload)
    : Event30Record(SubtypeOf(header), FirstByteOf(payload), payload) {}

Event30Record::Event30Record(uint8_t subtype, uint8_t firstByte, std::span<const uint8_t> payload)
    : Subtype(subtype), FirstByte(firstByte) {
  // Must precede the copy, which has no bound of its own; after a shorter payload the rest of Data
  // stays zero.
  if (payload.size() > kDataSize) throw std::invalid_argument("an event 30 payload holds at most 240 bytes");
  std::copy(payload.begin(), payload.end(), Data.begin());
}

}  // namespace tarvex::netclient
