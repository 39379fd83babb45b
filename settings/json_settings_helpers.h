#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/common/time_value.h"
#include "settings/json_settings_exception.h"
#include "settings/settings_json.h"

namespace tarvex::settings {

// Reads and writes single member values of a settings document, so that every document uses the same
// encodings: texts as strings, 32-bit integers as whole numbers, flags as the numbers 1 and 0, times and
// byte arrays as strings in JsonTextCodec's forms.
//
// A getter returns its default for a missing member and for a member holding null. A member of another
// JSON kind, a number outside the type's range or not whole, and a text not in its fixed form throw
// JsonSettingsException naming the key. The object argument must be a JSON object (else the same
// exception, with the key). Empty texts and empty byte arrays are not written; a putter replaces a member
// of the same key.
class JsonSettingsHelpers {
 public:
  static std::string GetString(const Json& object, std::string_view key, std::string defaultValue);
  static int32_t GetInt32(const Json& object, std::string_view key, int32_t defaultValue);
  static uint32_t GetUInt32(const Json& object, std::string_view key, uint32_t defaultValue);
  // A port number: a whole number that netclient::HostPortText::IsPort takes (0 to 65535).
  static int32_t GetPort(const Json& object, std::string_view key, int32_t defaultValue);
  // Any whole number that is not 0 reads as true.
  static bool GetBool(const Json& object, std::string_view key, bool defaultValue);
  static foundation::TimeValue GetDateTime(const Json& object, std::string_view key,
                                           foundation::TimeValue defaultValue);
  static std::vector<uint8_t> GetBytes(const Json& object, std::string_view key, std::vector<uint8_t> defaultValue);

  // A whole settings document: the text must be one JSON object (else JsonSettingsException with the message
  // notObject), and no object in it may name a member twice (else JsonSettingsException naming that member).
  // JSON leaves repeated names open and the parser would keep the last silently; a document from a link
  // must not carry one value that a reader of the text sees and another that loads.
  static Json ParseDocument(std::string_view text, std::string_view notObject);

  // Presence as written: true for a member that holds null, which the getters treat as missing.
  static bool HasMember(const Json& object, std::string_view key);
  // The member when it holds an object; nullptr when missing or null; another kind throws.
  static const Json* GetObject(const Json& object, std::string_view key);

  static void PutString(Json& object, std::string_view key, std::string_view value);
  static void PutInt32(Json& object, std::string_view key, int32_t value);
  static void PutUInt32(Json& object, std::string_view key, uint32_t value);
  static void PutBool(Json& object, std::string_view key, bool value);
  static void PutDateTime(Json& object, std::string_view key, foundation::TimeValue value);
  static void PutBytes(Json& object, std::string_view key, std::span<const uint8_t> value);
};

}  // namespace tarvex::settings
