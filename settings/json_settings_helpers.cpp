/*
 * Turns single JSON members into typed values and back, and parses whole documents. Each typed
 * getter goes through Find, which settles the missing and null cases, then checks the kind and
 * range and reports a bad member through Fail. The number getters share WholeNumber and differ in
 * their limits, while times and byte arrays are handed to JsonTextCodec. No state is kept between
 * calls, and pointers returned by Find and GetObject point into the caller's document, so they are
 * usable only while that document lives and the member is not removed.
 */
#include "settings/json_settings_helpers.h"

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <vector>

#include "netclient/common/host_port_text.h"
#include "settings/json_text_codec.h"

namespace tarvex::settings {
namespace {

constexpr std::string_view kTextLead = "Settings member '";
constexpr std::string_view kNumberLead = "Settings number '";
constexpr std::string_view kTimeLead = "Settings time '";
constexpr std::string_view kDataLead = "Settings data '";

// Builds the message as lead, key, trail, so the key sits between the quotes that the lead opens
// and the trail closes. Being noreturn, it lets getters end in a catch block without a return
// value.
[[noreturn]] void Fail(std::string_view lead, std::string_view key, std::string_view trail) {
  std::string message(lead);
  message += key;
  message += trail;
  throw JsonSettingsException(std::string(key), message);
}

void RequireObject(const Json& object, std::string_view key) {
  if (!object.is_object()) Fail(kTextLead, key, "' is read from a value that is not a JSON object.");
}

// The member, or nullptr when it is missing or holds null.
const Json* Find(const Json& object, std::string_view key) {
  RequireObject(object, key);
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// A JSON number as a whole number in [low, high]; false for another kind, a fraction or out of range.
bool WholeNumber(const Json& value, int64_t low, int64_t high, int64_t& out) {
  // Must come before the signed test, because the library's is_number_integer is also true for
  // unsigned numbers. Read as int64_t, 18446744073709551615 would become -1 and pass a signed
  // range.
  if (value.is_number_unsigned()) {
    const uint64_t u = value.get<uint64_t>();
    // Only the upper limit is compared: every caller passes a low of 0 or less, which an unsigned
    // number cannot fall below. The cast of high needs it to be non-negative.
    if (u > static_cast<uint64_t>(high)) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  if (value.is_number_integer()) {
    // out is assigned before the range test, so a caller may use it only when the result is true.
    out = value.get<int64_t>();
    return out >= low && out <= high;
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // The limits are tested before the cast, since converting a double that does not fit int64_t
    // is undefined. The 32-bit and port limits used here are exact as doubles. So 3.0 gives 3,
    // while 3.5 fails the trunc test and 1e300 the upper limit.
    if (!std::isfinite(d) || std::trunc(d) != d || d < static_cast<double>(low) || d > static_cast<double>(high))
      return false;
    out = static_cast<int64_t>(d);
    return true;
  }
  return false;
}

}  // namespace

std::string JsonSettingsHelpers::GetString(const Json& object, std::string_view key, std::string defaultValue) {
  const Json* value = Find(object, key);
  if (!value) return defaultValue;
  if (!value->is_string()) Fail(kTextLead, key, "' must be a JSON string.");
  return value->get<std::string>();
}

int32_t JsonSettingsHelpers::GetInt32(const Json& object, std::string_view key, int32_t defaultValue) {
  const Json* value = Find(object, key);
  if (!value) return defaultValue;
  int64_t number = 0;
  if (!WholeNumber(*value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), number))
    Fail(kNumberLead, key, "' must be a whole number in the signed 32-bit range.");
  return static_cast<int32_t>(number);
}

uint32_t JsonSettingsHelpers::GetUInt32(const Json& object, std::string_view key, uint32_t defaultValue) {
  const Json* value = Find(object, key);
  if (!value) return defaultValue;
  int64_t number = 0;
  if (!WholeNumber(*value, 0, std::numeric_limits<uint32_t>::max(), number))
    Fail(kNumberLead, key, "' must be a whole number in the unsigned 32-bit range.");
  return static_cast<uint32_t>(number);
}

int32_t JsonSettingsHelpers::GetPort(const Json& object, std::string_view key, int32_t defaultValue) {
  const Json* value = Find(object, key);
  if (!value) return defaultValue;
  int64_t number = 0;
  if (!WholeNumber(*value, 0, netclient::HostPortText::kMaxPort, number))
    Fail(kNumberLead, key, "' must be a port number from 0 to 65535.");
  return static_cast<int32_t>(number);
}

bool JsonSettingsHelpers::GetBool(const Json& object, std::string_view key, bool defaultValue) {
  const Json* value = Find(object, key);
  if (!value) return defaultValue;
  int64_t number = 0;
  // The full signed 32-bit range is accepted, so 2 reads as true but 2147483648 throws. JSON true
  // and false throw as well, because WholeNumber takes number kinds only.
  if (!WholeNumber(*value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), number))
    Fail(kNumberLead, key, "' must be a flag number (1 or 0).");
  return number != 0;
}

foundation::TimeValue JsonSettingsHelpers::GetDateTime(const Json& object, std::string_view key,
                                                       foundation::TimeValue defaultValue) {
  const Json* value = Find(object, key);
  if (!value) return defaultValue;
  constexpr std::string_view kTrail = "' must be a time text yyyy-MM-ddTHH:mm:ss.fffffffZ.";
  if (!value->is_string()) Fail(kTimeLead, key, kTrail);
  // The codec knows nothing of members, so its invalid_argument is replaced here by the exception
  // that carries the key. A wrong kind and a malformed text give the same message.
  try {
    return JsonTextCodec::ParseDateTime(value->get_ref<const std::string&>());
  } catch (const std::invalid_argument&) {
    Fail(kTimeLead, key, kTrail);
  }
}

std::vector<uint8_t> JsonSettingsHelpers::GetBytes(const Json& object, std::string_view key,
                                                   std::vector<uint8_t> defaultValue) {
  const Json* value = Find(object, key);
  if (!value) return defaultValue;
  constexpr std::string_view kTrail = "' must be a base64 text.";
  if (!value->is_string()) Fail(kDataLead, key, kTrail);
  try {
    return JsonTextCodec::TextToBytes(value->get_ref<const std::string&>());
  } catch (const std::invalid_argument&) {
    Fail(kDataLead, key, kTrail);
  }
}

Json JsonSettingsHelpers::ParseDocument(std::string_view text, std::string_view notObject) {
  // The names met so far in each object that is still open, innermost last.
  std::vector<std::set<std::string, std::less<>>> open;
  // An optional rather than an empty string, because "" is itself a legal member name that can be
  // repeated.
  std::optional<std::string> repeated;
  // The callback only observes: it returns true for every event, so the parser keeps all values. A
  // new set is opened for each object, so the same name in a parent, child or sibling object is no
  // repeat. In {"a": 1, "b": {"c": 1, "c": 2}} the inner set already holds c when the second one
  // arrives, and c is recorded.
  const auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) {
      open.emplace_back();
    } else if (event == Json::parse_event_t::object_end) {
      if (!open.empty()) open.pop_back();
    } else if (event == Json::parse_event_t::key && !open.empty() && !repeated) {
      const auto& name = parsed.get_ref<const std::string&>();
      // Copies the name, which belongs to the parser, and keeps the first repeat found; later ones
      // are ignored.
      if (!open.back().insert(name).second) repeated = name;
    }
    return true;
  };
  // The final false turns parser exceptions off, so a syntax error yields a discarded value
  // instead.
  Json document = Json::parse(text.begin(), text.end(), watch, false);
  // Tested before the repeat, so a broken text or a non-object root gives notObject even if a name
  // was repeated in it.
  if (document.is_discarded() || !document.is_object()) throw JsonSettingsException("", std::string(notObject));
  if (repeated) Fail(kTextLead, *repeated, "' appears more than once in one object.");
  return document;
}

