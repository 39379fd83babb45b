#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tarvex::platform {

// The app group's shared container: one data folder per group that every executable of the group opens.
// Its parent is the folder named by TARVEX_APP_GROUP_HOME, else the XDG data home ($XDG_DATA_HOME, else
// $HOME/.local/share); relative values are ignored, as the XDG rules ask.
class AppGroupContainer {
 public:
  static constexpr const char* kHomeVariable = "TARVEX_APP_GROUP_HOME";

  // The container folder of the group, or none when no variable gives an absolute parent. Throws
  // std::invalid_argument for a group identifier that is not one plain folder name.
  static std::optional<std::filesystem::path> Locate(std::string_view groupId);

  // Creates the folder and its missing parents with owner-only permissions (0700) and narrows an existing
  // folder of this user to 0700, so other users can neither list nor open the store. Throws
  // std::system_error when the folder cannot be made, is not a folder or belongs to another user.
  static void EnsurePrivateFolder(const std::filesystem::path& folder);

  // True for a non-empty name without '/', NUL or control characters that is not "." or "..".
  static bool IsPlainName(std::string_view name);
};

}  // namespace tarvex::platform
