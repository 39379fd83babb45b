#pragma once

#include <string_view>

namespace tarvex::messaging {

// The built-in schema provider's name and the column names of its schema rows. Both ends use this header:
// a peer lists a provider's columns by selecting "<kProviderName>\<provider>" and enumerating.
namespace schema_names {
inline constexpr std::string_view kProviderName = "Schema";
inline constexpr std::string_view kColumnName = "Name";
inline constexpr std::string_view kColumnTypeCode = "TypeCode";
inline constexpr std::string_view kColumnIndex = "Index";
inline constexpr std::string_view kColumnFlags = "Flags";
}  // namespace schema_names

}  // namespace tarvex::messaging