bool JsonSettingsHelpers::HasMember(const Json& object, std::string_view key) {
  RequireObject(object, key);
  // Uses the library's find rather than Find, which would report a null member as missing.
  return object.find(key) != object.end();
}

const Json* JsonSettingsHelpers::GetObject(const Json& object, std::string_view key) {
  const Json* value = Find(object, key);
  if (value && !value->is_object()) Fail(kTextLead, key, "' must be a JSON object.");
  return value;
}

void JsonSettingsHelpers::PutString(Json& object, std::string_view key, std::string_view value) {
  // Returns before the assignment, so a member already stored under the key stays as it is.
  // Reading a key that was never written gives the getter's default, not an empty text.
  if (value.empty()) return;
  object[std::string(key)] = value;
}

void JsonSettingsHelpers::PutInt32(Json& object, std::string_view key, int32_t value) {
  object[std::string(key)] = value;
}

void JsonSettingsHelpers::PutUInt32(Json& object, std::string_view key, uint32_t value) {
  object[std::string(key)] = value;
}

void JsonSettingsHelpers::PutBool(Json& object, std::string_view key, bool value) {
  // Written as a number because GetBool refuses JSON booleans.
  object[std::string(key)] = value ? 1 : 0;
}

void JsonSettingsHelpers::PutDateTime(Json& object, std::string_view key, foundation::TimeValue value) {
  object[std::string(key)] = JsonTextCodec::FormatDateTime(value);
}

void JsonSettingsHelpers::PutBytes(Json& object, std::string_view key, std::span<const uint8_t> value) {
  if (value.empty()) return;
  object[std::string(key)] = JsonTextCodec::BytesToText(value);
}

}  // namespace tarvex::settings
