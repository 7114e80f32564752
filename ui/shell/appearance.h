// Light or dark, for the views and the tray. Follows the desktop's colour
// scheme where its settings portal gives one (org.freedesktop.appearance
// color-scheme: prefer dark or prefer light), else the application palette
// (the window colour's lightness), since the toolkit here has no
// colour-scheme hint of its own. TALLYQUILL_APPEARANCE=light|dark fixes it,
// for tests and screenshots.
#pragma once

#include <QObject>

class QDBusVariant;

namespace tq::ui {

class Appearance : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)

 public:
  explicit Appearance(QObject* parent = nullptr);

  bool dark() const { return dark_; }
  // Fixes the appearance, ignoring the desktop from now on.
  void setForced(bool dark);

 signals:
  void darkChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Q_SLOT void portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);
  void followPortal();
  void setScheme(uint scheme);
  void update();

  bool dark_ = false;
  bool forced_ = false;
  uint scheme_ = 0;  // the portal's; 0 when it has none
};

}  // namespace tq::ui
