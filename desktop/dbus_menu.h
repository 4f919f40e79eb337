// The status item's menu, com.canonical.dbusmenu at /MenuBar: "Settings", "Start at
// login" (a check mark) and "Exit".
//
// Hosts draw the menu themselves from GetLayout and send back an Event when an entry is
// clicked. "Start at login" shows whether the autostart entry is there; that is read
// again each time a host asks for the layout or is about to open the menu, so an entry
// removed by hand shows unchecked.
//
// Its interface is a QDBusAbstractAdaptor (desktop/bus_object.h): Qt checks each call's
// signature; the menu checks the ids, depths and array sizes.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include "runtime/autostart.h"

class QDBusArgument;

namespace pellorin {

// (ia{sv}av): an entry, its properties and its children, each child in a variant.
struct DbusMenuLayoutItem {
  qint32 id = 0;
  QVariantMap properties;
  QList<DbusMenuLayoutItem> children;
};

// (ia{sv}): an entry's properties.
struct DbusMenuItem {
  qint32 id = 0;
  QVariantMap properties;
};
using DbusMenuItemList = QList<DbusMenuItem>;

// (ias): the names of an entry's properties that went back to their defaults.
struct DbusMenuItemKeys {
  qint32 id = 0;
  QStringList names;
};
using DbusMenuItemKeysList = QList<DbusMenuItemKeys>;

// (isvu): one event of an EventGroup call: the entry, what happened, its data, its time.
struct DbusMenuEvent {
  qint32 id = 0;
  QString eventId;
  QDBusVariant data;
  quint32 timestamp = 0;
};
using DbusMenuEventList = QList<DbusMenuEvent>;

QDBusArgument& operator<<(QDBusArgument& argument, const DbusMenuLayoutItem& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DbusMenuLayoutItem& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DbusMenuItem& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DbusMenuItem& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DbusMenuItemKeys& keys);
const QDBusArgument& operator>>(const QDBusArgument& argument, DbusMenuItemKeys& keys);
QDBusArgument& operator<<(QDBusArgument& argument, const DbusMenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& argument, DbusMenuEvent& event);

class DbusMenuAdaptor;

class DbusMenu final : public QObject, protected QDBusContext {
  Q_OBJECT

 public:
  static constexpr char kPath[] = "/MenuBar";
  static constexpr char kInterface[] = "com.canonical.dbusmenu";
  enum Entry : qint32 { kRoot = 0, kSettings = 1, kStartAtLogin = 2, kSeparator = 3, kExit = 4 };

  static void registerTypes();

  DbusMenu(const QDBusConnection& connection, AutostartEntry autostart, QObject* parent = nullptr);

 signals:
  void settingsRequested();
  void exitRequested();

 private:
  friend class DbusMenuAdaptor;

  QVariantMap entryProperties(qint32 id, const QStringList& names) const;
  // depth: how many levels of children under the entry; -1, all of them.
  DbusMenuLayoutItem layout(qint32 id, int depth, const QStringList& names) const;
  bool knows(qint32 id) const;
  // Reads the autostart entry again; tells the hosts when its check mark changed.
  void refreshStartAtLogin();
  void clicked(qint32 id);

  QDBusConnection connection_;
  AutostartEntry autostart_;
  bool startAtLogin_ = false;
  quint32 revision_ = 1;
};

}  // namespace pellorin

Q_DECLARE_METATYPE(pellorin::DbusMenuLayoutItem)
Q_DECLARE_METATYPE(pellorin::DbusMenuItem)
Q_DECLARE_METATYPE(pellorin::DbusMenuItemKeys)
Q_DECLARE_METATYPE(pellorin::DbusMenuEvent)
