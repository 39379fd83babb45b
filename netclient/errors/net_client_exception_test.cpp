/*
 * Checks the message, result code and log entries of the network client's exceptions against a
 * recording sink. A table of factories drives the common checks, once with logging on and once
 * with it off. Separate tests cover what the table cannot show: the moment at which an entry is
 * written, the extra line of ResultCodeException, braces in peer text, and the inner exception or
 * record that a wrapper keeps. Each test that looks at log output sets the level before it builds
 * an exception, because the entry is written during construction.
 */
#include "netclient/errors/net_client_exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "foundation/errors/cause_code.h"
#include "foundation/errors/result_code.h"
#include "foundation/errors/value_record.h"
#include "foundation/logging/testing/log_test_fixture.h"
#include "netclient/errors/cause_message_exception.h"
#include "netclient/errors/channel_connection_exception.h"
#include "netclient/errors/coded_connection_exception.h"
#include "netclient/errors/connection_exception.h"
#include "netclient/errors/custom_message_exception.h"
#include "netclient/errors/endpoint_exception.h"
#include "netclient/errors/fixed_cause_exception.h"
#include "netclient/errors/handshake_exception.h"
#include "netclient/errors/message_format_exception.h"
#include "netclient/errors/net_client_strings.h"
#include "netclient/errors/result_code_exception.h"
#include "netclient/errors/text02_exception.h"
#include "netclient/errors/text06_exception.h"
#include "netclient/errors/text13_exception.h"
#include "netclient/errors/text15_exception.h"
#include "netclient/errors/text17_exception.h"
#include "netclient/errors/text18_exception.h"
#include "netclient/errors/text19_exception.h"
#include "netclient/errors/text20_exception.h"

