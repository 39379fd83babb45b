/*
 * Exercises start requests over a page with a real hub and settings store, an alert with scripted
 * answers and a dispatcher whose queue the tests run by hand. A request enters through the
 * environment's opened URL, the stored record or a direct ProcessRequestAsync call; Settle then
 * waits for the hub, runs queued steps and answers questions. Tests compare the questions asked,
 * the live endpoint list and the stored JSON. The settings controller, the host session and the
 * handled flag are process-wide, so the fixture resets them around each test.
 */
#include <gtest/gtest.h>

#include "app/testing/fake_app_parts.h"
#include "app/testing/page_fakes.h"
#include "app/testing/store_fixture.h"
#include "app/ui/app.h"
#include "app/ui/request_texts.h"
#include "app/ui/start_sharing_page.h"
#include "app/ui/ui_texts.h"
#include "app/ui/status_hub.h"
#include "foundation/common/completion_source.h"
#include "foundation/config/ios_config_store.h"
#include "foundation/testing/eventually.h"
#include "foundation/platform/ios_platform_info.h"
#include "host/core/host_session.h"
#include "platform/appgroup/app_group_defaults.h"
#include "platform/testing/https_test_server.h"
#include "platform/testing/test_certificate_authority.h"
#include "foundation/testing/outside_peer.h"
#include "settings/endpoint_entry.h"
#include "settings/host_settings.h"
#include "settings/host_settings_list.h"
#include "settings/json_text_codec.h"
#include "settings/settings_controller.h"

namespace tarvex::app {
namespace {

using namespace std::chrono_literals;
namespace texts = request_texts;

// The environment of the app over the test's own app-group database, with an opened URL to hand out.
class RequestEnvironment : public testing::RecordingEnvironment {
 public:
  explicit RequestEnvironment(std::shared_ptr<foundation::ConfigStore> config) : config_(std::move(config)) {}
  std::shared_ptr<foundation::ConfigStore> ConfigStore() override { return config_; }
  // Honours `clear` by forgetting the URL, so a test can see from openedUrl whether the page
  // consumed it.
  std::optional<std::string> TakeOpenedUrl(bool clear) override {
    auto url = openedUrl;
    if (clear) openedUrl.reset();
    return url;
  }
  std::optional<std::string> openedUrl;

 private:
  std::shared_ptr<foundation::ConfigStore> config_;
};

struct Entry {
  std::string address, scheme;
  int32_t port;
};

// A configuration document as the settings model writes it.
std::string Document(const std::vector<Entry>& entries, const std::vector<std::pair<std::string, std::string>>& properties,
                     bool withTrust = false, std::optional<Entry> preferred = std::nullopt) {
  // A controller of its own, so building a document leaves the process's settings untouched.
  // Entries keep the order given; with `withTrust` each carries a tables record for the import to
  // drop.
  settings::SettingsController source;
  for (const auto& e : entries) {
    auto entry = source.AddHostEntry("", e.scheme, e.port, e.address, 0, -1);
    if (withTrust) entry->SetTablesRecord(foundation::ValueRecord{std::nullopt, 4, 1});
  }
  // The preferred endpoint need not be among the entries, which lets a document select one the
  // device already has.
  if (preferred) source.Endpoint() = settings::EndpointEntry{preferred->address, preferred->scheme, preferred->port};
  source.SetNamedTexts(properties);
  return source.SaveToText();
}

std::string InlineLink(const std::string& document) {
  return "tarvex://start?config=" +
         settings::JsonTextCodec::BytesToText(std::vector<uint8_t>(document.begin(), document.end()));
}

// Each test gets a store folder, hub, alert and dispatcher of its own. Appear makes a new app and
// window and may be called repeatedly within a test, while hub, alert and stored data carry over.
// page_ points at a page that lives no longer than app_, so it must not be used once app_ is
// reset.
class StartRequestTest : public ::testing::Test {
 protected:
  StartRequestTest() {
    host::HostSession::ResetForTesting();
    settings::SettingsController::ResetInstance();
    foundation::PlatformInfo::SetCurrent(std::make_shared<foundation::IosPlatformInfo>());
    App::StartRequestHandled = false;
    auto config = std::make_shared<foundation::IosConfigStore>(
        platform::AppGroupDefaults::Open(folder_.Database().parent_path(), testing::StoreFolder::kSuite));
    environment_ = std::make_shared<RequestEnvironment>(config);
    services_->environment = environment_;
    StatusHub::Options options;
    // Links listed in resolved_ get a prepared result; others go through the hub's own
    // ResolveLink, so inline documents and the https server's link take the real path. hub_ is
    // assigned after the lambda is made, which works because the lambda captures `this` and reads
    // hub_ when called.
    options.resolver = [this](const std::string& link, int32_t generation) {
      foundation::CompletionSource<LinkResult> source;
      auto found = resolved_.find(link);
      source.TrySetResult(found != resolved_.end() ? found->second : hub_->ResolveLink(link, generation));
      return source.Task();
    };
    hub_ = std::make_shared<StatusHub>(options);
    // The process's first app start applies the initial settings preset, before a test sets up its entries
    // and properties, as a loaded document's entries come after it; the app of each appearance is made anew.
    app_ = std::make_unique<App>(services_);
  }
  ~StartRequestTest() override {
    // app_ is already empty after the test that destroys the page. Background work is drained
    // first, while the store and settings still exist.
    if (app_) app_->DrainBackgroundWork();
    app_.reset();
    host::HostSession::ResetForTesting();
    settings::SettingsController::ResetInstance();
    App::StartRequestHandled = false;
  }

