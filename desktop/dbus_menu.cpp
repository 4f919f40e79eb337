#include "desktop/dbus_menu.h"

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

QVariantMap menuProperties() {
  return {{QStringLiteral("Version"), quint32{3}},
          {QStringLiteral("TextDirection"), QStringLiteral("ltr")},
          {QStringLiteral("Status"), QStringLiteral("normal")},
          {QStringLiteral("IconThemePath"), QStringList()}};
}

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

void DbusMenu::registerTypes() {
  qDBusRegisterMetaType<DbusMenuLayoutItem>();
  qDBusRegisterMetaType<DbusMenuItem>();
  qDBusRegisterMetaType<DbusMenuItemList>();
  qDBusRegisterMetaType<DbusMenuItemKeys>();
  qDBusRegisterMetaType<DbusMenuItemKeysList>();
}

DbusMenu::DbusMenu(const QDBusConnection& connection, AutostartEntry autostart, QObject* parent)
    : QDBusVirtualObject(parent), connection_(connection), autostart_(std::move(autostart)) {
  startAtLogin_ = autostart_.exists();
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
    for (const qint32 child : kChildren) item.children.append(layout(child, depth - 1, names));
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

bool DbusMenu::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  const QString interface = message.interface();
  const QString member = message.member();
  const QVariantList arguments = message.arguments();

  if (interface == QLatin1String(bus::kPropertiesInterface)) {
    return bus::answerProperties(connection, message, QLatin1String(kInterface), menuProperties());
  }
  if (interface != QLatin1String(kInterface) && !interface.isEmpty()) return false;

  const auto unknownEntry = [&] {
    connection.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("No such menu entry")));
    return true;
  };

  if (member == QLatin1String("GetLayout") && arguments.size() == 3) {
    const qint32 parent = arguments.at(0).toInt();
    if (!knows(parent)) return unknownEntry();
    refreshStartAtLogin();
    const DbusMenuLayoutItem item = layout(parent, arguments.at(1).toInt(), arguments.at(2).toStringList());
    bus::reply(connection, message, {revision_, QVariant::fromValue(item)});
    return true;
  }
  if (member == QLatin1String("GetGroupProperties") && arguments.size() == 2) {
    const auto ids = qdbus_cast<QList<qint32>>(arguments.at(0));
    const QStringList names = arguments.at(1).toStringList();
    DbusMenuItemList items;
    for (const qint32 id : ids) {
      if (knows(id)) items.append({id, entryProperties(id, names)});
    }
    bus::reply(connection, message, {QVariant::fromValue(items)});
    return true;
  }
  if (member == QLatin1String("GetProperty") && arguments.size() == 2) {
    const qint32 id = arguments.at(0).toInt();
    const QVariantMap properties = entryProperties(id, {});
    const auto found = properties.constFind(arguments.at(1).toString());
    if (!knows(id) || found == properties.constEnd()) return unknownEntry();
    bus::reply(connection, message, {QVariant::fromValue(QDBusVariant(*found))});
    return true;
  }
  if (member == QLatin1String("Event") && arguments.size() == 4) {
    const qint32 id = arguments.at(0).toInt();
    if (!knows(id)) return unknownEntry();
    bus::reply(connection, message);
    if (arguments.at(1).toString() == QLatin1String("clicked")) clicked(id);
    return true;
  }
  if (member == QLatin1String("EventGroup") && arguments.size() == 1) {
    QList<qint32> clickedIds;
    QList<qint32> errors;
    const auto events = arguments.at(0).value<QDBusArgument>();
    events.beginArray();
    while (!events.atEnd()) {
      qint32 id = 0;
      QString eventId;
      QDBusVariant data;
      quint32 timestamp = 0;
      events.beginStructure();
      events >> id >> eventId >> data >> timestamp;
      events.endStructure();
      if (!knows(id)) {
        errors.append(id);
      } else if (eventId == QLatin1String("clicked")) {
        clickedIds.append(id);
      }
    }
    events.endArray();
    bus::reply(connection, message, {QVariant::fromValue(errors)});
    for (const qint32 id : clickedIds) clicked(id);
    return true;
  }
  if (member == QLatin1String("AboutToShow") && arguments.size() == 1) {
    if (!knows(arguments.at(0).toInt())) return unknownEntry();
    refreshStartAtLogin();
    bus::reply(connection, message, {false});
    return true;
  }
  if (member == QLatin1String("AboutToShowGroup") && arguments.size() == 1) {
    QList<qint32> errors;
    for (const qint32 id : qdbus_cast<QList<qint32>>(arguments.at(0))) {
      if (!knows(id)) errors.append(id);
    }
    refreshStartAtLogin();
    bus::reply(connection, message, {QVariant::fromValue(QList<qint32>()), QVariant::fromValue(errors)});
    return true;
  }
  return false;
}

QString DbusMenu::introspect(const QString&) const {
  return QStringLiteral(R"xml(  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
  </interface>
)xml") + bus::propertiesIntrospection();
}

}  // namespace pellorin
