// "Open at Login": the desktop entry `tallyquill.desktop` in the user's
// autostart folder ($XDG_CONFIG_HOME/autostart), which desktops that follow
// the XDG autostart rules start at login. On means the entry is there and
// not Hidden=true; turning it on writes the entry for the running binary,
// turning it off removes it. Main thread only.
#pragma once

#include <QObject>
#include <QString>

namespace tq::ui {

class AutostartEntry : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)

 public:
  // `folder`: the autostart folder; empty for the user's. `program`: the
  // absolute path the entry starts; empty for the running binary.
  explicit AutostartEntry(QString folder = QString(), QString program = QString(), QObject* parent = nullptr);

  // Read from the folder on every call: another program may have changed it.
  bool enabled() const;
  // Writes or removes the entry. On failure (a folder that cannot be made or
  // written) nothing changes and enabledChanged still fires, so a check mark
  // shows the truth again.
  void setEnabled(bool on);

  // Says enabledChanged, so that bindings read the folder again (a menu
  // about to open).
  Q_INVOKABLE void reread() { emit enabledChanged(); }

  QString path() const;

  // `program` as an Exec value: quoted only where the desktop-entry rules
  // need it (some desktops' tools mishandle quotes), "%" doubled, and the
  // string escapes of the format applied.
  static QString execValue(const QString& program);

 signals:
  void enabledChanged();

 private:
  QString folder_;
  QString program_;
};

}  // namespace tq::ui