  // With `latched`, the stored request counts as taken already.
  StartSharingPage& Appear(bool latched = false) {
    // Replacing app_ destroys the previous app, so page references from an earlier Appear are no
    // longer valid.
    app_ = std::make_unique<App>(services_);
    page_ = &app_->CreateWindow(launcher_, &navigation_, [] { return StartMode::Picker; });
    App::StartRequestHandled = latched;
    // The dispatcher makes the page's steps queue up, so nothing posted runs until a test calls
    // RunAll.
    page_->SetRequestServices({hub_, alert_, dispatcher_});
    page_->OnAppearing();
    return *page_;
  }
  // Lets the hub report and the page handle it; answers the open questions in turn.
  void Settle(std::vector<bool> answers = {}) {
    // The hub has to be idle first: its report is what posts the next step to the dispatcher.
    ASSERT_TRUE(hub_->WaitIdle(10s));
    size_t answered = 0;
    for (int round = 0; round < 20; ++round) {
      dispatcher_->RunAll();
      // asked_ remembers the questions dealt with by earlier calls, so a later Settle answers just
      // the new ones. Missing answers count as no, and the round limit ends a chain that keeps
      // asking.
      if (alert_->questions.size() > asked_) {
        asked_ = alert_->questions.size();
        const bool yes = answered < answers.size() ? answers[answered] : false;
        ++answered;
        alert_->Answer(yes);
        // An answer may post further steps, so another round runs before the queue is judged
        // empty.
        continue;
      }
      if (dispatcher_->Empty()) break;
    }
    // Saves run in the background; tests that read the store next need them finished.
    app_->DrainBackgroundWork();
  }
  void AddHost(const Entry& e) {
    settings::SettingsController::Instance()->AddHostEntry("", e.scheme, e.port, e.address, 0, -1);
  }
  // A row of a case table starts over: only the kept entry, and no question asked yet.
  void StartOverWithKeptEntry() {
    settings::SettingsController::Instance()->ClearHostEntries(false);
    AddHost({"kept.example", "tls", 443});
    alert_->questions.clear();
    asked_ = 0;
  }
  std::vector<std::string> Addresses() const {
    std::vector<std::string> addresses;
    for (const auto& entry : settings::SettingsController::Instance()->HostEntries()->Snapshot())
      addresses.push_back(entry->Text1());
    return addresses;
  }
  // Read from the database rather than the controller, so it shows what was saved.
  std::string StoredAddresses() const {
    return folder_.Query(host::SharedStore::kHostSettingsKey, "[.HostEntries[] | .Text1]");
  }
  std::string StoredProperties() const {
    return folder_.Query(host::SharedStore::kHostSettingsKey, "[.NamedTexts[] | [.Name, .Text]]");
  }
  std::vector<std::string> Titles() const {
    std::vector<std::string> titles;
    for (const auto& q : alert_->questions) titles.push_back(q.title);
    return titles;
  }

