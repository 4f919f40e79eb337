#include "desktop/dbus_menu.h"

#include <algorithm>
#include <array>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>

#include "desktop/bus_object.h"

namespace pellorin {
namespace {

constexpr std::array<qint32, 4> kChildren = {DbusMenu::kSettings, DbusMenu::kStartAtLogin, DbusMenu::kSeparator,
                                             DbusMenu::kExit};

}  // namespace

QDBusArgument& operator<<(QDBusArgument& argument, const DbusMenuLayoutItem& item) {
  argument.beginStructure();
  argument << item.id << item.properties;
  argument.beginArray(QMetaType::fromType<QDBusVariant>());
  for (const DbusMenuLayoutItem& child : item.children) argument << QDBusVariant(QVariant::fromValue(child));
  argument.endArray();
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DbusMenuLayoutItem& item) {
  argument.beginStructure();
  argument >> item.id >> item.properties;
  item.children.clear();
  argument.beginArray();
  while (!argument.atEnd()) {
    QDBusVariant child;
    argument >> child;
    item.children.append(qdbus_cast<DbusMenuLayoutItem>(child.variant()));
  }
  argument.endArray();
  argument.endStructure();
  return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DbusMenuItem& item) {
  argument.beginStructure();
  argument << item.id << item.properties;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DbusMenuItem& item) {
  argument.beginStructure();
  argument >> item.id >> item.properties;
  argument.endStructure();
  return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DbusMenuItemKeys& keys) {
  argument.beginStructure();
  argument << keys.id << keys.names;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DbusMenuItemKeys& keys) {
  argument.beginStructure();
  argument >> keys.id >> keys.names;
  argument.endStructure();
  return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DbusMenuEvent& event) {
  argument.beginStructure();
  argument << event.id << event.eventId << event.data << event.timestamp;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DbusMenuEvent& event) {
  argument.beginStructure();
  argument >> event.id >> event.eventId >> event.data >> event.timestamp;
  argument.endStructure();
  return argument;
}

void DbusMenu::registerTypes() {
  qDBusRegisterMetaType<DbusMenuLayoutItem>();
  qDBusRegisterMetaType<DbusMenuItem>();
  qDBusRegisterMetaType<DbusMenuItemList>();
  qDBusRegisterMetaType<DbusMenuItemKeys>();
  qDBusRegisterMetaType<DbusMenuItemKeysList>();
  qDBusRegisterMetaType<DbusMenuEvent>();
  qDBusRegisterMetaType<DbusMenuEventList>();
}


bool DbusMenu::knows(qint32 id) const { return id >= kRoot && id <= kExit; }

QVariantMap DbusMenu::entryProperties(qint32 id, const QStringList& names) const {
  QVariantMap all;
  switch (id) {
    case kRoot:
      all = {{QStringLiteral("children-display"), QStringLiteral("submenu")}};
      break;
    case kSettings:
      all = {{QStringLiteral("label"), QStringLiteral("Settings")}};
      break;
    case kStartAtLogin:
      all = {{QStringLiteral("label"), QStringLiteral("Start at login")},
             {QStringLiteral("toggle-type"), QStringLiteral("checkmark")},
             {QStringLiteral("toggle-state"), qint32{startAtLogin_ ? 1 : 0}}};
      break;
    case kSeparator:
      all = {{QStringLiteral("type"), QStringLiteral("separator")}};
      break;
    case kExit:
      all = {{QStringLiteral("label"), QStringLiteral("Exit")}};
      break;
    default:
      break;
  }
  if (names.isEmpty()) return all;
  QVariantMap wanted;
  for (const QString& name : names) {
    if (all.contains(name)) wanted.insert(name, all.value(name));
  }
  return wanted;
}

DbusMenuLayoutItem DbusMenu::layout(qint32 id, int depth, const QStringList& names) const {
  DbusMenuLayoutItem item{id, entryProperties(id, names), {}};
  if (id == kRoot && depth != 0) {
    // Below 0 stays below 0 (all levels), and never steps past INT_MIN.
    const int below = depth < 0 ? depth : depth - 1;
    for (const qint32 child : kChildren) item.children.append(layout(child, below, names));
  }
  return item;
}

void DbusMenu::refreshStartAtLogin() {
  const bool now = autostart_.exists();
  if (now == startAtLogin_) return;
  startAtLogin_ = now;
  ++revision_;
  QDBusMessage changed = QDBusMessage::createSignal(QLatin1String(kPath), QLatin1String(kInterface),
                                                    QStringLiteral("ItemsPropertiesUpdated"));
  const DbusMenuItemList updated{{kStartAtLogin, entryProperties(kStartAtLogin, {QStringLiteral("toggle-state")})}};
  changed.setArguments({QVariant::fromValue(updated), QVariant::fromValue(DbusMenuItemKeysList())});
  connection_.send(changed);
}

void DbusMenu::clicked(qint32 id) {
  switch (id) {
    case kSettings:
      emit settingsRequested();
      break;
    case kStartAtLogin:
      if (autostart_.exists()) {
        autostart_.remove();
      } else {
        autostart_.write();
      }
      refreshStartAtLogin();
      break;
    case kExit:
      emit exitRequested();
      break;
    default:
      break;
  }
}

// com.canonical.dbusmenu. Ids, depths and array sizes are checked here; a group call
// answers for the ids it knows and names the others, and is refused when it names none
// we know. An empty list of property names is every property, as hosts ask for them.
class DbusMenuAdaptor final : public bus::Adaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
  Q_CLASSINFO("D-Bus Introspection",
              "  <interface name=\"com.canonical.dbusmenu\">\n"
              "    <property name=\"Version\" type=\"u\" access=\"read\"/>\n"
              "    <property name=\"TextDirection\" type=\"s\" access=\"read\"/>\n"
              "    <property name=\"Status\" type=\"s\" access=\"read\"/>\n"
              "    <property name=\"IconThemePath\" type=\"as\" access=\"read\"/>\n"
              "    <method name=\"GetLayout\">\n"
              "      <arg name=\"parentId\" type=\"i\" direction=\"in\"/>\n"
              "      <arg name=\"recursionDepth\" type=\"i\" direction=\"in\"/>\n"
              "      <arg name=\"propertyNames\" type=\"as\" direction=\"in\"/>\n"
              "      <arg name=\"revision\" type=\"u\" direction=\"out\"/>\n"
              "      <arg name=\"layout\" type=\"(ia{sv}av)\" direction=\"out\"/>\n"
              "    </method>\n"
              "    <method name=\"GetGroupProperties\">\n"
              "      <arg name=\"ids\" type=\"ai\" direction=\"in\"/>\n"
              "      <arg name=\"propertyNames\" type=\"as\" direction=\"in\"/>\n"
              "      <arg name=\"properties\" type=\"a(ia{sv})\" direction=\"out\"/>\n"
              "    </method>\n"
              "    <method name=\"GetProperty\">\n"
              "      <arg name=\"id\" type=\"i\" direction=\"in\"/>\n"
              "      <arg name=\"name\" type=\"s\" direction=\"in\"/>\n"
              "      <arg name=\"value\" type=\"v\" direction=\"out\"/>\n"
              "    </method>\n"
              "    <method name=\"Event\">\n"
              "      <arg name=\"id\" type=\"i\" direction=\"in\"/>\n"
              "      <arg name=\"eventId\" type=\"s\" direction=\"in\"/>\n"
              "      <arg name=\"data\" type=\"v\" direction=\"in\"/>\n"
              "      <arg name=\"timestamp\" type=\"u\" direction=\"in\"/>\n"
              "    </method>\n"
              "    <method name=\"EventGroup\">\n"
              "      <arg name=\"events\" type=\"a(isvu)\" direction=\"in\"/>\n"
              "      <arg name=\"idErrors\" type=\"ai\" direction=\"out\"/>\n"
              "    </method>\n"
              "    <method name=\"AboutToShow\">\n"
              "      <arg name=\"id\" type=\"i\" direction=\"in\"/>\n"
              "      <arg name=\"needUpdate\" type=\"b\" direction=\"out\"/>\n"
              "    </method>\n"
              "    <method name=\"AboutToShowGroup\">\n"
              "      <arg name=\"ids\" type=\"ai\" direction=\"in\"/>\n"
              "      <arg name=\"updatesNeeded\" type=\"ai\" direction=\"out\"/>\n"
              "      <arg name=\"idErrors\" type=\"ai\" direction=\"out\"/>\n"
              "    </method>\n"
              "    <signal name=\"ItemsPropertiesUpdated\">\n"
              "      <arg name=\"updatedProps\" type=\"a(ia{sv})\"/>\n"
              "      <arg name=\"removedProps\" type=\"a(ias)\"/>\n"
              "    </signal>\n"
              "    <signal name=\"LayoutUpdated\">\n"
              "      <arg name=\"revision\" type=\"u\"/>\n"
              "      <arg name=\"parent\" type=\"i\"/>\n"
              "    </signal>\n"
              "    <signal name=\"ItemActivationRequested\">\n"
              "      <arg name=\"id\" type=\"i\"/>\n"
              "      <arg name=\"timestamp\" type=\"u\"/>\n"
              "    </signal>\n"
              "  </interface>\n")
  Q_PROPERTY(quint32 Version READ version)
  Q_PROPERTY(QString TextDirection READ textDirection)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

