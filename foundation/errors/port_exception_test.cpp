/*
 * Checks which constructors of the exception family write a log line and what the built objects
 * carry. The first two tests run on LogFixture and read its sink_ after construction alone;
 * nothing is thrown there. The last test needs no log: it reads the stored members back and
 * rethrows the inner exception to examine it.
 */
#include "foundation/errors/port_exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include "foundation/errors/port_coded_exception.h"
#include "foundation/errors/port_default_exception.h"
#include "foundation/errors/port_derived_exception.h"
#include "foundation/errors/port_message_exception.h"
#include "foundation/errors/port_plain_exception.h"
#include "foundation/logging/testing/log_test_fixture.h"

namespace tarvex::foundation {
namespace {

using PortExceptionTest = LogFixture;

TEST_F(PortExceptionTest, OnlyTheParameterlessLoggingFormsWriteOneLine) {
  // Must come before anything is built: at a lower level the rows that expect one line would see
  // none, as the next test shows.
  Log::SetLevel(static_cast<int32_t>(LogLevel::kDebug));
  const auto inner = std::make_exception_ptr(std::runtime_error("inner"));
  struct Case {
    const char* name;
    // A factory instead of a finished object, so that construction happens inside the loop, after
    // the sink has been cleared.
    std::function<std::unique_ptr<ExceptionBase>()> make;
    size_t lines;
  };
  const Case cases[] = {
      {"PortException()", [] { return std::make_unique<PortException>(); }, 1},
      {"PortException(m)", [] { return std::make_unique<PortException>("m"); }, 0},
      {"PortException(m, inner)", [&] { return std::make_unique<PortException>("m", inner); }, 0},
      {"PortDefaultException()", [] { return std::make_unique<PortDefaultException>(); }, 1},
      {"PortDerivedException()", [] { return std::make_unique<PortDerivedException>(); }, 1},
      {"PortDerivedException(m)", [] { return std::make_unique<PortDerivedException>("m"); }, 0},
      {"PortDerivedException(m, inner)", [&] { return std::make_unique<PortDerivedException>("m", inner); },
       0},
      {"PortCodedException()", [] { return std::make_unique<PortCodedException>(); }, 1},
      {"PortCodedException(m)", [] { return std::make_unique<PortCodedException>("m"); }, 0},
      {"PortCodedException(m, inner, code, context)",
       [&] { return std::make_unique<PortCodedException>("m", inner, 7, "ctx"); }, 0},
      {"PortPlainException()", [] { return std::make_unique<PortPlainException>(); }, 0},
      {"PortPlainException(m)", [] { return std::make_unique<PortPlainException>("m"); }, 0},
      {"PortPlainException(m, inner)", [&] { return std::make_unique<PortPlainException>("m", inner); }, 0},
      {"PortMessageException(m)", [] { return std::make_unique<PortMessageException>("m"); }, 0},
      {"PortMessageException(m, inner)", [&] { return std::make_unique<PortMessageException>("m", inner); },
       0},
  };
  for (const Case& c : cases) {
    // The rows share one sink. Without this, the second row, which expects 0 lines, would still
    // find the line of the first.
    sink_->Clear();
    std::unique_ptr<ExceptionBase> exception = c.make();
    EXPECT_EQ(exception->HResult(), ResultCode::kExceptionDefault) << c.name;
    const auto lines = sink_->Lines();
    ASSERT_EQ(lines.size(), c.lines) << c.name;
    for (const auto& line : lines) {
      EXPECT_EQ(line.component, "ZelvarPortException") << c.name;
      EXPECT_EQ(line.member, RecordingLogSink::Member::kDebug) << c.name;
    }
  }
}

TEST_F(PortExceptionTest, LineIsGatedByTheLevel) {
  Log::SetLevel(static_cast<int32_t>(LogLevel::kInfo));
  // The line is written at Debug (4) while the level is Info (3), so the gate 3 >= 4 fails.
  PortDefaultException exception;
  EXPECT_TRUE(sink_->Lines().empty());
}

TEST(PortCodedExceptionTest, FullFormKeepsCodeContextAndInnerWithEmptyDetail) {
  const auto inner = std::make_exception_ptr(std::runtime_error("root cause"));
  // 0xC004C001 has its top bit set, so the cast gives a negative int32_t; Code() must hand it back
  // with its bits intact.
  const PortCodedException exception("outer", inner, static_cast<int32_t>(0xC004C001u), "ctx");
  EXPECT_STREQ(exception.what(), "outer");
  EXPECT_EQ(exception.Code(), static_cast<int32_t>(0xC004C001u));
  EXPECT_EQ(exception.Context(), "ctx");
  EXPECT_EQ(exception.Detail(), "");
  try {
    // An exception_ptr gives no direct access to its object, so rethrowing is the way to reach its
    // type and text. An exception of another type would miss the handler below and fail the test.
    std::rethrow_exception(exception.Inner());
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "root cause");
  }
}

}  // namespace
}  // namespace tarvex::foundation