  testing::StoreFolder folder_;
  std::shared_ptr<RequestEnvironment> environment_;
  std::shared_ptr<testing::FixedHostServices> services_ = std::make_shared<testing::FixedHostServices>();
  std::shared_ptr<testing::RecordingLauncher> launcher_ = std::make_shared<testing::RecordingLauncher>();
  std::shared_ptr<testing::ScriptedAlert> alert_ = std::make_shared<testing::ScriptedAlert>();
  std::shared_ptr<testing::QueuedDispatcher> dispatcher_ = std::make_shared<testing::QueuedDispatcher>();
  testing::RecordingNavigation navigation_;
  std::shared_ptr<StatusHub> hub_;
  std::map<std::string, LinkResult> resolved_;
  std::unique_ptr<App> app_;
  StartSharingPage* page_ = nullptr;
  size_t asked_ = 0;
};

// With neither a URL nor a record the hub is not started: its generation stays 0.
TEST_F(StartRequestTest, NothingPendingShowsTheStoredEntry) {
  AddHost({"stored.example", "tls", 443});
  auto& page = Appear();
  EXPECT_EQ(hub_->Generation(), 0);
  EXPECT_EQ(page.View().HostTitle, "stored.example");
  EXPECT_TRUE(alert_->questions.empty());
}

TEST_F(StartRequestTest, AGoodLinkIsImportedAfterTheUsersYesAtTheFrontAndSaved) {
  AddHost({"kept.example", "tls", 443});
  AddHost({"b.example", "tls", 443});
  settings::SettingsController::Instance()->SetNamedTexts({{"Site", "old"}, {"Keep", "1"}});
  // The existing b.example carries a trust decision of its own; the document's entries carry one too.
  settings::SettingsController::Instance()->HostEntries()->Snapshot()[1]->SetTablesRecord(
      foundation::ValueRecord{std::nullopt, 9, 2});
  // a.example is new, b.example exists already and the ws entry is one the import skips. Walking
  // the document backwards, [kept, b] becomes [b, kept] and then [a, b, kept].
  environment_->openedUrl = InlineLink(
      Document({{"a.example", "tls", 443}, {"b.example", "tls", 443}, {"skip.example", "ws", 80}},
               {{"Site", "new"}, {"Region", "eu"}}, true));
  auto& page = Appear();
  // Shown from the start of the run until the last step reloads the endpoint.
  EXPECT_EQ(page.View().HostTitle, UiTexts::Text(UiTexts::kRequestPending));
  Settle({true});
  ASSERT_EQ(Titles(), std::vector<std::string>{texts::kImportTitle});
  const auto& question = alert_->questions[0].message;
  EXPECT_NE(question.find(texts::kInlineSource), std::string::npos);
  EXPECT_NE(question.find("a.example (tls:443)"), std::string::npos);
  EXPECT_NE(question.find("Region"), std::string::npos);
  EXPECT_EQ(question.find("skip.example"), std::string::npos);

  EXPECT_EQ(Addresses(), (std::vector<std::string>{"a.example", "b.example", "kept.example"}));
  const auto entries = settings::SettingsController::Instance()->HostEntries()->Snapshot();
  EXPECT_FALSE(entries[0]->TablesRecord());  // new: no trust state from outside
  ASSERT_TRUE(entries[1]->TablesRecord());   // moved: its own
  EXPECT_EQ(entries[1]->TablesRecord()->First, 9);
  EXPECT_EQ(StoredAddresses(), "[\"a.example\",\"b.example\",\"kept.example\"]\n");
  // Site changes in place, Keep stays and Region is appended.
  EXPECT_EQ(StoredProperties(), "[[\"Site\",\"new\"],[\"Keep\",\"1\"],[\"Region\",\"eu\"]]\n");
  EXPECT_EQ(page.View().HostTitle, "a.example");
  // Sharing is offered through the launcher, which asks the user itself.
  ASSERT_EQ(launcher_->taps.size(), 1u);
  EXPECT_FALSE(page.AutoStartPending());
}

// In none of these cases does ImportConfiguration run: the document fails in preparation or
// earlier, or the user says no. The list, the store and the launcher therefore have to look as
// before, and an unreadable document raises an alert instead of the import question.
TEST_F(StartRequestTest, DecliningOrABadConfigurationChangesNothing) {
  AddHost({"kept.example", "tls", 443});
  // The set-up's own entry reaches the store through the settled-change save, at a time of its own: wait for
  // it, so that what the store holds afterwards can only have changed through an import.
  const std::string kept = "[\"kept.example\"]\n";
  ASSERT_TRUE(foundation::Eventually([&] { return StoredAddresses() == kept; })) << StoredAddresses();
  struct Case {
    const char* name;
    std::string link;
    bool answer;
    std::vector<std::string> titles;
  } cases[] = {
      {"declined", InlineLink(Document({{"a.example", "tls", 443}}, {{"Site", "x"}})), false, {texts::kImportTitle}},
      {"not JSON", InlineLink("{not json"), true, {texts::kSecondImportTitle}},
      {"wrong member kind", InlineLink(R"({"HostEntries":[{"InstanceId":"x","Text1":5}]})"), true,
       {texts::kSecondImportTitle}},
      {"not base64", "tarvex://start?config=@@@@", true, {texts::kSecondImportTitle}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture lives across the rows, so what the previous row recorded is dropped.
    alert_->questions.clear();
    asked_ = 0;
    launcher_->taps.clear();
    environment_->openedUrl = c.link;
    auto& page = Appear();
    // For the failing rows the yes merely dismisses the alert; it must not be taken as consent.
    Settle({c.answer});
    EXPECT_EQ(Titles(), c.titles);
    EXPECT_EQ(Addresses(), std::vector<std::string>{"kept.example"});
    EXPECT_TRUE(settings::SettingsController::Instance()->GetNamedTexts().empty());
    EXPECT_EQ(StoredAddresses(), kept);
    EXPECT_EQ(StoredProperties(), "[]\n");
    EXPECT_TRUE(launcher_->taps.empty());
    EXPECT_EQ(page.View().HostTitle, "kept.example");
  }
}

// Calls ProcessRequestAsync with ready results, so the choice between the two links is tested
// without the hub. Each row shows one alert: the import question when a link gave a document, or
// the failure when neither did.
TEST_F(StartRequestTest, RecordSourcesFirstWinsAndFailuresAreStoredWithTheRecord) {
  AddHost({"kept.example", "tls", 443});
  const auto good = Document({{"a.example", "tls", 443}}, {});
  const auto second = Document({{"b.example", "tls", 443}}, {});
  auto failed = [](const char* message) { return LinkResult(std::nullopt, std::make_exception_ptr(std::runtime_error(message))); };
  struct Case {
    const char* name;
    std::optional<LinkResult> first, second;
    std::vector<std::string> addresses;
    std::optional<std::string> storedError;
  } cases[] = {
      {"first imported, second not looked at", LinkResult(good, nullptr), LinkResult(second, nullptr),
       {"a.example", "kept.example"}, std::nullopt},
      {"first failed, second imported", failed("first gone"), LinkResult(second, nullptr),
       {"b.example", "kept.example"}, std::nullopt},
      {"both failed: the first error", failed("first gone"), failed("second gone"), {"kept.example"}, "first gone"},
      {"first unparsable, second failed: the first error", LinkResult("{bad", nullptr), failed("second gone"),
       {"kept.example"}, "could not be imported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartOverWithKeptEntry();
    // Latched, so the record stored by the previous row is not picked up while the page appears.
    Appear(true);
    auto record = std::make_shared<foundation::BundleSettings>();
    record->SetFirstUrl("first");
    record->SetSecondUrl("second");
    bool done = false;
    page_->ProcessRequestAsync(record, c.first, c.second, std::nullopt, std::nullopt, [&] { done = true; });
    Settle({true});
    EXPECT_TRUE(done);
    EXPECT_EQ(Addresses(), c.addresses);
    const auto stored = app_->SharedStore()->LoadInfoRecord();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->FirstUrl(), std::optional<std::string>("first"));
    if (c.storedError) {
      ASSERT_TRUE(stored->Error());
      // Looks for a part of the text, since an unparsable document's message is kImportFailed
      // followed by the parser's reason.
      EXPECT_NE(MessageOf(stored->Error()).find(*c.storedError), std::string::npos) << MessageOf(stored->Error());
      EXPECT_EQ(Titles(), std::vector<std::string>{texts::kFirstImportTitle});
    } else {
      EXPECT_FALSE(stored->Error()) << MessageOf(stored->Error());
      EXPECT_EQ(Titles(), std::vector<std::string>{texts::kImportTitle});
    }
  }
}

// The flags clear only with the import, after a good parse and a yes; a request that only clears asks too.
TEST_F(StartRequestTest, ClearingNeedsAGoodParseAndAYes) {
  AddHost({"kept.example", "tls", 443});
  settings::SettingsController::Instance()->SetNamedTexts({{"Keep", "1"}});
  Appear(true);
  auto record = std::make_shared<foundation::BundleSettings>();
  record->SetFirstUrl("first");
  record->SetFirstFlag(true);
  // Preparation fails, so the flag is not acted on: it is applied inside ImportConfiguration,
  // which is not reached.
  page_->ProcessRequestAsync(record, LinkResult("{bad", nullptr), std::nullopt, std::nullopt, std::nullopt);
  Settle({true});
  EXPECT_EQ(Addresses(), std::vector<std::string>{"kept.example"});
  EXPECT_EQ(settings::SettingsController::Instance()->GetNamedTexts().size(), 1u);

  // The same record goes in again; each outcome overwrites the error the last one set.
  page_->ProcessRequestAsync(record, LinkResult(Document({{"a.example", "tls", 443}}, {{"New", "2"}}), nullptr),
                             std::nullopt, std::nullopt, std::nullopt);
  Settle({false});
  EXPECT_EQ(Addresses(), std::vector<std::string>{"kept.example"});
  // The first title is the failure alert of the broken document, the second this run's question.
  EXPECT_EQ(Titles(), (std::vector<std::string>{texts::kFirstImportTitle, texts::kImportTitle}));
  EXPECT_NE(alert_->questions.back().message.find("remove every endpoint and property"), std::string::npos);
  EXPECT_EQ(MessageOf(app_->SharedStore()->LoadInfoRecord()->Error()), texts::kDeclined);

  page_->ProcessRequestAsync(record, LinkResult(Document({{"a.example", "tls", 443}}, {{"New", "2"}}), nullptr),
                             std::nullopt, std::nullopt, std::nullopt);
  Settle({true});
  // The clear comes before the import, so kept.example and Keep are gone and the document's own
  // entry and property remain.
  EXPECT_EQ(Addresses(), std::vector<std::string>{"a.example"});
  EXPECT_EQ(StoredProperties(), "[[\"New\",\"2\"]]\n");
}

// A record without links skips the hub, so the question comes straight from CheckPendingRequest
// while the page appears. It is stored as answered before the user replies, which is why it is
// found afterwards for a no as well as for a yes.
TEST_F(StartRequestTest, ARequestThatOnlyClearsAsksFirst) {
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes);
    StartOverWithKeptEntry();
    App::StartRequestHandled = false;
    foundation::BundleSettings record;
    record.SetSecondFlag(true);
    folder_.OpenStore()->SaveInfoRecord(&record);  // the pending request is the stored one
    Appear();
    EXPECT_EQ(hub_->Generation(), 0);
    Settle({yes});
    EXPECT_EQ(Titles(), std::vector<std::string>{texts::kClearTitle});
    // A yes empties the list; nothing is imported in its place.
    EXPECT_EQ(Addresses().size(), yes ? 0u : 1u);
    const auto stored = app_->SharedStore()->LoadInfoRecord();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->SecondFlag());
  }
}

