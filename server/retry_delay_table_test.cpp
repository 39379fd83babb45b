/*
 * Checks RetryDelayTable::Delay with the default values against a table of codes, failure counts
 * and expected pauses.
 */
#include "server/retry_delay_table.h"

#include <gtest/gtest.h>

namespace tarvex::server {
namespace {

TEST(RetryDelayTableTest, DelayIsTheLargerOfTheCauseDelayAndTheFailureCountFloor) {
  struct Case {
    uint32_t code;
    int32_t attempts;
    int32_t delay;
  };
  // The counts 9, 10, 19 and 20 sit on the edges of the floors. -1 reads as 4294967295 and so gets
  // the third floor, 900000, over the default delay of 60000.
  const Case cases[] = {
      {0xC004C04E, 0, 240250},   {0xC004C04E, 10, 300000},  {0x80004005, 25, 900000},
      {0xC004C009, 0, 3600000},  {0xC004C001, -1, 900000},  // a negative count reads as unsigned
      {0x80004005, 0, 60000},    {0x80004005, 9, 60000},    {0x80004005, 19, 300000},
      {0x80004005, 20, 900000},  {0xC004C00A, 0, 900000},   {0xC004C065, 0, 900000},
      {0xC004C048, 25, 3600000}, {0, 0, 60000},
  };
  const RetryDelayTable table;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code << " after " << std::dec << c.attempts);
    EXPECT_EQ(table.Delay(static_cast<int32_t>(c.code), c.attempts), c.delay);
  }
}

}  // namespace
}  // namespace tarvex::server
