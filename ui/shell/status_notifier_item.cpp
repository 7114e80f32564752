/*
 * Publishes a tray icon on the session bus as an org.kde.StatusNotifierItem object and tracks
 * whether a panel shows it. The setters store their values in the export object, whose properties
 * hosts read, and then emit the signal that announces the change. If a watcher is present at
 * construction, registration waits for its answer; later registrations are asynchronous and follow
 * changes of the watcher's owner. The outcome goes through setShown, which tells the application.
 * Clicks travel the other way, from the exported slots to the item's signal or its menu.
 */
#include "ui/shell/status_notifier_item.h"

#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QMenu>
#include <QtEndian>

#include "ui/shell/dbus_menu.h"

namespace {

// One picture of the icon as the protocol carries it: ARGB32, big-endian.
struct IconPixmap {
  int width = 0;
  int height = 0;
  QByteArray bytes;
};
using IconPixmapList = QList<IconPixmap>;

struct ToolTip {
  QString iconName;
  IconPixmapList icon;
  QString title;
  QString description;
};

// Marshals the D-Bus structure (iiay). The field order is the wire format and must match
// operator>> below.
QDBusArgument& operator<<(QDBusArgument& argument, const IconPixmap& pixmap) {
  argument.beginStructure();
  argument << pixmap.width << pixmap.height << pixmap.bytes;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, IconPixmap& pixmap) {
  argument.beginStructure();
  argument >> pixmap.width >> pixmap.height >> pixmap.bytes;
  argument.endStructure();
  return argument;
}

// Marshals (sa(iiay)ss), the inner array being written by the IconPixmap operator above.
QDBusArgument& operator<<(QDBusArgument& argument, const ToolTip& tip) {
  argument.beginStructure();
  argument << tip.iconName << tip.icon << tip.title << tip.description;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ToolTip& tip) {
  argument.beginStructure();
  argument >> tip.iconName >> tip.icon >> tip.title >> tip.description;
  argument.endStructure();
  return argument;
}

// Format_ARGB32 holds each pixel as the number 0xAARRGGBB, so storing it big-endian gives the
// bytes A, R, G, B on every processor. A 22 by 22 image gives 22 * 22 * 4 = 1936 bytes.
IconPixmap toPixmap(const QImage& image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  IconPixmap pixmap{argb.width(), argb.height(), QByteArray()};
  pixmap.bytes.resize(qsizetype(argb.width()) * argb.height() * 4);
  auto* out = reinterpret_cast<quint32*>(pixmap.bytes.data());
  for (int y = 0; y < argb.height(); ++y) {
    // Going through constScanLine for each row keeps the packed output independent of the image's
    // row stride.
    const auto* line = reinterpret_cast<const quint32*>(argb.constScanLine(y));
    for (int x = 0; x < argb.width(); ++x) *out++ = qToBigEndian(line[x]);
  }
  return pixmap;
}

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuPath = QStringLiteral("/MenuBar");
// A watcher that does not answer within this is taken to be absent.
constexpr int kStartTimeoutMs = 2000;

}  // namespace

// Lets QVariant carry these structs as property values; the macro has to be used outside a
// namespace.
Q_DECLARE_METATYPE(IconPixmap)
Q_DECLARE_METATYPE(ToolTip)

namespace tq::ui {

// What the bus sees at /StatusNotifierItem: the protocol's names, kept out
// of the item's own interface.
class StatusNotifierExport : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
  Q_PROPERTY(QString Category READ category)
  Q_PROPERTY(QString Id READ id)
  Q_PROPERTY(QString Title READ title)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(int WindowId READ windowId)
  Q_PROPERTY(QString IconName READ empty)
  Q_PROPERTY(IconPixmapList IconPixmap READ iconPixmap)
  Q_PROPERTY(QString OverlayIconName READ empty)
  Q_PROPERTY(IconPixmapList OverlayIconPixmap READ noPixmap)
  Q_PROPERTY(QString AttentionIconName READ empty)
  Q_PROPERTY(IconPixmapList AttentionIconPixmap READ noPixmap)
  Q_PROPERTY(QString AttentionMovieName READ empty)
  Q_PROPERTY(QString IconThemePath READ empty)
  Q_PROPERTY(ToolTip ToolTip READ toolTip)
  Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
  Q_PROPERTY(QDBusObjectPath Menu READ menu)
  Q_PROPERTY(QString XAyatanaLabel READ label)
  Q_PROPERTY(QString XAyatanaLabelGuide READ labelGuide)
  Q_PROPERTY(uint XAyatanaOrderingIndex READ orderingIndex)