 public:
  explicit DbusMenuAdaptor(DbusMenu* menu) : bus::Adaptor(menu, menu), menu_(menu) {}

  quint32 version() const { return 3; }
  QString textDirection() const { return QStringLiteral("ltr"); }
  QString status() const { return QStringLiteral("normal"); }
  QStringList iconThemePath() const { return {}; }

 public slots:
  quint32 GetLayout(qint32 parentId, qint32 recursionDepth, const QStringList& propertyNames,
                    pellorin::DbusMenuLayoutItem& layout) {
    if (!menu_->knows(parentId)) return refuseEntry();
    if (propertyNames.size() > bus::kMaxArgumentItems) return refuseSize();
    // -1 asks for every level, 0 and up for that many; nothing else has a meaning.
    if (recursionDepth < -1) return refuseDepth();
    menu_->refreshStartAtLogin();
    layout = menu_->layout(parentId, recursionDepth, propertyNames);
    return menu_->revision_;
  }

  QList<pellorin::DbusMenuItem> GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames) {
    if (propertyNames.size() > bus::kMaxArgumentItems) {
      refuseSize();
      return {};
    }
    if (!checkIds(ids)) return {};
    DbusMenuItemList items;
    for (const qint32 id : ids) {
      if (menu_->knows(id)) items.append({id, menu_->entryProperties(id, propertyNames)});
    }
    return items;
  }

  QDBusVariant GetProperty(qint32 id, const QString& name) {
    const QVariantMap properties = menu_->knows(id) ? menu_->entryProperties(id, {}) : QVariantMap();
    const auto found = properties.constFind(name);
    if (found == properties.constEnd()) {
      refuse(QStringLiteral("No such menu entry or property"));
      return {};
    }
    return QDBusVariant(*found);
  }

  void Event(qint32 id, const QString& eventId, const QDBusVariant& /*data*/, quint32 /*timestamp*/) {
    if (!menu_->knows(id)) {
      refuseEntry();
      return;
    }
    if (eventId == QLatin1String("clicked")) menu_->clicked(id);
  }

  QList<int> EventGroup(const QList<pellorin::DbusMenuEvent>& events) {
    if (events.isEmpty() || events.size() > bus::kMaxArgumentItems) {
      refuseSize();
      return {};
    }
    QList<qint32> clicked;
    QList<qint32> errors;
    for (const DbusMenuEvent& event : events) {
      if (!menu_->knows(event.id)) {
        errors.append(event.id);
      } else if (event.eventId == QLatin1String("clicked")) {
        clicked.append(event.id);
      }
    }
    if (errors.size() == events.size()) {
      refuseEntry();
      return {};
    }
    for (const qint32 id : clicked) menu_->clicked(id);
    return errors;
  }

  bool AboutToShow(qint32 id) {
    if (!menu_->knows(id)) {
      refuseEntry();
      return false;
    }
    menu_->refreshStartAtLogin();
    return false;
  }

  QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
    if (!checkIds(ids)) return {};
    for (const qint32 id : ids) {
      if (!menu_->knows(id)) idErrors.append(id);
    }
    menu_->refreshStartAtLogin();
    return {};
  }

 signals:
  // The interface's signals, never emitted: the menu sends its one change, the check
  // mark's, as a prebuilt message, as the item and the badge do (DesktopFigure::showFigure).
  void ItemsPropertiesUpdated(const QList<pellorin::DbusMenuItem>& updatedProps,
                              const QList<pellorin::DbusMenuItemKeys>& removedProps);
  void LayoutUpdated(quint32 revision, qint32 parent);
  void ItemActivationRequested(qint32 id, quint32 timestamp);

 private:
  quint32 refuseEntry() {
    refuse(QStringLiteral("No such menu entry"));
    return 0;
  }
  quint32 refuseDepth() {
    refuse(QStringLiteral("A depth is -1 (every level) or 0 and up"));
    return 0;
  }
  quint32 refuseSize() {
    refuse(QStringLiteral("Between 1 and %1 items are asked for").arg(bus::kMaxArgumentItems));
    return 0;
  }
  // A list of ids names at least one entry we have, and not too many: hosts send the ids
  // they were given in a layout.
  bool checkIds(const QList<int>& ids) {
    if (ids.isEmpty() || ids.size() > bus::kMaxArgumentItems) {
      refuseSize();
      return false;
    }
    if (std::none_of(ids.cbegin(), ids.cend(), [this](qint32 id) { return menu_->knows(id); })) {
      refuseEntry();
      return false;
    }
    return true;
  }

  DbusMenu* menu_;
};

DbusMenu::DbusMenu(const QDBusConnection& connection, AutostartEntry autostart, QObject* parent)
    : QObject(parent), connection_(connection), autostart_(std::move(autostart)) {
  startAtLogin_ = autostart_.exists();
  new DbusMenuAdaptor(this);
}

}  // namespace pellorin

#include "dbus_menu.moc"
