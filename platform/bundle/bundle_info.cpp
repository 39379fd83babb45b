/*
 * Finds and reads the JSON dictionary beside an executable. The loading steps form a chain, Load
 * to Parse to FromJson, and a failure along it ends in the default empty object.
 */
#include "platform/bundle/bundle_info.h"

#include <fstream>
#include <sstream>

namespace tarvex::platform {

const BundleInfo& BundleInfo::Main() {
  // A function-local static is initialised once even when threads race here, and the result is
  // kept, empty or not.
  static const BundleInfo info = [] {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? BundleInfo() : Load(FileBeside(self));
  }();
  return info;
}

std::filesystem::path BundleInfo::FileBeside(const std::filesystem::path& executable) {
  return executable.string() + ".bundle.json";
}

BundleInfo BundleInfo::Load(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  // Exactly 1048576 bytes still pass; one more gives an empty dictionary.
  if (error || size > (1u << 20)) return {};
  std::ifstream stream(file, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return Parse(text.str());
}

BundleInfo BundleInfo::Parse(std::string_view text) {
  // A syntax error yields a discarded value, which FromJson rejects as a non-object.
  return FromJson(nlohmann::json::parse(text, nullptr, false));
}

BundleInfo BundleInfo::FromJson(nlohmann::json object) {
  BundleInfo info;
  if (object.is_object()) info.values_ = std::move(object);
  return info;
}

std::optional<nlohmann::json> BundleInfo::ObjectForKey(std::string_view key) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

}  // namespace tarvex::platform