 public:
  // The item is also the QObject parent, so it deletes the export.
  StatusNotifierExport(StatusNotifierItem* item, const QString& id) : QObject(item), item_(item), id_(id) {}

  QString category() const { return QStringLiteral("ApplicationStatus"); }
  QString id() const { return id_; }
  QString title() const { return title_; }
  QString status() const { return QStringLiteral("Active"); }
  int windowId() const { return 0; }
  QString empty() const { return {}; }
  IconPixmapList iconPixmap() const { return icon_; }
  IconPixmapList noPixmap() const { return {}; }
  // The whole text goes into the title field; icon and description stay empty.
  ToolTip toolTip() const { return ToolTip{QString(), {}, toolTip_, QString()}; }
  // False tells hosts to call Activate on a primary click instead of opening the menu.
  bool itemIsMenu() const { return false; }
  QDBusObjectPath menu() const { return QDBusObjectPath(kMenuPath); }
  QString label() const { return label_; }
  QString labelGuide() const { return labelGuide_; }
  uint orderingIndex() const { return 0; }

  // Written by the item's setters before they emit the matching signal, so a host that reads a
  // property in response gets the new value.
  QString title_;
  QString toolTip_;
  QString label_;
  QString labelGuide_;
  IconPixmapList icon_;

 public slots:
  void Activate(int x, int y) { emit item_->activated(QPoint(x, y)); }
  // Exported so that a host's call finds a method; it deliberately has no effect, like Scroll
  // below.
  void SecondaryActivate(int, int) {}
  // Hosts without DBusMenu ask for the menu here.
  void ContextMenu(int x, int y) { item_->menu_->popup(QPoint(x, y)); }
  void Scroll(int, const QString&) {}

 signals:
  void NewTitle();
  void NewIcon();
  void NewAttentionIcon();
  void NewOverlayIcon();
  void NewToolTip();
  void NewStatus(const QString& status);
  void XAyatanaNewLabel(const QString& label, const QString& guide);

 private:
  StatusNotifierItem* item_;
  QString id_;
};

StatusNotifierItem::StatusNotifierItem(const QString& id, QMenu* menu, QObject* parent)
    : QObject(parent), export_(new StatusNotifierExport(this, id)), dbusMenu_(new DBusMenu(menu, this)), menu_(menu) {
  // Registered before the object is exported, because Qt needs these operators to marshal the
  // properties that use the types.
  qDBusRegisterMetaType<IconPixmap>();
  qDBusRegisterMetaType<IconPixmapList>();
  qDBusRegisterMetaType<ToolTip>();
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Created before the early return, so watcher_ is set even without a bus.
  watcher_ = new QDBusServiceWatcher(kWatcherService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
  if (!bus.isConnected()) return;
  // The name the protocol suggests: unique per process and item.
  serviceName_ = QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(::getpid());
  // The object and the menu are exported before the name is claimed and handed to the watcher, so
  // a host that reacts to the registration finds both in place.
  bus.registerObject(kItemPath, export_,
                     QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSlots |
                         QDBusConnection::ExportAllSignals);
  dbusMenu_->exportOn(bus, kMenuPath);
  bus.registerService(serviceName_);

  connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString&, const QString&, const QString& newOwner) {
            // Raised before registerWithWatcher captures it; in the other order the new
            // registration's own answer would look stale.
            ++generation_;
            if (newOwner.isEmpty()) {
              setShown(false);
            } else {
              registerWithWatcher();
            }
          });
  // A host that starts or stops behind a watcher that stays.
  for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
    // Both signals lead to a fresh read of the watcher's property, so one host leaving does not
    // hide the item while the watcher still reports another. This form of connect takes a slot by
    // name, hence the Q_SLOT in the header.
    bus.connect(kWatcherService, kWatcherPath, kWatcherService, QLatin1String(signal), this,
                SLOT(readHostRegistered()));
  }
  // At start the answer is waited for, so that the application knows at once
  // whether it needs a window instead.
  if (bus.interface()->isServiceRegistered(kWatcherService)) registerAtStart(bus);
}

