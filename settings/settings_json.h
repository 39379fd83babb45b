#pragma once

#include <nlohmann/json.hpp>

namespace tarvex::settings {

// Every settings document is an ordered object: members stay in the order they were written.
using Json = nlohmann::ordered_json;

}  // namespace tarvex::settings
