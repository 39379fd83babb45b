#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/errors/message_catalogue.h"

namespace tarvex::foundation {

// The foundation's catalogue of localized message texts.
//
// Key scheme, shared with ResultCode::GetMessage: every key is a 32-bit number. The message of a result,
// status or cause code is keyed by the code's own value; a text that other components cite by number is keyed
// by that number (small positive numbers, which no operation returns as a result code).
//
// Lookups use the culture override when one is set, else the calling thread's user-interface culture
// (UiCulture), falling back to the parent and then the neutral culture. Texts are compiled in; returned views
// stay valid for the life of the process. All members are safe from any thread.
class ComResources {
 public:
  // Keys of the numbered texts.
  static constexpr int32_t kExceptionCreated = 4501;
  static constexpr int32_t kConnectionNotCreatedTrace = 4587;
  static constexpr int32_t kConnectionNotCreated = 4711;

  // The catalogue, created on first use.
  static const MessageCatalogue& Catalogue();

  static std::optional<std::string> Culture();
  // Sets the override for every later lookup on every thread; std::nullopt returns to per-thread cultures.
  static void SetCulture(std::optional<std::string> culture);

  // The one lookup by key: the override culture, else this thread's culture. None when the key has no text.
  static std::optional<std::string_view> Text(int32_t key);
  // Lookup for an explicit culture, ignoring the override.
  static std::optional<std::string_view> TextFor(int32_t key, std::string_view culture);

  // Format of the line a message-less foundation exception writes: {0} the exception's trace text.
  static std::string_view ExceptionCreated();
  // Format of the trace line written when no connection object can be made: {0} the request's kind text.
  static std::string_view ConnectionNotCreatedTrace();
  // Message of the exception thrown when no connection object can be made.
  static std::string_view ConnectionNotCreated();
};

}  // namespace tarvex::foundation
