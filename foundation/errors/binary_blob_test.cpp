/*
 * Checks that a blob keeps its bytes when the source array changes or a copy is reassigned.
 */
#include "foundation/errors/binary_blob.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvex::foundation {
namespace {

TEST(BinaryBlobTest, NeverSharesTheSourceBytes) {
  std::vector<uint8_t> bytes = {1, 2, 3};
  const BinaryBlob blob(bytes);
  bytes[0] = 9;
  EXPECT_EQ(blob.Data(), (std::vector<uint8_t>{1, 2, 3}));

  BinaryBlob copy = blob;
  // Assigning to the copy replaces only the copy's array.
  copy = BinaryBlob(std::vector<uint8_t>{7});
  EXPECT_EQ(blob.Data(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(BinaryBlob().Data().empty());
}

}  // namespace
}  // namespace tarvex::foundation
