#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/errors/message_catalogue.h"

namespace tarvex::netclient {

// The network client's localized texts, Text02 to Text37, keyed by their number. Each read looks the text up
// again: in the culture override when one is set, else in the calling thread's user-interface culture,
// falling back to the parent and then the neutral culture. Texts 03, 05, 11, 18, 19 and 20 are composite
// formats
// ({0}, {1}) that their users fill; the others are plain messages. Returned views point into compiled-in
// tables and stay valid for the life of the process. All members are safe from any thread.
class NetClientStrings {
 public:
  static constexpr int32_t kFirst = 2;
  static constexpr int32_t kLast = 37;

  // The resource accessor, created on first use.
  static const foundation::MessageCatalogue& ResourceManager();

  static std::optional<std::string> Culture();
  // Applies to every later read on every thread; std::nullopt returns to per-thread cultures.
  static void SetCulture(std::optional<std::string> culture);

  // The one lookup by number; none for a number without a text.
  static std::optional<std::string_view> Text(int32_t number);

  static std::string_view Text02();  // access refused
  static std::string_view Text03();  // format: {0} the refused role name
  static std::string_view Text04();  // malformed content
  static std::string_view Text05();  // format: {0} the detail of malformed content
  static std::string_view Text06();  // connection closed before it was established
  static std::string_view Text07();
  static std::string_view Text08();  // put in front of a code's catalogue text
  static std::string_view Text09();  // record reader in an unknown state
  static std::string_view Text10();  // protocol error
  static std::string_view Text11();  // format: {0} the 32-bit code, {1} its catalogue text
  static std::string_view Text12();  // no server-side factory for the kind
  static std::string_view Text13();
  static std::string_view Text14();  // connection-side kind registered twice
  static std::string_view Text15();
  static std::string_view Text16();  // server-side kind registered twice
  static std::string_view Text17();  // endpoint kind not supported
  static std::string_view Text18();  // format: {0} a detail
  static std::string_view Text19();  // format: {0} a detail
  static std::string_view Text20();  // format: {0} a detail
  static std::string_view Text21();
  // Texts 22 to 37: the messages of the protocol result codes (ResultCodeTable).
  static std::string_view Text22();
  static std::string_view Text23();
  static std::string_view Text24();
  static std::string_view Text25();
  static std::string_view Text26();
  static std::string_view Text27();
  static std::string_view Text28();
  static std::string_view Text29();
  static std::string_view Text30();
  static std::string_view Text31();
  static std::string_view Text32();
  static std::string_view Text33();
  static std::string_view Text34();
  static std::string_view Text35();
  static std::string_view Text36();
  static std::string_view Text37();
};

}  // namespace tarvex::netclient
