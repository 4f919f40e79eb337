#include "desktop/desktop_figure.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QImage>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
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
// The window waits about a second for the answer before its first map; a later one still
// tells it, within the few seconds in which the window manager's first answer may come.
constexpr int kShellVersionTimeoutMs = 3000;

// A bus that is there but silent (stopped, or swamped) is asked again after 1 s, then ever
// more slowly, up to once a minute, for as long as its socket is there.
constexpr std::chrono::milliseconds kFirstRetry{1000};
constexpr std::chrono::milliseconds kSlowestRetry{60'000};
// Registering again after a drop: 1 s, then 2, 4 ... up to 64 s.
constexpr int kFirstReregisterMs = 1000;
constexpr int kSlowestDropStep = 6;

std::atomic<int> instances{0};

// The icon as hosts get it. Plasma's tray and Xfce's read the whole item again after most of
// its signals, and pictures are 14 KB of every read, on the bus and in each answer. So the
// item names its icon, and a host finds it in the desktop's themes where the program is
// installed, or else in a folder the item points to, written here at start; pictures go
// only where neither can be.
struct IconSource {
  QString themePath;
  IconPixmapList pixmaps;
};

bool installedIcon(const QString& name) {
  for (const QString& file : {QStringLiteral("icons/hicolor/48x48/apps/%1.png"),
                              QStringLiteral("icons/hicolor/scalable/apps/%1.svg")}) {
    if (!QStandardPaths::locate(QStandardPaths::GenericDataLocation, file.arg(name)).isEmpty()) return true;
  }
  return false;
}

bool writeIfChanged(const QImage& image, const QString& path) {
  if (QImage(path).convertToFormat(QImage::Format_ARGB32) == image) return true;
  QSaveFile file(path);
  return file.open(QIODevice::WriteOnly) && image.save(&file, "PNG") && file.commit();
}

// The hicolor layout that GTK's and KDE's icon loaders search, and the largest picture
// loose at the top, where KDE's also looks. Plasma takes the folder's parent's name for
// the application's, so the folder ends in "icons".
bool writeIconFolder(const QString& folder, const QString& name, const QIcon& icon) {
  if (folder.isEmpty() || icon.isNull()) return false;
  QImage largest;
  for (const int size : {16, 32, 48}) {
    const QString sizeFolder = folder + QStringLiteral("/hicolor/%1x%1/apps").arg(size);
    largest = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    if (largest.isNull() || !QDir().mkpath(sizeFolder) ||
        !writeIfChanged(largest, sizeFolder + QLatin1Char('/') + name + QStringLiteral(".png"))) {
      return false;
    }
  }
  // The theme's own index, for a desktop that has no hicolor theme of its own to read the
  // folders' sizes from.
  const QByteArray index = QByteArrayLiteral(
      "[Icon Theme]\nName=Hicolor\nComment=Fallback Icon Theme\nDirectories=16x16/apps,32x32/apps,48x48/apps\n"
      "\n[16x16/apps]\nSize=16\nContext=Applications\nType=Threshold\n"
      "\n[32x32/apps]\nSize=32\nContext=Applications\nType=Threshold\n"
      "\n[48x48/apps]\nSize=48\nContext=Applications\nType=Threshold\n");
  const QString indexPath = folder + QStringLiteral("/hicolor/index.theme");
  QFile written(indexPath);
  if (!written.open(QIODevice::ReadOnly) || written.readAll() != index) {
    written.close();
    QSaveFile file(indexPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(index) != index.size() || !file.commit()) return false;
  }
  return writeIfChanged(largest, folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

IconSource iconSource(const QString& name, const QIcon& icon, QString folder) {
  if (installedIcon(name)) return {};
  if (folder.isEmpty() && qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
    folder = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pellorin/icons");
  }
  if (writeIconFolder(folder, name, icon)) return {QDir(folder).absolutePath(), {}};
  return {QString(), iconPixmaps(icon)};
}

}  // namespace

// What the connecting thread hands back. The owner is cleared under the mutex when it
// goes, so a connection that comes in late is closed instead of delivered.
struct DesktopFigure::Handoff {
  std::mutex mutex;
  std::condition_variable changed;
  DesktopFigure* owner = nullptr;
  bool finished = false;  // the connecting thread has nothing more to do
  // While Qt connects and the watcher subscribes, the entry connected to and the sockets
  // held before: what to shut down if the bus falls silent just then.
  QString connectingTo;
  std::vector<ino_t> socketsBefore;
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
  registerAgain_.setSingleShot(true);
  connect(&registerAgain_, &QTimer::timeout, this, &DesktopFigure::registerWithWatcher);
  // Started from the event loop, so the window shows its first figure first.
  QTimer::singleShot(0, this, &DesktopFigure::startConnecting);
}

// The connecting thread is joined here, so that nothing of it runs beside the program's
// end. It waits for the bus only in the probe, which looks every 50 ms whether to go on,
// and in its pauses between tries, which the owner's going cuts short; the one stretch it
// cannot leave by itself is inside Qt, from connecting until the watcher has subscribed,
// where Qt waits on its bus thread (libdbus for up to 25 s, under the lock of every
// connection) for a bus that answered the probe a moment before. If the bus falls silent
// just then, the socket libdbus opened for us, the one new socket to that bus since the
// thread went into Qt, is shut down: libdbus sees the connection end and every wait on it
// fails at once. So the wait here stays within the probe's limit.
DesktopFigure::~DesktopFigure() {
  bool ended = false;
  bool connected = false;
  {
    std::unique_lock lock(handoff_->mutex);
    handoff_->owner = nullptr;
    if (!handoff_->connectingTo.isEmpty()) shutDownNewSocketsTo(handoff_->connectingTo, handoff_->socketsBefore);
    handoff_->changed.notify_all();
    ended = !connector_.joinable() ||
               handoff_->changed.wait_for(lock, kBusProbeLimit, [this] { return handoff_->finished; });
    delete std::exchange(handoff_->watcher, nullptr);
    delete std::exchange(handoff_->dropRelay, nullptr);
    connected = handoff_->connection.has_value() || connection_.has_value();
  }
  if (connector_.joinable()) {
    // Never seen: a thread still in Qt after its socket was shut down is left to end by
    // itself, and its connection to Qt's own end.
    if (ended) connector_.join();
    else connector_.detach();
  }
  if (connection_) {
    for (const char* path : {StatusItem::kPath, DbusMenu::kPath, LauncherEntry::kPath}) {
      connection_->unregisterObject(QLatin1String(path));
    }
  }
  // Deleted in its own thread, after what it still has to send; a thread that ends
  // deletes what is left to delete first.
  if (outbox_ != nullptr) outbox_->deleteLater();
  if (connected && ended) QDBusConnection::disconnectFromBus(connectionName_);
}

void DesktopFigure::startConnecting() {
  const QString address = options_.busAddress.isEmpty() ? sessionBusAddress() : options_.busAddress;
  if (address.isEmpty()) return;
  connector_ = std::thread([handoff = handoff_, address, name = connectionName_, thread = thread()] {
    connectInBackground(*handoff, address, name, thread);
    {
      const std::lock_guard lock(handoff->mutex);
      handoff->finished = true;
    }
    handoff->changed.notify_all();
  });
}

void DesktopFigure::connectInBackground(Handoff& handoff, const QString& address, const QString& name,
                                        QThread* ownerThread) {
  const auto ownerWaits = [&handoff] {
    const std::lock_guard lock(handoff.mutex);
    return handoff.owner != nullptr;
  };
  // Pauses before the next try; false when the owner went meanwhile.
  const auto pause = [&handoff](std::chrono::milliseconds& next) {
    std::unique_lock lock(handoff.mutex);
    const bool gone = handoff.changed.wait_for(lock, next, [&handoff] { return handoff.owner == nullptr; });
    next = std::min(next * 2, kSlowestRetry);
    return !gone;
  };
  std::chrono::milliseconds nextTry = kFirstRetry;
  for (;;) {
    const BusProbe probe = awaitBusAnswer(address, kBusProbeLimit, ownerWaits);
    if (probe.answer == BusAnswer::kSilent) {
      if (!pause(nextTry)) return;
      continue;
    }
    if (probe.answer != BusAnswer::kAnswered) return;
    {
      const std::lock_guard lock(handoff.mutex);
      if (handoff.owner == nullptr) return;
      handoff.connectingTo = probe.entry;
      handoff.socketsBefore = openSockets();
    }
    const auto leftQt = [&handoff] {
      const std::lock_guard lock(handoff.mutex);
      handoff.connectingTo.clear();
      handoff.socketsBefore.clear();
    };
    QDBusConnection connection = QDBusConnection::connectToBus(probe.entry, name);
    if (!connection.isConnected()) {
      // The bus fell silent or went after it answered: asked again like a silent one.
      leftQt();
      QDBusConnection::disconnectFromBus(name);
      if (!pause(nextTry)) return;
      continue;
    }
    // Watching a name waits on Qt's bus thread, so it is set up here too.
    auto* watcher =
        new QDBusServiceWatcher(QLatin1String(kWatcherService), connection, QDBusServiceWatcher::WatchForRegistration);
    // Only the watcher's word counts: Qt resolves the name given as the sender to its
    // owner, and follows the name to each new owner, so the same signal from any other
    // connection never reaches the relay.
    auto* dropRelay = new detail::ItemDropRelay;
    connection.connect(QLatin1String(kWatcherService), QLatin1String(kWatcherPath), QLatin1String(kWatcherService),
                       QStringLiteral("StatusNotifierItemUnregistered"), dropRelay, SLOT(itemUnregistered(QString)));
    leftQt();
    const std::lock_guard lock(handoff.mutex);
    if (handoff.owner == nullptr) {
      delete watcher;
      delete dropRelay;
      QDBusConnection::disconnectFromBus(name);
      return;
    }
    watcher->moveToThread(ownerThread);
    dropRelay->moveToThread(ownerThread);
    handoff.connection = connection;
    handoff.watcher = watcher;
    handoff.dropRelay = dropRelay;
    QMetaObject::invokeMethod(handoff.owner, &DesktopFigure::attach, Qt::QueuedConnection);
    return;
  }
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
    dropStep_ = 0;
    registerAgain_.stop();
    registered_ = registeredTwice_ = false;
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
  const IconSource icon = iconSource(options_.iconName, options_.icon, options_.iconFolder);
  item_ = new StatusItem({options_.appId, options_.title, options_.iconName, icon.pixmaps,
                          QLatin1String(DbusMenu::kPath), icon.themePath},
                         this);
  badge_ = new LauncherEntry(options_.appId, this);
  if (options_.groupSeparator.empty()) options_.groupSeparator = localeGroupSeparator();
  showFigure();
  const AutostartEntry autostart{
      options_.autostartFolder.isEmpty() ? defaultAutostartFolder() : options_.autostartFolder, options_.appId,
      options_.title, options_.autostartExec};
  menu_ = new DbusMenu(*connection_, autostart, this);
  connect(item_, &StatusItem::activateRequested, this, &DesktopFigure::activateRequested);
  // A host that gives a token before a menu click gives it to the item, the menu's owner.
  connect(menu_, &DbusMenu::settingsRequested, this, [this] { emit settingsRequested(item_->takeActivationToken()); });
  connect(menu_, &DbusMenu::exitRequested, this, &DesktopFigure::exitRequested);
  // Qt checks each call against the adaptors' slots before it reaches them, and answers
  // Properties and Introspect from the adaptors; the objects' own slots run in this thread.
  for (const auto& [path, object] : {std::pair<const char*, QObject*>{StatusItem::kPath, item_},
                                     {DbusMenu::kPath, menu_},
                                     {LauncherEntry::kPath, badge_}}) {
    connection_->registerObject(QLatin1String(path), object, QDBusConnection::ExportAdaptors);
  }
  askShellVersion();
  requestName();
}

// Whoever owns org.gnome.Shell answers, so the answer is taken only as a string of the
// version's form; anything else, an error or no answer counts as not known.
void DesktopFigure::askShellVersion() {
  QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get << QStringLiteral("org.gnome.Shell") << QStringLiteral("ShellVersion");
  get.setAutoStartService(false);
  auto* call = new QDBusPendingCallWatcher(connection_->asyncCall(get, kShellVersionTimeoutMs), this);
  connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
    finished->deleteLater();
    const QDBusPendingReply<QDBusVariant> reply = *finished;
    QString version;
    if (!reply.isError() && reply.value().variant().metaType() == QMetaType::fromType<QString>()) {
      version = reply.value().variant().toString();
    }
    const IconicStart answer = iconicStartUnderGnomeShell(version);
    newerGnomeShell_ = answer == IconicStart::kHonoured;
    registerOnceMoreForTheLabel();
    emit iconicStartLearned(answer);
  });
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
  auto* pending = new QDBusPendingCallWatcher(connection_->asyncCall(call), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
    finished->deleteLater();
    if (finished->isError()) return;
    registered_ = true;
    registerOnceMoreForTheLabel();
  });
}

