/*
 * Runs LinkFetcher against local HTTPS servers with certificates made for each test, so
 * handshakes, pinning and status handling are exercised for real. The fixture writes its own
 * authority's root to a temporary file and trusts only that store; certificates issued by the
 * authority pass, self-signed ones lead to the question. A recording prompt answers at once and
 * keeps what it was asked, and the server's request log shows whether a request got through the
 * handshake. One test goes through StatusHub to cover a whole run, and the last needs no server.
 */
#include "app/ui/link_fetcher.h"
#include "app/ui/status_hub.h"

#include <gtest/gtest.h>

#include <fstream>

#include "foundation/common/completion_source.h"
#include "foundation/testing/outside_peer.h"
#include "platform/testing/https_test_server.h"
#include "platform/testing/test_certificate_authority.h"

namespace tarvex::app {
namespace {

using platform::testing::HttpsTestServer;

// Returns a task that is already completed, so the fetcher's wait ends immediately. Tests change
// answer before a fetch to choose yes or no.
class RecordingPrompt final : public IUserPrompt {
 public:
  foundation::SharedTask<bool> AskAsync(int32_t generation, const std::string& title, const std::string& message,
                                        const std::string&, const std::string&) override {
    generations.push_back(generation);
    messages.push_back(message);
    foundation::CompletionSource<bool> source;
    source.TrySetResult(answer);
    return source.Task();
  }
  bool answer = true;
  std::vector<int32_t> generations;
  std::vector<std::string> messages;
};

platform::CertificateRequest ForLoopback(std::chrono::seconds notAfter = std::chrono::hours(24)) {
  platform::CertificateRequest request;
  request.CommonName = "Link Server";
  request.IpAddresses = {"127.0.0.1"};
  request.NotAfter = notAfter;
  return request;
}

class LinkFetcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HttpsTestServer::Available()) {
      TARVEX_OUTSIDE_PEER_MISSING(HttpsTestServer::kPython);
    }
    char pattern[] = "/tmp/tarvex-link-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the trust store is given its path.
    std::ofstream(folder_ + "/anchors.pem") << authority_.Root().Pem();
    trust_ = std::make_shared<platform::TrustStore>(folder_ + "/anchors.pem");
  }
  void TearDown() override {
    std::error_code ignored;
    // The folder name is still empty when SetUp ended before creating it.
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  // The caller has to keep the returned server alive for as long as it fetches from it. A failed
  // start is recorded but does not stop the test here.
  std::unique_ptr<HttpsTestServer> Serve(const platform::IssuedCertificate& certificate) {
    auto server = std::make_unique<HttpsTestServer>(TARVEX_HTTPS_TEST_SERVER, certificate);
    EXPECT_TRUE(server->Started());
    server->Serve("host.json", R"({"HostEntries":[]})");
    return server;
  }
  // The log has one line for each request, so counting line ends counts requests.
  static size_t Gets(const HttpsTestServer& server) {
    const auto log = server.RequestLog();
    return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
  }

  platform::TestCertificateAuthority authority_{"Link Test CA"};
  std::shared_ptr<platform::TrustStore> trust_;
  std::string folder_;
  std::shared_ptr<RecordingPrompt> prompt_ = std::make_shared<RecordingPrompt>();
};

TEST_F(LinkFetcherTest, TrustedServerNeedsNoQuestion) {
  auto server = Serve(authority_.Issue(ForLoopback()));
  LinkFetcher fetcher(7, prompt_, 15, trust_);
  EXPECT_EQ(fetcher.FetchWithTrust(server->Url("/doc/host.json")), R"({"HostEntries":[]})");
  EXPECT_TRUE(prompt_->messages.empty());
  // Exactly one line: a trusted server is asked for the document once, with no trial request
  // before it.
  EXPECT_EQ(server->RequestLog(), "GET /doc/host.json no-cache 0\n");
}