// The stored request stays after its answer for the information page; a window that is created or resumed
// again does not ask about it a second time, whatever the answer was. A different request is asked.
TEST_F(StartRequestTest, AStoredRequestIsAnsweredOnceAcrossResumes) {
  struct Case {
    const char* name;
    bool fails;
    bool answer;
    std::string title;
  } cases[] = {
      {"imported", false, true, texts::kImportTitle},
      {"declined", false, false, texts::kImportTitle},
      {"failed", true, true, texts::kFirstImportTitle},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartOverWithKeptEntry();
    App::StartRequestHandled = false;
    // A new link for each row, or the answered mark of the previous row's record could cover this
    // one.
    const std::string link = "https://links.example/start" + std::to_string(++round);
    resolved_[link] = c.fails ? LinkResult(std::nullopt, std::make_exception_ptr(std::runtime_error("gone")))
                              : LinkResult(Document({{"a.example", "tls", 443}}, {}), nullptr);
    foundation::BundleSettings record;
    record.SetFirstUrl(link);
    folder_.OpenStore()->SaveInfoRecord(&record);
    Appear();
    Settle({c.answer});
    ASSERT_EQ(Titles(), std::vector<std::string>{c.title});
    // The hub is shared by the rows, so later checks compare with this count instead of a fixed
    // number.
    const int32_t generation = hub_->Generation();

    for (int resume = 0; resume < 2; ++resume) {
      // Clearing the latch leaves the stored answered mark as the one thing that holds the request
      // back.
      App::StartRequestHandled = false;
      page_->OnRequestReset();
      Settle({true});
    }
    Appear();  // a new window of the app
    Settle({true});
    EXPECT_EQ(Titles(), std::vector<std::string>{c.title});
    EXPECT_EQ(hub_->Generation(), generation);
    const auto stored = app_->SharedStore()->LoadInfoRecord();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->FirstUrl(), std::optional<std::string>(link));
    // A failure and a no both leave an error with the record; a successful import leaves none.
    EXPECT_EQ(static_cast<bool>(stored->Error()), c.fails || !c.answer);

    foundation::BundleSettings next;
    // Differs by its URL, so it counts as a new request and starts exactly one more run.
    next.SetFirstUrl(link + "-next");
    resolved_[*next.FirstUrl()] = LinkResult(Document({{"b.example", "tls", 443}}, {}), nullptr);
    folder_.OpenStore()->SaveInfoRecord(&next);
    App::StartRequestHandled = false;
    page_->OnRequestReset();
    Settle({false});
    EXPECT_EQ(hub_->Generation(), generation + 1);
    // The row's first question and the one for the new record; the resumes in between added none.
    EXPECT_EQ(Titles().size(), 2u);
  }
}

