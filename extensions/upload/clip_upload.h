#pragma once

#include <filesystem>
#include <string>

#include "extensions/upload/movie_clip_handler.h"

namespace tarvex::extensions {

struct ClipUploadResult {
  static constexpr int kUploaded = 0;
  static constexpr int kRefused = 1;
  static constexpr int kUploadFailed = 3;

  // kUploaded: the clip went up and the platform got the next clip's configuration; kRefused: the clip was
  // refused; kUploadFailed: the upload failed (the platform still got its configuration).
  int ExitStatus = kRefused;
  std::string Line;  // what the process prints
};

// Plays the platform's clip callback once for the extension process: reads the setup information (a JSON
// file of at most 64 KiB), hands the clip to MovieClipHandler and waits for its answer. A failed upload is
// answered to the platform like a success, and told to the person: "clip upload failed: " and the reason.
ClipUploadResult RunClipUpload(const std::filesystem::path& clip, const std::filesystem::path& setupInfoFile,
                               MovieClipHandler::Options options = {});

}  // namespace tarvex::extensions
