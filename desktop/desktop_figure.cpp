#include "desktop/desktop_figure.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include "core/figure_count.h"
#include "runtime/autostart.h"
#include "desktop/bus_probe.h"
#include "desktop/dbus_menu.h"
#include "desktop/launcher_entry.h"
#include "runtime/locale_format.h"
#include "desktop/status_item.h"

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
  QDBusServiceWatcher* watcher = nullptr;  // these two already live in the owner's thread
  detail::ItemDropRelay* dropRelay = nullptr;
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
    delete std::exchange(handoff_->dropRelay, nullptr);
    connected = handoff_->connection.has_value() || connection_.has_value();
  }
  if (connection_) {
    for (const char* path : {StatusItem::kPath, DbusMenu::kPath, LauncherEntry::kPath}) {
      connection_->unregisterObject(QLatin1String(path));
    }
  }
  // Deleted in its own thread, after what it still has to send; a thread that ends
  // deletes what is left to delete first.
  if (outbox_ != nullptr) outbox_->deleteLater();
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
    QDBusConnection connection = QDBusConnection::connectToBus(address, name);
    if (!connection.isConnected()) {
      QDBusConnection::disconnectFromBus(name);
      return;
    }
    // Watching a name waits on Qt's bus thread, so it is set up here too.
    auto* watcher =
        new QDBusServiceWatcher(QLatin1String(kWatcherService), connection, QDBusServiceWatcher::WatchForRegistration);
    watcher->moveToThread(thread);
    // A watcher may drop an item it could not read: GNOME Shell's, restarted, now and then
    // fails to set up its view of an item and forgets it. From any sender: registering
    // again is harmless.
    auto* dropRelay = new detail::ItemDropRelay;
    connection.connect(QString(), QLatin1String(kWatcherPath), QLatin1String(kWatcherService),
                       QStringLiteral("StatusNotifierItemUnregistered"), dropRelay, SLOT(itemUnregistered(QString)));
    dropRelay->moveToThread(thread);
    {
      const std::lock_guard lock(handoff->mutex);
      if (handoff->owner != nullptr) {
        handoff->connection = connection;
        handoff->watcher = watcher;
        handoff->dropRelay = dropRelay;
        QMetaObject::invokeMethod(handoff->owner, &DesktopFigure::attach, Qt::QueuedConnection);
        return;
      }
    }
    watcher->deleteLater();
    dropRelay->deleteLater();
    QDBusConnection::disconnectFromBus(name);
  }).detach();
}

void DesktopFigure::attach() {
  QDBusServiceWatcher* watcher = nullptr;
  detail::ItemDropRelay* dropRelay = nullptr;
  {
    const std::lock_guard lock(handoff_->mutex);
    connection_ = std::exchange(handoff_->connection, std::nullopt);
    watcher = std::exchange(handoff_->watcher, nullptr);
    dropRelay = std::exchange(handoff_->dropRelay, nullptr);
  }
  if (!connection_ || watcher == nullptr || dropRelay == nullptr) return;
  watcher->setParent(this);
  dropRelay->setParent(this);
  connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
    drops_ = 0;
    registerWithWatcher();
  });
  connect(dropRelay, &detail::ItemDropRelay::dropped, this, &DesktopFigure::itemDropped);

  StatusItem::registerTypes();
  DbusMenu::registerTypes();
  // Qt sends every message from its bus thread, woken once for each message handed to it
  // from here; the messages of a figure change go there together, so it wakes once.
  // The item and the badge stay in this thread: answered from Qt's bus thread at once,
  // GNOME Shell's AppIndicator extension failed to set up every other new item.
  if (const QObject* busService = connection_->interface(); busService != nullptr) {
    outbox_ = new QObject;
    outbox_->moveToThread(busService->thread());
  }
  item_ = new StatusItem(
      {options_.appId, options_.title, options_.iconName, iconPixmaps(options_.icon), QLatin1String(DbusMenu::kPath),
       options_.iconThemePath},
      this);
  badge_ = new LauncherEntry(options_.appId, this);
  if (options_.groupSeparator.empty()) options_.groupSeparator = localeGroupSeparator();
  showFigure();
  const AutostartEntry autostart{
      options_.autostartFolder.isEmpty() ? defaultAutostartFolder() : options_.autostartFolder, options_.appId,
      options_.title, options_.autostartExec};
  menu_ = new DbusMenu(*connection_, autostart, this);
  connect(item_, &StatusItem::activateRequested, this, &DesktopFigure::activateRequested);
  connect(menu_, &DbusMenu::settingsRequested, this, &DesktopFigure::settingsRequested);
  connect(menu_, &DbusMenu::exitRequested, this, &DesktopFigure::exitRequested);
  connection_->registerVirtualObject(QLatin1String(StatusItem::kPath), item_);
  connection_->registerVirtualObject(QLatin1String(DbusMenu::kPath), menu_);
  connection_->registerVirtualObject(QLatin1String(LauncherEntry::kPath), badge_);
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

// Watchers name an item by the name it registered under, alone (GNOME Shell) or with the
// object's path after it (KDE), or by the connection's unique name and the path, joined
// by '@' (GNOME Shell, for items that register by that name).
void DesktopFigure::itemDropped(const QString& item) {
  const QString name = item.left(item.indexOf(QRegularExpression(QStringLiteral("[/@]"))));
  if (!named_ || (name != serviceName_ && name != connection_->baseService())) return;
  // Again after 1 s, then ever more slowly, so that a watcher that keeps dropping the item
  // does not keep both busy: 1, 2, 4 ... 64 s.
  const int delay = 1000 << std::min(drops_++, 6);
  QTimer::singleShot(delay, this, &DesktopFigure::registerWithWatcher);
}

void DesktopFigure::setFigure(const QString& figure, const QDateTime& target) {
  if (figure == figure_ && target == target_) return;
  if (target != target_) {
    target_ = target;
    targetText_ = target.isValid() ? QLocale::system().toString(target, QLocale::ShortFormat) : QString();
  }
  figure_ = figure;
  if (item_ != nullptr) showFigure();
}

void DesktopFigure::showFigure() {
  QList<QDBusMessage> news =
      item_->show(figure_, targetText_.isEmpty() ? figure_ : figure_ + QLatin1Char('\n') + targetText_);
  if (auto update = badge_->show(figureCount(figure_.toStdString(), options_.groupSeparator))) news.append(*update);
  if (news.isEmpty()) return;
  if (outbox_ == nullptr) {
    for (const QDBusMessage& message : news) connection_->send(message);
    return;
  }
  QMetaObject::invokeMethod(
      outbox_,
      [connection = *connection_, news] {
        for (const QDBusMessage& message : news) connection.send(message);
      },
      Qt::QueuedConnection);
}

}  // namespace pellorin
