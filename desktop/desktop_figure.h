// The figure on the session bus, for desktops that show no window titles: a status item
// whose label is the figure (desktop/status_item.h) with a menu (desktop/dbus_menu.h),
// and a count badge on the dock icon (desktop/launcher_entry.h).
//
// The window hands the figure over every second and must never wait for the bus: a bus
// that is missing, slow or stopped costs it nothing. So the connection is made on a
// thread of its own (desktop/bus_connector.h), after the first figure, and handed back;
// from then on the window's thread only posts messages (each figure change's signals
// together, in one call into Qt's bus thread, and asynchronous calls) and answers hosts'
// calls from what it holds. The item registers with the desktop's status-item watcher
// (desktop/watcher_registration.h). With no bus or no status-item host on it, nothing
// shows and nothing is said.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QDBusConnection>
#include <QDateTime>
#include <QIcon>
#include <QObject>
#include <QString>

namespace pellorin {

class BusConnector;
class DbusMenu;
class LauncherEntry;
class StatusItem;
class WatcherRegistration;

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
  // finish(), then the objects leave the bus.
  ~DesktopFigure() override;

  // The figure the minimized window's title carries, and the target it counts to (an
  // invalid QDateTime when the target does not compose). Sends only what changed, and
  // never waits. The label and the badge carry the figure; the tooltip names the target
  // (the figure where there is none), so it changes only with the target.
  void setFigure(const QString& figure, const QDateTime& target);

  // Stops connecting, waiting at most the bus probe's limit (BusConnector::finish). False
  // when the connecting thread is still inside Qt: the program must then end without
  // static destructors (_exit), once its settings are saved.
  bool finish();

 signals:
  // A click on the status item, or "Settings" in its menu. The token is the one the host
  // gave for the click (ProvideXdgActivationToken), for a Wayland compositor to let the
  // window raise itself; empty when none came.
  void activateRequested(const QString& activationToken);
  void settingsRequested(const QString& activationToken);
  void exitRequested();

 private:
  void startConnecting();
  void attach();
  void showFigure();

  Options options_;
  QString connectionName_;
  QString serviceName_;
  std::unique_ptr<BusConnector> connector_;
  std::optional<QDBusConnection> connection_;
  StatusItem* item_ = nullptr;
  DbusMenu* menu_ = nullptr;
  LauncherEntry* badge_ = nullptr;
  WatcherRegistration* registration_ = nullptr;
  QObject* outbox_ = nullptr;  // lives in Qt's bus thread, which sends what it is handed

  QString figure_;
  QDateTime target_;
  QString targetText_;  // the target in the locale's short form, made once per target
};

}  // namespace pellorin
