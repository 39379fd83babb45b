#include "extensions/upload/timeout_setting.h"

#include <gtest/gtest.h>

#include <climits>

#include "extensions/upload/extension_log.h"

namespace tarvex::extensions {
namespace {

using std::chrono::milliseconds;

TEST(TimeoutIntervalTest, MinutesBecomeAnIntervalAndUnusableValuesTheDefault) {
  const foundation::LogSource logger(ExtensionLog(), "test");
  struct Case {
    int32_t minutes;
    int32_t defaultMinutes;
    std::optional<milliseconds> expected;
  };
  const Case cases[] = {
      {-1, 5, std::nullopt},                      // no timeout
      {1, 5, milliseconds(60000)},
      {5, 1, milliseconds(300000)},
      {35791, 5, milliseconds(2147460000)},       // the largest that fits 32 bits
      {35792, 5, milliseconds(300000)},           // its product overflows 32 bits: the default
      {INT32_MAX, 5, milliseconds(300000)},
      {0, 5, milliseconds(300000)},               // no usable interval
      {-2, 1, milliseconds(60000)},
      {INT32_MIN, 1, milliseconds(60000)},
      {0, -1, std::nullopt},                      // a default of "none" stays none
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TimeoutInterval(c.minutes, c.defaultMinutes, "timeout", logger), c.expected)
        << c.minutes << " with default " << c.defaultMinutes;
  }
}

}  // namespace
}  // namespace tarvex::extensions
