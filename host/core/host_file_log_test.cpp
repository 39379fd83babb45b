/*
 * Opens the log first as the extension and then as the app in one temporary folder, and checks
 * that each writes its own file family while the app's listing and size cover both.
 */
#include "host/core/host_file_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/logging/testing/recording_log_sink.h"
#include "host/core/host_log_writer.h"

namespace tarvex::host {
namespace {

namespace fs = std::filesystem;
using foundation::IosEnvironment;

TEST(HostFileLogTest, AppAndExtensionRequestsWriteTheirOwnFamilyAndTheAppCountsBoth) {
  // The process id keeps parallel runs apart; leftovers under the same name are removed first.
  const fs::path dir = fs::temp_directory_path() / ("host_file_log_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const auto downstream = std::make_shared<foundation::RecordingLogSink>();

  IosEnvironment::FileLogRequest extension;  // what Initialize(true) asks for
  extension.ownName = IosEnvironment::kFirstLogName;
  extension.folder = dir;
  extension.downstream = downstream;
  // The cast fails when the log could not be opened, since Open then returns the recording sink.
  const auto extensionSink = std::dynamic_pointer_cast<HostLogWriter>(HostFileLog::Open(extension));
  ASSERT_TRUE(extensionSink);
  extensionSink->Info("Comp", 1, "extension", {});
  // Closing writes the buffered line to the file, where the app's writer can count it.
  extensionSink->Close();

  IosEnvironment::FileLogRequest app;  // what Initialize(false) asks for
  app.ownName = IosEnvironment::kSecondLogName;
  app.companionName = IosEnvironment::kFirstLogName;
  app.folder = dir;
  app.downstream = downstream;
  const auto appSink = std::dynamic_pointer_cast<HostLogWriter>(HostFileLog::Open(app));
  ASSERT_TRUE(appSink);

  EXPECT_EQ(appSink->CurrentPath(), (dir / LogMessageTemplate::First.FileName(0, 0)).string());
  EXPECT_TRUE(fs::exists(dir / LogMessageTemplate::Second.FileName(0, 0)));
  EXPECT_EQ(appSink->ListFilePaths().size(), 2u);
  // The app has logged nothing yet, so these bytes are the extension's line.
  EXPECT_GT(appSink->TotalSize(), 0);

  app.ownName = "unknown";
  EXPECT_THROW(HostFileLog::Open(app), std::invalid_argument);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarvex::host
