#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace tarvex::netclient {

// Small argument records of the protocol session's events and of the connection layer, each its own type so
// that every event keeps a type of its own. Plain values with public, unchecked fields; a reference field
// holds whatever object the raiser passes (std::any).

// One template per shape; the tag only keeps the event types apart.
template <int Tag>
struct TaggedInt32Record {
  explicit TaggedInt32Record(int32_t value) : Value(value) {}
  int32_t Value;
};
template <int Tag>
struct TaggedReferenceRecord {
  TaggedReferenceRecord() = default;
  explicit TaggedReferenceRecord(std::any reference) : Reference(std::move(reference)) {}
  std::any Reference;
};
template <int Tag>
struct TaggedReferencePair {
  TaggedReferencePair(std::any first, std::any second) : First(std::move(first)), Second(std::move(second)) {}
  std::any First, Second;
};
template <int Tag>
struct TaggedInt32Pair {
  TaggedInt32Pair(int32_t first, int32_t second) : First(first), Second(second) {}
  int32_t First, Second;
};

using Int32Record1 = TaggedInt32Record<1>;
using Int32Record2 = TaggedInt32Record<2>;
using Int32Record3 = TaggedInt32Record<3>;
using Int32Record4 = TaggedInt32Record<4>;
using Int32Record5 = TaggedInt32Record<5>;
using Int32Record6 = TaggedInt32Record<6>;
using Int32Record7 = TaggedInt32Record<7>;
using ReferenceRecord1 = TaggedReferenceRecord<1>;
using ReferenceRecord2 = TaggedReferenceRecord<2>;
using ReferenceRecord3 = TaggedReferenceRecord<3>;
using ReferenceHolder = TaggedReferenceRecord<4>;
using ReferencePair1 = TaggedReferencePair<1>;
using ReferencePair2 = TaggedReferencePair<2>;
using Int32Pair1 = TaggedInt32Pair<1>;
using Int32Pair2 = TaggedInt32Pair<2>;

struct Int64Record {
  explicit Int64Record(int64_t value) : Value(value) {}
  int64_t Value;
};

struct UInt16Record {
  explicit UInt16Record(uint16_t value) : Value(value) {}
  uint16_t Value;
};

// A name under a key; two KeyedNames are equal when their keys are, whatever their names.
struct KeyedName {
  KeyedName(int32_t key, std::any name) : Name(std::move(name)), Key(key) {}
  std::any Name;
  int32_t Key;

  friend bool operator==(const KeyedName& a, const KeyedName& b) { return a.Key == b.Key; }
  // The same comparison where either side may be missing: two missing ones are equal, a missing and an
  // existing one are not.
  static bool Equals(const KeyedName* a, const KeyedName* b) {
    if (a == b) return true;
    if (a == nullptr || b == nullptr) return false;
    return *a == *b;
  }
  size_t HashCode() const { return static_cast<size_t>(static_cast<uint32_t>(Key)); }
};

struct CountedItem {
  CountedItem(int32_t value, uint8_t flagA, uint8_t flagB, int64_t value64, std::any reference)
      : Reference(std::move(reference)), Value(value), FlagA(flagA), FlagB(flagB), Value64(value64) {}
  std::any Reference;
  int32_t Value;
  uint8_t FlagA;
  uint8_t FlagB;
  int64_t Value64;
};

struct MarkerRecord1 {};
struct MarkerRecord2 {};
struct MarkerRecord3 {};

}  // namespace tarvex::netclient

template <>
struct std::hash<tarvex::netclient::KeyedName> {
  size_t operator()(const tarvex::netclient::KeyedName& name) const { return name.HashCode(); }
};