TEST_F(LinkFetcherTest, SelfSignedAsksOnceAndYesFetchesWithThatCertificatePinned) {
  const auto selfSigned = platform::TestCertificateAuthority::SelfSigned(ForLoopback());
  auto server = Serve(selfSigned);
  LinkFetcher fetcher(7, prompt_, 15, trust_);
  EXPECT_EQ(fetcher.FetchWithTrust(server->Url("/doc/host.json")), R"({"HostEntries":[]})");
  ASSERT_EQ(prompt_->messages.size(), 1u);
  EXPECT_EQ(prompt_->generations, std::vector<int32_t>{7});
  const auto& message = prompt_->messages[0];
  EXPECT_NE(message.find("127.0.0.1"), std::string::npos);
  EXPECT_NE(message.find("CN=Link Server"), std::string::npos);
  EXPECT_NE(message.find("Valid until: "), std::string::npos);
  // The label \"SHA-256: \" is 9 characters long. The fingerprint's 32 bytes take 64 hex digits
  // and 31 separators, 95 characters in all, so the subject line must start right after them.
  EXPECT_EQ(message.find("SHA-256: ") + 9 + 95, message.find("\nSubject"));
  EXPECT_EQ(Gets(*server), 1u);  // the refused handshake sent no request
  // The acceptance must not remain in the fetcher after the call.
  EXPECT_FALSE(fetcher.PendingCertificate());

  // No: the fixed error, nothing fetched.
  prompt_->answer = false;
  LinkFetcher declined(8, prompt_, 15, trust_);
  try {
    declined.FetchWithTrust(server->Url("/doc/host.json"));
    ADD_FAILURE() << "fetched";
  } catch (const LinkFetchError& error) {
    EXPECT_STREQ(error.what(), LinkFetcher::kNotTrusted);
  }
  // Without a prompter: no.
  LinkFetcher alone(9, nullptr, 15, trust_);
  // The count below is still 1, so neither the declined fetch nor this one sent a request.
  EXPECT_THROW(alone.FetchWithTrust(server->Url("/doc/host.json")), LinkFetchError);
  EXPECT_EQ(Gets(*server), 1u);
}

// The yes covers the first server's certificate only. Both certificates carry the same name and
// address, so nothing but the pin can tell them apart on the second attempt.
TEST_F(LinkFetcherTest, ADifferentCertificateOnTheRefetchIsRefused) {
  auto first = Serve(platform::TestCertificateAuthority::SelfSigned(ForLoopback()));
  auto second = Serve(platform::TestCertificateAuthority::SelfSigned(ForLoopback()));
  int calls = 0;
  LinkFetcher fetcher(7, prompt_, 15, trust_, [&](const std::string&, const platform::UrlSession::Options& options) {
    // The first look meets one server, the refetch another one under the same name.
    return platform::UrlSession(options).Get((calls++ == 0 ? first : second)->Url("/doc/host.json"));
  });
  // The URL given here only supplies the host for the question; the getter ignores it and picks
  // the server by the call count.
  EXPECT_THROW(fetcher.FetchWithTrust("https://127.0.0.1/doc/host.json"), LinkFetchError);
  EXPECT_EQ(calls, 2);
  // One question although the second attempt met an untrusted certificate as well: a failed
  // refetch is not put to the user again.
  EXPECT_EQ(prompt_->messages.size(), 1u);
  EXPECT_EQ(Gets(*second), 0u);
}

