/*
 * Checks the member getters and putters and the document parser against small literal documents.
 * Failures are compared by the key the exception carries, mostly through ThrownKey, so a test
 * fails both when nothing is thrown and when the wrong member is blamed. The tables pair each
 * input with its expected outcome, and SCOPED_TRACE adds the input to a failure report.
 */
#include "settings/json_settings_helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarvex::settings {
namespace {

using H = JsonSettingsHelpers;
using foundation::TimeValue;

// Runs a getter and answers the key its exception names, or "" when it did not throw.
template <class F>
std::string ThrownKey(F&& getter) {
  // Only JsonSettingsException is caught, so another exception type escapes and fails the test.
  // The message is checked here too, so each expected throw also proves that its text contains the
  // key.
  try {
    getter();
  } catch (const JsonSettingsException& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr(e.Key()));
    return e.Key();
  }
  return {};
}

// Each default differs from the type's empty or zero value, so a getter that returned such a value
// instead of its default would be noticed.
TEST(JsonSettingsHelpersTest, MissingAndNullMembersGiveTheDefaultButPresenceTellsThemApart) {
  const Json object = Json::parse(R"({"n": null})");
  for (const char* key : {"n", "absent"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(H::GetString(object, key, "d"), "d");
    EXPECT_EQ(H::GetInt32(object, key, -3), -3);
    EXPECT_EQ(H::GetUInt32(object, key, 7u), 7u);
    EXPECT_TRUE(H::GetBool(object, key, true));
    EXPECT_EQ(H::GetDateTime(object, key, TimeValue(42)), TimeValue(42));
    EXPECT_EQ(H::GetBytes(object, key, {1}), std::vector<uint8_t>{1});
    EXPECT_EQ(H::GetObject(object, key), nullptr);
  }
  EXPECT_TRUE(H::HasMember(object, "n"));
  EXPECT_FALSE(H::HasMember(object, "absent"));
}

// One input is run through both 32-bit getters, because their ranges overlap only from 0 to
// 2147483647. The rows sit on each side of the limits: 2147483648 is refused as signed and
// accepted as unsigned, 4294967296 is refused by both. The last rows cover fractions, huge numbers
// and other JSON kinds.
TEST(JsonSettingsHelpersTest, NumberConversionTable) {
  struct Case {
    const char* json;
    bool int32Ok;
    int32_t int32;
    bool uint32Ok;
    uint32_t uint32;
  };
  const Case cases[] = {
      {"0", true, 0, true, 0},
      {"-2147483648", true, INT32_MIN, false, 0},
      {"2147483647", true, INT32_MAX, true, 2147483647u},
      {"2147483648", false, 0, true, 2147483648u},
      {"4294967295", false, 0, true, 4294967295u},
      {"4294967296", false, 0, false, 0},
      {"-1", true, -1, false, 0},
      {"3.0", true, 3, true, 3},
      {"3.5", false, 0, false, 0},
      {"1e300", false, 0, false, 0},
      {"18446744073709551615", false, 0, false, 0},
      {"\"12\"", false, 0, false, 0},
      {"true", false, 0, false, 0},
      {"[1]", false, 0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Json object = Json::object();
    object["k"] = Json::parse(c.json);
    if (c.int32Ok) {
      // The default 99 appears in no row, so a getter that fell back to it would not match.
      EXPECT_EQ(H::GetInt32(object, "k", 99), c.int32);
    } else {
      EXPECT_EQ(ThrownKey([&] { H::GetInt32(object, "k", 99); }), "k");
    }
    if (c.uint32Ok) {
      EXPECT_EQ(H::GetUInt32(object, "k", 99), c.uint32);
    } else {
      EXPECT_EQ(ThrownKey([&] { H::GetUInt32(object, "k", 99); }), "k");
    }
  }
}

// The defaults are the opposite of the expected flags, so neither result can come from the
// default. The second half checks that the putter writes the numbers the getter accepts.
TEST(JsonSettingsHelpersTest, FlagsAreNumbersOnly) {
  const Json object = Json::parse(R"({"two": 2, "zero": 0, "boolean": true, "text": "1"})");
  EXPECT_TRUE(H::GetBool(object, "two", false));
  EXPECT_FALSE(H::GetBool(object, "zero", true));
  EXPECT_EQ(ThrownKey([&] { H::GetBool(object, "boolean", false); }), "boolean");
  EXPECT_EQ(ThrownKey([&] { H::GetBool(object, "text", false); }), "text");

  Json written = Json::object();
  H::PutBool(written, "on", true);
  H::PutBool(written, "off", false);
  EXPECT_EQ(written.dump(), R"({"on":1,"off":0})");
}

TEST(JsonSettingsHelpersTest, WrongKindsAndBadTextFormsNameTheKey) {
  const Json object = Json::parse(R"({"number": 5, "text": "x", "time": "2026-12-17", "data": "###="})");
  EXPECT_EQ(ThrownKey([&] { H::GetString(object, "number", ""); }), "number");
  EXPECT_EQ(ThrownKey([&] { H::GetDateTime(object, "number", TimeValue()); }), "number");
  EXPECT_EQ(ThrownKey([&] { H::GetDateTime(object, "time", TimeValue()); }), "time");
  EXPECT_EQ(ThrownKey([&] { H::GetBytes(object, "data", {}); }), "data");
  EXPECT_EQ(ThrownKey([&] { H::GetObject(object, "text"); }), "text");
  // The container itself is wrong here: an array cannot hold members, and the exception still
  // names the requested key.
  EXPECT_EQ(ThrownKey([&] { H::GetInt32(Json::array(), "inArray", 0); }), "inArray");
}

// The keys are not in alphabetical order, so the dump also shows that members keep the order in
// which they were put.
TEST(JsonSettingsHelpersTest, PuttersWriteInOrderAndSkipEmptyTextsAndData) {
  Json object = Json::object();
  H::PutString(object, "z", "text");
  H::PutString(object, "empty", "");
  H::PutInt32(object, "a", -1);
  H::PutUInt32(object, "u", 4294967295u);
  H::PutBytes(object, "none", std::vector<uint8_t>{});
  H::PutBytes(object, "bytes", std::vector<uint8_t>{1, 2});
  // One tick past midnight shows up as the last of the seven decimals, so any rounding would break
  // both the text and the value read back.
  const TimeValue when(TimeValue::FromDate(1901, 1, 1).Ticks() + 1);
  H::PutDateTime(object, "t", when);
  EXPECT_EQ(object.dump(),
            R"({"z":"text","a":-1,"u":4294967295,"bytes":"AQI=","t":"1901-01-01T00:00:00.0000001Z"})");
  // The skipped empty text reads back as the caller's default, since no member was written.
  EXPECT_EQ(H::GetString(object, "empty", "default"), "default");
  EXPECT_EQ(H::GetDateTime(object, "t", TimeValue()), when);
  EXPECT_EQ(H::GetBytes(object, "bytes", {}), (std::vector<uint8_t>{1, 2}));
}

TEST(JsonSettingsHelpersTest, PortsAreWholeNumbersFromZeroTo65535) {
  // The refused values lie just outside the range (-1 and 65536), well above it, beyond 32 bits
  // (4294967296), between whole numbers, or in a string.
  const Json object = Json::parse(R"({"low": 0, "high": 65535, "float": 80.0, "minus": -1, "over": 65536,
                                      "far": 70000, "huge": 4294967296, "part": 80.5, "text": "80"})");
  EXPECT_EQ(H::GetPort(object, "low", 7), 0);
  EXPECT_EQ(H::GetPort(object, "high", 7), 65535);
  EXPECT_EQ(H::GetPort(object, "float", 7), 80);
  EXPECT_EQ(H::GetPort(object, "missing", 7), 7);
  for (const char* key : {"minus", "over", "far", "huge", "part", "text"}) {
    EXPECT_EQ(ThrownKey([&] { H::GetPort(object, key, 0); }), key);
  }
}

// A document names each member of an object once: the parser would keep the last of two silently, while a
// person reading the text may see the first.
TEST(JsonSettingsHelpersTest, ADocumentThatNamesAMemberTwiceIsRefused) {
  enum Outcome { kAccepted, kRepeated, kNotAnObject };
  struct Case {
    const char* text;
    Outcome outcome;
    const char* key;
  };
  // The repeats sit at the root, in a nested object, in an array element and under the empty name.
  // The accepted row reuses names across parent, child and sibling objects. The last three are an
  // array root, an unclosed object and an empty text.
  const Case cases[] = {
      {R"({"a": 1, "a": 1})", kRepeated, "a"},
      {R"({"a": 1, "b": {"c": 1, "c": 2}})", kRepeated, "c"},
      {R"({"list": [{"x": 1}, {"x": 2, "y": 1, "y": 1}]})", kRepeated, "y"},
      {R"({"": 1, "": 2})", kRepeated, ""},
      {R"({"a": {"a": 1}, "b": [{"a": 1}, {"a": 2}], "c": {"d": {}}, "e": {"d": {}}})", kAccepted, ""},
      {R"([{"a": 1}])", kNotAnObject, ""},
      {R"({"a": 1)", kNotAnObject, ""},
      {"", kNotAnObject, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      // The outcome check on the next line is reached only when nothing was thrown.
      EXPECT_TRUE(H::ParseDocument(c.text, "not an object").is_object());
      EXPECT_EQ(c.outcome, kAccepted);
    } catch (const JsonSettingsException& e) {
      EXPECT_EQ(e.Key(), c.key);
      // The key alone cannot tell a repeated "" from a text that is not an object, since both
      // carry an empty key; the message does.
      EXPECT_EQ(std::string(e.what()) == "not an object", c.outcome == kNotAnObject) << e.what();
      EXPECT_NE(c.outcome, kAccepted);
    }
  }
}

}  // namespace
}  // namespace tarvex::settings
