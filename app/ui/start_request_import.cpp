// The start page's start-request members: taking the pending request and the opened URL, handing them to
// the hub, and importing what it resolved after the user's yes.
#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "app/ui/app.h"
#include "app/ui/request_texts.h"
#include "app/ui/start_sharing_page.h"
#include "app/ui/status_hub.h"
#include "app/ui/ui_log.h"
#include "foundation/common/completion_source.h"
#include "host/core/shared_store.h"
#include "settings/host_settings.h"
#include "settings/host_settings_list.h"
#include "settings/settings_controller.h"

namespace tarvex::app {

namespace texts = request_texts;

namespace {

bool NonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }
bool HasLinks(const foundation::BundleSettings& record) {
  return NonEmpty(record.FirstUrl()) || NonEmpty(record.SecondUrl());
}
bool Clears(const foundation::BundleSettings* options) {
  return options && (options->FirstFlag() || options->SecondFlag());
}

// Schemes an imported entry may not bring: no scheme at all, and plain WebSocket, which the app's own
// endpoint editor does not offer either.
bool Skipped(const settings::HostSettings& entry) { return entry.Host().empty() || entry.Host() == "ws"; }

// Returns the list's own object, matched on address, scheme and port together, so a caller can
// remove it and insert the same object elsewhere with its state intact. Null when nothing matches.
std::shared_ptr<settings::HostSettings> FindEntry(const settings::HostSettingsList& list, const std::string& address,
                                                  const std::string& scheme, int32_t port) {
  for (const auto& entry : list.Snapshot()) {
    if (entry->Text1() == address && entry->Host() == scheme && entry->Port() == port) return entry;
  }
  return nullptr;
}

}  // namespace

// Stands between the page and callbacks that may outlive it. Hub handlers, alert answers and
// posted steps hold this link instead of the page, and reach the page through the pointer that
// ReleaseRequests clears. It is also the prompter handed to the hub, so a question asked during a
// resolution takes the same route to the UI.
struct StartSharingPage::PromptLink final : IUserPrompt, std::enable_shared_from_this<PromptLink> {
  std::atomic<StartSharingPage*> page{nullptr};
  // Weak: steps waiting in the dispatcher hold this link.
  std::weak_ptr<platform::MainDispatcher> dispatcher;
  // True while no dispatcher is set: steps then run at once on the caller's thread.
  bool direct = true;

  // Runs the step on the UI thread while the page lives; answers false when it did not run.
  bool Run(std::function<void(StartSharingPage&)> step) {
    if (direct) {
      if (auto* current = page.load()) {
        step(*current);
        return true;
      }
      return false;
    }
    auto target = dispatcher.lock();
    if (!target) return false;
    // The page is looked up again when the step runs, since it may go between the post and that
    // moment. A true result therefore does not promise that the step will find a page.
    return target->Post([self = shared_from_this(), step = std::move(step)] {
      if (auto* current = self->page.load()) step(*current);
    });
  }

  foundation::SharedTask<bool> AskAsync(int32_t, const std::string& title, const std::string& message,
                                        const std::string& accept, const std::string& cancel) override {
    foundation::CompletionSource<bool> answer;
    // A page gone before the question was shown answers no, as does a question never shown.
    struct Guard {
      explicit Guard(foundation::CompletionSource<bool> source) : answer(std::move(source)) {}
      Guard(const Guard&) = delete;  // a copy's end would answer for the one that stays
      Guard& operator=(const Guard&) = delete;
      ~Guard() { answer.TrySetResult(false); }
      foundation::CompletionSource<bool> answer;
    };
    // The step and the alert's answer callback share this guard. When the last copy is dropped
    // without an answer, its destructor completes the task with false, so whoever waits on it is
    // released; after a real answer that late TrySetResult changes nothing.
    auto guard = std::make_shared<Guard>(answer);
    if (!Run([guard, title, message, accept, cancel](StartSharingPage& current) {
          current.Ask(title, message, accept, cancel, [guard](bool yes) { guard->answer.TrySetResult(yes); });
        })) {
      answer.TrySetResult(false);
    }
    return answer.Task();
  }
};

