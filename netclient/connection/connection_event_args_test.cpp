/*
 * Checks two argument types of the connection events: a failure's detail counts as the marker only
 * on an exact match, and peer information built from a record keeps each value in its own field.
 */
#include "netclient/connection/connection_event_args.h"

#include <gtest/gtest.h>


namespace tarvex::netclient {
namespace {

TEST(ConnectionFailureArgsTest, DetailIsMarkerOnlyForTheMarkerText) {
  const struct {
    const char* detail;
    bool marker;
  } cases[] = {
      {"", false},
      {"tarvex.detail.marker", true},
      {"TARVEX.DETAIL.MARKER", false},
      {"tarvex.detail.marker ", false},
      {"access denied", false},
  };
  for (const auto& c : cases) {
    // The upper-case and trailing-blank cases hold the comparison to exact bytes, with neither
    // case folding nor trimming.
    EXPECT_EQ(ConnectionFailureArgs(nullptr, c.detail, {}).DetailIsMarker(), c.marker) << c.detail;
  }
  // A default-constructed failure has an empty Detail, which is not the marker.
  EXPECT_FALSE(ConnectionFailureArgs().DetailIsMarker());
}

// Every field lands in its own place: a swapped pair of same-typed fields would pass any test that checks
// only one of them.
TEST(PeerInfoArgsTest, CopiesThePeerInformationFieldByField) {
  const Guid first{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const Guid second{0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};
  // All values differ, so two arguments exchanged on the way through the delegating constructor
  // show up below as a wrong text or id.
  const Event21Record record(first, second, std::string("a"), std::string("b"), 0xBEEF, std::string("c"),
                             std::string("d"), std::string("e"));
  const PeerInfoArgs args(record);
  EXPECT_EQ(args.FirstId, first);
  EXPECT_EQ(args.SecondId, second);
  EXPECT_EQ(args.Value, 0xBEEF);
  const std::pair<const std::any*, const char*> objects[] = {
      {&args.ObjectA, "a"}, {&args.ObjectB, "b"}, {&args.ObjectC, "c"}, {&args.ObjectD, "d"}, {&args.ObjectE, "e"}};
  for (const auto& [object, text] : objects) EXPECT_EQ(std::any_cast<std::string>(*object), text);
}

}  // namespace
}  // namespace tarvex::netclient
