#pragma once

#include <any>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvex::netclient {

// A text and a number, written "text|number" (the number left out when it is 0) and read back the same way.
struct AddressRecord1 {
  AddressRecord1(std::string text, int32_t number) : Text(std::move(text)), Number(number) {}
  // Splits at the vertical bars: the first part is the text; a second part that is a decimal number from 0 to
  // 65535 is the number, anything else gives 0.
  explicit AddressRecord1(std::string_view text);
  std::string Format() const;

  std::string Text;
  int32_t Number = 0;
};

// A text and a number, written "text:number".
struct AddressRecord2 {
  AddressRecord2(std::string text, int32_t number) : Text(std::move(text)), Number(number) {}
  std::string Format() const;

  std::string Text;
  int32_t Number = 0;
};

// Any object and a number, written "number@object" with the object's text form (the text of a std::string or
// const char*, the decimal form of an integer, else empty).
struct AddressRecord3 {
  AddressRecord3(std::any object, int32_t number) : Object(std::move(object)), Number(number) {}
  std::string Format() const;

  std::any Object;
  int32_t Number = 0;
};

struct AddressRecord4 {
  AddressRecord4() = default;
  std::any Reference;
};

}  // namespace tarvex::netclient
