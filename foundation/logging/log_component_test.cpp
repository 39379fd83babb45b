/*
 * Tests LogComponent against a recording sink supplied by the fixture. The tests set the
 * process-wide level and category mask, log through one shared component and compare what the sink
 * recorded. They cover gating, keeping arguments apart from the format, containing sink failures,
 * the reserved members and the layout of hex dumps. Because level, mask and sink are shared state,
 * each test sets the ones it relies on before logging.
 */
#include "foundation/logging/log_component.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include "foundation/logging/testing/log_test_fixture.h"

namespace tarvex::foundation {
namespace {

using Member = RecordingLogSink::Member;

const LogComponent& TestComponent() {
  static const LogComponent component("TestComponent");
  return component;
}

// One call made under a given level and mask. The member field is compared only when written is
// true; for a gated case it has no effect.
struct GateCase {
  const char* name;
  int32_t level;
  int64_t mask;
  std::function<void(const LogComponent&)> call;
  bool written;
  Member member;
};

// Plain calls depend on the level alone, and so do errors and warnings that carry a category,
// which is why they are written with mask 0. InfoCategory, Trace, HexDump and Log::Write also need
// a common bit: mask 0x4100 and category 0x1100 share 0x100, so that trace is written.
TEST_F(LogFixture, LevelAndCategoryGates) {
  const std::vector<GateCase> cases = {
      {"error at 0", 0, -1, [](auto& c) { c.Error("e"); }, false, Member::kError},
      {"exception at 0", 0, -1, [](auto& c) { c.Exception(std::runtime_error("x")); }, false,
       Member::kException},
      {"error at 1", 1, 0, [](auto& c) { c.Error("e"); }, true, Member::kError},
      {"exception at 1", 1, 0, [](auto& c) { c.Exception(std::runtime_error("x")); }, true,
       Member::kException},
      {"warning at 1", 1, -1, [](auto& c) { c.Warning("w"); }, false, Member::kWarning},
      {"category error outside mask", 1, 0, [](auto& c) { c.Error(0x100, "e"); }, true, Member::kError},
      {"category warning outside mask", 2, 0, [](auto& c) { c.Warning(0x100, "w"); }, true, Member::kWarning},
      {"info at 3", 3, 0, [](auto& c) { c.Info("i"); }, true, Member::kInfo},
      {"info category at 3 in mask", 3, 0x100, [](auto& c) { c.InfoCategory(0x100, "i"); }, true,
       Member::kInfo},
      {"info category outside mask", 4, 0x200, [](auto& c) { c.InfoCategory(0x100, "i"); }, false,
       Member::kInfo},
      {"trace at 3 in mask", 3, 0x100, [](auto& c) { c.Trace(0x100, "t"); }, false, Member::kDebug},
      {"debug at 4 mask 0", 4, 0, [](auto& c) { c.Debug("d"); }, true, Member::kDebug},
      {"trace at 4 mask 0", 4, 0, [](auto& c) { c.Trace(0x100, "t"); }, false, Member::kDebug},
      {"trace at 4 shared bit", 4, 0x4100, [](auto& c) { c.Trace(0x1100, "t"); }, true, Member::kDebug},
      {"component-level write", 4, 0x2000, [](auto& c) { Log::Write(c, 0x2000, "w"); }, true, Member::kDebug},
      {"component-level write gated", 4, 0x100, [](auto& c) { Log::Write(c, 0x2000, "w"); }, false,
       Member::kDebug},
      {"hex dump at 4 mask 0", 4, 0,
       [](auto& c) {
         const uint8_t b[] = {1};
         c.HexDump(0x100, "cap", b, 0, -1);
       },
       false, Member::kDebug},
  };
  for (const GateCase& c : cases) {
    // Lines left by the previous case would otherwise be counted in this one.
    sink_->Clear();
    Log::SetLevel(c.level);
    Log::SetCategoryMask(c.mask);
    c.call(TestComponent());
    auto lines = sink_->Lines();
    if (c.written) {
      // A fatal assertion, because the checks below index lines[0] and must not run on an empty
      // list.
      ASSERT_EQ(lines.size(), 1u) << c.name;
      EXPECT_EQ(lines[0].member, c.member) << c.name;
      EXPECT_EQ(lines[0].component, "TestComponent") << c.name;
    } else {
      EXPECT_TRUE(lines.empty()) << c.name;
    }
  }
}

TEST_F(LogFixture, ArgumentsReachTheSinkBesideTheFormat) {
  Log::SetLevel(4);
  Log::SetCategoryMask(0x100);
  // Text that looks like a placeholder, passed as an argument. It must come out literally, since
  // only the format is parsed.
  const std::string peerText = "GET {0} HTTP/1.1";
  TestComponent().Trace(0x100, "received {0}", peerText);
  TestComponent().TracePrefixed(0x100, "Tag#1: ", "value {0:X4}", 0xAB);
  auto lines = sink_->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].format, "received {0}");
  EXPECT_EQ(lines[0].text, "received GET {0} HTTP/1.1");
  // The recorded format already holds the prefix but still has its placeholder, showing that the
  // join happens before the sink is called and rendering does not.
  EXPECT_EQ(lines[1].format, "Tag#1: value {0:X4}");
  EXPECT_EQ(lines[1].text, "Tag#1: value 00AB");
}

