#pragma once

#include <cstdint>
#include <string>

namespace tarvex::messaging {

// One column of a row schema. TypeCode is the column's value type: 's' text, 'c' 16-bit character, 'i' 32-bit
// integer, 'p' byte array; the host settings schemas add 'r', 't' and 'v', whose layouts those providers
// define. Index is the column number and also the tag of the column's item in a row; Flags is 0 in every
// table of the system.
struct PropertyDescriptor {
  std::string Name;
  char16_t TypeCode = 0;
  int32_t Index = 0;
  int32_t Flags = 0;

  PropertyDescriptor() = default;
  PropertyDescriptor(std::string name, char16_t typeCode) : Name(std::move(name)), TypeCode(typeCode) {}
  PropertyDescriptor(std::string name, char16_t typeCode, int32_t index, int32_t flags = 0)
      : Name(std::move(name)), TypeCode(typeCode), Index(index), Flags(flags) {}

  friend bool operator==(const PropertyDescriptor&, const PropertyDescriptor&) = default;
};

}  // namespace tarvex::messaging
