/*
 * Checks the path rule, the lookups and the empty results of BundleInfo against a real file in the
 * temporary directory.
 */
#include "platform/bundle/bundle_info.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace tarvex::platform {
namespace {

TEST(BundleInfoTest, LoadsTheObjectBesideTheExecutable) {
  EXPECT_EQ(BundleInfo::FileBeside("/opt/x/app").string(), "/opt/x/app.bundle.json");
  const auto path = std::filesystem::temp_directory_path() / "bundle-info-test.bundle.json";
  const auto write = [&](const char* text) {
    FILE* file = std::fopen(path.c_str(), "w");
    std::fputs(text, file);
    std::fclose(file);
  };
  write(R"({"Version": "2.5.1", "Settings": {"FirstFlag": 1}})");
  const BundleInfo info = BundleInfo::Load(path);
  EXPECT_EQ(info.ObjectForKey("Version"), nlohmann::json("2.5.1"));
  EXPECT_EQ(info.ObjectForKey("Settings")->at("FirstFlag"), 1);
  EXPECT_FALSE(info.ObjectForKey("Missing").has_value());

  // The first text is valid JSON of the wrong type, while the other two do not parse; both routes
  // must end in an empty dictionary.
  for (const char* bad : {"[1, 2]", "{not json", ""}) {
    write(bad);
    EXPECT_TRUE(BundleInfo::Load(path).Empty()) << bad;
  }
  std::filesystem::remove(path);
  // With the file removed, the size query fails before anything is opened.
  EXPECT_TRUE(BundleInfo::Load(path).Empty());
}

}  // namespace
}  // namespace tarvex::platform