// Must run before members such as Post and SubscribeRequests, which use promptLink_ without a null
// check. The page is installed as a plain pointer, so ReleaseRequests has to run before the page
// is destroyed.
void StartSharingPage::InitRequests() {
  promptLink_ = std::make_shared<PromptLink>();
  promptLink_->page = this;
  prompter_ = promptLink_;
}

void StartSharingPage::ReleaseRequests() {
  // Posted steps and open questions of this page now find no page (questions answer no).
  promptLink_->page = nullptr;
  UnsubscribeRequests();
}

// Belongs before SubscribeRequests: the Completed subscription is made on the hub held at that
// time, and UnsubscribeRequests looks for it on the hub held when it runs. Without a dispatcher
// the link switches to running steps directly.
void StartSharingPage::SetRequestServices(RequestServices services) {
  requests_ = std::move(services);
  promptLink_->dispatcher = requests_.dispatcher;
  promptLink_->direct = requests_.dispatcher == nullptr;
}

const std::shared_ptr<IUserPrompt>& StartSharingPage::Prompter() const { return prompter_; }

StatusHub& StartSharingPage::Hub() {
  if (!requests_.hub) requests_.hub = std::make_shared<StatusHub>();
  return *requests_.hub;
}

void StartSharingPage::Post(std::function<void(StartSharingPage&)> step) { promptLink_->Run(std::move(step)); }

// Without an alert the answer is no, so a change that needs the user's consent is not made.
void StartSharingPage::Ask(const std::string& title, const std::string& message, const std::string& accept,
                           const std::string& cancel, std::function<void(bool)> answer) {
  if (!requests_.alert) {
    logger_.Warning(kUiCategory, "No alert to ask: {0}", title);
    answer(false);
    return;
  }
  requests_.alert->Ask(title, message, accept, cancel, std::move(answer));
}

// `then` runs with or without an alert, and whichever way the alert is answered, because callers
// hang the rest of the request on it.
void StartSharingPage::ShowAlert(const std::string& title, const std::string& message, std::function<void()> then) {
  if (!requests_.alert) {
    logger_.Warning(kUiCategory, "{0}: {1}", title, message);
    if (then) then();
    return;
  }
  requests_.alert->Ask(title, message, texts::kDismiss, "", [then = std::move(then)](bool) {
    if (then) then();
  });
}

// Can be called again: a token already held skips its subscription, so no event is handled twice.
// The handlers capture the link, not the page, and a missing environment leaves its two events for
// a later call.
void StartSharingPage::SubscribeRequests() {
  if (!completedToken_) {
    completedToken_ = Hub().Completed.Subscribe(
        [link = promptLink_](StatusHub&, const ResolutionReport& report) {
          link->Run([report](StartSharingPage& page) { page.OnRequestCompleted(report); });
        });
  }
  auto environment = app_.Environment();
  if (environment && !signalToken_) {
    signalToken_ = environment->UrlOpenedSignal.Subscribe(
        [link = promptLink_] { link->Run([](StartSharingPage& page) { page.OnRequestSignal(); }); });
    resetToken_ = environment->SecondEvent.Subscribe(
        [link = promptLink_] { link->Run([](StartSharingPage& page) { page.OnRequestReset(); }); });
  }
}

void StartSharingPage::UnsubscribeRequests() {
  // requests_.hub is read directly because Hub() would create a hub just to unsubscribe from it.
  if (completedToken_ && requests_.hub) requests_.hub->Completed.Unsubscribe(completedToken_);
  completedToken_ = {};
  if (auto environment = app_.Environment()) {
    if (signalToken_) environment->UrlOpenedSignal.Unsubscribe(signalToken_);
    if (resetToken_) environment->SecondEvent.Unsubscribe(resetToken_);
  }
  signalToken_ = {};
  resetToken_ = {};
}

