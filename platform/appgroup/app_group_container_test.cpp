/*
 * Checks the lookup order of the environment variables, the refusal of group names that are not
 * one folder name, and the permissions of real folders. The lookup tests only compare paths, while
 * the last test works in a temporary folder and removes it at the end.
 */
#include "platform/appgroup/app_group_container.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/testing/scoped_environment_variable.h"

namespace tarvex::platform {
namespace {

using foundation::ScopedEnvironmentVariable;

TEST(AppGroupContainerTest, LocatesFolderFromVariablesInOrder) {
  struct Case {
    const char* name;
    const char* home;
    const char* xdg;
    const char* groupHome;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"group home wins", "/h", "/x", "/g", "/g/group.a"},
      {"xdg data home next", "/h", "/x", nullptr, "/x/group.a"},
      {"home last", "/h", nullptr, nullptr, "/h/.local/share/group.a"},
      {"relative values ignored", "/h", "rel/x", "rel/g", "/h/.local/share/group.a"},
      {"empty values ignored", "/h", "", "", "/h/.local/share/group.a"},
      {"nothing usable", nullptr, nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case controls all three variables, with nullptr for an absent one, so the machine's own
    // environment cannot decide the result.
    ScopedEnvironmentVariable home("HOME", c.home);
    ScopedEnvironmentVariable xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnvironmentVariable group(AppGroupContainer::kHomeVariable, c.groupHome);
    const auto folder = AppGroupContainer::Locate("group.a");
    if (c.expected) {
      ASSERT_TRUE(folder.has_value());
      EXPECT_EQ(folder->string(), *c.expected);
    } else {
      EXPECT_FALSE(folder.has_value());
    }
  }
}

TEST(AppGroupContainerTest, GroupIdentifierMustBeOnePlainName) {
  ScopedEnvironmentVariable group(AppGroupContainer::kHomeVariable, "/g");
  for (const char* id : {"", ".", "..", "a/b", "../etc", "a\nb"}) {
    EXPECT_THROW(AppGroupContainer::Locate(id), std::invalid_argument) << id;
  }
  // Two dots inside a longer name are allowed; only the whole names "." and ".." are special.
  EXPECT_NO_THROW(AppGroupContainer::Locate("group.com.example..x"));
}

TEST(AppGroupContainerTest, FolderIsCreatedAndNarrowedToOwnerOnly) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/appgroup-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path root(pattern);

  const auto fresh = root / "a" / "b";
  AppGroupContainer::EnsurePrivateFolder(fresh);
  struct stat info {};
  ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  const auto wide = root / "wide";
  ASSERT_EQ(::mkdir(wide.c_str(), 0755), 0);
  // mkdir's mode is reduced by the umask, so under 077 the folder would already be 0700 and the
  // narrowing would go untested.
  ASSERT_EQ(::chmod(wide.c_str(), 0755), 0);
  AppGroupContainer::EnsurePrivateFolder(wide);
  ASSERT_EQ(::stat(wide.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  const auto file = root / "file";
  std::filesystem::create_directories(root);
  {
    FILE* f = std::fopen(file.c_str(), "w");
    std::fclose(f);
  }
  // mkdir reports EEXIST for the file, which is let through, so the later folder check has to
  // refuse it.
  EXPECT_THROW(AppGroupContainer::EnsurePrivateFolder(file), std::system_error);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace tarvex::platform
