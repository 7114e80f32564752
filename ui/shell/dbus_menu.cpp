/*
 * Presents a QMenu's actions as a flat menu on D-Bus. DBusMenu registers the argument types, owns
 * the exported object and watches the menu, while DBusMenuExport answers each call from the live
 * action list, so there is no second copy to keep in step. A change to the actions raises the
 * revision and emits LayoutUpdated, which tells the host to fetch the layout again. Clicks come
 * back through Event and trigger the action from the event loop.
 */
#include "ui/shell/dbus_menu.h"

#include <QAction>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QEvent>
#include <QMenu>

namespace {

// (ia{sv}av): an entry, its properties and its children, each in a variant.
struct LayoutItem {
  int id = 0;
  QVariantMap properties;
  QList<LayoutItem> children;
};

// (ia{sv}): one entry's properties.
struct ItemProperties {
  int id = 0;
  QVariantMap properties;
};
using ItemPropertiesList = QList<ItemProperties>;

}  // namespace

// The macro specialises a Qt template and so has to stand at global scope, outside the unnamed
// namespace. The types must be declared before qMetaTypeId or QVariant::fromValue uses them.
Q_DECLARE_METATYPE(LayoutItem)
Q_DECLARE_METATYPE(ItemProperties)

namespace {

// The order of writing fixes the wire signature, so it must match the reading operator and the
// protocol. Each child travels inside a variant, and marshalling that variant comes back to this
// operator for the child.
QDBusArgument& operator<<(QDBusArgument& argument, const LayoutItem& item) {
  argument.beginStructure();
  argument << item.id << item.properties;
  argument.beginArray(qMetaTypeId<QDBusVariant>());
  for (const LayoutItem& child : item.children) argument << QDBusVariant(QVariant::fromValue(child));
  argument.endArray();
  argument.endStructure();
  return argument;
}

// Hosts send no layouts; reading one is for the type system only.
const QDBusArgument& operator>>(const QDBusArgument& argument, LayoutItem& item) {
  argument.beginStructure();
  argument >> item.id >> item.properties;
  argument.beginArray();
  // Children are read only to move past them; item.children stays as it was.
  while (!argument.atEnd()) {
    QDBusVariant child;
    argument >> child;
  }
  argument.endArray();
  argument.endStructure();
  return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const ItemProperties& item) {
  argument.beginStructure();
  argument << item.id << item.properties;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ItemProperties& item) {
  argument.beginStructure();
  argument >> item.id >> item.properties;
  argument.endStructure();
  return argument;
}

// Enabled and visible are sent only when false, because the protocol takes a missing one as true.
QVariantMap propertiesOf(const QAction* action) {
  QVariantMap properties;
  if (action->isSeparator()) {
    properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
  } else {
    // Mnemonics are written with "_" in this protocol; ours have none.
    properties.insert(QStringLiteral("label"), QString(action->text()).remove(QLatin1Char('&')));
  }
  if (!action->isEnabled()) properties.insert(QStringLiteral("enabled"), false);
  if (!action->isVisible()) properties.insert(QStringLiteral("visible"), false);
  if (action->isCheckable()) {
    properties.insert(QStringLiteral("toggle-type"), QStringLiteral("checkmark"));
    // The host draws the mark from this number: 1 is checked, 0 is unchecked.
    properties.insert(QStringLiteral("toggle-state"), action->isChecked() ? 1 : 0);
  }
  return properties;
}

}  // namespace

namespace tq::ui {

// What the bus sees: the protocol's names. Entry n (from 1) is the menu's
// n-th action; 0 is the menu itself.
class DBusMenuExport : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
  Q_PROPERTY(uint Version READ version)
  Q_PROPERTY(QString TextDirection READ textDirection)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

 public:
  // The menu object is both owner and parent, so the export is deleted with it and owner_ stays
  // valid for its whole life.
  explicit DBusMenuExport(DBusMenu* menu) : QObject(menu), owner_(menu) {}

  uint version() const { return 3; }
  QString textDirection() const { return QStringLiteral("ltr"); }
  QString status() const { return QStringLiteral("normal"); }
  QStringList iconThemePath() const { return {}; }

  // Raised by DBusMenu::eventFilter and returned with each layout, so a host can match a layout to
  // the update that announced it.
  uint revision_ = 1;

