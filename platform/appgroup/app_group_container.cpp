/*
 * Works out where a group's shared folder lies and makes that folder private. Locate only computes
 * a path from the environment and touches no file; EnsurePrivateFolder is the separate step that
 * creates the folder, then checks its kind and owner before it changes the mode.
 */
#include "platform/appgroup/app_group_container.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tarvex::platform {
namespace {

std::optional<std::filesystem::path> AbsoluteFromVariable(const char* name, const char* suffix = nullptr) {
  const char* value = std::getenv(name);
  // Also covers an empty variable, whose first character is the terminating zero.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  std::filesystem::path path(value);
  if (suffix) path /= suffix;
  return path;
}

}  // namespace

bool AppGroupContainer::IsPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    // Without the cast, bytes of 0x80 and above would be negative where char is signed, and UTF-8
    // names would be refused as control characters.
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::optional<std::filesystem::path> AppGroupContainer::Locate(std::string_view groupId) {
  if (!IsPlainName(groupId)) throw std::invalid_argument("app group identifier is not a plain folder name");
  std::optional<std::filesystem::path> parent = AbsoluteFromVariable(kHomeVariable);
  if (!parent) parent = AbsoluteFromVariable("XDG_DATA_HOME");
  if (!parent) parent = AbsoluteFromVariable("HOME", ".local/share");
  if (!parent) return std::nullopt;
  return *parent / std::string(groupId);
}

void AppGroupContainer::EnsurePrivateFolder(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    // An existing component is accepted whatever it is; only the final folder is inspected below,
    // and existing parents keep their mode.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      throw std::system_error(errno, std::generic_category(), "cannot create folder " + partial.string());
    }
  }
  struct stat info {};
  // lstat does not follow a link in the last component, so a symbolic link is refused as not a
  // folder.
  if (::lstat(folder.c_str(), &info) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot inspect folder " + folder.string());
  }
  if (!S_ISDIR(info.st_mode)) {
    throw std::system_error(ENOTDIR, std::generic_category(), "not a folder: " + folder.string());
  }
  // Another user's folder could be read, swapped or filled by that user whatever its mode says.
  if (info.st_uid != ::geteuid()) {
    throw std::system_error(EPERM, std::generic_category(), "folder of another user: " + folder.string());
  }
  // 077 selects the group and other bits: 0755 leaves 055 and is narrowed, while 0700 leaves 0 and
  // skips the chmod.
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot narrow permissions of " + folder.string());
  }
}

}  // namespace tarvex::platform
