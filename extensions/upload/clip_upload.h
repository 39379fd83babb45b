#pragma once

#include <filesystem>
#include <string>

#include "extensions/upload/movie_clip_handler.h"

namespace tarvex::extensions {

struct ClipUploadResult {
  int ExitStatus = 1;  // 0: the platform got the next clip's configuration; 1: the clip was refused
  std::string Line;    // what the process prints
};

// Plays the platform's clip callback once for the extension process: reads the setup information (a JSON
// file of at most 64 KiB), hands the clip to MovieClipHandler and waits for its answer.
ClipUploadResult RunClipUpload(const std::filesystem::path& clip, const std::filesystem::path& setupInfoFile,
                               MovieClipHandler::Options options = {});

}  // namespace tarvex::extensions