// A link that arrives during sharing is answered with an alert and used up: openedUrl is empty
// afterwards and the hub was not started.
TEST_F(StartRequestTest, ALinkWhileSharingIsRefusedAndConsumed) {
  AddHost({"kept.example", "tls", 443});
  auto& page = Appear();
  foundation::BroadcastStatus status;
  // Puts the page into the sharing state, which the assertion below confirms before the link
  // arrives.
  status.SetState(8, 1);
  page.ApplyStatus(status);
  ASSERT_TRUE(page.IsBroadcasting());
  environment_->openedUrl = InlineLink(Document({{"a.example", "tls", 443}}, {}));
  EXPECT_FALSE(page.CheckPendingRequest());
  EXPECT_EQ(Titles(), std::vector<std::string>{texts::kBusyTitle});
  EXPECT_FALSE(environment_->openedUrl);
  EXPECT_EQ(hub_->Generation(), 0);
}

// The opened URL arriving later reaches the page through the environment's event.
TEST_F(StartRequestTest, AnOpenedUrlSignalStartsARun) {
  Appear();
  environment_->openedUrl = InlineLink(Document({{"a.example", "tls", 443}}, {}));
  environment_->UrlOpenedSignal.Raise();
  // Raising the signal just queues a step. It has to run before Settle, whose wait for an idle hub
  // would otherwise pass before the run has begun.
  dispatcher_->RunAll();
  Settle({true});
  EXPECT_EQ(hub_->Generation(), 1);
  EXPECT_EQ(Addresses(), std::vector<std::string>{"a.example"});
}

