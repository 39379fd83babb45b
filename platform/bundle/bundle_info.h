#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tarvex::platform {

// The information dictionary of an executable: a JSON object in a file installed beside it, named after it
// with ".bundle.json" appended ("/opt/tarvex/app" reads "/opt/tarvex/app.bundle.json"). A missing or
// unreadable file gives an empty dictionary. Read-only after loading, so any thread may read it.
class BundleInfo {
 public:
  BundleInfo() = default;

  // The running executable's information, loaded on first use.
  static const BundleInfo& Main();
  // The dictionary in the file; empty when the file is missing, larger than 1 MiB or not a JSON object.
  static BundleInfo Load(const std::filesystem::path& file);
  // The dictionary in a file's text; empty when the text is not a JSON object.
  static BundleInfo Parse(std::string_view text);
  static BundleInfo FromJson(nlohmann::json object);
  static std::filesystem::path FileBeside(const std::filesystem::path& executable);

  // The value under the key, or none.
  std::optional<nlohmann::json> ObjectForKey(std::string_view key) const;
  bool Empty() const { return values_.empty(); }

 private:
  nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace tarvex::platform
