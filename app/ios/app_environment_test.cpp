#include "app/ios/app_environment.h"

#include <gtest/gtest.h>

#include "foundation/testing/scoped_environment_variable.h"

namespace tarvex::app {
namespace {

// A relative container folder is ignored by the container's rules; the start-up says so instead of letting
// the app and the extension meet in a store the user did not name.
TEST(AppEnvironmentTest, ARelativeAppGroupHomeIsNamedAtStartUp) {
  struct Case {
    const char* value;
    bool warned;
  } cases[] = {{nullptr, false}, {"", false}, {"/var/tmp/groups", false}, {"groups", true}, {"./a/b", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    foundation::ScopedEnvironmentVariable home("TARVEX_APP_GROUP_HOME", c.value);
    const auto warning = AppEnvironment::IgnoredSettingWarning();
    ASSERT_EQ(warning.has_value(), c.warned);
    if (c.warned) {
      EXPECT_NE(warning->find("TARVEX_APP_GROUP_HOME"), std::string::npos) << *warning;
      EXPECT_NE(warning->find(c.value), std::string::npos) << *warning;
    }
  }
}

}  // namespace
}  // namespace tarvex::app
