/*
 * Gives each log test an empty recording sink and keeps its level and mask changes from reaching
 * later tests.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "foundation/logging/log.h"
#include "foundation/logging/testing/recording_log_sink.h"

namespace tarvex::foundation {

// Installs a fresh recording sink and restores level and mask afterwards.
class LogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the test body can change them; SetUp sets no level, so a test chooses its own.
    savedLevel_ = Log::Level();
    savedMask_ = Log::CategoryMask();
    sink_ = std::make_shared<RecordingLogSink>();
    Log::SetSink(sink_);
  }
  void TearDown() override {
    Log::SetLevel(savedLevel_);
    Log::SetCategoryMask(savedMask_);
  }

  std::shared_ptr<RecordingLogSink> sink_;

 private:
  int32_t savedLevel_ = 0;
  int64_t savedMask_ = 0;
};

}  // namespace tarvex::foundation