// Makes two blocking calls, each with its own limit. A first call that times out ends the wait
// after 2000 ms; if only the second does, the total stays under 2000 + 2000 = 4000 ms.
void StatusNotifierItem::registerAtStart(QDBusConnection& bus) {
  QDBusMessage call = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherService,
                                                     QStringLiteral("RegisterStatusNotifierItem"));
  call << serviceName_;
  // shown_ is still false at this point, so returning is enough to report failure; a later owner
  // change tries again.
  if (bus.call(call, QDBus::Block, kStartTimeoutMs).type() == QDBusMessage::ErrorMessage) return;
  QDBusMessage get = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
                                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
  const QDBusMessage reply = bus.call(get, QDBus::Block, kStartTimeoutMs);
  // The watcher has accepted the item by now, so an error or an empty reply counts as shown. The
  // emptiness test must precede front(). Since this runs inside the constructor, nobody is
  // connected to shownChanged yet and the owner has to ask shown() afterwards.
  setShown(reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty() ||
           reply.arguments().front().value<QDBusVariant>().variant().toBool());
}

StatusNotifierItem::~StatusNotifierItem() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // An empty name means the constructor found no bus and exported nothing.
  if (serviceName_.isEmpty()) return;
  bus.unregisterObject(kItemPath);
  bus.unregisterService(serviceName_);
}

// The asynchronous counterpart of registerAtStart, for watchers that appear while the application
// runs and must not stall its event loop. Acceptance alone does not make the item shown:
// readHostRegistered then asks about hosts.
void StatusNotifierItem::registerWithWatcher() {
  QDBusMessage call = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherService,
                                                     QStringLiteral("RegisterStatusNotifierItem"));
  call << serviceName_;
  auto* pending = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
  // Captured by value to date the request. If it is sent at generation 3 and the watcher is
  // replaced, generation_ becomes 4, the old answer is dropped and the request sent at 4 decides.
  const int generation = generation_;
  connect(pending, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* done) {
    // Comes first so that the stale and error paths release the call watcher too; it is deferred
    // because the object is still emitting its signal.
    done->deleteLater();
    if (generation != generation_) return;
    if (done->isError()) {
      setShown(false);
      return;
    }
    readHostRegistered();
  });
}

void StatusNotifierItem::readHostRegistered() {
  QDBusMessage call = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("Get"));
  call << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
  auto* pending = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
  const int generation = generation_;
  connect(pending, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    if (generation != generation_) return;
    const QDBusPendingReply<QDBusVariant> reply = *done;
    // A watcher that cannot say is taken at its word that it took the item.
    setShown(reply.isError() || reply.value().variant().toBool());
  });
}

// Repeated answers with the same result emit nothing. The state is stored before the signal,
// because TrayIcon::followHosts reads shown() while handling it.
void StatusNotifierItem::setShown(bool shown) {
  if (shown == shown_) return;
  shown_ = shown;
  emit shownChanged(shown);
}

void StatusNotifierItem::setTitle(const QString& title) {
  if (export_->title_ == title) return;
  export_->title_ = title;
  emit export_->NewTitle();
}

// Replaces the whole list and announces it on every call, without the comparison the other setters
// make.
void StatusNotifierItem::setIcon(const QList<QImage>& images) {
  IconPixmapList pixmaps;
  for (const QImage& image : images) pixmaps.append(toPixmap(image));
  export_->icon_ = pixmaps;
  emit export_->NewIcon();
}

void StatusNotifierItem::setToolTip(const QString& title) {
  if (export_->toolTip_ == title) return;
  export_->toolTip_ = title;
  emit export_->NewToolTip();
}

void StatusNotifierItem::setLabel(const QString& label, const QString& guide) {
  // Both values are compared, since a new guide alone can change the width a host reserves.
  if (export_->label_ == label && export_->labelGuide_ == guide) return;
  export_->label_ = label;
  export_->labelGuide_ = guide;
  emit export_->XAyatanaNewLabel(label, guide);
}

}  // namespace tq::ui

#include "status_notifier_item.moc"