namespace tarvex::netclient {
namespace {

using foundation::CauseCode;
using foundation::Log;
using foundation::LogLevel;
using foundation::RecordingLogSink;
using foundation::ResultCode;

constexpr int32_t kDefault = ResultCode::kExceptionDefault;

// Looks the text up at run time, so the expectations follow the catalogue and do not repeat its
// wording.
std::string CatalogueText(int32_t code) {
  return std::string(ResultCode::GetMessage(code).value_or(""));
}

// One row of the table: how to build an exception and what it must then carry.
struct Member {
  const char* name;
  // A factory and not a finished object, because building the exception is what logs; an object
  // made with the table would have logged before the test clears the sink.
  std::function<std::unique_ptr<NetClientException>()> make;
  std::string message;
  int32_t hresult;
  // False for the rows that must leave no entry: the base built with log unset, and
  // Text15Exception.
  bool logs;
};

// Covers constructors with and without a code or detail. For ConnectionException the text "t: " is
// expected directly in front of the catalogue text, while CodedConnectionException expects the
// catalogue text alone and keeps its first argument, 3, out of the message.
std::vector<Member> Members() {
  using S = NetClientStrings;
  // The lambdas that use this local copy it with [=]; they run after Members has returned, when a
  // captured reference would dangle.
  const int32_t refused = CauseCode::kRefusedName;
  return {
      {"NetClientException(m, true)", [] { return std::make_unique<NetClientException>("m", true); }, "m",
       kDefault, true},
      {"NetClientException(m, false)", [] { return std::make_unique<NetClientException>("m", false); }, "m",
       kDefault, false},
      {"NetClientException(m, code, true)", [] { return std::make_unique<NetClientException>("m", 5, true); },
       "m", 5, true},
      {"HandshakeException", [] { return std::make_unique<HandshakeException>("h"); }, "h", kDefault, true},
      {"ConnectionException(code, text)",
       [=] { return std::make_unique<ConnectionException>(refused, "t: "); }, "t: " + CatalogueText(refused),
       refused, true},
      {"ConnectionException(code)", [=] { return std::make_unique<ConnectionException>(refused); },
       std::string(S::Text08()) + CatalogueText(refused), refused, true},
      {"CodedConnectionException", [=] { return std::make_unique<CodedConnectionException>(3, refused); },
       CatalogueText(refused), refused, true},
      {"ChannelConnectionException",
       [=] { return std::make_unique<ChannelConnectionException>(refused, "c "); },
       "c " + CatalogueText(refused), refused, true},
      {"EndpointException", [] { return std::make_unique<EndpointException>(); }, std::string(S::Text17()),
       CauseCode::kEndpointKindUnsupported, true},
      {"Text17Exception", [] { return std::make_unique<Text17Exception>(); }, std::string(S::Text17()),
       kDefault, true},
      {"MessageFormatException()", [] { return std::make_unique<MessageFormatException>(); },
       std::string(S::Text04()), kDefault, true},
      {"MessageFormatException(detail)", [] { return std::make_unique<MessageFormatException>("mode 7"); },
       "The peer sent malformed content: mode 7", kDefault, true},
      {"Text18Exception()", [] { return std::make_unique<Text18Exception>(); },
       "The peer refused the request.", kDefault, true},
      {"Text18Exception(detail)", [] { return std::make_unique<Text18Exception>("busy"); },
       "The peer refused the request. busy", kDefault, true},
      {"Text19Exception()", [] { return std::make_unique<Text19Exception>(); },
       "The request is not supported.", kDefault, true},
      {"Text20Exception(detail)", [] { return std::make_unique<Text20Exception>("after 30 s"); },
       "The request timed out. after 30 s", kDefault, true},
      {"Text06Exception()", [] { return std::make_unique<Text06Exception>(); }, std::string(S::Text06()),
       kDefault, true},
      {"Text06Exception(code)", [] { return std::make_unique<Text06Exception>(CauseCode::kLoginRefused); },
       std::string(S::Text06()), CauseCode::kLoginRefused, true},
      {"Text02Exception(code)", [] { return std::make_unique<Text02Exception>(ResultCode::kAccessDenied); },
       std::string(S::Text02()), ResultCode::kAccessDenied, true},
      {"CauseMessageException()", [] { return std::make_unique<CauseMessageException>(); },
       CatalogueText(CauseCode::kCertificateRejected), kDefault, true},
      {"FixedCauseException", [] { return std::make_unique<FixedCauseException>(); },
       CatalogueText(CauseCode::kCertificateRejected), CauseCode::kCertificateRejected, true},
      {"Text15Exception", [] { return std::make_unique<Text15Exception>(); }, std::string(S::Text15()),
       kDefault, false},
      {"Text13Exception", [] { return std::make_unique<Text13Exception>(nullptr); }, std::string(S::Text13()),
       kDefault, true},
      {"CustomMessageException", [] { return std::make_unique<CustomMessageException>("own"); }, "own",
       kDefault, true},
  };
}

using NetClientExceptionTest = foundation::LogFixture;

// Failures print the row's name, since every row passes through the same assertions.
TEST_F(NetClientExceptionTest, EachMemberCarriesItsMessageCodeAndOneEntryUnlessItOptsOut) {
  Log::SetLevel(static_cast<int32_t>(LogLevel::kError));
  for (const Member& member : Members()) {
    // Drops the previous row's entry, so the count below belongs to this row alone.
    sink_->Clear();
    const std::unique_ptr<NetClientException> exception = member.make();
    EXPECT_EQ(exception->Message(), member.message) << member.name;
    EXPECT_EQ(exception->HResult(), member.hresult) << member.name;
    const auto lines = sink_->Lines();
    // An ASSERT and not an EXPECT: with no line recorded, reading lines[0] below would be out of
    // bounds. A wrong count therefore also ends the loop for the remaining rows.
    ASSERT_EQ(lines.size(), member.logs ? 1u : 0u) << member.name;
    if (member.logs) {
      EXPECT_EQ(lines[0].member, RecordingLogSink::Member::kException) << member.name;
      // Rows of different types expect the same component, as they all log through the base's
      // WriteToLog.
      EXPECT_EQ(lines[0].component, "ZelvarPortNetClient") << member.name;
      EXPECT_EQ(lines[0].text, member.message) << member.name;
    }
  }
}

TEST_F(NetClientExceptionTest, NothingIsWrittenWhileLoggingIsOff) {
  Log::SetLevel(static_cast<int32_t>(LogLevel::kOff));
  // The returned pointer is dropped at once; construction alone would have written the entry.
  for (const Member& member : Members()) member.make();
  // Built apart from the table because it writes two lines when logging is on, which the one-entry
  // rule of the table does not allow.
  ResultCodeException protocol(CauseCode::kPeerVersionRefused);
  EXPECT_TRUE(sink_->Lines().empty());
}

// Sees each exception as the sink does when it is written, to prove it is logged finished and as its own
// type.
class InspectingSink final : public foundation::LogSink {
 public:
  void Error(std::string_view, int32_t, std::string_view, foundation::LogArguments) override {}
  void Debug(std::string_view, int32_t, std::string_view, foundation::LogArguments) override {}
  void Info(std::string_view, int32_t, std::string_view, foundation::LogArguments) override {}
  void Warning(std::string_view, int32_t, std::string_view, foundation::LogArguments) override {}
  // The casts use the object's type at the moment of the call. During a base constructor that is
  // still the base, so an entry written too early fails the cast to CodedConnectionException and
  // leaves -1 as the detail. The values are copied out because the reference is needed only during
  // this call; a later entry overwrites them.
  void Exception(std::string_view, int32_t, const std::exception& exception) override {
    const auto* coded = dynamic_cast<const CodedConnectionException*>(&exception);
    codedDetail = coded ? coded->Detail() : -1;
    const auto* connection = dynamic_cast<const ConnectionException*>(&exception);
    connectionCode = connection ? connection->Code() : 0;
  }
  // The starting values match those of a failed cast, so a sink that was never called also fails
  // the test below.
  int32_t codedDetail = -1;
  int32_t connectionCode = 0;
};

// Had ConnectionException logged from its own constructor, the sink would have seen the code but
// not the detail.
TEST_F(NetClientExceptionTest, EntryIsWrittenAfterTheMostDerivedFieldsAreSet) {
  Log::SetLevel(static_cast<int32_t>(LogLevel::kError));
  auto inspecting = std::make_shared<InspectingSink>();
  // Must be in place before the exception is built, as the entry is written inside the
  // constructor.
  Log::SetSink(inspecting);
  // The detail comes first and the code second; 42 differs from the sink's -1, so a match proves
  // that the field was read after being set.
  CodedConnectionException exception(42, CauseCode::kLoginRefused);
  EXPECT_EQ(inspecting->codedDetail, 42);
  EXPECT_EQ(inspecting->connectionCode, CauseCode::kLoginRefused);
  EXPECT_EQ(exception.Code(), CauseCode::kLoginRefused);
  EXPECT_EQ(exception.Detail(), 42);
}

// The order matters: first the exception entry made by the type itself, then an error line that
// spells out the code.
TEST_F(NetClientExceptionTest, ResultCodeExceptionWritesItsEntryThenTheCodeLine) {
  Log::SetLevel(static_cast<int32_t>(LogLevel::kError));
  const ResultCodeException exception(CauseCode::kPeerVersionRefused);
  EXPECT_EQ(exception.Code(), CauseCode::kPeerVersionRefused);
  // The cause is available through Code only; the result code stays the default, unlike in
  // ConnectionException, where both are the same.
  EXPECT_EQ(exception.HResult(), kDefault);
  EXPECT_EQ(exception.Message(), NetClientStrings::Text10());
  const auto lines = sink_->Lines();
  // Stops here on a wrong count, so that both index reads below stay in range.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].member, RecordingLogSink::Member::kException);
  EXPECT_EQ(lines[1].member, RecordingLogSink::Member::kError);
  // The line shows the code as eight hexadecimal digits followed by its catalogue text.
  EXPECT_EQ(lines[1].text, "Protocol error 0xC004C002: The peer's protocol version is not supported.");
  // Checked at compile time: two names for one type, so a handler for either catches both.
  static_assert(std::is_same_v<ProtocolCodeException, ResultCodeException>);
}

TEST_F(NetClientExceptionTest, PeerTextInADetailIsNeverAFormat) {
  Log::SetLevel(static_cast<int32_t>(LogLevel::kError));
  // The detail looks like placeholders and ends in an unclosed brace. Were it joined to the format
  // before formatting, those parts would be parsed; as an argument it must come out character for
  // character.
  const MessageFormatException exception("{1}{0:X8}{");
  EXPECT_EQ(exception.Message(), "The peer sent malformed content: {1}{0:X8}{");
  try {
    // Thrown under the alias and caught under the real name; were they unrelated types, the
    // exception would leave the test and fail it.
    throw InvalidRecordException("x");
  } catch (const MessageFormatException& caught) {
    EXPECT_EQ(caught.Message(), "The peer sent malformed content: x");
  }
}

TEST_F(NetClientExceptionTest, WrappersKeepInnerAndRecord) {
  // The inner exception needs a real type and text here, since the table's Text13Exception row
  // passes null.
  const Text13Exception wrapped(std::make_exception_ptr(std::runtime_error("socket closed")));
  try {
    // Rethrowing is the way to look inside an exception_ptr, and it requires a non-null pointer.
    // The handler is reached only if the original type survived the wrapping.
    std::rethrow_exception(wrapped.Inner());
  } catch (const std::runtime_error& inner) {
    EXPECT_STREQ(inner.what(), "socket closed");
  }

  foundation::ValueRecord record;
  record.First = CauseCode::kCertificateNameMismatch;
  // A value beyond the code lets the final comparison notice a wrapper that kept only First.
  record.Second = 2;
  const CauseMessageException cause(record);
  // With a record, the result code follows First; the constructor without one reports the default,
  // as its table row expects.
  EXPECT_EQ(cause.HResult(), CauseCode::kCertificateNameMismatch);
  EXPECT_EQ(cause.Message(), CatalogueText(CauseCode::kCertificateNameMismatch));
  // Guards the dereference below, which is undefined on an empty optional.
  ASSERT_TRUE(cause.Result().has_value());
  EXPECT_EQ(*cause.Result(), record);
}

}  // namespace
}  // namespace tarvex::netclient
