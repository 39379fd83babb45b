#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/logging/log_source.h"
#include "platform/urlsession/url_session.h"

namespace tarvex::extensions {

// What the platform is told after a clip: the next clip's configuration, or an error.
struct ClipConfiguration {
  double ClipDuration = 0;
};
struct ClipError {
  int32_t Code = 0;
  std::string Message;
};

// Uploads each recorded clip to the endpoint named in the broadcast's setup information, then answers the
// platform with a clip duration of 5 s. Only https endpoints are used (verified, no redirects), and only
// clip files inside the app group's container are read. A failed upload is logged (without the URL's
// query) and answered like a success, since the answer only configures the next clip and one transient
// failure must not end the broadcast. A missing, non-text or invalid endpoint, a refused scheme, and a clip
// file that is missing or outside the container are answered at once with an error. The upload runs on a
// thread of its own; the destructor waits for the uploads still running.
class MovieClipHandler {
 public:
  static constexpr const char* kEndpointUrlKey = "endpointURL";
  static constexpr const char* kUploadMethod = "PUT";
  static constexpr double kClipDuration = 5.0;
  static constexpr int32_t kInvalidRequest = -1;

  using Finished = std::function<void(std::optional<ClipConfiguration>, std::optional<ClipError>)>;

  struct Options {
    // The folder clip files must lie in; none: the app group's container (none there either: every clip
    // is refused).
    std::optional<std::filesystem::path> container;
    platform::UrlSession::Options session;
    // Told why an upload failed (the transfer failed, or the server answered 400 or above), on the upload's
    // thread before the platform's answer; the answer itself does not change.
    std::function<void(const std::string& reason)> uploadFailed;
  };

  MovieClipHandler() : MovieClipHandler(Options{}) {}
  explicit MovieClipHandler(Options options);
  ~MovieClipHandler();
  MovieClipHandler(const MovieClipHandler&) = delete;
  MovieClipHandler& operator=(const MovieClipHandler&) = delete;

  // The platform's clip callback; `finished` is not read. Calls `done` once: at once for a refused request,
  // else on the upload's thread when the upload has ended.
  void ProcessMP4Clip(const std::filesystem::path& clip, const nlohmann::json& setupInfo, bool finished,
                      Finished done);

 private:
  std::optional<std::string> Refusal(const std::filesystem::path& clip, const nlohmann::json& setupInfo,
                                     std::string& url) const;
  void OnUploadCompleted(const std::string& url, const std::filesystem::path& clip, const Finished& done);

  Options options_;
  foundation::LogSource logger_;
  std::mutex lock_;                    // guards uploads_
  std::vector<std::thread> uploads_;
};

}  // namespace tarvex::extensions
