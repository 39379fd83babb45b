#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <any>
#include <memory>

#include "app/ui/app.h"
#include "app/ui/choice_page.h"
#include "app/ui/connection_probe.h"
#include "app/ui/endpoint_edit_page.h"
#include "app/ui/endpoint_list_page.h"
#include "app/ui/logging_page.h"
#include "app/ui/menu_page.h"
#include "app/ui/property_edit_page.h"
#include "app/ui/property_list_page.h"
#include "platform/mainthread/main_dispatcher.h"
#include "platform/ui/alert.h"
#include "platform/ui/navigation.h"
#include "platform/ui/share_sheet.h"

namespace tarvex::app {

// The pages' view models as QML sees them: one `view` map with everything the page shows (rebuilt on each
// change) and invokables that hand the user's actions to the page. Each model lives on the GUI thread and
// belongs to its QML page item (its parent), so it goes with the page.
class MenuPageModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY changed)
 public:
  MenuPageModel(std::unique_ptr<MenuPage> page, QObject* parent);
  QVariantMap view() const;
  Q_INVOKABLE void qualityChanged(int index) { page_->OnQualityChanged(index); }
  Q_INVOKABLE void switchToggled(bool on) { page_->OnSwitchToggled(on); }
  Q_INVOKABLE void waitTimeoutChanged(int index) { page_->OnWaitTimeoutChanged(index); }
  Q_INVOKABLE void idleTimeoutChanged(int index) { page_->OnIdleTimeoutChanged(index); }
  Q_INVOKABLE void openEndpoints() { page_->OpenEndpoints(); }
  Q_INVOKABLE void openProperties() { page_->OpenProperties(); }
  Q_INVOKABLE void openInformation() { page_->OpenInformation(); }
  Q_INVOKABLE void openLogging() { page_->OpenLogging(); }
 signals:
  void changed();

 private:
  std::unique_ptr<MenuPage> page_;
};

class EndpointListModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY changed)
 public:
  EndpointListModel(std::shared_ptr<EndpointListPage> page, QObject* parent);
  QVariantMap view() const;
  Q_INVOKABLE void appearing() { page_->OnAppearing(); }
  Q_INVOKABLE void tapped(int row) { page_->OnItemTapped(static_cast<size_t>(row)); }
  Q_INVOKABLE void add() { page_->OnAddClicked(); }
  Q_INVOKABLE void edit(int row) { page_->OnEditClicked(static_cast<size_t>(row)); }
  Q_INVOKABLE void remove(int row) { page_->OnDeleteClicked(static_cast<size_t>(row)); }
 signals:
  void changed();

 private:
  std::shared_ptr<EndpointListPage> page_;
};

class EndpointEditModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY changed)
 public:
  explicit EndpointEditModel(std::shared_ptr<EndpointEditPage> page);
  QVariantMap view() const;
  Q_INVOKABLE void setAddress(const QString& text) { page_->SetAddress(text.toStdString()); }
  Q_INVOKABLE void setSchemeIndex(int index) { page_->SetSchemeIndex(index); }
  Q_INVOKABLE void setPortText(const QString& text) { page_->SetPortText(text.toStdString()); }
  Q_INVOKABLE void save() { page_->OnSaveClicked(); }
  Q_INVOKABLE void cancel() { page_->OnCancelClicked(); }
  Q_INVOKABLE void appearing() { page_->OnAppearing(); emit changed(); }
  Q_INVOKABLE void disappearing() { page_->OnDisappearing(); }
 signals:
  void changed();

 private:
  std::shared_ptr<EndpointEditPage> page_;
};

class ChoicePageModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY changed)
 public:
  explicit ChoicePageModel(std::shared_ptr<ChoicePage> page);
  QVariantMap view() const;
  Q_INVOKABLE void check(int option, bool checked) { page_->SetOptionChecked(option, checked); }
  Q_INVOKABLE void ok() { page_->OnOkClicked(); }
  Q_INVOKABLE void cancel() { page_->OnCancelClicked(); }
  Q_INVOKABLE void appearing() { page_->OnAppearing(); }
  Q_INVOKABLE void disappearing() { page_->OnDisappearing(); }
 signals:
  void changed();

 private:
  std::shared_ptr<ChoicePage> page_;
};

class PropertyListModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY changed)
 public:
  PropertyListModel(std::shared_ptr<PropertyListPage> page, QObject* parent);
  QVariantMap view() const;
  Q_INVOKABLE void appearing() { page_->OnAppearing(); }
  Q_INVOKABLE void add() { page_->OnAddClicked(); }
  Q_INVOKABLE void clear() { page_->OnClearClicked(); }
  Q_INVOKABLE void edit(int row) { page_->OnEditClicked(static_cast<size_t>(row)); }
  Q_INVOKABLE void remove(int row) { page_->OnDeleteClicked(static_cast<size_t>(row)); }
 signals:
  void changed();

 private:
  std::shared_ptr<PropertyListPage> page_;
};

class PropertyEditModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view CONSTANT)
 public:
  explicit PropertyEditModel(std::shared_ptr<PropertyEditPage> page) : page_(std::move(page)) {}
  QVariantMap view() const;
  Q_INVOKABLE void setName(const QString& text) { page_->SetNameText(text.toStdString()); }
  Q_INVOKABLE void setValue(const QString& text) { page_->SetValueText(text.toStdString()); }
  Q_INVOKABLE void save() { page_->OnSaveClicked(); }
  Q_INVOKABLE void cancel() { page_->OnCancelClicked(); }
  Q_INVOKABLE void disappearing() { page_->OnDisappearing(); }

 private:
  std::shared_ptr<PropertyEditPage> page_;
};

class LoggingPageModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY changed)
 public:
  LoggingPageModel(std::shared_ptr<LoggingPage> page, QObject* parent);
  QVariantMap view() const;
  Q_INVOKABLE void levelChanged(int index) { page_->OnLevelChanged(index); }
  Q_INVOKABLE void presetChanged(int index) { page_->OnPresetChanged(index); }
  Q_INVOKABLE void toggled(int row, bool on) { page_->OnCategoryToggled(static_cast<size_t>(row), on); }
  Q_INVOKABLE void clear() { page_->OnClearClicked(); }
  Q_INVOKABLE void share() { page_->OnShareClicked(); }
 signals:
  void changed();

 private:
  std::shared_ptr<LoggingPage> page_;
};

// Makes the pages' models for the QML pages ("pages" in QML) and asks the window to show modal pages.
class PageFactory final : public QObject {
  Q_OBJECT
 public:
  struct Services {
    App* app = nullptr;
    std::shared_ptr<platform::Alert> alert;
    platform::Navigation* navigation = nullptr;
    std::shared_ptr<platform::MainDispatcher> dispatcher;
    // Empty: every connection test fails at its start, saying that none is available.
    ProbeFactory probes;
    // Prepares the session stack with the app's connection context before each connection test.
    std::function<void(const std::any& context)> prepareStack;
    // Where the logging page hands its archive over.
    std::shared_ptr<platform::ShareSheet> share;
  };
  explicit PageFactory(Services services, QObject* parent = nullptr);

  Q_INVOKABLE QObject* menu(QObject* owner);
  Q_INVOKABLE QObject* endpointList(QObject* owner);
  Q_INVOKABLE QObject* information(QObject* owner);
  Q_INVOKABLE QObject* propertyList(QObject* owner);
  Q_INVOKABLE QObject* logging(QObject* owner);
  // Gives a modal page's model to its page item, so it goes with the page.
  Q_INVOKABLE void adopt(QObject* model, QObject* owner) {
    if (model && owner) model->setParent(owner);
  }

 signals:
  // Show `page` (a QML file) modally with `model` as its model; the model then belongs to the page.
  void modalRequested(const QUrl& page, QObject* model);

 private:
  void OpenEditor(std::shared_ptr<settings::HostSettings> entry, std::function<void()> disappeared);

  Services services_;
};

}  // namespace tarvex::app