// The page's trust question stays open until the user answers it, and the answer is the user's.
TEST_F(StartRequestTest, ThePagesQuestionWaitsForTheUsersAnswer) {
  auto& page = Appear();
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes);
    // Goes through the prompter that the page hands to the hub: the question is queued on the
    // dispatcher and reaches the alert when RunAll runs it.
    auto answer = page.Prompter()->AskAsync(hub_->Generation(), "Trust?", "the fingerprint", "Trust", "Cancel");
    dispatcher_->RunAll();
    ASSERT_EQ(alert_->questions.back().message, "the fingerprint");
    EXPECT_FALSE(answer.IsCompleted());
    alert_->Answer(yes);
    // The answer completes the task directly, without another turn of the dispatcher.
    ASSERT_TRUE(answer.IsCompleted());
    EXPECT_EQ(answer.Result(), yes);
  }
  // A question whose page went before it was shown answers no.
  const size_t shown = alert_->questions.size();
  auto orphan = page.Prompter()->AskAsync(hub_->Generation(), "Trust?", "late", "Trust", "Cancel");
  // The question is still in the queue while the page is destroyed. RunAll then finds no page, the
  // step is dropped, and the guard's destructor gives the no.
  app_->DrainBackgroundWork();
  app_.reset();
  dispatcher_->RunAll();
  ASSERT_TRUE(orphan.IsCompleted());
  EXPECT_FALSE(orphan.Result());
  EXPECT_EQ(alert_->questions.size(), shown);
}

