// Light or dark, for the views. Follows the desktop through the application
// palette (the window colour's lightness), since the toolkit here has no
// colour-scheme hint of its own. TALLYQUILL_APPEARANCE=light|dark fixes it,
// for tests and screenshots.
#pragma once

#include <QObject>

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
  void update();

  bool dark_ = false;
  bool forced_ = false;
};

}  // namespace tq::ui
