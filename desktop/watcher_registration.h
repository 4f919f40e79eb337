// The status item's registration with the status-item watcher
// (org.kde.StatusNotifierWatcher), which tells the desktop's hosts of it.
//
// The item takes a bus name of its own, org.kde.StatusNotifierItem-<pid>-<n>, and
// registers under it; again whenever a watcher appears (a desktop shell that restarts
// knows no items), and again when the watcher says it dropped the item (GNOME Shell 43's
// AppIndicator extension drops one whose properties it read half), after 1 s, then 2,
// 4 ... up to 64 s while drops keep coming. Under GNOME Shell from 44.2 it registers once
// more after each registration the watcher took, for the label (desktop/gnome_shell.h).
// Only the watcher's word counts: the drop signal is taken only from the owner of the
// watcher's name, whoever else sends it. Where no watcher runs, nothing is registered and
// nothing is said.
#pragma once

#include <memory>

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>

namespace pellorin {

// The watcher's coming and its drops, heard through a connection's subscriptions.
// Subscribing waits on Qt's bus thread, so this is made on the connecting thread
// (desktop/bus_connector.h) and moved to the registration's.
class WatcherSignals final : public QObject {
  Q_OBJECT

 public:
  static std::unique_ptr<WatcherSignals> subscribe(const QDBusConnection& connection);

 signals:
  void appeared();
  void dropped(const QString& item);

 private slots:
  void itemUnregistered(const QString& item) { emit dropped(item); }

 private:
  WatcherSignals() = default;
};

class WatcherRegistration final : public QObject {
  Q_OBJECT

 public:
  // serviceName: the item's own bus name. heard: connection's subscriptions, taken over.
  WatcherRegistration(QDBusConnection connection, QString serviceName, std::unique_ptr<WatcherSignals> heard,
                      QObject* parent = nullptr);

  // Asks for GNOME Shell's version and for the item's name, then registers once the
  // name is ours. The item's objects are on the connection by now.
  void start();

 private:
  void requestName();
  void registerWithWatcher();
  void registerOnceMoreForTheLabel();
  void watcherAppeared();
  void itemDropped(const QString& item);

  QDBusConnection connection_;
  QString serviceName_;
  bool named_ = false;
  int dropStep_ = 0;      // the back-off's step: drops by the watcher since it last appeared
  QTimer registerAgain_;  // one for any number of drops: each restarts it
  bool newerGnomeShell_ = false;  // from 44.2 (see registerOnceMoreForTheLabel)
  bool registered_ = false;       // a watcher took the item since it last appeared or dropped it
  bool registeredTwice_ = false;  // and was asked once more, for the label
};

}  // namespace pellorin
