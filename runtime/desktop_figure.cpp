#include "runtime/desktop_figure.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QFileInfo>
#include <QLocale>
#include <QThread>
#include <QTimer>

#include "core/figure_count.h"
#include "runtime/autostart.h"
#include "runtime/bus_probe.h"
#include "runtime/dbus_menu.h"
#include "runtime/launcher_entry.h"
#include "runtime/locale_format.h"
#include "runtime/status_item.h"

namespace pellorin {
namespace {

constexpr char kWatcherService[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr quint32 kDoNotQueue = 4;    // RequestName flag
constexpr quint32 kPrimaryOwner = 1;  // RequestName answers
constexpr quint32 kAlreadyOwner = 4;

std::atomic<int> instances{0};

// Where libdbus would look for the session bus, short of starting one: an X11 session
// without a bus would otherwise have dbus-launch start a daemon for us.
QString sessionBusAddress() {
  QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
  if (!address.isEmpty()) return address;
  const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (runtimeDir.isEmpty()) return {};
  const QString socket = runtimeDir + QStringLiteral("/bus");
  return QFileInfo::exists(socket) ? QStringLiteral("unix:path=") + socket : QString();
}

}  // namespace

// What the connecting thread hands back. The owner is cleared under the mutex when it
// goes, so a connection that comes in late is closed instead of delivered.
struct DesktopFigure::Handoff {
  std::mutex mutex;
  DesktopFigure* owner = nullptr;
  std::optional<QDBusConnection> connection;
  QDBusServiceWatcher* watcher = nullptr;  // already living in the owner's thread
};

DesktopFigure::DesktopFigure(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), handoff_(std::make_shared<Handoff>()) {
  const int number = ++instances;
  connectionName_ = QStringLiteral("pellorin-desktop-figure-%1").arg(number);
  serviceName_ = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(number);
  if (options_.iconName.isEmpty()) options_.iconName = options_.appId;
  handoff_->owner = this;
  // Started from the event loop, so the window shows its first figure first.
  QTimer::singleShot(0, this, &DesktopFigure::startConnecting);
}

DesktopFigure::~DesktopFigure() {
  bool connected = false;
  {
    const std::lock_guard lock(handoff_->mutex);
    handoff_->owner = nullptr;
    delete std::exchange(handoff_->watcher, nullptr);
    connected = handoff_->connection.has_value() || connection_.has_value();
  }
  if (connection_) {
    for (const char* path : {StatusItem::kPath, DbusMenu::kPath, LauncherEntry::kPath}) {
      connection_->unregisterObject(QLatin1String(path));
    }
  }
  if (connected) QDBusConnection::disconnectFromBus(connectionName_);
}

void DesktopFigure::startConnecting() {
  const QString address = options_.busAddress.isEmpty() ? sessionBusAddress() : options_.busAddress;
  if (address.isEmpty()) return;
  std::thread([handoff = handoff_, address, name = connectionName_, thread = thread()] {
    const auto ownerWaits = [&handoff] {
      const std::lock_guard lock(handoff->mutex);
      return handoff->owner != nullptr;
    };
    if (awaitBusAnswer(address, ownerWaits) != BusAnswer::kAnswered) return;
    const QDBusConnection connection = QDBusConnection::connectToBus(address, name);
    if (!connection.isConnected()) {
      QDBusConnection::disconnectFromBus(name);
      return;
    }
    // Watching a name waits on Qt's bus thread, so it is set up here too.
    auto* watcher =
        new QDBusServiceWatcher(QLatin1String(kWatcherService), connection, QDBusServiceWatcher::WatchForRegistration);
    watcher->moveToThread(thread);
    {
      const std::lock_guard lock(handoff->mutex);
      if (handoff->owner != nullptr) {
        handoff->connection = connection;
        handoff->watcher = watcher;
        QMetaObject::invokeMethod(handoff->owner, &DesktopFigure::attach, Qt::QueuedConnection);
        return;
      }
    }
    watcher->deleteLater();
    QDBusConnection::disconnectFromBus(name);
  }).detach();
}

void DesktopFigure::attach() {
  QDBusServiceWatcher* watcher = nullptr;
  {
    const std::lock_guard lock(handoff_->mutex);
    connection_ = std::exchange(handoff_->connection, std::nullopt);
    watcher = std::exchange(handoff_->watcher, nullptr);
  }
  if (!connection_ || watcher == nullptr) return;
  watcher->setParent(this);
  connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &DesktopFigure::registerWithWatcher);

  StatusItem::registerTypes();
  DbusMenu::registerTypes();
  item_ = new StatusItem(
      *connection_,
      {options_.appId, options_.title, options_.iconName, iconPixmaps(options_.icon), QLatin1String(DbusMenu::kPath)},
      this);
  const AutostartEntry autostart{
      options_.autostartFolder.isEmpty() ? defaultAutostartFolder() : options_.autostartFolder, options_.appId,
      options_.title, options_.autostartExec};
  menu_ = new DbusMenu(*connection_, autostart, this);
  badge_ = new LauncherEntry(*connection_, options_.appId, this);
  connect(item_, &StatusItem::activateRequested, this, &DesktopFigure::activateRequested);
  connect(menu_, &DbusMenu::settingsRequested, this, &DesktopFigure::settingsRequested);
  connect(menu_, &DbusMenu::exitRequested, this, &DesktopFigure::exitRequested);
  connection_->registerVirtualObject(QLatin1String(StatusItem::kPath), item_);
  connection_->registerVirtualObject(QLatin1String(DbusMenu::kPath), menu_);
  connection_->registerVirtualObject(QLatin1String(LauncherEntry::kPath), badge_);
  if (options_.groupSeparator.empty()) options_.groupSeparator = localeGroupSeparator();

  showFigure();
  requestName();
}

void DesktopFigure::requestName() {
  QDBusMessage request =
      QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                     QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
  request << serviceName_ << kDoNotQueue;
  auto* call = new QDBusPendingCallWatcher(connection_->asyncCall(request), this);
  connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
    finished->deleteLater();
    const QDBusPendingReply<quint32> reply = *finished;
    if (reply.isError() || (reply.value() != kPrimaryOwner && reply.value() != kAlreadyOwner)) return;
    named_ = true;
    registerWithWatcher();
  });
}

// Also called each time a watcher appears, as when a desktop shell restarts: the new
// one knows no items until they register again.
void DesktopFigure::registerWithWatcher() {
  if (!named_) return;
  QDBusMessage call =
      QDBusMessage::createMethodCall(QLatin1String(kWatcherService), QLatin1String(kWatcherPath),
                                     QLatin1String(kWatcherService), QStringLiteral("RegisterStatusNotifierItem"));
  call << serviceName_;
  // Where no watcher runs, the bus is not to start one for us.
  call.setAutoStartService(false);
  connection_->asyncCall(call);
}

void DesktopFigure::setFigure(const QString& figure, const QDateTime& target) {
  if (figure == figure_ && target == target_) return;
  figure_ = figure;
  target_ = target;
  if (item_ != nullptr) showFigure();
}

void DesktopFigure::showFigure() {
  const QString toolTip = target_.isValid()
                              ? figure_ + QLatin1Char('\n') + QLocale::system().toString(target_, QLocale::ShortFormat)
                              : figure_;
  item_->show(figure_, toolTip);
  badge_->show(figureCount(figure_.toStdString(), options_.groupSeparator));
}

}  // namespace pellorin
