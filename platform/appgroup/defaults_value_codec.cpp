/*
 * Turns a settings value into a kind number plus a text, and back. Encoding takes the kind from
 * the alternative the variant holds; decoding starts from the kind, parses without exceptions and
 * reports a wrong shape as DefaultsShapeError. A single map and a list element go through the same
 * two helpers, so both obey the same rules.
 */
#include "platform/appgroup/defaults_value_codec.h"

#include <nlohmann/json.hpp>

namespace tarvex::platform {
namespace {

nlohmann::json MapToJson(const DefaultsTextMap& map) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : map) {
    // An absent value is written as null, so its key survives the round trip: a key "a" without a
    // value gives {"a":null}, not {}.
    object[key] = value ? nlohmann::json(*value) : nlohmann::json(nullptr);
  }
  return object;
}

DefaultsTextMap MapFromJson(const nlohmann::json& object) {
  if (!object.is_object()) throw DefaultsShapeError("stored list element is not a map");
  DefaultsTextMap map;
  for (const auto& [key, value] : object.items()) {
    if (value.is_null()) {
      map[key] = std::nullopt;
    } else if (value.is_string()) {
      map[key] = value.get<std::string>();
    } else {
      throw DefaultsShapeError("stored map value is not a text");
    }
  }
  return map;
}

}  // namespace

std::string DefaultsValueCodec::Encode(const DefaultsValue& value, int& kind) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    kind = kText;
    return *text;
  }
  nlohmann::json json;
  if (const auto* map = std::get_if<DefaultsTextMap>(&value)) {
    kind = kTextMap;
    json = MapToJson(*map);
  } else {
    kind = kTextMapList;
    json = nlohmann::json::array();
    for (const DefaultsTextMap& element : std::get<DefaultsTextMapList>(value))
      json.push_back(MapToJson(element));
  }
  try {
    return json.dump();
  } catch (const nlohmann::json::type_error&) {
    throw std::invalid_argument("a map holds text that is not UTF-8");
  }
}

DefaultsValue DefaultsValueCodec::Decode(int kind, std::string text) {
  // Returned before any parsing, so a plain text need not be JSON.
  if (kind == kText) return text;
  if (kind != kTextMap && kind != kTextMapList) throw DefaultsShapeError("stored value of unknown kind");
  // With exceptions off, a syntax error comes back as a discarded value, which has to be ruled out
  // before the shape is looked at.
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) throw DefaultsShapeError("stored value is not readable");
  if (kind == kTextMap) return MapFromJson(json);
  if (!json.is_array()) throw DefaultsShapeError("stored list is not a list");
  DefaultsTextMapList list;
  list.reserve(json.size());
  for (const nlohmann::json& element : json) list.push_back(MapFromJson(element));
  return list;
}

}  // namespace tarvex::platform
