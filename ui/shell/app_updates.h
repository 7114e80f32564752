// The update settings the options menu shows. An updater exists only when the
// build names an update feed; none does by default, because Linux users
// update through their package manager, and then every update item stays
// hidden and both flags stay false. Main thread only.
#pragma once

#include <QObject>
#include <QString>

namespace tq::ui {

class AppUpdates : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool canCheck READ canCheck NOTIFY canCheckChanged)
  Q_PROPERTY(bool automaticUpdates READ automaticUpdates WRITE setAutomaticUpdates NOTIFY automaticUpdatesChanged)
  Q_PROPERTY(bool hasController READ hasController NOTIFY hasControllerChanged)

 public:
  // `feedURL` empty: the build's feed (tq::build::kUpdateFeedURL).
  explicit AppUpdates(QString feedURL = QString(), QObject* parent = nullptr);

  bool canCheck() const { return canCheck_; }
  bool automaticUpdates() const { return automaticUpdates_; }
  bool hasController() const { return hasController_; }

  // Runs once: without a feed it does nothing. With one it would start the
  // updater; this program ships none, so the feed alone changes nothing yet.
  void start();
  void setAutomaticUpdates(bool on);
  // The user-started check; nothing without an updater.
  Q_INVOKABLE void checkForUpdates();

 signals:
  void canCheckChanged();
  void automaticUpdatesChanged();
  void hasControllerChanged();

 private:
  QString feedURL_;
  bool started_ = false;
  bool canCheck_ = false;
  bool automaticUpdates_ = false;
  bool hasController_ = false;
};

}  // namespace tq::ui
