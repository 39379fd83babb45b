#pragma once

namespace tarvex::app::start_sharing_texts {

inline constexpr const char* kTitle = "Share screen";
inline constexpr const char* kStoreCaption = "Version";
inline constexpr const char* kHostCaption = "Host";
inline constexpr const char* kStoreTextInitial = "";
inline constexpr const char* kIdle = "Not sharing";
inline constexpr const char* kStarting = "Starting...";
inline constexpr const char* kViewer = "A viewer is watching your screen";
inline constexpr const char* kWaiting = "Waiting for a viewer";
inline constexpr const char* kStopping = "Stopping...";
inline constexpr const char* kErrorPrefix = "Error: ";
inline constexpr const char* kErrorHeading = "Sharing failed";
inline constexpr const char* kInitialCaption = "Share";
inline constexpr const char* kStartCaption = "Start sharing";
inline constexpr const char* kStopCaption = "Stop sharing";
inline constexpr const char* kNoHost = "No host selected";
inline constexpr const char* kRequestPending = "Processing the start request...";
inline constexpr const char* kPortSeparator = ":";
inline constexpr const char* kNotice = "Start sharing from the system's screen recording control";
inline constexpr const char* kMenuPage = "MenuPage";

}  // namespace tarvex::app::start_sharing_texts