// Throws from every logging member, so each route from the component to a sink meets a failure.
class ThrowingSink final : public LogSink {
 public:
  void Error(std::string_view, int32_t, std::string_view, LogArguments) override {
    throw std::runtime_error("e");
  }
  void Debug(std::string_view, int32_t, std::string_view, LogArguments) override {
    throw std::runtime_error("d");
  }
  void Info(std::string_view, int32_t, std::string_view, LogArguments) override {
    throw std::runtime_error("i");
  }
  // An int is not derived from std::exception, so only a catch-all handler stops it.
  void Warning(std::string_view, int32_t, std::string_view, LogArguments) override { throw 42; }
  void Exception(std::string_view, int32_t, const std::exception&) override { throw std::bad_alloc(); }
};

TEST_F(LogFixture, SinkFailureNeverReachesTheCaller) {
  Log::SetSink(std::make_shared<ThrowingSink>());
  // Both gates are opened fully; a gated call would return before reaching the sink and the test
  // would pass without proving anything.
  Log::SetLevel(4);
  Log::SetCategoryMask(-1);
  const uint8_t bytes[] = {1, 2, 3};
  EXPECT_NO_THROW({
    TestComponent().Error("e");
    TestComponent().Warning("w");
    TestComponent().Info("i");
    TestComponent().Trace(0x100, "t");
    TestComponent().Exception(std::runtime_error("x"));
    TestComponent().HexDump(0x100, "c", bytes, 0, -1);
  });
  // Puts the recording sink back in place of the throwing one, since the sink is process-wide.
  Log::SetSink(sink_);
}

// Unlike the logging members, these two forward without a try block, so the sink's exception is
// meant to reach the caller.
TEST_F(LogFixture, ReservedMembersAreRefused) {
  EXPECT_THROW(TestComponent().Reserved1(), NotImplementedError);
  EXPECT_THROW(TestComponent().Reserved2(1), NotImplementedError);
}

// The buffer is described by its size alone; the test fills it, and expected lists the header
// followed by the data lines.
struct HexDumpCase {
  const char* name;
  size_t size;
  int32_t offset;
  int32_t count;
  std::vector<std::string> expected;
};

// Sixteen bytes give exactly one data line with no empty one after it, and 20 bytes give a second
// line of four. Offset 18 of 20 with count 100 is cut to the 2 bytes that remain. Each data line
// ends in a space because one follows every byte.
TEST_F(LogFixture, HexDumpLayoutAndClamping) {
  const std::vector<HexDumpCase> cases = {
      {"whole buffer",
       20,
       0,
       -1,
       {"cap (20 bytes)", "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ", "10 11 12 13 "}},
      {"exact line", 16, 0, 16, {"cap (16 bytes)", "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F "}},
      {"count zero", 20, 0, 0, {"cap (0 bytes)"}},
      {"negative count", 20, 0, -5, {"cap (-5 bytes)"}},
      {"offset", 20, 18, 2, {"cap (2 bytes)", "12 13 "}},
      {"count past end is clamped", 20, 18, 100, {"cap (2 bytes)", "12 13 "}},
      {"minus one from offset", 20, 17, -1, {"cap (3 bytes)", "11 12 13 "}},
      {"offset past end", 4, 9, 3, {"cap (0 bytes)"}},
      {"negative offset", 4, -2, 3, {"cap (0 bytes)"}},
      {"empty buffer", 0, 0, -1, {"cap (0 bytes)"}},
  };
  Log::SetLevel(4);
  Log::SetCategoryMask(0x100);
  for (const HexDumpCase& c : cases) {
    std::vector<uint8_t> bytes(c.size);
    // Each byte equals its own index, so the expected hex shows directly which positions were
    // dumped: offset 18 starts at "12".
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    sink_->Clear();
    TestComponent().HexDump(0x100, "cap", bytes, c.offset, c.count);
    EXPECT_EQ(sink_->Texts(), c.expected) << c.name;
  }
}

// Were the caption used as a format, "{0}" would be replaced and "{{" would shrink to one brace.
// As an argument of the fixed header format it appears unchanged.
TEST_F(LogFixture, HexDumpCaptionWithPlaceholdersIsNotAFormat) {
  Log::SetLevel(4);
  Log::SetCategoryMask(0x100);
  const uint8_t bytes[] = {0xFF};
  TestComponent().HexDump(0x100, "{0}{{", bytes, 0, -1);
  EXPECT_EQ(sink_->Texts(), (std::vector<std::string>{"{0}{{ (1 bytes)", "FF "}));
}

}  // namespace
}  // namespace tarvex::foundation
