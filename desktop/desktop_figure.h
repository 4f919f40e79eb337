// The figure on the session bus, for desktops that show no window titles: a status item
// whose label is the figure (desktop/status_item.h) with a menu (runtime/dbus_menu.h),
// and a count badge on the dock icon (desktop/launcher_entry.h).
//
// The window hands the figure over every second and must never wait for the bus: a bus
// that is missing, slow or stopped costs it nothing. So the connection is made on a
// thread of its own (connecting waits for the bus's answer), after the first figure, and
// handed back by a queued call; from then on the window's thread only posts messages
// (each figure change's signals together, in one call into Qt's bus thread, and
// asynchronous calls) and answers hosts' calls from what it holds. That
// thread asks the bus on a socket of its own before Qt connects (desktop/bus_probe.h), so
// a bus stopped at start-up holds up neither Qt's bus thread nor the program's end; it
// asks again, ever more slowly, while the bus is there but silent, and is joined when the
// figure goes, within the probe's limit. With no bus or no status-item host on it,
// nothing shows and nothing is said.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <QDBusConnection>
#include <QDateTime>
#include <QIcon>
#include <QObject>
#include <QString>
#include <QTimer>

#include "desktop/gnome_shell.h"

class QDBusServiceWatcher;
class QThread;

namespace pellorin {

class DbusMenu;
class LauncherEntry;
class StatusItem;

namespace detail {

// Passes on the watcher's word that it dropped an item. Made in the connecting thread,
// because subscribing waits on Qt's bus thread, and then moved to the window's thread.
class ItemDropRelay final : public QObject {
  Q_OBJECT

 public slots:
  void itemUnregistered(const QString& item) { emit dropped(item); }

 signals:
  void dropped(const QString& item);
};

}  // namespace detail

class DesktopFigure final : public QObject {
  Q_OBJECT

 public:
  struct Options {
    QString appId;               // the desktop id, e.g. io.github.pellorin.Pellorin
    QString title;               // "Pellorin"
    QString iconName;            // a theme name; the app id when empty
    QIcon icon;                  // the compiled-in pictures
    QString iconFolder;          // where they are written for hosts to find by name when no
                                 // theme has them; $XDG_RUNTIME_DIR/pellorin/icons when empty
    QString autostartFolder;     // $XDG_CONFIG_HOME/autostart when empty
    QString autostartExec;       // the autostart entry's command, e.g. "pellorin"
    std::string groupSeparator;  // the figure's group separator; the locale's when empty
    QString busAddress;          // the session bus when empty; entries separated by ';'
  };

  explicit DesktopFigure(Options options, QObject* parent = nullptr);
  ~DesktopFigure() override;

  // The figure the minimized window's title carries, and the target it counts to (an
  // invalid QDateTime when the target does not compose). Sends only what changed, and
  // never waits. The label and the badge carry the figure; the tooltip names the target
  // (the figure where there is none), so it changes only with the target.
  void setFigure(const QString& figure, const QDateTime& target);

 signals:
  // Once, when the bus connection is up: what GNOME Shell's version, if it says one, tells
  // of how its window manager maps a window that asks to start iconic.
  void iconicStartLearned(pellorin::IconicStart answer);
  // A click on the status item, or "Settings" in its menu. The token is the one the host
  // gave for the click (ProvideXdgActivationToken), for a Wayland compositor to let the
  // window raise itself; empty when none came.
  void activateRequested(const QString& activationToken);
  void settingsRequested(const QString& activationToken);
  void exitRequested();

 private:
  struct Handoff;

  void startConnecting();
  static void connectInBackground(Handoff& handoff, const QString& address, const QString& name,
                                  QThread* ownerThread);
  void attach();
  void requestName();
  void askShellVersion();
  void registerWithWatcher();
  void registerOnceMoreForTheLabel();
  void itemDropped(const QString& item);
  void showFigure();

  Options options_;
  QString connectionName_;
  QString serviceName_;
  std::shared_ptr<Handoff> handoff_;
  std::thread connector_;
  std::optional<QDBusConnection> connection_;
  StatusItem* item_ = nullptr;
  DbusMenu* menu_ = nullptr;
  LauncherEntry* badge_ = nullptr;
  QObject* outbox_ = nullptr;  // lives in Qt's bus thread, which sends what it is handed
  bool named_ = false;
  int dropStep_ = 0;     // the back-off's step: drops by the watcher since it last appeared
  QTimer registerAgain_;  // one for any number of drops: each restarts it
  // GNOME Shell from 44.2, whose AppIndicator extension may leave out the label an item
  // starts with (see registerOnceMoreForTheLabel).
  bool newerGnomeShell_ = false;
  bool registered_ = false;        // a watcher took the item since it last appeared or dropped it
  bool registeredTwice_ = false;   // and was asked once more, for the label

  QString figure_;
  QDateTime target_;
  QString targetText_;  // the target in the locale's short form, made once per target
};

}  // namespace pellorin