void StartSharingPage::OnRequestSignal() {
  if (!CheckPendingRequest()) ReloadEndpoint();
}

// Unlike OnRequestSignal this reopens the latch first, so a stored record that is still unanswered
// can be taken again. One already answered is held back by InfoRecordHandled in
// TakePendingRequest.
void StartSharingPage::OnRequestReset() {
  App::StartRequestHandled = false;
  if (!CheckPendingRequest()) ReloadEndpoint();
}

void StartSharingPage::SaveInfoRecord(const foundation::BundleSettings* record) {
  if (app_.SharedStore()) app_.SharedStore()->SaveInfoRecord(record);
}

// Saved before it is marked, so the stored copy carries whatever error the caller set on the
// record, and TakePendingRequest then passes it over.
void StartSharingPage::SaveAnsweredRecord(const foundation::BundleSettings& record) {
  SaveInfoRecord(&record);
  if (app_.SharedStore()) app_.SharedStore()->MarkInfoRecordHandled(record);
}

// Hands out a record at most once per latch: App::StartRequestHandled is set with the first take
// and turns later calls away until OnRequestReset clears it. An answered record is turned away
// before the latch is touched, so it does not use it up.
std::shared_ptr<foundation::BundleSettings> StartSharingPage::TakePendingRequest() {
  auto environment = app_.Environment();
  auto record = environment ? environment->PendingStartRequest() : nullptr;
  // The stored record stays after its answer (the information page shows it): it is not pending again.
  if (record && app_.SharedStore() && app_.SharedStore()->InfoRecordHandled(*record)) return nullptr;
  if (record) {
    if (App::StartRequestHandled) return nullptr;
    App::StartRequestHandled = true;
    return record;
  }
  // Reached just when the environment has no record; the early returns above leave the stored one
  // alone.
  SaveInfoRecord(nullptr);
  return nullptr;
}

bool StartSharingPage::BusyPlatform() const {
  return app_.Device().PlatformIdentity() == texts::kBusyPlatform && Mode() == StartMode::Manual;
}

// Takes what is pending and starts a resolution. True means that the hub accepted the run, whose
// result comes back through OnRequestCompleted; on false, OnRequestSignal and OnRequestReset
// reload the endpoint.
bool StartSharingPage::CheckPendingRequest() {
  auto record = TakePendingRequest();
  auto environment = app_.Environment();
  // The URL is taken with clear set even when the page turns out to be busy, so a refused link
  // does not come back at the next check.
  auto url = environment ? environment->TakeOpenedUrl(true) : std::nullopt;
  const bool busy = isBroadcasting_ || BusyPlatform();
  if (NonEmpty(url) && busy) {
    logger_.Trace(kUiCategory, "A start link arrived while sharing");
    ShowAlert(texts::kBusyTitle, texts::kBusyMessage, {});
    return false;
  }
  if (record) {
    if (busy) return false;
    if (!HasLinks(*record)) {
      // Marked as answered before the question is put, so neither a no nor a closed page brings
      // this request back.
      SaveAnsweredRecord(*record);
      if (Clears(record.get())) {
        // Clearing the endpoints is a change like any import: only after the user's yes.
        Ask(texts::kClearTitle, DescribeImport(nullptr, record.get()), texts::kClearAccept, texts::kImportCancel,
            [link = promptLink_, record](bool yes) {
              if (!yes) return;
              link->Run([record](StartSharingPage& page) {
                page.ApplyRequestOptions(*record);
                page.app_.SaveHostSettingsLater();
                page.ReloadEndpoint();
              });
            });
      }
      // With nothing to resolve the record is dropped here, and a URL that came along still goes
      // to the hub by itself.
      record.reset();
    }
  }
  if (!record && !NonEmpty(url)) return false;
  ShowRequestPending();
  if (Hub().Start(record, url, prompter_)) return true;
  ReloadEndpoint();
  return false;
}

