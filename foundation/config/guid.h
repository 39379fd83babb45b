#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvex::foundation {

// A 16-byte globally unique identifier, its bytes kept in the order of its text form.
struct Guid {
  std::array<uint8_t, 16> bytes{};

  // A random identifier (version 4, variant 1) from the cryptographic generator; throws std::runtime_error
  // when the generator fails.
  static Guid NewRandom();
  // Reads the 36-character hyphenated form (8-4-4-4-12 hexadecimal digits, either case), optionally in
  // braces and surrounded by white space. Throws std::invalid_argument for any other text.
  static Guid Parse(std::string_view text);
  // The 36-character hyphenated lower-case form.
  std::string ToString() const;

  // The memory layout that the record protocol and the default connection identity carry: the first three
  // fields (4, 2 and 2 bytes) little-endian, the last 8 bytes as they are. The one conversion between that
  // layout and this text-order form; both directions swap the same bytes.
  using MemoryLayout = std::array<uint8_t, 16>;
  MemoryLayout ToMemoryLayout() const;
  static Guid FromMemoryLayout(const MemoryLayout& layout);

  friend bool operator==(const Guid&, const Guid&) = default;
};

}  // namespace tarvex::foundation