// A start link to an https server whose certificate nobody vouches for: the fingerprint question reaches the
// user through the page's alert, and after a yes the document is fetched and imported.
TEST_F(StartRequestTest, AnUntrustedServersLinkIsImportedAfterTheTrustQuestion) {
  if (!platform::testing::HttpsTestServer::Available()) {
    TARVEX_OUTSIDE_PEER_MISSING(platform::testing::HttpsTestServer::kPython);
  }
  platform::CertificateRequest request;
  request.CommonName = "Link Server";
  request.IpAddresses = {"127.0.0.1"};
  request.NotAfter = std::chrono::hours(24);
  platform::testing::HttpsTestServer server(TARVEX_HTTPS_TEST_SERVER,
                                            platform::TestCertificateAuthority::SelfSigned(request));
  ASSERT_TRUE(server.Started());
  server.Serve("host.json", Document({{"a.example", "tls", 443}}, {{"Site", "linked"}}));
  AddHost({"kept.example", "tls", 443});
  // The URL is not in resolved_, so the fixture's resolver hands it to the real ResolveLink.
  environment_->openedUrl = "tarvex://start?link=" + server.Url("/doc/host.json");
  Appear();
  // The hub's run waits for the answer on its own thread; the question comes through the UI thread's queue.
  ASSERT_TRUE(foundation::Eventually([&] {
    // Settle cannot do this part: it first waits for the hub to go idle, and the hub is waiting
    // for this answer.
    dispatcher_->RunAll();
    return !alert_->questions.empty();
  }, 20s));
  EXPECT_NE(alert_->questions[0].message.find("CN=Link Server"), std::string::npos) << alert_->questions[0].message;
  // The trust question is answered by hand, so Settle must count it as done and give its yes to
  // the import question.
  asked_ = 1;
  alert_->Answer(true);
  Settle({true});
  ASSERT_EQ(alert_->questions.size(), 2u);
  EXPECT_EQ(alert_->questions[1].title, texts::kImportTitle);
  EXPECT_EQ(Addresses(), (std::vector<std::string>{"a.example", "kept.example"}));
  EXPECT_EQ(StoredProperties(), "[[\"Site\",\"linked\"]]\n");
}

// The question names what the import does to each entry: those it adds, those it moves to the top, the one
// its selection makes the host the screen goes to (also an entry the document does not list), and the
// properties it sets or replaces; what it shows is what the import then does.
TEST_F(StartRequestTest, TheQuestionNamesEveryEntryTheLinkChanges) {
  // The list starts as [kept, b, other]. The import turns it into [b, kept, other], then [a, b,
  // kept, other], and the selection finally moves other.example to the front.
  AddHost({"kept.example", "tls", 443});
  AddHost({"b.example", "tls", 443});
  AddHost({"other.example", "tcp", 5900});
  settings::SettingsController::Instance()->SetNamedTexts({{"Site", "old"}});
  environment_->openedUrl = InlineLink(Document({{"a.example", "tls", 443}, {"b.example", "tls", 443}},
                                                {{"Site", "new"}, {"Region", "eu"}}, false,
                                                Entry{"other.example", "tcp", 5900}));
  Appear();
  Settle({true});
  ASSERT_EQ(Titles(), std::vector<std::string>{texts::kImportTitle});
  const auto& question = alert_->questions[0].message;
  // Cuts one section out of the message, from its heading up to the next line that starts with a
  // dash, or to the end when none follows. A missing heading gives an empty string, which fails
  // the comparisons below.
  const auto section = [&](const std::string& heading) {
    const auto at = question.find(heading);
    if (at == std::string::npos) return std::string();
    const auto end = question.find("\n-", at + 1);
    return question.substr(at, end == std::string::npos ? std::string::npos : end - at);
  };
  EXPECT_EQ(section("- add"), "- add these endpoints:\n    a.example (tls:443)") << question;
  EXPECT_EQ(section("- move"), "- move these endpoints to the top:\n    b.example (tls:443)") << question;
  EXPECT_EQ(section("- make"), "- make this the endpoint the screen is shared with:\n    other.example (tcp:5900)")
      << question;
  EXPECT_NE(question.find("Site (replacing its value)"), std::string::npos) << question;
  // The line break right after the name shows that a new property carries no replacing remark.
  EXPECT_NE(question.find("\n    Region\n"), std::string::npos) << question;
  EXPECT_EQ(Addresses(), (std::vector<std::string>{"other.example", "a.example", "b.example", "kept.example"}));
  EXPECT_EQ(page_->View().HostTitle, "other.example");
}

}  // namespace
}  // namespace tarvex::app
