/*
 * Shows a StartSharingPage to QML without keeping a copy of its state. The getters for changing
 * values read page_.View() at the moment of the call, so changed() carries no data and merely
 * makes QML ask again. The captions declared CONSTANT come from the text table and are outside
 * that cycle. Clicks, visibility and size go the other way, straight to the page, whose Changed
 * event then brings any new state back.
 */
#pragma once

#include <QObject>
#include <QString>

#include "app/ui/start_sharing_page.h"

namespace tarvex::app {

// The start page's view model as QML sees it: every shown value a property, every click an invokable that
// hands on to the page. Lives on the GUI thread, no longer than the page.
class StartPageModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString storeCaption READ storeCaption CONSTANT)
  Q_PROPERTY(QString hostCaption READ hostCaption CONSTANT)
  Q_PROPERTY(QString noticeText READ noticeText CONSTANT)
  Q_PROPERTY(QString storeText READ storeText NOTIFY changed)
  Q_PROPERTY(QString hostTitle READ hostTitle NOTIFY changed)
  Q_PROPERTY(QString hostAddress READ hostAddress NOTIFY changed)
  Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
  Q_PROPERTY(QString detailText READ detailText NOTIFY changed)
  Q_PROPERTY(bool detailVisible READ detailVisible NOTIFY changed)
  Q_PROPERTY(QString shareCaption READ shareCaption NOTIFY changed)
  Q_PROPERTY(bool shareEnabled READ shareEnabled NOTIFY changed)
  Q_PROPERTY(bool shareVisible READ shareVisible NOTIFY changed)
  Q_PROPERTY(bool noticeVisible READ noticeVisible NOTIFY changed)
  Q_PROPERTY(bool toolbarEnabled READ toolbarEnabled NOTIFY changed)
  Q_PROPERTY(bool landscape READ landscape NOTIFY changed)

 public:
  explicit StartPageModel(StartSharingPage& page, QObject* parent = nullptr);
  ~StartPageModel() override;

  QString title() const { return Text(page_.View().Title); }
  QString storeCaption() const;
  QString hostCaption() const;
  QString noticeText() const;
  QString storeText() const { return Text(page_.View().StoreText); }
  QString hostTitle() const { return Text(page_.View().HostTitle); }
  QString hostAddress() const { return Text(page_.View().HostAddress); }
  QString statusText() const { return Text(page_.View().StatusText); }
  QString detailText() const { return Text(page_.View().DetailText); }
  bool detailVisible() const { return page_.View().DetailVisible; }
  QString shareCaption() const { return Text(page_.View().ShareCaption); }
  bool shareEnabled() const { return page_.View().ShareEnabled; }
  bool shareVisible() const { return page_.View().ShareVisible; }
  bool noticeVisible() const { return page_.View().NoticeVisible; }
  bool toolbarEnabled() const { return page_.View().ToolbarEnabled; }
  bool landscape() const { return page_.View().Landscape; }

  Q_INVOKABLE void shareClicked() { page_.OnShareClicked(); }
  Q_INVOKABLE void menuClicked() { page_.OnMenuClicked(); }
  Q_INVOKABLE void appearing() { page_.OnAppearing(); }
  Q_INVOKABLE void disappearing() { page_.OnDisappearing(); }
  Q_INVOKABLE void applySize(double width, double height) { page_.ApplySize(width, height); }

 signals:
  // Shared by all the NOTIFY properties, so one page change makes QML read every bound one again,
  // whichever value differs.
  void changed();

 private:
  static QString Text(const std::string& text) { return QString::fromStdString(text); }

  // Not owned. The page must outlive the model, whose destructor still uses it to unsubscribe.
  StartSharingPage& page_;
  // Identifies the constructor's subscription so that the destructor can end exactly that one.
  foundation::EventToken token_;
};

}  // namespace tarvex::app
