/*
 * Builds the settings pages and carries their state to QML. The factory methods create a page from
 * the shared services, wrap it in a model owned by the QML item passed in, and return that model.
 * Where a model has a changed() signal, the page's change event emits it, and QML then reads
 * view() again and gets a whole new map, fixed captions included. Modal pages go out through
 * modalRequested instead, with a model that has no parent until adopt() gives it one. The map keys
 * are a contract with the QML files, where an unknown key simply reads as undefined.
 */
#include "app/ui/qml/page_models.h"

#include <QStringList>
#include <QVariantList>
#include <stdexcept>

#include "app/ui/platform_check.h"
#include "app/ui/qml/information_page_model.h"
#include "app/ui/ui_texts.h"
#include "host/core/shared_store.h"
#include "settings/host_settings.h"
#include "settings/settings_controller.h"

namespace tarvex::app {
namespace {

// fromStdString reads the bytes as UTF-8, so the page texts must be in that encoding.
QString Q(const std::string& text) { return QString::fromStdString(text); }
QString T(UiTexts::Key key) { return Q(UiTexts::Text(key)); }

QStringList List(const std::vector<std::string>& texts) {
  QStringList list;
  for (const auto& text : texts) list << Q(text);
  return list;
}

// The trailing slash matters, because the QML file names are appended to this as they are.
constexpr const char* kPageFolder = "qrc:/tarvex/pages/";

// Reports the change on the GUI thread, whatever raised it there.
template <class Page, class Model>
void Follow(Page& page, Model* model) {
  // Qt signals are public members, so a free function can emit one for the model. This fits pages
  // that have a Changed event of their own; the endpoint and property lists are followed through
  // their view model's Reset instead.
  page.Changed.Subscribe([model] { emit model->changed(); });
}

}  // namespace

MenuPageModel::MenuPageModel(std::unique_ptr<MenuPage> page, QObject* parent)
    : QObject(parent), page_(std::move(page)) {
  Follow(*page_, this);
}

QVariantMap MenuPageModel::view() const {
  const auto& v = page_->View();
  // Each picker index counts into the item list beside it, so both are taken from the same View():
  // with qualityIndex 1, the second entry of qualityItems is the chosen one.
  return {{"title", T(UiTexts::kMenuTitle)},
          {"sharingSection", T(UiTexts::kMenuSharingSection)},
          {"aboutSection", T(UiTexts::kMenuAboutSection)},
          {"endpoints", T(UiTexts::kEndpointsTitle)},
          {"properties", T(UiTexts::kPropertiesTitle)},
          {"information", T(UiTexts::kInformationTitle)},
          {"logging", T(UiTexts::kLoggingTitle)},
          {"arrow", T(UiTexts::kArrow)},
          {"qualityLabel", T(UiTexts::kQualityLabel)},
          {"onOffLabel", T(UiTexts::kOnOffLabel)},
          {"waitLabel", T(UiTexts::kWaitTimeoutLabel)},
          {"idleLabel", T(UiTexts::kIdleTimeoutLabel)},
          {"footerFirst", T(UiTexts::kFooterFirst)},
          {"footerSecond", T(UiTexts::kFooterSecond)},
          {"qualityItems", List(v.QualityItems)},
          {"qualityIndex", v.QualityIndex},
          {"onOffVisible", v.OnOffVisible},
          {"onOff", v.OnOff},
          {"waitItems", List(v.WaitTimeoutItems)},
          {"waitIndex", v.WaitTimeoutIndex},
          {"idleItems", List(v.IdleTimeoutItems)},
          {"idleIndex", v.IdleTimeoutIndex},
          {"version", Q(v.VersionText)}};
}

EndpointListModel::EndpointListModel(std::shared_ptr<EndpointListPage> page, QObject* parent)
    : QObject(parent), page_(std::move(page)) {
  page_->ViewModel().Reset.Subscribe([this] { emit changed(); });
}

QVariantMap EndpointListModel::view() const {
  QVariantList rows;
  for (const auto& row : page_->ViewModel().Rows()) {
    // QML names a row by its position in this list when it calls tapped(), edit() or remove(), and
    // that number goes to the page unchanged. Rows must therefore be neither skipped nor reordered
    // here: the third one comes back as 2.
    rows.append(QVariantMap{{"title", Q(row.Title())}, {"detail", Q(row.DetailText())}, {"preferred", row.Preferred()}});
  }
  return {{"title", T(UiTexts::kEndpointsTitle)}, {"add", T(UiTexts::kAddEndpoint)},
          {"edit", T(UiTexts::kEditAction)},      {"remove", T(UiTexts::kDeleteAction)},
          {"rows", rows}};
}

EndpointEditModel::EndpointEditModel(std::shared_ptr<EndpointEditPage> page) : page_(std::move(page)) {
  // No parent is taken here, because the page item that will own the model is created only once
  // modalRequested has been handled.
  Follow(*page_, this);
}

QVariantMap EndpointEditModel::view() const {
  const auto& v = page_->View();
  // schemeIndex counts into the list from Schemes(), which is the same for every editor, while the
  // typed values and status lines belong to this page.
  return {{"title", T(UiTexts::kEditTitle)},
          {"heading", T(UiTexts::kFormHeading)},
          {"addressCaption", T(UiTexts::kAddressCaption)},
          {"schemeCaption", T(UiTexts::kSchemeCaption)},
          {"portCaption", T(UiTexts::kPortCaption)},
          {"statusHeading", T(UiTexts::kStatusHeading)},
          {"cancel", T(UiTexts::kCancel)},
          {"save", T(UiTexts::kSave)},
          {"schemes", List(EndpointEditPage::Schemes())},
          {"address", Q(v.Address)},
          {"schemeIndex", v.SchemeIndex},
          {"portText", Q(v.PortText)},
          {"status", Q(v.StatusLine)},
          {"lastSuccess", Q(v.LastSuccessLine)},
          {"lastAttempt", Q(v.LastAttemptLine)},
          {"inputsEnabled", v.InputsEnabled}};
}

ChoicePageModel::ChoicePageModel(std::shared_ptr<ChoicePage> page) : page_(std::move(page)) {
  Follow(*page_, this);
}

QVariantMap ChoicePageModel::view() const {
  const auto& v = page_->View();
  // `options` and `checked` match by position, so Checked[2] belongs to kChoiceOption2. Another
  // option would have to be added to both lists.
  return {{"heading", T(UiTexts::kChoiceHeading)},
          {"messageCaption", T(UiTexts::kChoiceMessageCaption)},
          {"codeCaption", T(UiTexts::kChoiceCodeCaption)},
          {"fingerprintCaption", T(UiTexts::kChoiceFingerprintCaption)},
          {"subjectCaption", T(UiTexts::kChoiceSubjectCaption)},
          {"issuerCaption", T(UiTexts::kChoiceIssuerCaption)},
          {"validityCaption", T(UiTexts::kChoiceValidityCaption)},
          {"options", QStringList{T(UiTexts::kChoiceOption0), T(UiTexts::kChoiceOption1), T(UiTexts::kChoiceOption2)}},
          {"cancel", T(UiTexts::kCancel)},
          {"ok", T(UiTexts::kChoiceOk)},
          {"message", Q(v.Message)},
          {"codeLine", Q(v.CodeLine)},
          {"certificateVisible", v.CertificateVisible},
          {"fingerprint", Q(v.Fingerprint)},
          {"subject", Q(v.Subject)},
          {"issuer", Q(v.Issuer)},
          {"validity", Q(v.Validity)},
          {"checked", QVariantList{v.Checked[0], v.Checked[1], v.Checked[2]}}};
}

PropertyListModel::PropertyListModel(std::shared_ptr<PropertyListPage> page, QObject* parent)
    : QObject(parent), page_(std::move(page)) {
  page_->ViewModel().Reset.Subscribe([this] { emit changed(); });
}

QVariantMap PropertyListModel::view() const {
  QVariantList rows;
  // As with the endpoints, the position in this list is the row number that edit() and remove()
  // hand back to the page.
  for (const auto& row : page_->ViewModel().Rows()) rows.append(QVariantMap{{"name", Q(row.Name)}, {"value", Q(row.Value)}});
  return {{"title", T(UiTexts::kPropertiesTitle)}, {"add", T(UiTexts::kAddProperty)},
          {"clear", T(UiTexts::kClearProperties)}, {"edit", T(UiTexts::kEditAction)},
          {"remove", T(UiTexts::kDeleteAction)},   {"rows", rows}};
}

// The property is declared CONSTANT, so QML is not told to read it again. Typed text goes one way,
// through setName() and setValue() to the page, and this map serves to fill the form at the start.
QVariantMap PropertyEditModel::view() const {
  const auto& v = page_->View();
  return {{"title", T(UiTexts::kPropertyEditTitle)},
          {"heading", T(UiTexts::kPropertyFormHeading)},
          {"nameCaption", T(UiTexts::kPropertyNameCaption)},
          {"valueCaption", T(UiTexts::kPropertyValueCaption)},
          {"placeholder", T(UiTexts::kPropertyPlaceholder)},
          {"cancel", T(UiTexts::kCancel)},
          {"save", T(UiTexts::kSave)},
          {"name", Q(v.NameText)},
          {"value", Q(v.ValueText)},
          {"nameReadOnly", v.NameReadOnly}};
}

LoggingPageModel::LoggingPageModel(std::shared_ptr<LoggingPage> page, QObject* parent)
    : QObject(parent), page_(std::move(page)) {
  Follow(*page_, this);
}

QVariantMap LoggingPageModel::view() const {
  const auto& v = page_->View();
  QVariantList switches;
  // The position of a switch is the row that toggled() passes to the page, so the order of
  // v.Switches has to be kept.
  for (const auto& row : v.Switches) switches.append(QVariantMap{{"name", Q(row.Name)}, {"on", row.On}});
  return {{"title", T(UiTexts::kLoggingTitle)},
          {"settingsSection", T(UiTexts::kLogSettingsSection)},
          {"size", Q(v.SizeText)},
          {"clear", T(UiTexts::kLogClear)},
          {"levelCaption", T(UiTexts::kLogLevelCaption)},
          {"levelTitle", T(UiTexts::kLogLevelPickerTitle)},
          {"levelItems", List(v.LevelItems)},
          {"levelIndex", v.LevelIndex},
          {"presetCaption", T(UiTexts::kLogPresetCaption)},
          {"presetTitle", T(UiTexts::kLogPresetPickerTitle)},
          {"presetItems", List(v.PresetItems)},
          {"presetIndex", v.PresetIndex},
          {"categoriesSection", T(UiTexts::kLogCategoriesSection)},
          {"switches", switches}};
}

PageFactory::PageFactory(Services services, QObject* parent) : QObject(parent), services_(std::move(services)) {
  // Checked once here because the factory methods use the pointer without a test, some at once and
  // others later in their save callbacks.
  if (!services_.app) throw std::invalid_argument("the pages need the app");
}

QObject* PageFactory::menu(QObject* owner) {
  auto& app = *services_.app;
  // The platform check is made when the page is created, and the page works with that result.
  auto page = std::make_unique<MenuPage>(app.SharedStore(), PlatformCheck::Holds(app.Device()), services_.navigation);
  return new MenuPageModel(std::move(page), owner);
}

QObject* PageFactory::endpointList(QObject* owner) {
  EndpointListPage::Services services;
  services.controller = host::SharedStore::Settings();
  services.alert = services_.alert;
  // The callback holds the app pointer itself and not the factory, so a save depends only on the
  // app still being there.
  services.save = [app = services_.app] { app->SaveHostSettingsLater(); };
  // Unlike the save callback this one needs the factory, since OpenEditor() emits the factory's
  // signal and reads its services.
  services.openEditor = [this](std::shared_ptr<settings::HostSettings> entry, std::function<void()> disappeared) {
    OpenEditor(std::move(entry), std::move(disappeared));
  };
  services.platformHolds = PlatformCheck::Holds(services_.app->Device());
  return new EndpointListModel(std::make_shared<EndpointListPage>(std::move(services)), owner);
}

QObject* PageFactory::information(QObject* owner) {
  return new InformationPageModel(std::make_unique<InformationPage>(*services_.app), owner);
}

QObject* PageFactory::propertyList(QObject* owner) {
  PropertyListPage::Services services;
  services.controller = host::SharedStore::Settings();
  services.alert = services_.alert;
  services.save = [app = services_.app] { app->SaveHostSettingsLater(); };
  services.editor = {services_.alert, services_.navigation};
  services.openEditor = [this](std::shared_ptr<PropertyEditPage> page) {
    // This list hands over a finished editor page, so only the model is added here; for endpoints
    // OpenEditor() builds the page as well. The QString around the folder is needed because two
    // plain C strings cannot be joined with +.
    emit modalRequested(QUrl(QString(kPageFolder) + "PropertyEditPage.qml"), new PropertyEditModel(std::move(page)));
  };
  return new PropertyListModel(std::make_shared<PropertyListPage>(std::move(services)), owner);
}

QObject* PageFactory::logging(QObject* owner) {
  auto& app = *services_.app;
  // Filled by position, so the order here must follow the member order of LoggingPage::Services.
  LoggingPage::Services services{app.SharedStore(), app.Environment(), services_.alert, services_.share,
                                 PlatformCheck::Holds(app.Device()), app.Device().Kind()};
  return new LoggingPageModel(std::make_shared<LoggingPage>(std::move(services)), owner);
}

// Builds the endpoint editor in a fixed order: services first, then the page, its entry and the
// disappearance callback, and last the request to show it. By then the page is complete, whatever
// the receiver of the signal does at once.
void PageFactory::OpenEditor(std::shared_ptr<settings::HostSettings> entry, std::function<void()> disappeared) {
  EndpointEditPage::Services services;
  services.alert = services_.alert;
  services.navigation = services_.navigation;
  services.dispatcher = services_.dispatcher;
  services.probes = services_.probes;
  if (!services.probes) {
    // The page gets a callable factory in either case, so the editor still opens without probes
    // and the error arises only when a probe is asked for.
    services.probes = [](const ProbeTarget&) -> std::unique_ptr<ConnectionProbe> {
      throw std::runtime_error("No connection test is available in this build.");
    };
  }
  if (services_.prepareStack) {
    // ConnectionContext() is called on each run, so a test gets the context of that moment and not
    // the one from when the editor was opened. With no prepareStack given, the page's field is
    // left as it was.
    services.prepareStack = [prepare = services_.prepareStack, app = services_.app] {
      prepare(app->ConnectionContext());
    };
  }
  services.showChoice = [this](std::shared_ptr<ChoicePage> choice) {
    emit modalRequested(QUrl(QString(kPageFolder) + "ChoicePage.qml"), new ChoicePageModel(std::move(choice)));
  };
  services.addEntry = [](std::shared_ptr<settings::HostSettings> added) {
    settings::SettingsController::Instance()->InsertHostEntry(std::move(added), -1);
  };
  services.save = [app = services_.app] { app->SaveHostSettingsLater(); };
  auto page = std::make_shared<EndpointEditPage>(std::move(services));
  page->SetEndpoint(std::move(entry));
  // `disappeared` must hold a function, as calling an empty std::function throws
  // std::bad_function_call.
  page->Disappeared.Subscribe([disappeared = std::move(disappeared)] { disappeared(); });
  emit modalRequested(QUrl(QString(kPageFolder) + "EndpointEditPage.qml"), new EndpointEditModel(std::move(page)));
}

}  // namespace tarvex::app
