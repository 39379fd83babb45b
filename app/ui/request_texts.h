#pragma once

// The texts of the start-request questions and alerts.
namespace tarvex::app::request_texts {

inline constexpr const char* kBusyTitle = "Sharing in progress";
inline constexpr const char* kBusyMessage = "Stop sharing the screen before opening a start link.";
inline constexpr const char* kDismiss = "OK";
inline constexpr const char* kImportTitle = "Import configuration";
inline constexpr const char* kImportAccept = "Import";
inline constexpr const char* kImportCancel = "Cancel";
inline constexpr const char* kClearTitle = "Clear settings";
inline constexpr const char* kClearAccept = "Clear";
inline constexpr const char* kFirstImportTitle = "The start request could not be imported";
inline constexpr const char* kSecondImportTitle = "The start link could not be imported";
inline constexpr const char* kNothingToImport = "The start request yielded no configuration.";
inline constexpr const char* kUrlNothing = "The start link yielded no configuration.";
inline constexpr const char* kDeclined = "The import was declined.";
inline constexpr const char* kImportFailed = "The configuration could not be imported: ";
inline constexpr const char* kInlineSource = "the start link itself";
// The device platform on which an opened link is refused while the manual start mode holds.
inline constexpr const char* kBusyPlatform = "macOS";

}  // namespace tarvex::app::request_texts
