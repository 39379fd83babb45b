#pragma once

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/config/ios_config_store.h"
#include "host/core/shared_store.h"
#include "platform/appgroup/app_group_defaults.h"

namespace tarvex::app::testing {

// A shared store over an app group database of its own in a temporary folder, which other processes (and
// the sqlite3 command) can open too.
class StoreFolder {
 public:
  static constexpr const char* kSuite = "pages";

  StoreFolder()
      : folder_(std::filesystem::temp_directory_path() /
                ("tarvex_pages_" + std::to_string(::getpid()) + "_" + std::to_string(++Counter()))) {
    std::filesystem::remove_all(folder_);
  }
  ~StoreFolder() { std::filesystem::remove_all(folder_); }

  // A fresh store over the folder's database, as another process would open it, in the app's host mode.
  std::shared_ptr<host::SharedStore> OpenStore() const {
    auto defaults = platform::AppGroupDefaults::Open(folder_, kSuite);
    auto store = std::make_shared<host::SharedStore>(std::make_shared<foundation::IosConfigStore>(defaults));
    store->Initialize(2, 7, 1, false);
    return store;
  }
  std::filesystem::path Database() const { return folder_ / (std::string(kSuite) + ".defaults.sqlite"); }

  // The standard output of a shell command line (made by the test itself, never from outside input).
  static std::string Run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      std::array<char, 4096> buffer{};
      size_t n;
      while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
      ::pclose(pipe);
    }
    return out;
  }
  // The stored text under a key, read with the sqlite3 command, piped through jq with the filter.
  std::string Query(std::string_view key, const std::string& jqFilter) const {
    return Run("sqlite3 '" + Database().string() + "' \"SELECT value FROM defaults WHERE key='" + std::string(key) +
               "'\" | jq -c '" + jqFilter + "'");
  }
  std::string Dump() const { return Run("sqlite3 '" + Database().string() + "' .dump"); }

 private:
  static int& Counter() {
    static int counter = 0;
    return counter;
  }
  std::filesystem::path folder_;
};

}  // namespace tarvex::app::testing