// GNOME Shell's AppIndicator extension (seen under GNOME Shell 48; not under 43) may put an
// item on the top bar without the label it already has, and shows the label only once it
// changes: in "Days", up to a day later. A second registration of an item it holds makes it
// take the item's label and status again. The watcher answers a registration once the item
// is on the top bar, so this one comes after that; once per watcher and per drop.
void DesktopFigure::registerOnceMoreForTheLabel() {
  if (!newerGnomeShell_ || !registered_ || registeredTwice_) return;
  registeredTwice_ = true;
  registerWithWatcher();
}

// Watchers name an item by the name it registered under, alone (GNOME Shell) or with the
// object's path after it (KDE), or by the connection's unique name and the path, joined
// by '@' (GNOME Shell, for items that register by that name).
void DesktopFigure::itemDropped(const QString& item) {
  const QString name = item.left(item.indexOf(QRegularExpression(QStringLiteral("[/@]"))));
  if (!named_ || (name != serviceName_ && name != connection_->baseService())) return;
  // Again after 1 s, then ever more slowly, so that a watcher that keeps dropping the item
  // does not keep both busy; drops that come while the timer runs push it out and count
  // once.
  registered_ = registeredTwice_ = false;
  const int delay = kFirstReregisterMs << dropStep_;
  if (!registerAgain_.isActive()) dropStep_ = std::min(dropStep_ + 1, kSlowestDropStep);
  registerAgain_.start(delay);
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

// The tooltip leaves the figure out: Plasma's tray reads the whole item again after each
// new tooltip and makes its icons anew, and a tooltip renewed every second cost plasmashell
// and the X server some 90 s of CPU an hour. The label and the badge carry the figure.
void DesktopFigure::showFigure() {
  QList<QDBusMessage> news = item_->show(figure_, targetText_.isEmpty() ? figure_ : targetText_);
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
