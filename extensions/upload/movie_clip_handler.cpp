/*
 * Uploads finished clip files to the endpoint named in the setup information, each on its own
 * thread. ProcessMP4Clip first runs the checks in Refusal; a refused clip is answered at once, an
 * accepted one starts a thread that runs OnUploadCompleted, which uploads the file and then calls
 * done. The threads use the handler through a plain this, so they are kept in uploads_ under lock_
 * and joined by the destructor.
 */
#include "extensions/upload/movie_clip_handler.h"

#include "extensions/upload/extension_log.h"
#include "foundation/platform/ios_environment.h"
#include "platform/appgroup/app_group_container.h"
#include "platform/urlsession/url_session_error.h"
#include "platform/urlsession/url_text.h"

namespace tarvex::extensions {
namespace {

// The URL without its query or fragment: the query may carry tokens.
std::string LoggedUrl(const std::string& url) {
  try {
    const auto parts = platform::UrlText::Parse(url);
    return parts.Scheme + "://" + parts.Host + (parts.Port ? ":" + std::to_string(parts.Port) : "") + parts.Path;
  } catch (const std::exception&) {
    return "(unreadable URL)";
  }
}

// Compares real paths, with links and ".." resolved, so both must exist. For the folder /g,
// /g/clips/a.mp4 becomes clips/a.mp4 and is inside, while /g2/a.mp4 becomes ../g2/a.mp4 and is
// not, though a plain prefix test would accept it.
bool Inside(const std::filesystem::path& file, const std::filesystem::path& folder) {
  std::error_code error;
  const auto realFile = std::filesystem::canonical(file, error);
  if (error) return false;
  const auto realFolder = std::filesystem::canonical(folder, error);
  if (error) return false;
  const auto relative = realFile.lexically_relative(realFolder);
  return !relative.empty() && *relative.begin() != ".." && relative.is_relative();
}

}  // namespace

MovieClipHandler::MovieClipHandler(Options options)
    : options_(std::move(options)), logger_(foundation::LogSource::For(ExtensionLog(), this)) {
  // A container given by the caller is kept. If none can be located the handler is still built,
  // but Refusal then turns down every clip.
  if (!options_.container) {
    try {
      options_.container = platform::AppGroupContainer::Locate(foundation::IosEnvironment::kAppGroupId);
    } catch (const std::exception&) {
      options_.container.reset();
    }
  }
}

MovieClipHandler::~MovieClipHandler() {
  std::vector<std::thread> running;
  {
    std::lock_guard guard(lock_);
    // Swapped out so that the joins, which last as long as the uploads, don't hold lock_.
    running.swap(uploads_);
  }
  for (auto& upload : running) upload.join();
}

// Returns the reason for refusing, or nullopt to accept. The url is filled in as soon as the
// endpoint proves to be text, so it may be set even when a reason is returned.
std::optional<std::string> MovieClipHandler::Refusal(const std::filesystem::path& clip,
                                                     const nlohmann::json& setupInfo, std::string& url) const {
  const auto entry = setupInfo.is_object() ? setupInfo.find(kEndpointUrlKey) : setupInfo.end();
  if (!setupInfo.is_object() || entry == setupInfo.end()) return "The setup information names no endpoint.";
  if (!entry->is_string()) return "The endpoint is not a text.";
  url = entry->get<std::string>();
  try {
    if (platform::UrlText::Parse(url).Scheme != "https") return "The endpoint is not an https URL.";
  } catch (const std::exception&) {
    return "The endpoint is not a URL.";
  }
  std::error_code error;
  if (clip.empty() || !std::filesystem::is_regular_file(clip, error)) return "The clip file is missing.";
  if (!options_.container || !Inside(clip, *options_.container))
    return "The clip file is not in the app group's container.";
  return std::nullopt;
}

void MovieClipHandler::ProcessMP4Clip(const std::filesystem::path& clip, const nlohmann::json& setupInfo, bool,
                                      Finished done) {
  std::string url;
  if (auto refusal = Refusal(clip, setupInfo, url)) {
    logger_.Warning(kExtensionCategory, "Clip refused: {0}", *refusal);
    // Called on the caller's thread before this method returns; no upload thread is started.
    done(std::nullopt, ClipError{kInvalidRequest, *refusal});
    return;
  }
  logger_.Trace(kExtensionCategory, "Uploading a clip to {0}", LoggedUrl(url));
  std::lock_guard guard(lock_);
  // The url and clip are captured by copy because the thread outlives this call and its arguments.
  uploads_.emplace_back([this, url, clip, done = std::move(done)] { OnUploadCompleted(url, clip, done); });
}

void MovieClipHandler::OnUploadCompleted(const std::string& url, const std::filesystem::path& clip,
                                         const Finished& done) {
  std::string failure;
  try {
    const auto response = platform::UrlSession(options_.session).UploadFile(url, clip, kUploadMethod);
    // An answer of 400 or above counts as failed even though the transfer itself went through; a
    // 404 gives "the server answered 404".
    if (response.Status >= 400) {
      logger_.Warning(kExtensionCategory, "Clip upload to {0} answered {1}", LoggedUrl(url), response.Status);
      failure = "the server answered " + std::to_string(response.Status);
    }
  } catch (const std::exception& error) {
    logger_.Warning(kExtensionCategory, "Clip upload to {0} failed: {1}", LoggedUrl(url), error.what());
    failure = error.what();
  }
  if (!failure.empty() && options_.uploadFailed) {
    // An exception from the callback is logged here, since otherwise it would skip done and leave
    // the thread, ending the process.
    try {
      options_.uploadFailed(failure);
    } catch (const std::exception& error) {
      logger_.Error(kExtensionCategory, "Reporting a failed clip upload failed: {0}", error.what());
    }
  }
  // Reached after a failed upload too, with no error: such a failure is told through the log and
  // uploadFailed, and ClipError is used only for refusals.
  done(ClipConfiguration{kClipDuration}, std::nullopt);
}

}  // namespace tarvex::extensions
