/*
 * Checks the stored form of the broadcast status from both sides. Some tests write a status, look
 * at the raw JSON for member names and order, and read it back; others feed hand-written texts to
 * Parse to fix what is tolerated, what falls back to a default and what throws.
 */
#include "host/core/broadcast_status_dto.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "foundation/shared/interface_exception.h"

namespace tarvex::host {
namespace {

using foundation::BroadcastStatus;
using foundation::TimeValue;

// The cast is needed because the literal does not fit a signed 32-bit value; the result is
// -2147467259, the number written out in the last test.
constexpr int32_t kUnspecifiedFailure = static_cast<int32_t>(0x80004005u);

// Cut to microseconds just as the written timestamp is. A finer reading could lie later than a
// timestamp taken in the same microsecond and break the lower bound check.
TimeValue Now() {
  return TimeValue::FromSystemTime(
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
}

TEST(BroadcastStatusDtoTest, ViewerConnectedRoundTripsWithoutErrorMember) {
  BroadcastStatus status;
  status.SetState(8, 1);
  // The first text has to be non-empty, or reading would drop the second text and the number with
  // it.
  status.SetInfo("10.0.0.7", "tcp", 5900);

  // The two readings enclose the write, so the timestamp can be checked without a fixed clock.
  const TimeValue before = Now();
  const std::string text = BroadcastStatusDto::Serialize(status);
  const TimeValue after = Now();

  const settings::Json json = settings::Json::parse(text);
  std::vector<std::string> names;
  for (const auto& item : json.items()) names.push_back(item.key());
  // Compares the whole list, so it proves the order of the members and also that no error member
  // was written.
  EXPECT_EQ(names, (std::vector<std::string>{"state", "detail", "infoA", "infoB", "infoValue", "timestamp"}));

  const auto [read, timestamp] = BroadcastStatusDto::Parse(text);
  EXPECT_EQ(read.State(), 8);
  EXPECT_EQ(read.Detail(), 1);
  EXPECT_TRUE(read.IsActive());
  EXPECT_TRUE(read.IsHostRunning());
  EXPECT_FALSE(read.Error());
  EXPECT_EQ(read.FirstInfo(), "10.0.0.7");
  EXPECT_EQ(read.SecondInfo(), "tcp");
  EXPECT_EQ(read.InfoNumber(), 5900);
  EXPECT_GE(timestamp, before);
  EXPECT_LE(timestamp, after);
}

TEST(BroadcastStatusDtoTest, ErrorStateRoundTripsMessageAndResultCode) {
  BroadcastStatus status;
  status.SetState(7, 1);
  // Replaces the state set just before: what is read back below is 1, not 7.
  status.SetError(std::make_exception_ptr(foundation::InterfaceException("encoder gone", kUnspecifiedFailure)));
  const std::string text = BroadcastStatusDto::Serialize(status);

  const settings::Json json = settings::Json::parse(text);
  ASSERT_TRUE(json.contains("error"));
  // The error has to come directly after the state, ahead of the detail.
  EXPECT_EQ(json.begin().key(), "state");
  EXPECT_EQ(std::next(json.begin()).key(), "error");

  const auto [read, timestamp] = BroadcastStatusDto::Parse(text);
  EXPECT_EQ(read.State(), 1);
  EXPECT_FALSE(read.IsActive());
  EXPECT_FALSE(read.IsHostRunning());
  EXPECT_EQ(read.ErrorMessage(), "encoder gone");
  EXPECT_EQ(read.ErrorResultCode(), kUnspecifiedFailure);
}

TEST(BroadcastStatusDtoTest, TimestampUsesTheSettingsDateForm) {
  BroadcastStatus status;
  status.SetState(3, 1);
  // A fixed date passed to the two-argument constructor makes the text comparable exactly, which
  // the clock would not.
  const TimeValue written = TimeValue::FromDate(2026, 3, 4, foundation::TimeKind::Utc);
  const settings::Json json = BroadcastStatusDto(status, written).ToJson();
  EXPECT_EQ(json.at("timestamp"), written.ToIsoText());
  EXPECT_EQ(BroadcastStatusDto::Parse(json.dump()).second, written);
}

TEST(BroadcastStatusDtoTest, TransferFormTable) {
  // For a row with fails set, the expected values after it are not looked at.
  struct Case {
    const char* name;
    const char* text;
    bool fails;
    int32_t state;
    int32_t detail;
    // None here also means that the second info must be absent and the number 0.
    std::optional<std::string> firstInfo;
  };
  const std::vector<Case> cases = {
      {"empty object", "{}", false, 0, 0, std::nullopt},
      {"members missing keep defaults", R"({"state":8,"detail":2})", false, 8, 2, std::nullopt},
      {"empty info A drops all info", R"({"state":8,"detail":1,"infoA":"","infoB":"tcp","infoValue":9})", false,
       8, 1, std::nullopt},
      {"null info members read as none", R"({"state":3,"infoA":null,"infoB":null})", false, 3, 0, std::nullopt},
      {"info kept", R"({"state":9,"infoA":"h","infoValue":4})", false, 9, 0, "h"},
      {"array root", "[]", true, 0, 0, std::nullopt},
      {"number root", "42", true, 0, 0, std::nullopt},
      {"not JSON", "{\"state\":", true, 0, 0, std::nullopt},
      {"null error member", R"({"state":1,"error":null})", true, 0, 0, std::nullopt},
      {"number error member", R"({"state":1,"error":5})", true, 0, 0, std::nullopt},
      {"state 1 without error", R"({"state":1,"detail":1})", true, 0, 0, std::nullopt},
      {"state of the wrong kind", R"({"state":"8"})", true, 0, 0, std::nullopt},
      {"timestamp not in its form", R"({"state":8,"timestamp":"yesterday"})", true, 0, 0, std::nullopt},
      {"error message of the wrong kind", R"({"state":1,"error":{"message":3}})", true, 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fails) {
      // Any exception type will do, since the failures come from different places: the JSON
      // parser, the checks of the root and the error member, and the rebuilding of the status.
      EXPECT_ANY_THROW(BroadcastStatusDto::Parse(c.text));
      continue;
    }
    const auto [status, timestamp] = BroadcastStatusDto::Parse(c.text);
    EXPECT_EQ(status.State(), c.state);
    EXPECT_EQ(status.Detail(), c.detail);
    EXPECT_FALSE(status.Error());
    EXPECT_EQ(status.FirstInfo(), c.firstInfo);
    if (!c.firstInfo) {
      EXPECT_FALSE(status.SecondInfo());
      EXPECT_EQ(status.InfoNumber(), 0);
    }
    // A text without a timestamp must give the default time, not the time of reading.
    if (std::string(c.text).find("timestamp") == std::string::npos) {
      EXPECT_EQ(timestamp, TimeValue());
    }
  }
}

// A missing message is accepted, unlike one of the wrong kind in the table above; the result code
// still arrives.
TEST(BroadcastStatusDtoTest, ErrorWithoutMessageReadsAsEmptyText) {
  const auto [status, timestamp] = BroadcastStatusDto::Parse(R"({"state":1,"error":{"hresult":-2147467259}})");
  EXPECT_EQ(status.State(), 1);
  EXPECT_EQ(status.ErrorMessage(), "");
  EXPECT_EQ(status.ErrorResultCode(), kUnspecifiedFailure);
}

}  // namespace
}  // namespace tarvex::host