 public slots:
  // QtDBus sends the return value first and the non-const reference after it, so the reply is the
  // revision followed by the layout. The list of wanted property names is ignored and the full set
  // is sent.
  uint GetLayout(int parentId, int recursionDepth, const QStringList&, LayoutItem& layout) {
    // An id that matches no action keeps this bare item, without properties or children.
    layout = LayoutItem{parentId, {}, {}};
    if (parentId == 0) {
      layout.properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
      // Depth 0 asks for the menu's own properties alone. Other depths, such as 1 or -1 for no
      // limit, give the same answer, as there is just one level of entries.
      if (recursionDepth != 0) {
        const QList<QAction*> actions = owner_->menu_->actions();
        for (qsizetype i = 0; i < actions.size(); ++i) {
          layout.children.append(LayoutItem{int(i + 1), propertiesOf(actions[i]), {}});
        }
      }
    } else if (const QAction* action = actionAt(parentId)) {
      layout.properties = propertiesOf(action);
    }
    return revision_;
  }

  ItemPropertiesList GetGroupProperties(const QList<int>& ids, const QStringList&) {
    ItemPropertiesList result;
    for (int id : ids) {
      // Ids without an action are skipped, so the result can be shorter than the request.
      if (const QAction* action = actionAt(id)) result.append(ItemProperties{id, propertiesOf(action)});
    }
    return result;
  }

  QDBusVariant GetProperty(int id, const QString& name) {
    const QAction* action = actionAt(id);
    return QDBusVariant(action ? propertiesOf(action).value(name) : QVariant());
  }

  void Event(int id, const QString& eventId, const QDBusVariant&, uint) {
    QAction* action = actionAt(id);
    // Events other than a click, such as hovering, are dropped here, as are clicks on an id that
    // is gone or on a disabled entry.
    if (!action || eventId != QLatin1String("clicked") || !action->isEnabled()) return;
    // After the reply: a click may quit the application.
    QMetaObject::invokeMethod(action, &QAction::trigger, Qt::QueuedConnection);
  }

  // False tells the host that its layout needs no refresh before opening; changes are announced as
  // they happen.
  bool AboutToShow(int) { return false; }

  // The return value lists entries needing an update and `idErrors` the unknown ids; both go out
  // empty.
  QList<int> AboutToShowGroup(const QList<int>&, QList<int>& idErrors) {
    idErrors.clear();
    return {};
  }

 signals:
  void LayoutUpdated(uint revision, int parent);
  void ItemActivationRequested(int id, uint timestamp);

 private:
  // Ids are positions, not lasting identities. With three actions, id 1 gives index 0 and id 3
  // index 2, while 0 and 4 give null. Adding or removing an action shifts the ids after it, which
  // is why such a change must be announced.
  QAction* actionAt(int id) const {
    const QList<QAction*> actions = owner_->menu_->actions();
    return id >= 1 && id <= actions.size() ? actions[id - 1] : nullptr;
  }

  DBusMenu* owner_;
};

// export_ is built before menu_ is set, so the DBusMenuExport constructor may store the owner but
// must not read its menu.
DBusMenu::DBusMenu(QMenu* menu, QObject* parent) : QObject(parent), export_(new DBusMenuExport(this)), menu_(menu) {
  // QtDBus can only marshal registered types, so this has to happen before exportOn offers slots
  // that use them.
  qDBusRegisterMetaType<LayoutItem>();
  qDBusRegisterMetaType<ItemProperties>();
  qDBusRegisterMetaType<ItemPropertiesList>();
  qDBusRegisterMetaType<QList<int>>();
  menu_->installEventFilter(this);
}

bool DBusMenu::eventFilter(QObject* watched, QEvent* event) {
  // An entry added, removed or changed (a check mark, a label): the host
  // reads the layout anew.
  const QEvent::Type type = event->type();
  if (watched == menu_ &&
      (type == QEvent::ActionAdded || type == QEvent::ActionRemoved || type == QEvent::ActionChanged)) {
    // Raised before the signal, so a host that answers by calling GetLayout gets the number just
    // announced: the first change moves it from 1 to 2. Parent 0 marks the whole menu as changed.
    ++export_->revision_;
    emit export_->LayoutUpdated(export_->revision_, 0);
  }
  return false;
}

void DBusMenu::exportOn(QDBusConnection bus, const QString& path) {
  // Every slot, signal and property of DBusMenuExport becomes reachable on the bus, so a helper
  // meant for this program alone must not be declared as one.
  bus.registerObject(path, export_,
                     QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSlots |
                         QDBusConnection::ExportAllSignals);
}

}  // namespace tq::ui

#include "dbus_menu.moc"
