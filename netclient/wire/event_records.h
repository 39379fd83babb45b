#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <span>

#include "netclient/wire/wire_record.h"

namespace tarvex::netclient {

// The argument records of the protocol session's events, named after the event that carries each one
// (ProtocolSession.Event12 carries Event12Record, and so on). Plain values: the raiser creates one per raise
// and hands it to every subscriber; fields are public and unchecked. A reference field holds whatever object
// the raiser passes (std::any).

struct Event12Record {
  Event12Record(uint16_t valueA, uint16_t valueB, std::any reference)
      : Reference(std::move(reference)), ValueA(valueA), ValueB(valueB) {}
  std::any Reference;
  uint16_t ValueA;
  uint16_t ValueB;
};

struct Event14Record {
  Event14Record(int64_t value, int32_t selector) : Value(value), Selector(selector) {}
  int64_t Value;
  int32_t Selector;
};

// Either a number (IsGuid false, Id all zero) or a GUID (IsGuid true, Number 0).
struct Event17Record {
  explicit Event17Record(int64_t number) : Number(number) {}
  explicit Event17Record(const Guid& id) : Id(id), IsGuid(true) {}
  int64_t Number = 0;
  Guid Id{};
  bool IsGuid = false;
};

struct Event18Record {
  Event18Record(int32_t value, uint16_t value16, std::any reference, uint8_t channel = 0)
      : Reference(std::move(reference)), Value(value), Value16(value16), Channel(channel) {}
  std::any Reference;
  int32_t Value;
  uint16_t Value16;
  // The channel the record was addressed to (its subtype): 0 for the greeting of a connecting end.
  uint8_t Channel;
};

struct Event21Record {
  Event21Record(const Guid& id1, const Guid& id2, std::any reference1, std::any reference2, uint16_t value,
                std::any reference3, std::any reference4, std::any reference5)
      : Reference1(std::move(reference1)),
        Reference2(std::move(reference2)),
        Reference3(std::move(reference3)),
        Reference4(std::move(reference4)),
        Reference5(std::move(reference5)),
        Id1(id1),
        Id2(id2),
        Value(value) {}
  std::any Reference1, Reference2, Reference3, Reference4, Reference5;
  Guid Id1;
  Guid Id2;
  uint16_t Value;
};

// Either a number form (IsGuid false) or a GUID form (IsGuid true) of the peer, with two more ids and a
// value.
struct Event22Record {
  Event22Record(int64_t number, int32_t value, const Guid& id2, const Guid& id3, std::any reference1,
                std::any reference2, std::any reference3, std::any reference4)
      : Reference1(std::move(reference1)),
        Reference2(std::move(reference2)),
        Reference3(std::move(reference3)),
        Reference4(std::move(reference4)),
        Number(number),
        Value(value),
        Id2(id2),
        Id3(id3) {}
  Event22Record(const Guid& id, const Guid& id2, const Guid& id3, int32_t value, std::any reference1,
                std::any reference2, std::any reference3, std::any reference4)
      : Reference1(std::move(reference1)),
        Reference2(std::move(reference2)),
        Reference3(std::move(reference3)),
        Reference4(std::move(reference4)),
        IsGuid(true),
        Id(id),
        Value(value),
        Id2(id2),
        Id3(id3) {}
  std::any Reference1, Reference2, Reference3, Reference4;
  bool IsGuid = false;
  int64_t Number = 0;
  Guid Id{};
  int32_t Value = 0;
  Guid Id2{};
  Guid Id3{};
};

struct Event23Record : Event22Record {
  using Event22Record::Event22Record;
};

struct Event24Record {
  Event24Record(uint16_t value16, int32_t a, int32_t b, int32_t c) : Value16(value16), A(a), B(b), C(c) {}
  uint16_t Value16;
  int32_t A, B, C;
};

struct Event27Record {
  explicit Event27Record(uint8_t a) : A(a) {}
  Event27Record(uint8_t a, uint8_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g, int32_t h)
      : A(a), B(b), C(c), D(d), E(e), F(f), G(g), H(h) {}
  uint8_t A = 0;
  uint8_t B = 0;
  int32_t C = 0, D = 0, E = 0, F = 0, G = 0, H = 0;
};

// The payload of a typed record 0x81 in a 240-byte block, with its subtype and first byte. A payload of no
// bytes or of more than 240 bytes is refused (std::invalid_argument).
struct Event30Record {
  static constexpr size_t kDataSize = 240;
  // From a typed record's header (at least 4 bytes: the subtype is byte 3) and its payload.
  Event30Record(std::span<const uint8_t> header, std::span<const uint8_t> payload);
  Event30Record(uint8_t subtype, uint8_t firstByte, std::span<const uint8_t> payload);
  std::array<uint8_t, kDataSize> Data{};
  uint8_t Subtype;
  uint8_t FirstByte;
};

}  // namespace tarvex::netclient