// Covers failures that must reach the caller without a question. The expired and the misnamed
// certificate are self-signed too, which shows that an untrusted chain leads to a question only
// when nothing else is wrong. The redirect is reported as status 302 and not followed, and 65537
// bytes is one more than the limit of 64 * 1024 = 65536.
TEST_F(LinkFetcherTest, FailuresWithoutAQuestion) {
  platform::CertificateRequest otherName;
  otherName.CommonName = "other.example";
  otherName.DnsNames = {"other.example"};
  auto expired = Serve(platform::TestCertificateAuthority::SelfSigned(ForLoopback(std::chrono::seconds(-60))));
  auto wrongName = Serve(platform::TestCertificateAuthority::SelfSigned(otherName));
  auto good = Serve(authority_.Issue(ForLoopback()));
  struct Case {
    std::string url;
    const char* cause;
  } cases[] = {
      {expired->Url("/doc/host.json"), "expired"},
      {wrongName->Url("/doc/host.json"), "mismatch"},
      {"http://127.0.0.1:" + std::to_string(good->Port()) + "/doc/host.json", "scheme"},
      {good->Url("/status/404"), "status 404"},
      {good->Url("/redirect"), "status 302"},
      {good->Url("/size/65537"), "larger than 65536"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // A new fetcher for each case, as one is made for a single fetch.
    LinkFetcher fetcher(7, prompt_, 15, trust_);
    try {
      fetcher.FetchWithTrust(c.url);
      ADD_FAILURE() << "fetched";
    } catch (const LinkFetchError& error) {
      const std::string message = error.what();
      // Searching backwards from position 0 can match only at the start, so this tests for the
      // prefix.
      EXPECT_EQ(message.rfind(LinkFetcher::kFetchFailed, 0), 0u) << message;
      EXPECT_NE(message.find(c.cause), std::string::npos) << message;
    }
  }
  EXPECT_TRUE(prompt_->messages.empty());
  // The cap itself is a document.
  LinkFetcher fetcher(7, prompt_, 15, trust_);
  EXPECT_EQ(fetcher.FetchWithTrust(good->Url("/size/65536")).size(), 65536u);
}

// Two links of one run meet the same untrusted server: one question, the same answer for both.
TEST_F(LinkFetcherTest, OneRunAsksOnceForAllItsFetches) {
  auto server = Serve(platform::TestCertificateAuthority::SelfSigned(ForLoopback()));
  // The server is shared by both rounds but the hub is new, so the yes of the first round must not
  // carry over to the second.
  for (const bool answer : {true, false}) {
    SCOPED_TRACE(answer);
    prompt_->answer = answer;
    prompt_->messages.clear();
    StatusHub::Options options;
    options.trust = trust_;
    auto hub = std::make_shared<StatusHub>(options);
    std::optional<ResolutionReport> report;
    // The handler writes to a local variable, which is read only after WaitIdle has returned.
    hub->Completed.Subscribe([&](StatusHub&, const ResolutionReport& r) { report = r; });
    const std::string link = "tarvex://start?link=" + server->Url("/doc/host.json");
    auto request = std::make_shared<foundation::BundleSettings>();
    // The same link is both the request's first link and the URL of the run, which gives the run
    // two fetches from one server.
    request->SetFirstUrl(link);
    ASSERT_TRUE(hub->Start(request, link, prompt_));
    ASSERT_TRUE(hub->WaitIdle(std::chrono::seconds(30)));
    // A resolved first link ends the wait at once, so after a yes the URL may not have been waited for;
    // after a no both have failed and both are reported.
    ASSERT_TRUE(report && report->FirstResult());
    ASSERT_TRUE(answer || report->UrlResult());
    EXPECT_EQ(prompt_->messages.size(), 1u);
    // The prompt must be given the generation of the run that asks.
    EXPECT_EQ(prompt_->generations.back(), hub->Generation());
    std::vector<LinkResult> results{*report->FirstResult()};
    if (report->UrlResult()) results.push_back(*report->UrlResult());
    for (const auto& result : results) {
      // Every result that was reported must agree with the one answer: resolved after the yes,
      // failed after the no.
      EXPECT_EQ(result.IsResolved(), answer) << result.ErrorMessage();
      if (answer) {
        EXPECT_EQ(*result.Text(), R"({"HostEntries":[]})");
        EXPECT_EQ(result.SourceHost(), "127.0.0.1");
      }
    }
  }
}

TEST(LinkFetcherCheckTest, CheckServerCertificate) {
  // No prompter, trust store or getter is needed, because the check only compares and records and
  // sends no request.
  LinkFetcher fetcher(1, nullptr, 15);
  // Code 0 means no error; it passes without leaving a record, so the next call is the first to
  // make one.
  EXPECT_TRUE(fetcher.CheckServerCertificate("s", 0));
  EXPECT_FALSE(fetcher.CheckServerCertificate("s", 4));  // recorded, not accepted
  ASSERT_TRUE(fetcher.PendingCertificate());
  EXPECT_FALSE(fetcher.CheckServerCertificate("t", 8));  // a different problem does not replace it
  EXPECT_EQ(fetcher.PendingCertificate()->Subject(), "s");
}

}  // namespace
}  // namespace tarvex::app
