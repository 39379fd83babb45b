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

  friend bool operator==(const Guid&, const Guid&) = default;
};

}  // namespace tarvex::foundation
