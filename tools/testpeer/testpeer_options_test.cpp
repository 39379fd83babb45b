/*
 * Pins the behaviour of the test peer's argument parser from the outside: argument lists go to
 * ParseTestPeerArguments, and the tests look at the options or the error text that comes back.
 * Accepted input is covered by a test of the two spellings and the defaults and by a table of
 * message-session rows. A second table pairs refused input with a piece of the expected error. The
 * last test ties the help text to the parser through one list of names. No process is started and
 * the tests share no state, so they can run in any order.
 */
#include "tools/testpeer/testpeer_options.h"

#include <gtest/gtest.h>

namespace tarvex::tools {
namespace {

TEST(TestPeerOptionsTest, ReadsEachArgumentInBothForms) {
  // Mixes the two spellings in one call, so a value taken from the wrong argument would shift
  // those after it. The empty --domain value is accepted and consumed, unlike an empty
  // --anchors-out, which the refusal table lists as an error.
  const auto parsed = ParseTestPeerArguments({"--port", "0", "--tls", "--certificate=c.pem", "--key", "k.pem",
                                              "--anchors-out", "a.pem", "--user=u", "--domain", "", "--password=p",
                                              "--send-bytes", "1048576", "--slow-reader"});
  // An assertion that ends the test here, since dereferencing an empty optional below would be
  // undefined; the parser's reason goes into the failure message.
  ASSERT_TRUE(parsed.Options) << parsed.Error;
  const auto& o = *parsed.Options;
  EXPECT_EQ(o.Port, 0);
  EXPECT_TRUE(o.Tls);
  EXPECT_EQ(o.CertificateFile, "c.pem");
  EXPECT_EQ(o.KeyFile, "k.pem");
  EXPECT_EQ(o.AnchorsOut, "a.pem");
  EXPECT_EQ(o.User, "u");
  EXPECT_EQ(o.Domain, "");
  EXPECT_EQ(o.Password, "p");
  EXPECT_EQ(o.SendBytes, 1048576u);
  EXPECT_TRUE(o.SlowReader);
  EXPECT_FALSE(o.Help);

  // No arguments at all is valid input and must give the defaults declared in the header; changing
  // a default there means changing it here too.
  const auto defaults = ParseTestPeerArguments({});
  ASSERT_TRUE(defaults.Options);
  EXPECT_EQ(defaults.Options->Port, 2303);
  EXPECT_FALSE(defaults.Options->Tls);
  EXPECT_EQ(defaults.Options->User, "");
  EXPECT_EQ(defaults.Options->SendBytes, 0u);
  EXPECT_FALSE(defaults.Options->SlowReader);
  EXPECT_FALSE(defaults.Options->Messages);
  EXPECT_TRUE(defaults.Options->Report);
  EXPECT_EQ(defaults.Options->ReportDelayMs, 0u);
  EXPECT_FALSE(defaults.Options->DropAfterReport);
  EXPECT_FALSE(defaults.Options->EndInactive);
  EXPECT_EQ(defaults.Options->RequestKind, "");
  EXPECT_EQ(defaults.Options->AnswerLimit, -1);
  EXPECT_TRUE(ParseTestPeerArguments({"--help"}).Options->Help);
}

TEST(TestPeerOptionsTest, ReadsTheMessageSessionsOptions) {
  // The last three fields have defaults, so a row may stop early: {"--answer-limit", "0"} ends at
  // answerLimit 0 and still expects version 3, no Annex B path and no early drops. Rows are
  // positional, so one that sets dropBefore has to spell out 3 and "" first.
  struct Case {
    std::vector<std::string_view> arguments;
    bool report;
    uint32_t delay;
    bool drop;
    bool inactive;
    const char* request;
    int32_t answerLimit;
    int32_t viewerVersion = 3;
    const char* annexB = "";
    int32_t dropBefore = 0;
  };
  // Holds accepted combinations, including edges: a report delay of 600000 passes here while
  // 600001 is refused below, and an answer limit of 0 is valid, even without --messages. Both drop
  // options may be given together, as in the last row.
  const Case cases[] = {
      {{"--messages"}, true, 0, false, false, "", -1},
      {{"--messages", "--report-delay", "250"}, true, 250, false, false, "", -1},
      {{"--messages", "--report-delay=600000"}, true, 600000, false, false, "", -1},
      {{"--messages", "--no-report"}, false, 0, false, false, "", -1},
      {{"--messages", "--drop-after-report"}, true, 0, true, false, "", -1},
      {{"--messages", "--drop-after-report", "--end-inactive"}, true, 0, true, true, "", -1},
      {{"--messages", "--request", "host-session", "--answer-limit=1"}, true, 0, false, false, "host-session", 1},
      {{"--answer-limit", "0"}, true, 0, false, false, "", 0},
      {{"--messages", "--request", "host-session", "--viewer-version", "2"}, true, 0, false, false, "host-session",
       -1, 2},
      {{"--messages", "--request=host-session", "--viewer-version=0"}, true, 0, false, false, "host-session", -1, 0},
      {{"--messages", "--request=host-session", "--close-request"}, true, 0, false, false, "host-session", -1},
      {{"--messages", "--request", "host-session", "--annexb", "out.h264"}, true, 0, false, false, "host-session", -1,
       3, "out.h264"},
      {{"--messages", "--request=host-session", "--annexb=v.264"}, true, 0, false, false, "host-session", -1, 3,
       "v.264"},
      {{"--messages", "--request", "host-session", "--read-times"}, true, 0, false, false, "host-session", -1},
      {{"--messages", "--drop-before-report", "1"}, true, 0, false, false, "", -1, 3, "", 1},
      {{"--messages", "--drop-before-report=3", "--drop-after-report"}, true, 0, true, false, "", -1, 3, "", 3},
  };
  for (const auto& c : cases) {
    std::string joined;
    // The joined arguments label the row in failure output, as the checks below sit on the same
    // source lines for the whole table.
    for (auto a : c.arguments) joined += std::string(a) + " ";
    SCOPED_TRACE(joined);
    const auto parsed = ParseTestPeerArguments(c.arguments);
    ASSERT_TRUE(parsed.Options) << parsed.Error;
    const auto& o = *parsed.Options;
    // The expectation comes from the position of the argument, so a row that uses --messages has
    // to put it first; the --answer-limit 0 row has another first argument and expects false.
    EXPECT_EQ(o.Messages, c.arguments[0] == "--messages");
    EXPECT_EQ(o.Report, c.report);
    EXPECT_EQ(o.ReportDelayMs, c.delay);
    EXPECT_EQ(o.DropAfterReport, c.drop);
    EXPECT_EQ(o.EndInactive, c.inactive);
    EXPECT_EQ(o.RequestKind, c.request);
    EXPECT_EQ(o.AnswerLimit, c.answerLimit);
    EXPECT_EQ(o.ViewerVersion, c.viewerVersion);
    EXPECT_EQ(o.AnnexBPath, c.annexB);
    EXPECT_EQ(o.DropBeforeReport, c.dropBefore);
    // These two flags have no column in the table: the expected value is read from the row's own
    // text. A row that names --close-request expects true, while plain --request does not contain
    // that text and expects false.
    EXPECT_EQ(o.CloseRequest, joined.find("--close-request") != std::string::npos);
    EXPECT_EQ(o.ReadTimes, joined.find("--read-times") != std::string::npos);
  }
}

TEST(TestPeerOptionsTest, RefusesBadArgumentsWithAClearReason) {
  struct Case {
    std::vector<std::string_view> arguments;
    const char* reason;  // a part of the error text
  };
  // Rows for a dependency or conflict supply what else is required, so that one rule is left to
  // fail: the certificate and key pair is complete and lacks just --tls. Limits are tested one
  // step outside, as with 1073741825 bytes against a maximum of 1073741824. An argument after a
  // value option is its value even with a leading dash, so "--send-bytes", "-5" complains about
  // the number. An answer limit of -1 is refused although it is the field's default: answering
  // every connection is asked for by leaving the option out.
  const Case cases[] = {
      {{"--bogus"}, "unknown argument: --bogus"},
      {{"extra"}, "unknown argument: extra"},
      {{"--port"}, "--port needs a value"},
      {{"--port", "70000"}, "from 0 to 65535"},
      {{"--port", "-1"}, "from 0 to 65535"},
      {{"--port=12ab"}, "not \"12ab\""},
      {{"--port", ""}, "from 0 to 65535"},
      {{"--tls", "--certificate", "c.pem"}, "go together"},
      {{"--tls", "--key=k.pem"}, "go together"},
      {{"--certificate", "c.pem", "--key", "k.pem"}, "need --tls"},
      {{"--anchors-out", "a.pem"}, "need --tls"},
      {{"--tls=yes"}, "--tls takes no value"},
      {{"--anchors-out", ""}, "--anchors-out needs a value"},
      {{"--send-bytes"}, "--send-bytes needs a value"},
      {{"--send-bytes", "-5"}, "not \"-5\""},
      {{"--send-bytes=1073741825"}, "from 0 to 1073741824"},
      {{"--send-bytes", "1k"}, "not \"1k\""},
      {{"--send-bytes="}, "not \"\""},
      {{"--messages=1"}, "--messages takes no value"},
      {{"--no-report=yes", "--messages"}, "--no-report takes no value"},
      {{"--report-delay", "10"}, "need --messages"},
      {{"--no-report"}, "need --messages"},
      {{"--drop-after-report"}, "need --messages"},
      {{"--drop-before-report", "1"}, "need --messages"},
      {{"--messages", "--drop-before-report"}, "--drop-before-report needs a value"},
      {{"--messages", "--drop-before-report", "-1"}, "not \"-1\""},
      {{"--messages", "--no-report", "--drop-before-report", "1"}, "--no-report leaves out"},
      {{"--request", "host-session"}, "need --messages"},
      {{"--messages", "--report-delay"}, "--report-delay needs a value"},
      {{"--messages", "--report-delay", "600001"}, "from 0 to 600000"},
      {{"--messages", "--report-delay", "-1"}, "not \"-1\""},
      {{"--messages", "--report-delay=1s"}, "not \"1s\""},
      {{"--messages", "--no-report", "--drop-after-report"}, "--no-report leaves out"},
      {{"--messages", "--no-report", "--report-delay", "5"}, "--no-report leaves out"},
      {{"--messages", "--no-report", "--request", "host-session"}, "--no-report leaves out"},
      {{"--messages", "--end-inactive"}, "--end-inactive needs --drop-after-report"},
      {{"--messages", "--request", ""}, "--request needs a value"},
      {{"--answer-limit"}, "--answer-limit needs a value"},
      {{"--messages", "--close-request"}, "--close-request needs --request"},
      {{"--messages", "--request", "x", "--close-request=1"}, "--close-request takes no value"},
      {{"--answer-limit", "-1"}, "from 0 to 65535"},
      {{"--answer-limit=two"}, "not \"two\""},
      {{"--messages", "--send-bytes", "10"}, "not --messages"},
      {{"--messages", "--slow-reader"}, "not --messages"},
      {{"--slow-reader=1"}, "--slow-reader takes no value"},
      {{"--messages", "--viewer-version", "2"}, "--viewer-version needs --request"},
      {{"--messages", "--request", "host-session", "--viewer-version"}, "--viewer-version needs a value"},
      {{"--messages", "--request", "host-session", "--viewer-version=-2"}, "not \"-2\""},
      {{"--messages", "--request", "host-session", "--viewer-version", "three"}, "not \"three\""},
      {{"--messages", "--annexb", "out.h264"}, "--annexb needs --request"},
      {{"--messages", "--request", "host-session", "--annexb"}, "--annexb needs a value"},
      {{"--messages", "--request", "host-session", "--annexb="}, "--annexb needs a value"},
      {{"--messages", "--read-times"}, "--read-times needs --request"},
      {{"--messages", "--request", "x", "--read-times=1"}, "--read-times takes no value"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (auto a : c.arguments) joined += std::string(a) + " ";
    SCOPED_TRACE(joined);
    const auto parsed = ParseTestPeerArguments(c.arguments);
    // Expectations that let the loop go on, so one run reports each row that fails. Input accepted
    // by mistake normally fails the next check too, as an empty error contains no reason.
    EXPECT_FALSE(parsed.Options);
    // Matches a fragment, which leaves the rest of the message free to change without touching the
    // table.
    EXPECT_NE(parsed.Error.find(c.reason), std::string::npos) << parsed.Error;
  }
}

TEST(TestPeerOptionsTest, TheHelpTextNamesEveryOption) {
  const auto usage = TestPeerUsage("tarvex_testpeer");
  // This list is kept by hand: a new option is checked against the help text and the parser once
  // its name is added here.
  for (const char* name : {"--port", "--tls", "--certificate", "--key", "--anchors-out", "--user", "--domain",
                           "--password", "--send-bytes", "--messages", "--report-delay", "--no-report",
                           "--drop-after-report", "--drop-before-report", "--end-inactive", "--request", "--close-request",
                           "--viewer-version", "--annexb", "--read-times", "--slow-reader",
                           "--answer-limit", "--help"}) {
    // The two spaces before and the one after look for the name as an indented entry; a mention
    // inside a sentence, with a single space before it, does not count.
    EXPECT_NE(usage.find(std::string("  ") + name + " "), std::string::npos) << name;
    // Given alone, many of these names are refused for a missing value or companion option, which
    // is fine here. What must not happen is an error that starts with "unknown", where find gives
    // 0; an empty error gives npos and passes.
    EXPECT_NE(ParseTestPeerArguments({name}).Error.find("unknown"), 0u) << name;
  }
}

}  // namespace
}  // namespace tarvex::tools