void StartSharingPage::OnRequestCompleted(const ResolutionReport& report) {
  ProcessRequestAsync(report.Request(), report.FirstResult(), report.SecondResult(), report.Url(),
                      report.UrlResult());
}

// The first flag covers the second: it removes properties and entries, the second entries alone.
void StartSharingPage::ApplyRequestOptions(const foundation::BundleSettings& record) {
  auto controller = settings::SettingsController::Instance();
  if (record.FirstFlag()) {
    controller->SetNamedTexts(foundation::PropertyList());
    controller->ClearHostEntries(true);
  } else if (record.SecondFlag()) {
    controller->ClearHostEntries(true);
  }
}

// Loads the text into a controller of its own, so a malformed document throws before the process's
// settings are touched, and the user can be asked about its contents first. Prepare turns the
// exception into an error to show.
PreparedConfiguration StartSharingPage::PrepareConfiguration(const std::string& data, std::string source) {
  PreparedConfiguration prepared;
  prepared.Source = std::move(source);
  prepared.Loaded = std::make_shared<settings::SettingsController>();
  // The numeric entries of a document need the stores of a preset, as in the process's own controller.
  prepared.Loaded->ApplyPreset(settings::SettingsController::Instance()->PresetKind());
  prepared.Loaded->LoadFromText(data);  // checks the whole document before it applies anything
  return prepared;
}

// Builds the question's text by replaying the import on a list of names, without changing a
// setting. Its steps have to stay in line with ImportConfiguration: same skip rule, same reverse
// walk, same matching, or the user would agree to something other than what is done. A null
// configuration describes a request that just clears.
std::string StartSharingPage::DescribeImport(const PreparedConfiguration* configuration,
                                             const foundation::BundleSettings* options) {
  std::string text = configuration ? "A start link from " + configuration->Source + " asks to change this device's settings:\n"
                                   : "A start request asks to change this device's settings:\n";
  const bool clearsAll = options && options->FirstFlag();
  const bool clearsEntries = clearsAll || (options && options->SecondFlag());
  if (clearsAll) text += "- remove every endpoint and property\n";
  else if (clearsEntries) text += "- remove every endpoint\n";
  if (!configuration) return text + "Go on?";

  // The import played on the entries' names, as ImportConfiguration will apply it, so the question names
  // each entry that comes, each that moves, and the one that ends up first.
  struct Key {
    std::string address, scheme;
    int32_t port;
    bool operator==(const Key&) const = default;
  };
  const auto keyOf = [](const settings::HostSettings& entry) { return Key{entry.Text1(), entry.Host(), entry.Port()}; };
  const auto textOf = [](const Key& key) { return key.address + " (" + key.scheme + ":" + std::to_string(key.port) + ")"; };
  const auto controller = settings::SettingsController::Instance();
  std::vector<Key> list;
  if (!clearsEntries) {
    for (const auto& entry : controller->HostEntries()->Snapshot()) list.push_back(keyOf(*entry));
  }
  std::vector<Key> added, moved;
  const auto loaded = configuration->Loaded->HostEntries()->Snapshot();
  // Backwards, since each entry goes to the front and the document's order should result. With
  // [kept, b] here and [a, b] loaded, b is found and moved, giving [b, kept]; then a is added,
  // giving [a, b, kept].
  for (auto it = loaded.rbegin(); it != loaded.rend(); ++it) {
    if (Skipped(**it)) continue;
    const Key key = keyOf(**it);
    const auto found = std::find(list.begin(), list.end(), key);
    if (found != list.end()) {
      list.erase(found);
      moved.insert(moved.begin(), key);
    } else {
      added.insert(added.begin(), key);
    }
    list.insert(list.begin(), key);
  }
  std::optional<Key> first;
  const auto& preferred = configuration->Loaded->Endpoint();
  if (!preferred.Text1.empty()) {
    const Key key{preferred.Text1, preferred.Host, preferred.Port};
    // Looked up in the played-out list, so it may be an entry the document does not list. A
    // preferred endpoint found nowhere is left out, as the import ignores it too.
    if (std::find(list.begin(), list.end(), key) != list.end()) first = key;
  }
  const auto section = [&text, &textOf](const char* heading, const std::vector<Key>& keys) {
    if (keys.empty()) return;
    text += heading;
    for (const auto& key : keys) text += "\n    " + textOf(key);
    text += "\n";
  };
  section("- add these endpoints:", added);
  section("- move these endpoints to the top:", moved);
  if (first) section("- make this the endpoint the screen is shared with:", {*first});

  // After a full clear no property is left to replace, so the names then appear without the
  // remark.
  const auto current = clearsAll ? std::vector<std::pair<std::string, std::string>>() : controller->GetNamedTexts();
  const auto properties = configuration->Loaded->GetNamedTexts();
  if (!properties.empty()) {
    text += "- set these properties:";
    for (const auto& [name, value] : properties) {
      const bool replaces =
          std::any_of(current.begin(), current.end(), [&name = name](const auto& pair) { return pair.first == name; });
      text += "\n    " + name + (replaces ? " (replacing its value)" : "");
    }
    text += "\n";
  }
  return text + "Go on?";
}

