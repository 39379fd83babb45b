/*
 * Checks how BroadcastStatus derives its flags, guards the error state and copies its values, and
 * which result codes InterfaceException reports. The tests first bring a status into a known
 * state, then make one change and check both what moved and what had to stay. Calls that must
 * throw are followed by checks that the earlier values are still there.
 */
#include "foundation/shared/broadcast_status.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/shared/broadcast_status_snapshot.h"
#include "foundation/shared/interface_exception.h"

namespace tarvex::foundation {
namespace {

TEST(BroadcastStatusTest, DefaultRecord) {
  const BroadcastStatus status;
  EXPECT_EQ(status.State(), 0);
  EXPECT_TRUE(status.IsIdle());
  EXPECT_FALSE(status.IsErrorOrSession());
  EXPECT_FALSE(status.IsActive());
  EXPECT_FALSE(status.IsHostRunning());
  EXPECT_EQ(status.ErrorMessage(), "");
  EXPECT_EQ(status.ErrorResultCode(), 0);
}

TEST(BroadcastStatusTest, SetStateDerivesFlags) {
  struct Case {
    int32_t state;
    int32_t detail;
    int32_t expectedDetail;  // starting from detail 5
    bool active;
    bool hostRunning;
    bool idle;
    bool errorOrSession;
  };
  // The codes lie on both sides of the limits: 3 and 4 for active, 6 and 7 as well as 10 and 11
  // for host running, 11 and 12 for the session range. The codes -4, 2 and 12 show that SetState
  // refuses only state 1 and puts other numbers through the same comparisons.
  const std::vector<Case> cases = {
      {8, 0, 5, true, true, false, true},    {11, 2, 2, true, false, false, true},
      {3, 0, 5, false, false, true, false},  {4, 0, 5, true, false, false, false},
      {7, 0, 5, true, true, false, true},    {10, 0, 5, true, true, false, true},
      {6, 0, 5, true, false, false, true},   {-4, 0, 5, false, false, true, false},
      {12, 0, 5, true, false, false, false}, {2, 9, 9, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    BroadcastStatus status;
    // Detail 5 is there to be kept or replaced: a detail of 0 leaves 5, while state 11 with detail
    // 2 ends at 2.
    status.SetDetail(5);
    status.SetState(c.state, c.detail);
    EXPECT_EQ(status.State(), c.state);
    EXPECT_EQ(status.Detail(), c.expectedDetail);
    EXPECT_EQ(status.IsActive(), c.active);
    EXPECT_EQ(status.IsHostRunning(), c.hostRunning);
    EXPECT_EQ(status.IsIdle(), c.idle);
    EXPECT_EQ(status.IsErrorOrSession(), c.errorOrSession);
  }
}

TEST(BroadcastStatusTest, ErrorStateOnlyThroughTheErrorConstructor) {
  BroadcastStatus status;
  status.SetState(8, 3);
  status.SetInfo("a", "b", 4);
  // The detail of 7 must not get through either, so the check for 3 below shows that nothing was
  // written before the throw.
  EXPECT_THROW(status.SetState(1, 7), std::invalid_argument);
  EXPECT_EQ(status.State(), 8);
  EXPECT_EQ(status.Detail(), 3);
  EXPECT_TRUE(status.IsActive());

  // 0x80004005 is above the largest int32_t, so the literal is unsigned and the cast turns it into
  // the negative code with the same bits.
  const BroadcastStatus failed(
      std::make_exception_ptr(InterfaceException("broken", static_cast<int32_t>(0x80004005u))));
  EXPECT_EQ(failed.State(), 1);
  EXPECT_FALSE(failed.IsActive());
  EXPECT_FALSE(failed.IsHostRunning());
  EXPECT_TRUE(failed.IsErrorOrSession());
  EXPECT_EQ(failed.ErrorMessage(), "broken");
  EXPECT_EQ(failed.ErrorResultCode(), static_cast<int32_t>(0x80004005u));

  // A runtime_error has a message but no result code, so the message is its own and the code is
  // the default 0x80131500.
  const BroadcastStatus plain(std::make_exception_ptr(std::runtime_error("plain")));
  EXPECT_EQ(plain.ErrorMessage(), "plain");
  EXPECT_EQ(plain.ErrorResultCode(), static_cast<int32_t>(0x80131500u));
}

TEST(BroadcastStatusTest, SetErrorKeepsDetailAndInfoAndClearsFlags) {
  BroadcastStatus status;
  status.SetState(8, 3);
  status.SetInfo("host", "tcp", 5900);
  // Both flags must be true here, otherwise finding them false after SetError would prove nothing.
  // ASSERT ends the test at once if they are not.
  ASSERT_TRUE(status.IsActive());
  ASSERT_TRUE(status.IsHostRunning());

  EXPECT_THROW(status.SetError(nullptr), std::invalid_argument);
  EXPECT_EQ(status.State(), 8);
  EXPECT_TRUE(status.IsActive());

  // Only the state, the error and the flags may change; detail 3 and the three info values set
  // above must survive.
  status.SetError(std::make_exception_ptr(InterfaceException("lost", static_cast<int32_t>(0x80004005u))));
  EXPECT_EQ(status.State(), 1);
  EXPECT_FALSE(status.IsActive());
  EXPECT_FALSE(status.IsHostRunning());
  EXPECT_EQ(status.Detail(), 3);
  EXPECT_EQ(status.FirstInfo(), "host");
  EXPECT_EQ(status.SecondInfo(), "tcp");
  EXPECT_EQ(status.InfoNumber(), 5900);
  EXPECT_EQ(status.ErrorMessage(), "lost");
  EXPECT_EQ(status.ErrorResultCode(), static_cast<int32_t>(0x80004005u));
}

TEST(BroadcastStatusTest, CopiesAndSnapshotsKeepTheirValues) {
  BroadcastStatus source;
  source.SetState(8, 2);
  source.SetInfo("first", std::nullopt, 9);
  // Plain setters store what they are given; a copy keeps it, flags included.
  source.SetIsHostRunning(false);
  // State 8 would normally mean that the host is running, so a copy that derived its flags again
  // would answer true here.
  const BroadcastStatus copy(source);
  EXPECT_EQ(copy.State(), 8);
  EXPECT_FALSE(copy.IsHostRunning());
  EXPECT_EQ(copy.FirstInfo(), "first");
  EXPECT_FALSE(copy.SecondInfo().has_value());
  EXPECT_EQ(copy.InfoNumber(), 9);

  const BroadcastStatusSnapshot snapshot(source);
  // The source moves on to state 3 after the snapshot was taken, and the snapshot must still
  // answer 8.
  source.SetState(3, 0);
  EXPECT_EQ(snapshot.Status().State(), 8);
}

TEST(InterfaceExceptionTest, CodesAndInner) {
  EXPECT_EQ(InterfaceException("m").HResult(), static_cast<int32_t>(0x80131500u));
  EXPECT_EQ(InterfaceException("m", static_cast<int32_t>(0x80004005u)).HResult(),
            static_cast<int32_t>(0x80004005u));
  // An exception_ptr as second argument selects the constructor without a result code, so the
  // default code applies.
  const InterfaceException withInner("outer", std::make_exception_ptr(std::runtime_error("inner")));
  EXPECT_STREQ(withInner.what(), "outer");
  EXPECT_TRUE(withInner.Inner());
  EXPECT_EQ(withInner.HResult(), static_cast<int32_t>(0x80131500u));
}

}  // namespace
}  // namespace tarvex::foundation
