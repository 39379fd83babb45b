// The endpoint page's connection test against the test peer program and plain sockets on 127.0.0.1.
#include "app/ios/reporter_probe.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <time.h>

#include <asio/ip/tcp.hpp>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/testing/fake_app_parts.h"
#include "app/testing/page_fakes.h"
#include "app/ui/choice_page.h"
#include "app/ui/endpoint_edit_page.h"
#include "foundation/common/task_pool.h"
#include "foundation/testing/closed_port.h"
#include "netclient/connection/startup.h"
#include "platform/testing/test_certificate_authority.h"
#include "platform/trust/trust_store.h"
#include "settings/host_settings.h"
#include "settings/host_settings_list.h"
#include "settings/settings_controller.h"
#include "tools/testpeer/testpeer_process.h"
#include "transport/tcp/socket_error_to_cause.h"

namespace tarvex::app {
namespace {

using namespace std::chrono_literals;
using tools::PeerProcess;

// GoogleTest runs SetUp once, before the first test of the program, so the start-up is done before
// a probe opens a connection.
class ProbeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { netclient::Startup::StartProcess(); }
};
// Registered while the program's globals are initialised, before the tests run. GoogleTest takes
// ownership of the environment, so it is not deleted here.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ProbeEnvironment);

// The process id in the name keeps test programs that run at the same time apart. Within one
// process the same name gives the same folder, and an existing one is kept with its contents.
std::filesystem::path Home(std::string_view name) {
  auto home = std::filesystem::temp_directory_path() /
              ("tarvex_probe_" + std::string(name) + "_" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  return home;
}

// The outcomes a probe reported, from whichever thread.
struct Outcomes {
  std::function<void(ProbeOutcome)> Callback() {
    return [this](ProbeOutcome outcome) {
      {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(outcome));
      }
      changed.notify_all();
    };
  }
  // Counts the outcomes since the start, not new ones: WaitFor(1) returns at once when one has
  // already come. False means the limit passed first, which is what a test that expects silence
  // looks for with a short limit.
  bool WaitFor(size_t count, std::chrono::milliseconds limit = tools::kPeerLimit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return seen.size() >= count; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ProbeOutcome> seen;
};

// Runs one probe to its first outcome and blocks the test until then. A timeout is recorded with
// ADD_FAILURE, since the ASSERT macros need a function that returns void; the caller then goes on
// with an empty outcome.
ProbeOutcome Probe(const ProbeTarget& target, ReporterProbe::Options options = {}) {
  ReporterProbe probe(target, std::move(options));
  Outcomes outcomes;
  probe.Start(outcomes.Callback());
  if (!outcomes.WaitFor(1)) {
    ADD_FAILURE() << "no outcome for " << target.Scheme << ":" << target.Port;
    return {};
  }
  return outcomes.seen.front();
}

using foundation::ClosedPort;

// Accepts connections and never says a word; tells when the other side has closed one.
class SilentServer {
 public:
  // Port 0 lets the system pick a free port, which Port() reads back. The acceptor listens from
  // here on, so a client can connect before the thread reaches accept. The thread starts in the
  // body and not in the initializer list because the mutex, the condition variable and the flags
  // are declared after it and must exist first.
  SilentServer() : acceptor_(context_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] {
      asio::error_code error;
      asio::ip::tcp::socket socket(context_);
      acceptor_.accept(socket, error);
      if (error) return;
      {
        std::lock_guard lock(mutex_);
        accepted_ = true;
        // Kept for the destructor, which must reach a socket that is local to this thread.
        accepted_fd_ = socket.native_handle();
      }
      changed_.notify_all();
      // Whatever the client sends, such as the opening of a TLS handshake, is read and dropped.
      // The loop ends with the first read error, and the client closing its side counts as one
      // (end of file).
      char byte[256];
      while (!error) socket.read_some(asio::buffer(byte), error);
      {
        std::lock_guard lock(mutex_);
        closedByPeer_ = true;
      }
      changed_.notify_all();
    });
  }
  ~SilentServer() {
    // A blocking accept or read is not woken by a close from this thread: end both from the outside.
    asio::error_code ignored;
    {
      // Ends a pending accept: the thread gets this connection, and its read ends when poke closes
      // at the end of the block. If a client was accepted before, poke is never accepted and the
      // shutdown below does the work.
      asio::ip::tcp::socket poke(context_);
      poke.connect(acceptor_.local_endpoint(), ignored);
    }
    {
      std::lock_guard lock(mutex_);
      if (accepted_fd_ >= 0) ::shutdown(accepted_fd_, SHUT_RDWR);
    }
    // The thread uses the members, so it must end before they are destroyed; destroying a
    // std::thread that is still joinable would also terminate the program.
    if (thread_.joinable()) thread_.join();
    acceptor_.close(ignored);
  }
  int32_t Port() const { return acceptor_.local_endpoint().port(); }
  bool WaitAccepted() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, tools::kPeerLimit, [&] { return accepted_; });
  }
  // The limit is the caller's, unlike in WaitAccepted, so that a test can say how soon a closed
  // connection must show.
  bool WaitClosedByPeer(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return closedByPeer_; });
  }

 private:
  asio::io_context context_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool accepted_ = false;
  // -1 until a connection is accepted; the destructor then has nothing to shut down.
  int accepted_fd_ = -1;
  bool closedByPeer_ = false;
};