// Applies a prepared configuration to the process's settings and returns null, or puts entries,
// properties and the auto-start flag back and returns an error to show. Callers have the user's
// yes by then. The steps run in a fixed order: clear, entries, preferred endpoint, properties.
std::exception_ptr StartSharingPage::ImportConfiguration(const PreparedConfiguration& configuration,
                                                         const foundation::BundleSettings* options) {
  auto controller = settings::SettingsController::Instance();
  auto list = controller->HostEntries();
  // Taken before ApplyRequestOptions may clear anything; the catch block restores from these.
  const auto keptEntries = list->Snapshot();
  const auto keptTexts = controller->NamedTexts();
  const bool keptAutoStart = autoStartPending_;
  logger_.Trace(kUiCategory, "Importing a configuration from {0}", configuration.Source);
  try {
    if (options) ApplyRequestOptions(*options);
    const auto loaded = configuration.Loaded->HostEntries()->Snapshot();
    for (auto it = loaded.rbegin(); it != loaded.rend(); ++it) {
      const auto& entry = **it;
      if (Skipped(entry)) continue;
      // An entry already here keeps its own trust state; a new one comes without any (the copy drops it).
      if (auto existing = FindEntry(*list, entry.Text1(), entry.Host(), entry.Port())) {
        list->Remove(existing);
        list->Insert(0, existing);
      } else {
        list->Insert(0, std::make_shared<settings::HostSettings>(entry));
      }
      // Set for moved entries as well as new ones; finish reads it to decide whether to offer
      // sharing.
      autoStartPending_ = true;
    }
    const auto& preferred = configuration.Loaded->Endpoint();
    // Comes after the entries, so it can pick one the document just brought, and ends up ahead of
    // them: [a, b, kept, other] with other preferred becomes [other, a, b, kept].
    if (!preferred.Text1.empty()) {
      if (auto existing = FindEntry(*list, preferred.Text1, preferred.Host, preferred.Port)) {
        list->Remove(existing);
        list->Insert(0, existing);
      }
    }
    // Read after the clearing, so a full clear starts from no properties. A known name keeps its
    // place and takes the new value, a new one goes to the end: Site=old, Keep=1 with Site=new,
    // Region=eu gives Site=new, Keep=1, Region=eu.
    auto merged = controller->GetNamedTexts();
    for (const auto& loadedPair : configuration.Loaded->GetNamedTexts()) {
      auto found = std::find_if(merged.begin(), merged.end(),
                                [&](const auto& pair) { return pair.first == loadedPair.first; });
      if (found != merged.end()) {
        found->second = loadedPair.second;
      } else {
        merged.push_back(loadedPair);
      }
    }
    controller->SetNamedTexts(merged);
    app_.SaveHostSettingsLater();
    return nullptr;
  } catch (const std::exception& error) {
    logger_.Error(kUiCategory, "Import failed: {0}", error.what());
    // Every endpoint and property as it was.
    list->Clear();
    for (const auto& entry : keptEntries) list->Insert(-1, entry);
    controller->SetNamedTexts(keptTexts);
    autoStartPending_ = keptAutoStart;
    return std::make_exception_ptr(std::runtime_error(std::string(texts::kImportFailed) + error.what()));
  }
}

