/*
 * Serves the client's messages by number from one process-wide store filled with the compiled-in
 * tables. The numbered getters go through Named(), which expects a text to exist, while Text()
 * hands a missing number back to its caller as an empty optional. The culture override lives in
 * the same store, so setting it changes what later reads on either path return. Views obtained
 * earlier keep their old language.
 */
#include "netclient/errors/net_client_strings.h"

#include "foundation/errors/localized_texts.h"

namespace tarvex::netclient {

// The compiled-in tables (net_client_strings_texts.cpp), neutral culture first.
std::span<const foundation::CatalogueCulture> NetClientStringsCultures();

namespace {

// The static is built at the first call, even if that call comes from another file's static
// initializer; the tables are constexpr and therefore ready by then.
foundation::LocalizedTexts& Texts() {
  static foundation::LocalizedTexts texts{NetClientStringsCultures()};
  return texts;
}

// Every number from 2 to 37 has a neutral text (checked by the tests), so no getter answers none.
std::string_view Named(int32_t number) {
  // A new getter needs its number in the neutral table first: a Text38 would need an entry 38
  // there and a higher kLast.
  return Texts().Named(number);
}

}  // namespace

const foundation::MessageCatalogue& NetClientStrings::ResourceManager() {
  return Texts().Catalogue();
}

std::optional<std::string> NetClientStrings::Culture() {
  return Texts().Culture();
}

// The override outlives the caller, so code that sets it for a short while must put std::nullopt
// back, as the tests do.
void NetClientStrings::SetCulture(std::optional<std::string> culture) {
  Texts().SetCulture(std::move(culture));
}

// Takes arbitrary numbers, unlike the getters: 1 and 38 lie just outside the tables and give none.
std::optional<std::string_view> NetClientStrings::Text(int32_t number) {
  return Texts().Text(number);
}

// In this getter and those below, the number in the name must equal the number passed; the
// compiler would not notice a mismatch.
std::string_view NetClientStrings::Text02() {
  return Named(2);
}
std::string_view NetClientStrings::Text03() {
  return Named(3);
}
std::string_view NetClientStrings::Text04() {
  return Named(4);
}
std::string_view NetClientStrings::Text05() {
  return Named(5);
}
std::string_view NetClientStrings::Text06() {
  return Named(6);
}
std::string_view NetClientStrings::Text07() {
  return Named(7);
}
std::string_view NetClientStrings::Text08() {
  return Named(8);
}
std::string_view NetClientStrings::Text09() {
  return Named(9);
}
std::string_view NetClientStrings::Text10() {
  return Named(10);
}
std::string_view NetClientStrings::Text11() {
  return Named(11);
}
std::string_view NetClientStrings::Text12() {
  return Named(12);
}
std::string_view NetClientStrings::Text13() {
  return Named(13);
}
std::string_view NetClientStrings::Text14() {
  return Named(14);
}
std::string_view NetClientStrings::Text15() {
  return Named(15);
}
std::string_view NetClientStrings::Text16() {
  return Named(16);
}
std::string_view NetClientStrings::Text17() {
  return Named(17);
}
std::string_view NetClientStrings::Text18() {
  return Named(18);
}
std::string_view NetClientStrings::Text19() {
  return Named(19);
}
std::string_view NetClientStrings::Text20() {
  return Named(20);
}
std::string_view NetClientStrings::Text21() {
  return Named(21);
}
std::string_view NetClientStrings::Text22() {
  return Named(22);
}
std::string_view NetClientStrings::Text23() {
  return Named(23);
}
std::string_view NetClientStrings::Text24() {
  return Named(24);
}
std::string_view NetClientStrings::Text25() {
  return Named(25);
}
std::string_view NetClientStrings::Text26() {
  return Named(26);
}
std::string_view NetClientStrings::Text27() {
  return Named(27);
}
std::string_view NetClientStrings::Text28() {
  return Named(28);
}
std::string_view NetClientStrings::Text29() {
  return Named(29);
}
std::string_view NetClientStrings::Text30() {
  return Named(30);
}
std::string_view NetClientStrings::Text31() {
  return Named(31);
}
std::string_view NetClientStrings::Text32() {
  return Named(32);
}
std::string_view NetClientStrings::Text33() {
  return Named(33);
}
std::string_view NetClientStrings::Text34() {
  return Named(34);
}
std::string_view NetClientStrings::Text35() {
  return Named(35);
}
std::string_view NetClientStrings::Text36() {
  return Named(36);
}
std::string_view NetClientStrings::Text37() {
  return Named(37);
}

}  // namespace tarvex::netclient
