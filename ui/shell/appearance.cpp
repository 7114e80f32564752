/*
 * Derives one dark flag from an environment override, the desktop portal's scheme number or the
 * palette's window colour, in that order of precedence. Without an override the constructor
 * settles on the palette first and then asks the portal, whose answer arrives later through the
 * event loop. Portal signals and palette changes both end in update, which emits darkChanged only
 * when the flag flips.
 */
#include "ui/shell/appearance.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace tq::ui {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// The portal's answer comes in one or two variants, depending on its age.
QVariant unwrapped(QVariant value) {
  // Peels one layer per turn, so a number wrapped once and the same number wrapped twice come out
  // alike.
  while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
    value = value.value<QDBusVariant>().variant();
  }
  return value;
}

}  // namespace

Appearance::Appearance(QObject* parent) : QObject(parent) {
  const QByteArray forced = qgetenv("TALLYQUILL_APPEARANCE");
  // Any other value is ignored. A forced run returns before the event filter and the bus are set
  // up, so nothing listens to the desktop.
  if (forced == "dark" || forced == "light") {
    setForced(forced == "dark");
    return;
  }
  if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
  update();
  followPortal();
}

void Appearance::followPortal() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  // Subscribing before the read means a change made while the read is under way is not missed. The
  // SLOT text is matched at run time, so it must follow the argument types of
  // portalSettingChanged.
  bus.connect(kPortalService, kPortalPath, kSettings, QStringLiteral("SettingChanged"), this,
              SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
  QDBusMessage read = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettings, QStringLiteral("Read"));
  read << kNamespace << kKey;
  // A desktop without the portal answers at once; none is started for us.
  read.setAutoStartService(false);
  // As a child of this object the watcher is destroyed with it, so a late reply cannot reach a
  // dead Appearance.
  auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    const QDBusMessage reply = done->reply();
    // On an error scheme_ keeps its value, initially 0, and the palette goes on deciding.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
    setScheme(unwrapped(reply.arguments().front()).toUInt());
  });
}

void Appearance::portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
  if (group == kNamespace && key == kKey) setScheme(unwrapped(value.variant()).toUInt());
}

void Appearance::setScheme(uint scheme) {
  // 1 prefers dark, 2 prefers light, anything else leaves it to the palette.
  scheme_ = scheme;
  update();
}

void Appearance::setForced(bool dark) {
  // Set before the early return, so that forcing the value already shown still shuts out later
  // updates.
  forced_ = true;
  if (dark == dark_) return;
  dark_ = dark;
  emit darkChanged();
}

bool Appearance::eventFilter(QObject* watched, QEvent* event) {
  if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) update();
  return false;
}

void Appearance::update() {
  if (forced_) return;
  // A window colour of #202020 has a lightness near 0.13 and reads as dark; #f0f0f0, near 0.94,
  // reads as light.
  const bool dark = scheme_ == 1   ? true
                    : scheme_ == 2 ? false
                                   : QGuiApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
  if (dark == dark_) return;
  dark_ = dark;
  emit darkChanged();
}

}  // namespace tq::ui