namespace {

// One source's configuration, checked, or why there is none.
struct Candidate {
  std::optional<PreparedConfiguration> configuration;
  std::exception_ptr error;
};

// Sorts a source's result into a configuration, an error or neither. A missing result gives
// neither; so does a result without text and without error, unless the caller passes `nothing` as
// the message for that case. A document that fails to load becomes an error with its reason.
Candidate Prepare(const std::optional<LinkResult>& result, const char* nothing) {
  Candidate candidate;
  if (!result) return candidate;
  if (result->Error()) {
    candidate.error = result->Error();
  } else if (result->Text()) {
    try {
      candidate.configuration = StartSharingPage::PrepareConfiguration(
          *result->Text(), result->SourceHost().empty() ? texts::kInlineSource : result->SourceHost());
    } catch (const std::exception& error) {
      candidate.error = std::make_exception_ptr(std::runtime_error(std::string(texts::kImportFailed) + error.what()));
    }
  } else if (nothing) {
    candidate.error = std::make_exception_ptr(std::runtime_error(nothing));
  }
  return candidate;
}

}  // namespace

// Carries a finished resolution through to the settings: the record's import first, then the
// opened URL's, then finish. The steps are chained through alert answers, so the function may
// return before they have run, and they keep what they need by value or shared pointer. Each
// answer re-enters through the link; if the page goes midway the chain stops there and `done` is
// not called.
void StartSharingPage::ProcessRequestAsync(std::shared_ptr<foundation::BundleSettings> record,
                                           std::optional<LinkResult> firstResult,
                                           std::optional<LinkResult> secondResult, std::optional<std::string> url,
                                           std::optional<LinkResult> urlResult, std::function<void()> done) {
  logger_.Trace(kUiCategory, "Processing a start request");
  auto link = promptLink_;
  // The record's sources: the first link, and the second only when the first gave nothing to import.
  const bool hasRecord = record && HasLinks(*record);
  std::optional<PreparedConfiguration> recordImport;
  std::exception_ptr firstError, secondError;
  if (hasRecord && NonEmpty(record->FirstUrl())) {
    auto first = Prepare(firstResult, nullptr);
    firstError = first.error;
    recordImport = std::move(first.configuration);
  }
  if (hasRecord && !recordImport && NonEmpty(record->SecondUrl())) {
    auto second = Prepare(secondResult, nullptr);
    secondError = second.error;
    recordImport = std::move(second.configuration);
  }
  std::optional<PreparedConfiguration> urlImport;
  std::exception_ptr urlError;
  if (NonEmpty(url)) {
    auto third = Prepare(urlResult, texts::kUrlNothing);
    // A missing result passes through Prepare without an error; for an opened URL it is reported
    // like a link that held nothing.
    if (!urlResult) third.error = std::make_exception_ptr(std::runtime_error(texts::kUrlNothing));
    urlError = third.error;
    urlImport = std::move(third.configuration);
  }

  // The last step: the endpoint shown again, and sharing offered when the link asked for it.
  auto finish = [done](StartSharingPage& page, bool imported) {
    page.ReloadEndpoint();
    // `imported` is true just after the URL's own import. The flag is cleared before
    // ToggleSharing, so one import offers sharing once.
    if (page.autoStartPending_ && imported) {
      page.autoStartPending_ = false;
      // The launcher asks the user, naming the host, before anything is shared.
      if (!page.isBroadcasting_ && page.Mode() != StartMode::Manual && page.endpoint_) page.ToggleSharing();
    }
    page.Changed.Raise();
    if (done) done();
  };
  // The opened URL's import, after the record's.
  auto urlStep = [urlImport, urlError, finish](StartSharingPage& page) mutable {
    // No configuration: an error is shown first and finish waits for its dismissal; with no error
    // either, there was no URL and finish runs at once.
    if (!urlImport) {
      if (urlError) {
        page.ShowAlert(texts::kSecondImportTitle, MessageOf(urlError), [link = page.promptLink_, finish] {
          link->Run([finish](StartSharingPage& current) { finish(current, false); });
        });
      } else {
        finish(page, false);
      }
      return;
    }
    // Held by shared pointer because the answer may come after this lambda has returned, and the
    // nested callbacks then use one configuration.
    auto configuration = std::make_shared<PreparedConfiguration>(std::move(*urlImport));
    // The question is worded now rather than up front, so it starts from the settings as the
    // record's import left them.
    page.Ask(texts::kImportTitle, DescribeImport(configuration.get(), nullptr), texts::kImportAccept,
             texts::kImportCancel, [link = page.promptLink_, configuration, finish](bool yes) {
               link->Run([configuration, finish, yes](StartSharingPage& current) {
                 if (!yes) {
                   finish(current, false);
                   return;
                 }
                 auto failure = current.ImportConfiguration(*configuration, nullptr);
                 if (!failure) {
                   finish(current, true);
                   return;
                 }
                 current.ShowAlert(texts::kSecondImportTitle, MessageOf(failure),
                                   [link = current.promptLink_, finish] {
                                     link->Run([finish](StartSharingPage& again) { finish(again, false); });
                                   });
               });
             });
  };
  if (!hasRecord) {
    urlStep(*this);
    return;
  }
  // The record's outcome is stored with it, and a failure shown, before the URL's turn.
  auto recordDone = [record, firstError, secondError, urlStep](StartSharingPage& page,
                                                                std::exception_ptr importError,
                                                                bool declined = false) mutable {
    if (declined) {
      // The user's own no: kept with the record for the information page, not reported back to them.
      record->SetError(importError);
      page.SaveAnsweredRecord(*record);
      urlStep(page);
      return;
    }
    if (!importError) {
      record->SetError(nullptr);
      page.SaveAnsweredRecord(*record);
      urlStep(page);
      return;
    }
    record->SetError(importError);
    page.SaveAnsweredRecord(*record);
    // The URL's turn waits for the dismissal, so its question does not open over this alert.
    page.ShowAlert(texts::kFirstImportTitle, MessageOf(importError), [link = page.promptLink_, urlStep]() mutable {
      link->Run([urlStep](StartSharingPage& current) mutable { urlStep(current); });
    });
  };
  // The first link's error wins over the second's: with "first gone" and "second gone" the record
  // keeps "first gone". With no error from either, the fixed text is used.
  if (!recordImport) {
    auto error = firstError ? firstError
               : secondError ? secondError
                             : std::make_exception_ptr(std::runtime_error(texts::kNothingToImport));
    recordDone(*this, error);
    return;
  }
  auto configuration = std::make_shared<PreparedConfiguration>(std::move(*recordImport));
  Ask(texts::kImportTitle, DescribeImport(configuration.get(), record.get()), texts::kImportAccept,
      texts::kImportCancel, [link, configuration, record, recordDone](bool yes) mutable {
        link->Run([configuration, record, recordDone, yes](StartSharingPage& page) mutable {
          if (!yes) {
            recordDone(page, std::make_exception_ptr(std::runtime_error(texts::kDeclined)), true);
            return;
          }
          // ImportConfiguration's null result is recordDone's success case. The record goes in as
          // the options here, so its clearing happens with the import and after the yes.
          recordDone(page, page.ImportConfiguration(*configuration, record.get()));
        });
      });
}

}  // namespace tarvex::app
