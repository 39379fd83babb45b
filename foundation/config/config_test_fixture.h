/*
 * Gives each test its own MemoryConfigStore as the process-wide store. SetUp saves what Config and
 * Log hold before it swaps the store, and TearDown puts it back, so a test may replace the store
 * or change logging without affecting later ones.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "foundation/config/config.h"
#include "foundation/config/memory_config_store.h"
#include "foundation/logging/log.h"

namespace tarvex::foundation {

// Installs a fresh in-memory store and restores the store, level and mask afterwards.
class ConfigFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    savedStore_ = Config::Store();
    savedLevel_ = Log::Level();
    savedMask_ = Log::CategoryMask();
    store_ = std::make_shared<MemoryConfigStore>();
    Config::SetStore(store_);
  }
  void TearDown() override {
    Config::SetStore(savedStore_);
    Log::SetLevel(savedLevel_);
    Log::SetCategoryMask(savedMask_);
  }

  // Kept under its concrete type so that tests can also call Size().
  std::shared_ptr<MemoryConfigStore> store_;

 private:
  std::shared_ptr<ConfigStore> savedStore_;
  int32_t savedLevel_ = 0;
  int64_t savedMask_ = 0;
};

}  // namespace tarvex::foundation
