#include "desktop/watcher_registration.h"

#include <algorithm>
#include <utility>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QRegularExpression>

#include "desktop/bus_log.h"
#include "desktop/gnome_shell.h"

namespace pellorin {
namespace {

constexpr char kWatcherService[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr quint32 kDoNotQueue = 4;    // RequestName flag
constexpr quint32 kPrimaryOwner = 1;  // RequestName answers
constexpr quint32 kAlreadyOwner = 4;
constexpr int kFirstReregisterMs = 1000;
constexpr int kSlowestDropStep = 6;  // 64 s

}  // namespace

std::unique_ptr<WatcherSignals> WatcherSignals::subscribe(const QDBusConnection& connection) {
  std::unique_ptr<WatcherSignals> heard(new WatcherSignals);
  auto* watcher = new QDBusServiceWatcher(QLatin1String(kWatcherService), connection,
                                          QDBusServiceWatcher::WatchForRegistration, heard.get());
  connect(watcher, &QDBusServiceWatcher::serviceRegistered, heard.get(), &WatcherSignals::appeared);
  // Qt resolves the name given as the sender to its owner, and follows the name to each
  // new owner, so the same signal from any other connection never reaches the slot.
  QDBusConnection(connection)
      .connect(QLatin1String(kWatcherService), QLatin1String(kWatcherPath), QLatin1String(kWatcherService),
               QStringLiteral("StatusNotifierItemUnregistered"), heard.get(), SLOT(itemUnregistered(QString)));
  return heard;
}

WatcherRegistration::WatcherRegistration(QDBusConnection connection, QString serviceName,
                                         std::unique_ptr<WatcherSignals> heard, QObject* parent)
    : QObject(parent), connection_(std::move(connection)), serviceName_(std::move(serviceName)) {
  registerAgain_.setSingleShot(true);
  connect(&registerAgain_, &QTimer::timeout, this, &WatcherRegistration::registerWithWatcher);
  if (heard) {
    connect(heard.get(), &WatcherSignals::appeared, this, &WatcherRegistration::watcherAppeared);
    connect(heard.get(), &WatcherSignals::dropped, this, &WatcherRegistration::itemDropped);
    heard.release()->setParent(this);
  }
}

void WatcherRegistration::start() {
  askGnomeShellVersion(connection_, this, [this](const QString& version) {
    newerGnomeShell_ = isGnomeShellFrom44Point2(version);
    registerOnceMoreForTheLabel();
  });
  requestName();
}

void WatcherRegistration::requestName() {
  QDBusMessage request =
      QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                     QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
  request << serviceName_ << kDoNotQueue;
  auto* call = new QDBusPendingCallWatcher(connection_.asyncCall(request), this);
  connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
    finished->deleteLater();
    const QDBusPendingReply<quint32> reply = *finished;
    if (reply.isError() || (reply.value() != kPrimaryOwner && reply.value() != kAlreadyOwner)) {
      qCDebug(lcBus) << "the name" << serviceName_ << "was refused:"
                     << (reply.isError() ? reply.error().name() : QString::number(reply.value()));
      return;
    }
    named_ = true;
    registerWithWatcher();
  });
}

// Also called each time a watcher appears, as when a desktop shell restarts: the new
// one knows no items until they register again.
void WatcherRegistration::registerWithWatcher() {
  if (!named_) return;
  QDBusMessage call =
      QDBusMessage::createMethodCall(QLatin1String(kWatcherService), QLatin1String(kWatcherPath),
                                     QLatin1String(kWatcherService), QStringLiteral("RegisterStatusNotifierItem"));
  call << serviceName_;
  // Where no watcher runs, the bus is not to start one for us.
  call.setAutoStartService(false);
  qCDebug(lcBus) << "registering" << serviceName_ << "with the watcher";
  auto* pending = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
    finished->deleteLater();
    if (finished->isError()) {
      qCDebug(lcBus) << "the registration failed:" << finished->error().name();
      return;
    }
    qCDebug(lcBus) << "the watcher took the item";
    registered_ = true;
    registerOnceMoreForTheLabel();
  });
}

// GNOME Shell's AppIndicator extension (seen under GNOME Shell 48; not under 43) may put an
// item on the top bar without the label it already has, and shows the label only once it
// changes: in "Days", up to a day later. A second registration of an item it holds makes it
// take the item's label and status again. The watcher answers a registration once the item
// is on the top bar, so this one comes after that; once per watcher and per drop.
void WatcherRegistration::registerOnceMoreForTheLabel() {
  if (!newerGnomeShell_ || !registered_ || registeredTwice_) return;
  registeredTwice_ = true;
  qCDebug(lcBus) << "once more, for GNOME Shell's label";
  registerWithWatcher();
}

void WatcherRegistration::watcherAppeared() {
  qCDebug(lcBus) << "a watcher appeared";
  dropStep_ = 0;
  registerAgain_.stop();
  registered_ = registeredTwice_ = false;
  registerWithWatcher();
}

// Watchers name an item by the name it registered under, alone (GNOME Shell) or with the
// object's path after it (KDE), or by the connection's unique name and the path, joined
// by '@' (GNOME Shell, for items that register by that name).
void WatcherRegistration::itemDropped(const QString& item) {
  const QString name = item.left(item.indexOf(QRegularExpression(QStringLiteral("[/@]"))));
  if (!named_ || (name != serviceName_ && name != connection_.baseService())) return;
  // Again after 1 s, then ever more slowly, so that a watcher that keeps dropping the item
  // does not keep both busy; drops that come while the timer runs push it out and count
  // once.
  registered_ = registeredTwice_ = false;
  const int delay = kFirstReregisterMs << dropStep_;
  if (!registerAgain_.isActive()) dropStep_ = std::min(dropStep_ + 1, kSlowestDropStep);
  registerAgain_.start(delay);
  qCDebug(lcBus) << "the watcher dropped the item; registering again in" << delay << "ms";
}

}  // namespace pellorin
