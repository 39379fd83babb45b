#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "messaging/clipboard/clipboard_write_stream.h"

namespace tarvex::messaging {

// The folder that receives the files of one clipboard transfer: a new private folder (0700, random name)
// under "clipboard-transfers" in the given data folder (the app group's container). Files are named from
// what the peer sends, so a name is cut down to a safe base name and created exclusively inside this folder,
// never through a link.
//
// The folder object is used from one thread at a time; each stream it returns is independent.
class ClipboardTransferFolder {
 public:
  static constexpr std::string_view kParentName = "clipboard-transfers";
  // The longest base name in bytes (the file system's limit).
  static constexpr size_t kMaxNameBytes = 255;

  // Makes the folder. Throws std::system_error when it cannot.
  explicit ClipboardTransferFolder(const std::filesystem::path& dataFolder);
  ~ClipboardTransferFolder();
  ClipboardTransferFolder(const ClipboardTransferFolder&) = delete;
  ClipboardTransferFolder& operator=(const ClipboardTransferFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }

  // The base name of a peer's file name: only what follows the last '/' or '\', without a drive prefix
  // ("C:"), control characters, or a "." or ".." component, cut to kMaxNameBytes on a character boundary.
  // A name with nothing left becomes "file".
  static std::string SafeBaseName(std::string_view peerName);

  // Creates the file of SafeBaseName(peerName) in this folder, with O_EXCL and O_NOFOLLOW; when the name is
  // taken, " (2)", " (3)" ... up to " (99)" go before its extension. The stream refuses (std::length_error)
  // a write that would take the file beyond maxBytes. Throws std::system_error when no file can be created.
  std::unique_ptr<ClipboardWriteStream> CreateFile(std::string_view peerName, int64_t maxBytes);

  struct FolderHandle;

 private:
  std::filesystem::path path_;
  std::shared_ptr<const FolderHandle> folder_;
};

}  // namespace tarvex::messaging
