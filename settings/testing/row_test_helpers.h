#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "foundation/common/property_list.h"
#include "foundation/testing/peer_process.h"

namespace tarvex::settings::test {

inline constexpr const char* kPython = "/usr/bin/python3";

// The tags of a row's items, in the order they stand.
inline std::vector<int32_t> TagsInOrder(const foundation::PropertyList& row) {
  std::vector<int32_t> tags;
  int32_t cursor = 0, tag = 0, offset = 0, length = 0;
  while (row.MoveNext(cursor, tag, offset, length)) tags.push_back(tag);
  return tags;
}

// What the independent decoder (settings/testing/property_list_rows.py) reads from the rows, given one type
// letter per tag: a list with one list of [tag, value] items per row. A failed run fails the test and gives null.
inline nlohmann::json DecodeRows(const std::vector<foundation::PropertyList>& rows, const std::string& types) {
  static std::atomic<int> counter{0};
  const auto path = std::filesystem::temp_directory_path() /
                    ("settings_rows_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".bin");
  {
    std::ofstream out(path, std::ios::binary);
    for (const auto& row : rows) {
      const auto size = static_cast<uint32_t>(row.Buffer().size());
      const char prefix[4] = {static_cast<char>(size), static_cast<char>(size >> 8), static_cast<char>(size >> 16),
                              static_cast<char>(size >> 24)};
      out.write(prefix, 4);
      out.write(reinterpret_cast<const char*>(row.Buffer().data()), size);
    }
  }
  std::string output;
  foundation::PeerProcess process(
      {kPython, std::string(TARVEX_SOURCE_DIR) + "/settings/testing/property_list_rows.py", path.string(), types});
  const int status = process.Finish(&output);
  std::filesystem::remove(path);
  EXPECT_EQ(status, 0) << output;
  return status == 0 ? nlohmann::json::parse(output) : nlohmann::json();
}

}  // namespace tarvex::settings::test