// The calendar day of a time in UTC, worked out by the C library rather than the app's own date type.
std::string Day(std::chrono::system_clock::time_point time) {
  const time_t seconds = std::chrono::system_clock::to_time_t(time);
  struct tm parts {};
  ::gmtime_r(&seconds, &parts);
  // A day such as 2031-05-09 takes 10 characters and the closing zero, so 16 bytes are enough.
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}

// Computed with OpenSSL directly, so the fingerprint a probe reports is compared with a value the
// probe had no part in.
std::vector<uint8_t> Sha256(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> digest(SHA256_DIGEST_LENGTH);
  SHA256(data.data(), data.size(), digest.data());
  return digest;
}

TEST(ReporterProbeTest, TcpConnectsToThePeerAndAClosedPortFailsWithTheSocketsCause) {
  PeerProcess peer({"--port", "0"}, Home("tcp"));
  ASSERT_GT(peer.Port(), 0) << peer.Output();
  struct Case {
    const char* name;
    int32_t port;
    int32_t code;
  };
  const Case cases[] = {
      {"the test peer", peer.Port(), 0},
      {"a closed port", ClosedPort(), transport::SocketErrorToCause(10061)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = Probe({"tcp", c.port, "127.0.0.1", std::nullopt});
    EXPECT_EQ(outcome.Code, c.code) << outcome.Message << "\n" << peer.Output();
    // The message and the code must agree: a text exactly when the code is not 0.
    EXPECT_EQ(outcome.Message.empty(), c.code == 0);
    EXPECT_FALSE(outcome.Request) << "no question about a plain connection";
    EXPECT_EQ(outcome.DisplayText, "127.0.0.1:" + std::to_string(c.port));
  }
}

// Two peers whose certificates come from an authority the host does not trust.
class ProbeTlsTest : public ::testing::Test {
 protected:
  // Runs once for the suite, so its tests share the two peers. Both certificates are issued by one
  // authority with the same arguments, so a pin that let the second peer through would be matching
  // the issuer or the address and not the certificate itself.
  static void SetUpTestSuite() {
    home_ = new std::filesystem::path(Home("tls"));
    authority_ = new platform::TestCertificateAuthority("Untrusted Probe Root");
    for (int i = 0; i < 2; ++i) {
      certificates_[i] = new platform::IssuedCertificate(authority_->Issue({"127.0.0.1", {}, {"127.0.0.1"}}));
      const auto crt = (*home_ / ("peer" + std::to_string(i) + ".crt")).string();
      const auto key = (*home_ / ("peer" + std::to_string(i) + ".key")).string();
      // The files must be on disk before the peer starts, because its command line names them.
      certificates_[i]->WriteFiles(crt, key);
      peers_[i] = new PeerProcess({"--port", "0", "--tls", "--certificate", crt, "--key", key}, *home_);
    }
  }
  static void TearDownTestSuite() {
    // The peers go first, as they were started with the folder that is removed below.
    for (int i = 0; i < 2; ++i) {
      delete peers_[i];
      delete certificates_[i];
    }
    delete authority_;
    std::filesystem::remove_all(*home_);
    delete home_;
  }
  static std::filesystem::path* home_;
  static platform::TestCertificateAuthority* authority_;
  static platform::IssuedCertificate* certificates_[2];
  static PeerProcess* peers_[2];
};
std::filesystem::path* ProbeTlsTest::home_ = nullptr;
platform::TestCertificateAuthority* ProbeTlsTest::authority_ = nullptr;
platform::IssuedCertificate* ProbeTlsTest::certificates_[2] = {};
PeerProcess* ProbeTlsTest::peers_[2] = {};

TEST_F(ProbeTlsTest, AnUntrustedCertificateAsksWithItsFactsAndOnlyItsPinConnects) {
  ASSERT_GT(peers_[0]->Port(), 0) << peers_[0]->Output();
  ASSERT_GT(peers_[1]->Port(), 0) << peers_[1]->Output();
  const ProbeTarget first{"tls", peers_[0]->Port(), "127.0.0.1", std::nullopt};

  // No decision yet: the page gets code 0 and the certificate's facts to ask about.
  const auto asked = Probe(first);
  EXPECT_EQ(asked.Code, 0) << asked.Message;
  ASSERT_TRUE(asked.Request) << peers_[0]->Output();
  EXPECT_NE(asked.Request->First, 0) << "the cause";
  EXPECT_EQ(asked.Request->Second, 0) << "no choice yet";
  ASSERT_TRUE(asked.Request->Item);
  const auto der = certificates_[0]->Cert.Der();
  EXPECT_EQ(asked.Request->Item->FirstData, der);
  EXPECT_EQ(asked.Request->Item->SecondData, Sha256(der));
  EXPECT_NE(asked.Request->Item->Text.find("127.0.0.1"), std::string::npos) << asked.Request->Item->Text;

  struct Case {
    const char* name;
    int32_t choice;
    int peer;
    bool connects;  // else: asked about that peer's certificate
  };
  const Case cases[] = {
      {"choice 1 pins that certificate", 1, 0, true},
      {"choice 2 pins it too", 2, 0, true},
      {"a decision without a choice pins nothing", 0, 0, false},
      {"the pin does not cover another certificate on the endpoint", 1, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so one case's choice does not carry over to the next. It always
    // holds the facts of peer 0's certificate, whichever peer the case connects to.
    auto decision = *asked.Request;
    decision.Second = c.choice;
    const auto outcome = Probe({"tls", peers_[c.peer]->Port(), "127.0.0.1", decision});
    // The code is 0 both for a connection and for a question, so only the presence of Request
    // tells the two apart.
    EXPECT_EQ(outcome.Code, 0) << outcome.Message;
    EXPECT_EQ(outcome.Request.has_value(), !c.connects);
    if (outcome.Request) {
      ASSERT_TRUE(outcome.Request->Item);
      EXPECT_EQ(outcome.Request->Item->FirstData, certificates_[c.peer]->Cert.Der());
      // A new question starts without a choice even when the decision passed in had one. In the
      // last case choice 1 for peer 0 goes in, and peer 1's certificate comes back with 0.
      EXPECT_EQ(outcome.Request->Second, 0);
    }
  }
}

TEST(ReporterProbeSilentTest, ASilentServerEndsTheTestByTheAttemptsLimit) {
  SilentServer server;
  const auto started = std::chrono::steady_clock::now();
  // The TCP connection succeeds, but the TLS handshake gets no answer, so only the 300 ms limit in
  // the options can end the attempt.
  const auto outcome = Probe({"tls", server.Port(), "127.0.0.1", std::nullopt}, {300ms, {}});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(server.WaitAccepted());
  EXPECT_EQ(outcome.Code, transport::SocketErrorToCause(10060)) << outcome.Message;
  EXPECT_FALSE(outcome.Request);
  // The bound is wide on purpose: it allows for a slow machine and still shows that the 300 ms
  // option took effect.
  EXPECT_LT(took, 10s) << "far less than the transport's own limit";
}

TEST(ReporterProbeSilentTest, DisposeEndsARunningTestAndNothingIsReportedAfterIt) {
  SilentServer server;
  ReporterProbe probe({"tls", server.Port(), "127.0.0.1", std::nullopt}, {});
  Outcomes outcomes;
  probe.Start(outcomes.Callback());
  // Without this wait Dispose could come before the connection exists, and the test would not show
  // that a running one is closed.
  ASSERT_TRUE(server.WaitAccepted());
  probe.Dispose();
  EXPECT_TRUE(server.WaitClosedByPeer(5s)) << "the connection is closed";
  // Here the timeout is the expected result: the callback must stay silent for the whole 300 ms.
  EXPECT_FALSE(outcomes.WaitFor(1, 300ms));
  probe.Dispose();  // idempotent
}

// The same peer under a trust store holding its authority (as the user's trust file would): no question.
TEST_F(ProbeTlsTest, ACertificateTheHostTrustsConnectsWithoutAQuestion) {
  ASSERT_GT(peers_[0]->Port(), 0) << peers_[0]->Output();
  const auto anchors = *home_ / "anchors.pem";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the trust store below is given its path.
  std::ofstream(anchors) << authority_->Root().Pem();
  // The default store is shared by the whole process. It is put back right after the probe and
  // before the checks, because the other tests of this suite count on the authority being unknown.
  const auto saved = platform::TrustStore::Default();
  platform::TrustStore::SetDefault(std::make_shared<const platform::TrustStore>(anchors.string()));
  const auto outcome = Probe({"tls", peers_[0]->Port(), "127.0.0.1", std::nullopt});
  platform::TrustStore::SetDefault(saved);
  EXPECT_EQ(outcome.Code, 0) << outcome.Message;
  EXPECT_FALSE(outcome.Request);
}

// Runs posted steps on the test's thread when it asks; posts come from the connection's threads.
class WaitingDispatcher : public platform::MainDispatcher {
 public:
  // Only queues the step, so nothing a connection reports reaches the page until the test calls
  // RunNext.
  bool Post(std::function<void()> step) override {
    {
      std::lock_guard lock(mutex_);
      steps_.push_back(std::move(step));
    }
    changed_.notify_all();
    return true;
  }
  // Runs the step at once on the calling thread and does not touch the queue.
  void RunAndWait(std::function<void()> step) override { step(); }
  bool IsMainThread() const override { return true; }
  // Waits for one posted step and runs it.
  bool RunNext(std::chrono::milliseconds limit = tools::kPeerLimit) {
    std::function<void()> step;
    {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, limit, [&] { return !steps_.empty(); })) return false;
      step = std::move(steps_.front());
      steps_.pop_front();
    }
    // Run after the lock is released: a step that posts another one would otherwise block on the
    // mutex this thread holds.
    step();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> steps_;
};

// The edit page with the real test: the user's OK pins the certificate, and the next test of the entry
// connects without a question.
TEST_F(ProbeTlsTest, TheEditPageStoresThePinAndTheNextTestConnectsWithoutAsking) {
  ASSERT_GT(peers_[0]->Port(), 0) << peers_[0]->Output();
  auto alert = std::make_shared<testing::ScriptedAlert>();
  auto dispatcher = std::make_shared<WaitingDispatcher>();
  testing::RecordingNavigation navigation;
  std::shared_ptr<ChoicePage> choice;
  int saves = 0;
  auto entry = std::make_shared<settings::HostSettings>();
  entry->SetHost("tls");
  entry->SetPort(peers_[0]->Port());
  entry->SetText1("127.0.0.1");

  // Builds a new page over the same entry, as if the user opened it a second time. What the second
  // page knows about the pin can therefore only come from the entry.
  const auto makePage = [&] {
    EndpointEditPage::Services services;
    services.alert = alert;
    services.navigation = &navigation;
    services.dispatcher = dispatcher;
    services.probes = ReporterProbe::Factory({});
    // Keeps the page instead of showing it; the test then acts as the user on it.
    services.showChoice = [&](std::shared_ptr<ChoicePage> page) { choice = std::move(page); };
    services.save = [&] { ++saves; };
    auto page = std::make_shared<EndpointEditPage>(std::move(services));
    page->SetEndpoint(entry);
    page->OnAppearing();
    return page;
  };

  auto page = makePage();
  // Starts the real test. Its outcome arrives as a posted step, and the choice page opens only
  // when RunNext runs that step on this thread.
  page->OnSaveClicked();
  ASSERT_TRUE(dispatcher->RunNext());
  ASSERT_TRUE(choice) << "the untrusted certificate opens the choice page";
  EXPECT_TRUE(alert->questions.empty());
  choice->OnAppearing();
  // The page shows the certificate's own days (the record and the page read the validity in one unit).
  const std::string validity = Day(certificates_[0]->Cert.NotBefore()) + " – " + Day(certificates_[0]->Cert.NotAfter());
  EXPECT_EQ(choice->View().Validity, validity);
  // Ticking option 1 is what ends up as Second == 1 in the entry's record below.
  choice->SetOptionChecked(1, true);
  choice->OnOkClicked();
  choice->OnDisappearing();
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(entry->Value206(), 0);
  ASSERT_TRUE(entry->TablesRecord());
  EXPECT_EQ(entry->TablesRecord()->Second, 1);
  ASSERT_TRUE(entry->TablesRecord()->Item);
  EXPECT_EQ(entry->TablesRecord()->Item->FirstData, certificates_[0]->Cert.Der());
  // Stored with the pin and read back as the settings document keeps it: the same days.
  {
    settings::SettingsController written;
    written.HostEntries()->Insert(0, entry);
    const auto text = written.SaveToText();
    // Looks for the day at the start of a quoted value and followed by the time, for example
    // "2031-05-09T, so the same digits elsewhere in the document do not count.
    EXPECT_NE(text.find("\"" + Day(certificates_[0]->Cert.NotAfter()) + "T"), std::string::npos) << text;
    settings::SettingsController read;
    read.LoadFromText(text);
    const auto entries = read.HostEntries()->Snapshot();
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_TRUE(entries[0]->TablesRecord());
    auto stored = std::make_shared<ConfirmationRequest>();
    stored->Record = *entries[0]->TablesRecord();
    // Shows the record that was read back, so a validity changed by saving or loading would differ
    // from the text the first page showed.
    ChoicePage again("127.0.0.1", stored, nullptr);
    again.OnAppearing();
    EXPECT_EQ(again.View().Validity, validity);
    // The entry is used again below, so it is taken out of this controller's list before the
    // controller goes.
    written.HostEntries()->Clear();
  }

  // Cleared so that the check below sees only whether the second test opens a page.
  choice.reset();
  page = makePage();
  page->OnSaveClicked();
  ASSERT_TRUE(dispatcher->RunNext());
  EXPECT_FALSE(choice) << "the pinned certificate asks nothing";
  EXPECT_TRUE(alert->questions.empty());
  // The second test saves without a question, which makes one save for each page.
  EXPECT_EQ(saves, 2);
  EXPECT_EQ(entry->Value206(), 0);
}

// Cancel on the edit page during a real test: the connection is closed, nothing is recorded and no result
// reaches the page afterwards.
TEST(EditPageCancelTest, CancelDuringARealTestClosesItAndRecordsNothing) {
  SilentServer server;
  auto alert = std::make_shared<testing::ScriptedAlert>();
  auto dispatcher = std::make_shared<WaitingDispatcher>();
  testing::RecordingNavigation navigation;
  int saves = 0;
  auto entry = std::make_shared<settings::HostSettings>();
  entry->SetHost("tls");
  entry->SetPort(server.Port());
  entry->SetText1("127.0.0.1");
  // Set to a known value and, with the time read next, compared at the end to show that the
  // cancelled test left both alone.
  entry->SetValue206(0);
  const auto attempted = entry->Time204();

  EndpointEditPage::Services services;
  services.alert = alert;
  services.navigation = &navigation;
  services.dispatcher = dispatcher;
  services.probes = ReporterProbe::Factory({});
  services.save = [&] { ++saves; };
  auto page = std::make_shared<EndpointEditPage>(std::move(services));
  page->SetEndpoint(entry);
  page->OnAppearing();
  page->OnSaveClicked();
  // Cancel has to meet a live connection. As the server stays silent, the test cannot finish by
  // itself before the click.
  ASSERT_TRUE(server.WaitAccepted());
  EXPECT_TRUE(page->Testing());
  page->OnCancelClicked();
  EXPECT_TRUE(server.WaitClosedByPeer(5s)) << "the test's connection is closed";
  // RunNext returns false only if the queue stayed empty for the 300 ms, so no late outcome was
  // even posted.
  EXPECT_FALSE(dispatcher->RunNext(300ms)) << "no result after the cancel";
  // The page is left exactly once, by the cancel itself.
  EXPECT_EQ(navigation.pops, 1);
  EXPECT_EQ(saves, 0);
  EXPECT_TRUE(alert->questions.empty());
  EXPECT_EQ(entry->Time204(), attempted);
  EXPECT_EQ(entry->Value206(), 0);
}

}  // namespace
}  // namespace tarvex::app
