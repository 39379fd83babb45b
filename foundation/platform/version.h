#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvex::foundation {

// A version of up to four parts: major, minor, and optionally build and revision (revision only with build).
struct Version {
  int32_t major = 0;
  int32_t minor = 0;
  std::optional<int32_t> build;
  std::optional<int32_t> revision;

  // "major.minor[.build[.revision]]" with the parts that are set.
  std::string ToString() const;
  // The first fieldCount parts (1 to 4); parts that are not set are written as 0.
  std::string ToString(int fieldCount) const;

  // A version part: optional white space around decimal digits, no sign. Throws std::invalid_argument for
  // any other text and for values past 32 bits.
  static int32_t ParsePart(std::string_view text);

  friend bool operator==(const Version&, const Version&) = default;
};

}  // namespace tarvex::foundation
