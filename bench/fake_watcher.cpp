// fake_watcher: the status-item watcher of a desktop shell, as much of it as bench/run needs
// to measure Pellorin with a bus. It owns org.kde.StatusNotifierWatcher on the session bus
// in $DBUS_SESSION_BUS_ADDRESS, takes items' registrations, forgets an item whose owner
// leaves the bus, and listens to the items' XAyatanaNewLabel as a panel showing the label
// would, so the bus carries each second's label to someone. On each NewToolTip it reads
// all of the item's properties again, as Xfce's status tray does (seen with dbus-monitor:
// one GetAll per NewToolTip), so the item answers as it would there.
//
// Output, one line each, flushed as it happens (stamps are CLOCK_REALTIME seconds):
//   ready
//   registered STAMP SERVICE SENDER
//   unregistered STAMP SERVICE
//   label STAMP SENDER LABEL
//   read STAMP SENDER           (a GetAll answered)
#include <cstdio>
#include <ctime>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>
#include <QStringList>

namespace {

constexpr char kService[] = "org.kde.StatusNotifierWatcher";
constexpr char kPath[] = "/StatusNotifierWatcher";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";

double stamp() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

class Watcher final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)

 public:
  explicit Watcher(const QDBusConnection& connection)
      : connection_(connection),
        owners_(QString(), connection, QDBusServiceWatcher::WatchForUnregistration) {
    connect(&owners_, &QDBusServiceWatcher::serviceUnregistered, this, &Watcher::ownerLeft);
  }

  QStringList registeredItems() const { return items_; }
  bool hostRegistered() const { return true; }
  int protocolVersion() const { return 0; }

 public slots:
  // SERVICE is a bus name, or an object path on the caller's connection.
  void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
    const QString sender = message.service();
    const QString item = service.startsWith(QLatin1Char('/')) ? sender + service : service;
    std::printf("registered %.6f %s %s\n", stamp(), qPrintable(item), qPrintable(sender));
    std::fflush(stdout);
    if (items_.contains(item)) return;
    items_.append(item);
    owners_.addWatchedService(service.startsWith(QLatin1Char('/')) ? sender : service);
    emit StatusNotifierItemRegistered(item);
  }

  void RegisterStatusNotifierHost(const QString&) {}

 private slots:
  void label(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    const QString text = arguments.isEmpty() ? QString() : arguments.first().toString();
    std::printf("label %.6f %s %s\n", stamp(), qPrintable(message.service()), qPrintable(text));
    std::fflush(stdout);
  }

  void toolTipChanged(const QDBusMessage& message) {
    const QString sender = message.service();
    QDBusMessage getAll = QDBusMessage::createMethodCall(sender, message.path(), QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("GetAll"));
    getAll << QLatin1String(kItemInterface);
    auto* call = new QDBusPendingCallWatcher(connection_.asyncCall(getAll), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [sender](QDBusPendingCallWatcher* done) {
      done->deleteLater();
      const QDBusPendingReply<QVariantMap> reply = *done;
      if (reply.isError()) return;
      std::printf("read %.6f %s\n", stamp(), qPrintable(sender));
      std::fflush(stdout);
    });
  }

 signals:
  void StatusNotifierItemRegistered(const QString& service);
  void StatusNotifierItemUnregistered(const QString& service);
  void StatusNotifierHostRegistered();

 private:
  void ownerLeft(const QString& name) {
    owners_.removeWatchedService(name);
    for (qsizetype i = items_.size() - 1; i >= 0; --i) {
      const QString item = items_.at(i);
      if (item != name && !item.startsWith(name + QLatin1Char('/'))) continue;
      items_.removeAt(i);
      std::printf("unregistered %.6f %s\n", stamp(), qPrintable(item));
      std::fflush(stdout);
      emit StatusNotifierItemUnregistered(item);
    }
  }

  QDBusConnection connection_;
  QDBusServiceWatcher owners_;
  QStringList items_;
};

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    std::fprintf(stderr, "fake_watcher: no session bus: %s\n", qPrintable(bus.lastError().message()));
    return 1;
  }
  Watcher watcher(bus);
  if (!bus.registerObject(QLatin1String(kPath), &watcher,
                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                              QDBusConnection::ExportAllProperties)) {
    std::fprintf(stderr, "fake_watcher: cannot export %s\n", kPath);
    return 1;
  }
  bus.connect(QString(), QString(), QLatin1String(kItemInterface), QStringLiteral("XAyatanaNewLabel"), &watcher,
              SLOT(label(QDBusMessage)));
  bus.connect(QString(), QString(), QLatin1String(kItemInterface), QStringLiteral("NewToolTip"), &watcher,
              SLOT(toolTipChanged(QDBusMessage)));
  // Registered last, so an item that sees the name appear finds the object there.
  if (!bus.registerService(QLatin1String(kService))) {
    std::fprintf(stderr, "fake_watcher: cannot own %s: %s\n", kService, qPrintable(bus.lastError().message()));
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return QCoreApplication::exec();
}

#include "fake_watcher.moc"
