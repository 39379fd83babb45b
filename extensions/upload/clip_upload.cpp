/*
 * Runs one clip upload to its end and turns the outcome into an exit status and a line to print.
 * The setup information is read and checked first; then a MovieClipHandler gets the clip, and its
 * completion callback fills a promise. A failed upload reaches that callback with a configuration
 * like a success, so its reason travels separately through the uploadFailed option.
 */
#include "extensions/upload/clip_upload.h"

#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <sstream>
#include <utility>

namespace tarvex::extensions {
namespace {

constexpr std::uintmax_t kMaxSetupInfoBytes = 64 * 1024;

// The setup information as the platform would hand it over, or the reason it cannot be.
std::optional<nlohmann::json> ReadSetupInfo(const std::filesystem::path& file, std::string& why) {
  std::error_code error;
  // The error_code overload reports a missing file as a reason instead of throwing.
  const auto size = std::filesystem::file_size(file, error);
  if (error) {
    why = "the setup information cannot be read";
    return std::nullopt;
  }
  // Checked before anything is read into memory: 65536 bytes still pass, 65537 are refused.
  if (size > kMaxSetupInfoBytes) {
    why = "the setup information is larger than 64 KiB";
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    why = "the setup information cannot be read";
    return std::nullopt;
  }
  // The false turns parse exceptions off; bad text comes back as a discarded value.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) {
    why = "the setup information is not JSON";
    return std::nullopt;
  }
  return parsed;
}

std::string Seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

}  // namespace

ClipUploadResult RunClipUpload(const std::filesystem::path& clip, const std::filesystem::path& setupInfoFile,
                               MovieClipHandler::Options options) {
  std::string why;
  const auto setupInfo = ReadSetupInfo(setupInfoFile, why);
  if (!setupInfo) return {ClipUploadResult::kRefused, "clip refused: " + why};

  // Declared outside the block below, as is failure, because the handler's callbacks refer to both
  // until the handler is gone.
  std::promise<ClipUploadResult> answered;
  // Written on the upload's thread before the answer, read after it.
  std::optional<std::string> failure;
  // Takes the place of any uploadFailed the caller put into the options.
  options.uploadFailed = [&failure](const std::string& reason) { failure = reason; };
  {
    MovieClipHandler handler(std::move(options));
    handler.ProcessMP4Clip(
        clip, *setupInfo, true,
        [&answered, &failure](std::optional<ClipConfiguration> configuration, std::optional<ClipError> error) {
          if (error || !configuration) {
            answered.set_value(
                {ClipUploadResult::kRefused, "clip refused: " + (error ? error->Message : std::string())});
          } else if (failure) {
            answered.set_value({ClipUploadResult::kUploadFailed, "clip upload failed: " + *failure});
          } else {
            answered.set_value({ClipUploadResult::kUploaded,
                                "clip done: next clip " + Seconds(configuration->ClipDuration) + " s"});
          }
        });
  }  // waits for the upload
  return answered.get_future().get();
}

}  // namespace tarvex::extensions
