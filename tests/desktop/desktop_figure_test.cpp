#include "desktop/desktop_figure.h"

#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/stat.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <QLoggingCategory>
#include <QPixmap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include "desktop/bus_connector.h"
#include "desktop/bus_probe.h"
#include "desktop/dbus_menu.h"
#include "desktop/launcher_entry.h"
#include "desktop/status_item.h"
#include "runtime/activation_token.h"
#include "tests/desktop/private_bus.h"

namespace pellorin {
namespace {

using testing::callAndWait;
using testing::HalfDeadBus;
using testing::PrivateBus;
using testing::SilentListener;
using testing::Watchdog;
using namespace std::chrono_literals;

constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";
constexpr char kBadgeInterface[] = "com.canonical.Unity.LauncherEntry";
constexpr char kAppId[] = "io.github.pellorin.Pellorin";
constexpr QRgb kOpaque = 0xff112233;  // a pixel whose bytes show their order

// The desktop's side of the status items: remembers each registration.
class FakeWatcher final : public QDBusVirtualObject {
 public:
  QStringList items;

  bool start(QDBusConnection connection) {
    connection_ = connection;
    return connection.registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), this) && appear();
  }
  bool appear() { return connection_.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")); }
  bool vanish() { return connection_.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher")); }
  // Says it forgot an item, as a watcher does that could not read one.
  bool drop(const QString& item) {
    QDBusMessage dropped =
        QDBusMessage::createSignal(QStringLiteral("/StatusNotifierWatcher"), QStringLiteral("org.kde.StatusNotifierWatcher"),
                                   QStringLiteral("StatusNotifierItemUnregistered"));
    dropped << item;
    return connection_.send(dropped);
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != QLatin1String("RegisterStatusNotifierItem")) return false;
    items.append(message.arguments().value(0).toString());
    connection.send(message.createReply());
    return true;
  }
  QString introspect(const QString&) const override { return {}; }

 private:
  QDBusConnection connection_{QString()};
};

qsizetype threadCount() { return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); }

// A QIcon made of plain pictures, so the pixels sent are known.
QIcon testIcon() {
  QIcon icon;
  for (const int size : {16, 32, 48}) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(kOpaque);
    image.setPixel(size - 1, size - 1, 0x00000000);
    icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

QVariant unwrap(const QDBusMessage& reply, int index = 0) {
  const QVariant value = reply.arguments().value(index);
  return value.canConvert<QDBusVariant>() ? value.value<QDBusVariant>().variant() : value;
}

}  // namespace
}  // namespace pellorin

// One event of an EventGroup call, (isvu), as a host sends it.
struct MenuEvent {
  qint32 id = 0;
  QString eventId;
  QDBusVariant data;
  quint32 timestamp = 0;
};
Q_DECLARE_METATYPE(MenuEvent)

QDBusArgument& operator<<(QDBusArgument& argument, const MenuEvent& event) {
  argument.beginStructure();
  argument << event.id << event.eventId << event.data << event.timestamp;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, MenuEvent& event) {
  argument.beginStructure();
  argument >> event.id >> event.eventId >> event.data >> event.timestamp;
  argument.endStructure();
  return argument;
}

namespace pellorin {
namespace {

class DesktopFigureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.isUp()) << "no dbus-daemon";
    host = bus.connect(QStringLiteral("host"));
    ASSERT_TRUE(host.isConnected());
    StatusItem::registerTypes();
    DbusMenu::registerTypes();
    qDBusRegisterMetaType<MenuEvent>();
    qDBusRegisterMetaType<QList<MenuEvent>>();
    // The desktop's icon themes are folders of the test's own, whatever this machine has installed.
    for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS"}) saved.append({name, qgetenv(name)});
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data-home")).toUtf8());
    qputenv("XDG_DATA_DIRS", dir.filePath(QStringLiteral("data-dirs")).toUtf8());
  }

  void TearDown() override {
    for (const auto& [name, value] : saved) qputenv(name, value);
  }

  DesktopFigure::Options options() const {
    DesktopFigure::Options options;
    options.appId = QLatin1String(kAppId);
    options.title = QStringLiteral("Pellorin");
    options.icon = testIcon();
    options.autostartFolder = dir.filePath(QStringLiteral("config/autostart"));
    options.autostartExec = QStringLiteral("pellorin");
    options.groupSeparator = ",";
    options.busAddress = bus.address();
    options.iconFolder = dir.filePath(QStringLiteral("runtime/pellorin/icons"));
    return options;
  }

  // The figure, on the bus and registered with the watcher.
  std::unique_ptr<DesktopFigure> registeredFigure(const QString& figure = QStringLiteral("12")) {
    return registeredFigure(options(), figure);
  }
  std::unique_ptr<DesktopFigure> registeredFigure(const DesktopFigure::Options& with, const QString& figure) {
    auto result = std::make_unique<DesktopFigure>(with);
    result->setFigure(figure, target);
    const auto before = watcher.items.size();
    EXPECT_TRUE(QTest::qWaitFor([&] { return watcher.items.size() > before; }, 5000)) << "never registered";
    if (watcher.items.size() > before) item = watcher.items.last();
    return result;
  }

  QDBusMessage call(const QString& path, const char* interface, const QString& member,
                    const QVariantList& arguments = {}) const {
    QDBusMessage message = QDBusMessage::createMethodCall(item, path, QLatin1String(interface), member);
    message.setArguments(arguments);
    return callAndWait(host, message);
  }

  QDBusMessage getProperty(const QString& name) const {
    return call(QLatin1String(StatusItem::kPath), "org.freedesktop.DBus.Properties", QStringLiteral("Get"),
                {QLatin1String(kItemInterface), name});
  }

  QVariant property(const QString& name) const { return unwrap(getProperty(name)); }

  QDBusMessage menuCall(const QString& member, const QVariantList& arguments) const {
    return call(QLatin1String(DbusMenu::kPath), kMenuInterface, member, arguments);
  }

  void click(qint32 id) const {
    const QDBusMessage reply = menuCall(
        QStringLiteral("Event"), {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QString())), 0u});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  }

  PrivateBus bus;
  QDBusConnection host{QString()};
  FakeWatcher watcher;
  QTemporaryDir dir;
  QDateTime target{QDate(2027, 1, 1), QTime(0, 0)};
  QString item;  // the registered item's bus name
  QList<std::pair<const char*, QByteArray>> saved;  // the environment to put back
};

// Collects the signals a host would hear.
class SignalLog : public QObject {
  Q_OBJECT

 public:
  bool listen(QDBusConnection connection, const QString& path, const char* interface, const QString& name) {
    return connection.connect(QString(), path, QLatin1String(interface), name, this, SLOT(take(QDBusMessage)));
  }
  QList<QDBusMessage> messages;

 public slots:
  void take(const QDBusMessage& message) { messages.append(message); }
};

TEST_F(DesktopFigureTest, RegistersWithTheWatcherUnderANameOfItsOwn) {
  ASSERT_TRUE(watcher.start(host));
  const auto figure = registeredFigure(QStringLiteral("106,185"));
  EXPECT_TRUE(item.startsWith(QStringLiteral("org.kde.StatusNotifierItem-%1-").arg(QCoreApplication::applicationPid())))
      << item.toStdString();
  EXPECT_EQ(watcher.items.size(), 1);

  const QVariantMap all =
      qdbus_cast<QVariantMap>(call(QLatin1String(StatusItem::kPath), "org.freedesktop.DBus.Properties",
                                   QStringLiteral("GetAll"), {QLatin1String(kItemInterface)})
                                  .arguments()
                                  .value(0));
  EXPECT_EQ(all.value(QStringLiteral("Category")).toString(), "ApplicationStatus");
  EXPECT_EQ(all.value(QStringLiteral("Id")).toString(), kAppId);
  EXPECT_EQ(all.value(QStringLiteral("Title")).toString(), "Pellorin");
  EXPECT_EQ(all.value(QStringLiteral("Status")).toString(), "Active");
  EXPECT_EQ(all.value(QStringLiteral("IconName")).toString(), kAppId);
  EXPECT_EQ(all.value(QStringLiteral("ItemIsMenu")), QVariant(false));
  EXPECT_EQ(qdbus_cast<QDBusObjectPath>(all.value(QStringLiteral("Menu"))).path(), DbusMenu::kPath);
  EXPECT_EQ(all.value(QStringLiteral("XAyatanaLabel")).toString(), "106,185");
  EXPECT_EQ(all.value(QStringLiteral("XAyatanaLabelGuide")).toString(), "000,000");
}

TEST_F(DesktopFigureTest, RegistersAgainWhenTheWatcherComesBack) {
  ASSERT_TRUE(watcher.start(host));
  const auto figure = registeredFigure();
  ASSERT_TRUE(watcher.vanish());
  ASSERT_TRUE(watcher.appear());
  ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.items.size() == 2; }, 5000));
  EXPECT_EQ(watcher.items.at(1), watcher.items.at(0));
}

// Signals any connection may send, as the watcher would.
bool sendDrop(const QDBusConnection& connection, const QString& item) {
  QDBusMessage dropped =
      QDBusMessage::createSignal(QStringLiteral("/StatusNotifierWatcher"), QStringLiteral("org.kde.StatusNotifierWatcher"),
                                 QStringLiteral("StatusNotifierItemUnregistered"));
  dropped << item;
  return connection.send(dropped);
}

// Waits until the watcher has had one more registration than `before`; how long it took,
// or -1.
qint64 nextRegistration(const FakeWatcher& watcher, qsizetype before, int limitMs) {
  QElapsedTimer clock;
  clock.start();
  return QTest::qWaitFor([&] { return watcher.items.size() > before; }, limitMs) ? clock.elapsed() : -1;
}

TEST_F(DesktopFigureTest, RegistersAgainWhenTheWatcherDropsTheItem) {
  ASSERT_TRUE(watcher.start(host));
  const auto figure = registeredFigure();
  const QString uniqueName = host.interface()->serviceOwner(item).value();
  ASSERT_FALSE(uniqueName.isEmpty());

  // Anyone may send the watcher's signal, and our item's name is public: from anyone but
  // the watcher, it is nothing, however often it comes.
  QDBusConnection forger = bus.connect(QStringLiteral("forger"));
  ASSERT_TRUE(forger.isConnected());
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(sendDrop(forger, item));
  ASSERT_TRUE(sendDrop(forger, uniqueName + QLatin1Char('@') + QLatin1String(StatusItem::kPath)));
  // Someone else's item, from the watcher: nothing to do either.
  ASSERT_TRUE(watcher.drop(QStringLiteral("org.kde.StatusNotifierItem-1-1/StatusNotifierItem")));
  QTest::qWait(2500);
  EXPECT_EQ(watcher.items.size(), 1) << "registered again on someone else's word";

  // Ours, from the watcher, as the watchers name it: GNOME Shell's by the name it
  // registered or by the connection and path, KDE's by the name and path. After 1 s, then
  // 2 s, then 4 s: each drop in a row waits twice as long, and brings one registration.
  int delayMs = 1000;
  for (const QString& named : {item, uniqueName + QLatin1Char('@') + QLatin1String(StatusItem::kPath),
                               item + QLatin1String(StatusItem::kPath)}) {
    SCOPED_TRACE(named.toStdString());
    const qsizetype before = watcher.items.size();
    ASSERT_TRUE(watcher.drop(named));
    const qint64 took = nextRegistration(watcher, before, delayMs + 2000);
    EXPECT_GE(took, delayMs * 9 / 10) << "registered again too soon";
    EXPECT_LE(took, delayMs + 700);
    QTest::qWait(delayMs + 300);
    EXPECT_EQ(watcher.items.size(), before + 1) << "registered again more than once";
    EXPECT_EQ(watcher.items.last(), item);
    delayMs *= 2;
  }
}

// Drops in a burst from the watcher count as one: one timer, pushed out by each.
TEST_F(DesktopFigureTest, ABurstOfDropsBringsOneRegistration) {
  ASSERT_TRUE(watcher.start(host));
  const auto figure = registeredFigure();
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(watcher.drop(item));
  EXPECT_GT(nextRegistration(watcher, 1, 3000), 0);
  QTest::qWait(2500);
  EXPECT_EQ(watcher.items.size(), 2);
}

// Qt follows the watcher's name to its new owner: the old one's word no longer counts.
TEST_F(DesktopFigureTest, OnlyTheWatchersCurrentOwnerCanDropTheItem) {
  ASSERT_TRUE(watcher.start(host));
  const auto figure = registeredFigure();
  ASSERT_TRUE(watcher.vanish());
  FakeWatcher successor;
  QDBusConnection next = bus.connect(QStringLiteral("successor"));
  ASSERT_TRUE(successor.start(next));
  ASSERT_TRUE(QTest::qWaitFor([&] { return successor.items.size() == 1; }, 5000)) << "never met the new watcher";

  ASSERT_TRUE(sendDrop(host, item));
  QTest::qWait(1800);
  EXPECT_EQ(successor.items.size(), 1) << "the old owner's word counted";
  ASSERT_TRUE(successor.drop(item));
  const qint64 took = nextRegistration(successor, 1, 3000);
  EXPECT_GE(took, 900);
  EXPECT_LE(took, 1700);
  next.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
}

class MessageLog {
 public:
  MessageLog() : previous_(qInstallMessageHandler(&MessageLog::take)) {
    texts().clear();
    categories().clear();
  }
  ~MessageLog() { qInstallMessageHandler(previous_); }
  static QStringList& texts() {
    static QStringList all;
    return all;
  }
  static QStringList& categories() {
    static QStringList all;
    return all;
  }

 private:
  static void take(QtMsgType, const QMessageLogContext& context, const QString& text) {
    texts().append(text);
    categories().append(QString::fromUtf8(context.category));
  }
  QtMessageHandler previous_;
};

// Switched on, the bus side tells a bug report each step, under its own category: silent
// by default, as the tests around this one show.
TEST_F(DesktopFigureTest, WithItsCategoryOnTheBusSideTellsEachStep) {
  QLoggingCategory::setFilterRules(QStringLiteral("pellorin.bus.debug=true"));
  {
    const MessageLog log;
    ASSERT_TRUE(watcher.start(host));
    auto figure = registeredFigure();
    ASSERT_TRUE(watcher.vanish());
    ASSERT_TRUE(watcher.appear());
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.items.size() == 2; }, 5000));
    ASSERT_TRUE(watcher.drop(item));
    EXPECT_GT(nextRegistration(watcher, 2, 3000), 0);
    figure.reset();
    DesktopFigure::Options nowhere = options();
    nowhere.busAddress = QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("none"));
    DesktopFigure unreachable(nowhere);
    QTest::qWait(100);

    const QString told = log.texts().join(QLatin1Char('\n'));
    for (const char* step : {"the bus answered at", "connected as", "GNOME Shell's version: no answer",
                             "registering", "the watcher took the item", "a watcher appeared",
                             "the watcher dropped the item; registering again in 1000 ms", "gave up: no bus at"}) {
      EXPECT_TRUE(told.contains(QLatin1String(step))) << step << " in:\n" << told.toStdString();
    }
    EXPECT_EQ(log.categories().filter(QStringLiteral("pellorin.bus")).size(), log.categories().size());
  }
  QLoggingCategory::setFilterRules(QString());
}

TEST_F(DesktopFigureTest, WithoutAWatcherNothingRegistersAndNothingIsSaidUntilOneAppears) {
  const MessageLog log;
  SignalLog badge;
  ASSERT_TRUE(badge.listen(host, QLatin1String(LauncherEntry::kPath), kBadgeInterface, QStringLiteral("Update")));
  auto figure = std::make_unique<DesktopFigure>(options());
  figure->setFigure(QStringLiteral("12"), target);
  // The badge's first Update shows the item is on the bus.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !badge.messages.isEmpty(); }, 5000));
  QTest::qWait(100);
  EXPECT_TRUE(watcher.items.isEmpty());
  EXPECT_EQ(log.texts(), QStringList());

  ASSERT_TRUE(watcher.start(host));
  EXPECT_TRUE(QTest::qWaitFor([&] { return watcher.items.size() == 1; }, 5000));
  figure.reset();
  EXPECT_EQ(log.texts(), QStringList());
}

// Nothing on the window's thread may wait for a bus: not to open its socket (a blocking
// connect() to a full backlog waits until the listener goes), not for its answer, and not
// at the end.
TEST_F(DesktopFigureTest, WithNoBusNothingShowsAndNothingWaits) {
  const MessageLog log;
  const std::optional<QByteArray> savedAddress = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")
                                                     ? std::optional(qgetenv("DBUS_SESSION_BUS_ADDRESS"))
                                                     : std::nullopt;
  const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
  SilentListener full(true);
  SilentListener taking(false);
  ASSERT_TRUE(full.isUp());
  ASSERT_TRUE(taking.isUp());
  struct Case {
    const char* name;
    QString address;
    SilentListener* listener;
  };
  const Case cases[] = {
      {"an address leading nowhere", QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-such-socket")),
       nullptr},
      {"an address that is no address", QStringLiteral("nonsense"), nullptr},
      {"no session bus in the environment", QString(), nullptr},
      {"a socket whose backlog is full", full.address(), &full},
      {"a socket that takes connections and never answers", taking.address(), &taking},
  };
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    DesktopFigure::Options withoutBus = options();
    withoutBus.busAddress = each.address;
    Watchdog watchdog([listener = each.listener] { if (listener != nullptr) listener->close(); }, 1s);
    {
      DesktopFigure figure(withoutBus);
      QSignalSpy activated(&figure, &DesktopFigure::activateRequested);
      for (int second = 0; second < 100; ++second) {
        figure.setFigure(QString::number(100 - second), target);
        if (second % 10 == 0) QTest::qWait(20);
      }
      EXPECT_TRUE(activated.isEmpty());
    }
    EXPECT_TRUE(watchdog.finish()) << "a call waited";
  }
  if (savedAddress) qputenv("DBUS_SESSION_BUS_ADDRESS", *savedAddress);
  qputenv("XDG_RUNTIME_DIR", savedRuntime);
  EXPECT_EQ(log.texts(), QStringList());
}

TEST_F(DesktopFigureTest, RegistersThroughTheFirstEntryOfTheAddressThatOpens) {
  ASSERT_TRUE(watcher.start(host));
  const struct {
    const char* name;
    QString before;
  } rows[] = {
      {"a socket that is gone", QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("stale"))},
      {"an abstract name nobody holds", QStringLiteral("unix:abstract=/pellorin-no-such-bus")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    DesktopFigure::Options several = options();
    several.busAddress = row.before + QLatin1Char(';') + bus.address();
    const qsizetype before = watcher.items.size();
    DesktopFigure figure(several);
    figure.setFigure(QStringLiteral("12"), target);
    EXPECT_TRUE(QTest::qWaitFor([&] { return watcher.items.size() == before + 1; }, 5000)) << "never registered";
  }
}

// Started while the bus is stopped, the figure keeps asking, ever more slowly, and its
// item comes once the bus answers.
TEST_F(DesktopFigureTest, ABusSilentAtStartIsAskedAgainUntilItAnswers) {
  ASSERT_TRUE(watcher.start(host));
  SignalLog badge;
  ASSERT_TRUE(badge.listen(host, QLatin1String(LauncherEntry::kPath), kBadgeInterface, QStringLiteral("Update")));
  bus.stop();
  Watchdog watchdog(bus, 5s);
  auto figure = std::make_unique<DesktopFigure>(options());
  figure->setFigure(QStringLiteral("12"), target);
  QTest::qWait(3500);  // past the first try, its pause, and into the second
  bus.resume();
  EXPECT_TRUE(watchdog.finish()) << "the test's own bus was resumed by the watchdog";
  EXPECT_TRUE(QTest::qWaitFor([&] { return watcher.items.size() == 1; }, 8000)) << "never registered";
  EXPECT_TRUE(QTest::qWaitFor([&] { return !badge.messages.isEmpty(); }, 2000)) << "no badge";
}

// A bus that answered the probe and then fell silent, just as Qt connected: Qt waits on
// its bus thread, under the lock of every connection, and the connecting thread waits for
// it. The figure's end waits no longer than the probe's limit, says the thread is still
// inside Qt, and touches none of Qt's sockets; the thread, held, ends once the bus goes,
// and Qt's bus thread is free again.
TEST_F(DesktopFigureTest, ABusSilentJustAfterItAnsweredHoldsUpTheEndNoLongerThanTheProbesLimit) {
  const qsizetype threadsBefore = threadCount();
  HalfDeadBus halfDead;
  ASSERT_TRUE(halfDead.isUp());
  DesktopFigure::Options options = this->options();
  options.busAddress = halfDead.address();
  auto figure = std::make_unique<DesktopFigure>(options);
  figure->setFigure(QStringLiteral("5"), target);
  ASSERT_TRUE(QTest::qWaitFor([&] { return halfDead.connections() == 2; }, 5000)) << "Qt never connected";
  QTest::qWait(300);  // Qt is waiting for the greeting now
  QElapsedTimer clock;
  clock.start();
  const bool ended = figure->finish();
  figure.reset();
  const qint64 took = clock.elapsed();
  EXPECT_FALSE(ended);
  EXPECT_LE(took, kBusProbeLimit.count() + 200);
  EXPECT_FALSE(halfDead.endedByClient(1)) << "Qt's socket was shut under it";

  halfDead.close();
  EXPECT_TRUE(BusConnector::joinHeldThreads(5s)) << "the connecting thread never ended";
  EXPECT_EQ(threadCount(), threadsBefore) << "a thread was left running";
  clock.restart();
  const QString name = QStringLiteral("after-a-half-dead-bus");
  const bool connected =
      QDBusConnection::connectToBus(QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("none")), name)
          .isConnected();
  QDBusConnection::disconnectFromBus(name);
  EXPECT_FALSE(connected);
  EXPECT_LT(clock.elapsed(), 1000) << "Qt's bus thread was still held";
}

// Holds Qt's bus thread, which serves every connection of the program, in a call until
// opened: what is asked of that thread meanwhile waits, in the order it was asked.
class BusThreadGate final : public QDBusVirtualObject {
 public:
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    {
      std::unique_lock lock(mutex_);
      entered_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
    }
    connection.send(message.createReply());
    return true;
  }
  QString introspect(const QString&) const override { return {}; }

  bool waitEntered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [this] { return entered_; });
  }
  void open() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

// Qt's own connections to the session bus (the accessibility bridge's, the platform
// theme's) may open while the figure connects, to the same socket, and Qt makes them one
// after the other. Here Qt's own one is asked for first, the bus stops as Qt opens it, and
// the figure's connecting thread waits behind it, inside Qt. The figure's end waits no
// longer than the probe's limit and leaves every socket alone: once the bus runs again,
// Qt's own connection is made and works.
TEST_F(DesktopFigureTest, QtsOwnConnectionOpenedMeanwhileIsLeftAloneWhenTheFigureGoes) {
  QDBusConnection caller = bus.connect(QStringLiteral("caller"));
  ASSERT_TRUE(caller.isConnected());
  auto* gate = new BusThreadGate;
  gate->moveToThread(host.interface()->thread());
  const struct GateGuard {
    QDBusConnection connection;
    BusThreadGate* gate;
    // Deleted here: Qt's bus thread would wait for itself to hear of the deletion.
    ~GateGuard() {
      gate->open();
      connection.unregisterObject(QStringLiteral("/gate"));
      QMetaObject::invokeMethod(
          connection.interface(), [gate = gate, here = QThread::currentThread()] { gate->moveToThread(here); },
          Qt::BlockingQueuedConnection);
      delete gate;
    }
  } guard{host, gate};
  ASSERT_TRUE(host.registerVirtualObject(QStringLiteral("/gate"), gate));
  const QDBusPendingCall held = caller.asyncCall(
      QDBusMessage::createMethodCall(host.baseService(), QStringLiteral("/gate"), QStringLiteral("org.example.Gate"),
                                     QStringLiteral("Hold")));
  ASSERT_TRUE(gate->waitEntered()) << "Qt's bus thread never came to the gate";

  const QString ownName = QStringLiteral("qt-own-%1").arg(bus.pid());
  QDBusConnection own{QString()};
  std::thread opening([&] { own = QDBusConnection::connectToBus(bus.address(), ownName); });
  QTest::qWait(200);  // asked for, before the figure's
  auto figure = std::make_unique<DesktopFigure>(options());
  figure->setFigure(QStringLiteral("5"), target);
  QTest::qWait(300);  // the probe heard the bus, and the connecting thread waits for Qt
  bus.stop();
  Watchdog watchdog(bus, 6s);
  gate->open();
  QTest::qWait(200);  // Qt opens its own connection, and waits for the stopped bus
  QElapsedTimer clock;
  clock.start();
  const bool ended = figure->finish();
  figure.reset();
  const qint64 took = clock.elapsed();
  const bool prompt = watchdog.finish();
  bus.resume();
  opening.join();

  EXPECT_TRUE(prompt) << "the figure's end waited for the stopped bus";
  EXPECT_FALSE(ended) << "the connecting thread was not inside Qt, which the test is about";
  EXPECT_LE(took, kBusProbeLimit.count() + 300);
  EXPECT_TRUE(own.isConnected()) << own.lastError().message().toStdString();
  const QDBusMessage id = callAndWait(
      own, QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
  EXPECT_EQ(id.type(), QDBusMessage::ReplyMessage) << id.errorMessage().toStdString();
  EXPECT_TRUE(BusConnector::joinHeldThreads(5s)) << "the connecting thread never ended";
  EXPECT_TRUE(QTest::qWaitFor([&] { return held.isFinished(); }, 5000)) << "the gate never answered";
  QDBusConnection::disconnectFromBus(ownName);
}

TEST_F(DesktopFigureTest, TellsTheHostsOfALabelOrTooltipOnlyWhenItChanged) {
  ASSERT_TRUE(watcher.start(host));
  SignalLog labels;
  SignalLog toolTips;
  ASSERT_TRUE(
      labels.listen(host, QLatin1String(StatusItem::kPath), kItemInterface, QStringLiteral("XAyatanaNewLabel")));
  ASSERT_TRUE(toolTips.listen(host, QLatin1String(StatusItem::kPath), kItemInterface, QStringLiteral("NewToolTip")));
  const auto figure = registeredFigure(QStringLiteral("1 05:29:45"));
  // A reply comes after every signal sent before it, so after a call the log is complete.
  property(QStringLiteral("Id"));
  ASSERT_EQ(labels.messages.size(), 1);
  labels.messages.clear();
  toolTips.messages.clear();

  figure->setFigure(QStringLiteral("1 05:29:45"), target);
  property(QStringLiteral("Id"));
  EXPECT_TRUE(labels.messages.isEmpty()) << "the same figure again";
  EXPECT_TRUE(toolTips.messages.isEmpty());

  figure->setFigure(QStringLiteral("1 05:29:44"), target);
  property(QStringLiteral("Id"));
  ASSERT_EQ(labels.messages.size(), 1);
  EXPECT_EQ(labels.messages.at(0).arguments(),
            (QVariantList{QStringLiteral("1 05:29:44"), QStringLiteral("0 00:00:00")}));
  EXPECT_TRUE(toolTips.messages.isEmpty()) << "a new figure for the same target";
  EXPECT_EQ(property(QStringLiteral("XAyatanaLabel")).toString(), "1 05:29:44");

  figure->setFigure(QStringLiteral("1 05:29:44"), target.addDays(1));
  property(QStringLiteral("Id"));
  EXPECT_EQ(labels.messages.size(), 1) << "only the target changed";
  EXPECT_EQ(toolTips.messages.size(), 1);
}

TEST_F(DesktopFigureTest, TheTooltipNamesTheTargetOrElseTheFigure) {
  ASSERT_TRUE(watcher.start(host));
  const auto figure = registeredFigure(QStringLiteral("-8,840"));
  ToolTip toolTip = qdbus_cast<ToolTip>(property(QStringLiteral("ToolTip")));
  EXPECT_EQ(toolTip.title, "Pellorin");
  EXPECT_EQ(toolTip.iconName, kAppId);
  EXPECT_TRUE(toolTip.pixmaps.isEmpty());
  EXPECT_EQ(toolTip.text, QLocale::system().toString(target, QLocale::ShortFormat));

  figure->setFigure(QStringLiteral("-8,841"), target);
  EXPECT_EQ(qdbus_cast<ToolTip>(property(QStringLiteral("ToolTip"))).text, toolTip.text);

  figure->setFigure(QStringLiteral("0"), QDateTime());
  toolTip = qdbus_cast<ToolTip>(property(QStringLiteral("ToolTip")));
  EXPECT_EQ(toolTip.text, "0") << "a target that does not compose: the figure stands in";
}

// Hosts read the item again and again, so its icon goes by name wherever a host can find
// it by name, and as pictures only where it cannot.
TEST_F(DesktopFigureTest, TheIconGoesByNameFromTheInstalledThemeOrAFolderOfItsOwnElseAsPictures) {
  ASSERT_TRUE(watcher.start(host));
  const QString ownFolder = dir.filePath(QStringLiteral("runtime/pellorin/icons"));
  const QString installed = dir.filePath(QStringLiteral("data-dirs/icons/hicolor/48x48/apps"));
  QFile blocker(dir.filePath(QStringLiteral("a-file")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const struct {
    const char* name;
    bool installed;
    QString folder;
    QString themePath;
    int pictures;
  } rows[] = {
      {"not installed: a folder of its own", false, ownFolder, ownFolder, 0},
      {"installed: the desktop's theme", true, ownFolder, QString(), 0},
      {"not installed, and no folder can be written", false, blocker.fileName() + QStringLiteral("/icons"),
       QString(), 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    QDir(dir.filePath(QStringLiteral("runtime"))).removeRecursively();
    QDir(dir.filePath(QStringLiteral("data-dirs"))).removeRecursively();
    if (row.installed) {
      ASSERT_TRUE(QDir().mkpath(installed));
      ASSERT_TRUE(testIcon().pixmap(48, 48).save(installed + QStringLiteral("/") + kAppId + QStringLiteral(".png")));
    }
    DesktopFigure::Options with = options();
    with.iconFolder = row.folder;
    const auto figure = registeredFigure(with, QStringLiteral("12"));
    EXPECT_EQ(property(QStringLiteral("IconThemePath")).toString(), row.themePath);
    EXPECT_EQ(qdbus_cast<IconPixmapList>(property(QStringLiteral("IconPixmap"))).size(), row.pictures);
    if (row.themePath.isEmpty()) continue;
    // Where GTK's and KDE's loaders look: the hicolor layout, and loose at the top.
    for (const QString& file : {QStringLiteral("hicolor/16x16/apps/%1.png"), QStringLiteral("hicolor/32x32/apps/%1.png"),
                                QStringLiteral("hicolor/48x48/apps/%1.png"), QStringLiteral("%1.png")}) {
      const QImage image(row.themePath + QLatin1Char('/') + file.arg(QLatin1String(kAppId)));
      SCOPED_TRACE(file.toStdString());
      ASSERT_FALSE(image.isNull());
      EXPECT_EQ(image.pixel(0, 0), kOpaque);
      EXPECT_EQ(image.width(), file.startsWith(QLatin1String("hicolor/1")) ? 16
                               : file.startsWith(QLatin1String("hicolor/3")) ? 32 : 48);
    }
  }
}

TEST_F(DesktopFigureTest, IconPixmapsAreArgbInNetworkOrderAtThreeSizes) {
  ASSERT_TRUE(watcher.start(host));
  // Pictures only where no folder for the icon can be written.
  DesktopFigure::Options without = options();
  without.iconFolder = QStringLiteral("/proc/no-such-folder/icons");
  const auto figure = registeredFigure(without, QStringLiteral("12"));
  const auto pixmaps = qdbus_cast<IconPixmapList>(property(QStringLiteral("IconPixmap")));
  ASSERT_EQ(pixmaps.size(), 3);
  int expectedSize = 16;
  for (const IconPixmap& pixmap : pixmaps) {
    SCOPED_TRACE(expectedSize);
    EXPECT_EQ(pixmap.width, expectedSize);
    EXPECT_EQ(pixmap.height, expectedSize);
    ASSERT_EQ(pixmap.bytes.size(), expectedSize * expectedSize * 4);
    EXPECT_EQ(pixmap.bytes.first(4), QByteArray::fromHex("ff112233"));
    EXPECT_EQ(pixmap.bytes.last(4), QByteArray::fromHex("00000000"));
    expectedSize += 16;
  }
}

// Hosts read these by their exact D-Bus types: a picture list that arrives as anything
// but a(iiay), or a tooltip as anything but (sa(iiay)ss), is dropped.
TEST_F(DesktopFigureTest, PropertiesHaveTheSignaturesHostsRead) {
  ASSERT_TRUE(watcher.start(host));
  const auto figure = registeredFigure();
  const struct {
    const char* property;
    const char* signature;
  } rows[] = {
      {"Category", "s"},
      {"Id", "s"},
      {"Title", "s"},
      {"Status", "s"},
      {"IconName", "s"},
      {"IconPixmap", "a(iiay)"},
      {"ToolTip", "(sa(iiay)ss)"},
      {"ItemIsMenu", "b"},
      {"Menu", "o"},
      {"XAyatanaLabel", "s"},
      {"XAyatanaLabelGuide", "s"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.property);
    const QDBusMessage reply = getProperty(QLatin1String(row.property));
    ASSERT_EQ(reply.signature(), "v");
    const QVariant value = unwrap(reply);
    const QString signature = value.canConvert<QDBusArgument>()
                                  ? value.value<QDBusArgument>().currentSignature()
                                  : QString::fromLatin1(QDBusMetaType::typeToSignature(value.metaType()));
    EXPECT_EQ(signature, row.signature);
  }
  EXPECT_EQ(menuCall(QStringLiteral("GetLayout"), {0, -1, QStringList()}).signature(), "u(ia{sv}av)");
  const QDBusMessage group =
      menuCall(QStringLiteral("GetGroupProperties"), {QVariant::fromValue(QList<qint32>{1, 2}), QStringList()});
  EXPECT_EQ(group.signature(), "a(ia{sv})") << group.errorMessage().toStdString();
}

TEST_F(DesktopFigureTest, AClickOnTheItemAsksForTheWindow) {
  ASSERT_TRUE(watcher.start(host));
  const auto figure = registeredFigure();
  QSignalSpy activated(figure.get(), &DesktopFigure::activateRequested);
  const struct {
    const char* method;
    int requests;
  } rows[] = {{"Activate", 1}, {"SecondaryActivate", 1}, {"ContextMenu", 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.method);
    activated.clear();
    const QDBusMessage reply =
        call(QLatin1String(StatusItem::kPath), kItemInterface, QLatin1String(row.method), {10, 20});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    QTest::qWait(10);
    EXPECT_EQ(activated.size(), row.requests);
  }
  const QDBusMessage scroll = call(QLatin1String(StatusItem::kPath), kItemInterface, QStringLiteral("Scroll"),
                                   {120, QStringLiteral("vertical")});
  EXPECT_EQ(scroll.type(), QDBusMessage::ReplyMessage);
  EXPECT_EQ(activated.size(), 0);
}

// A Wayland host gives a token just before the click; the window needs it to raise
// itself, once. A token given before a menu click goes with "Settings" the same way.
TEST_F(DesktopFigureTest, AClickHandsOnTheHostsActivationTokenOnce) {
  ASSERT_TRUE(watcher.start(host));
  const auto figure = registeredFigure();
  QSignalSpy activated(figure.get(), &DesktopFigure::activateRequested);
  QSignalSpy settings(figure.get(), &DesktopFigure::settingsRequested);
  const auto provide = [&](const QString& token) {
    return call(QLatin1String(StatusItem::kPath), kItemInterface, QStringLiteral("ProvideXdgActivationToken"),
                {token});
  };
  const auto activate = [&](const char* method) {
    const QDBusMessage reply =
        call(QLatin1String(StatusItem::kPath), kItemInterface, QLatin1String(method), {0, 0});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  };

  ASSERT_EQ(provide(QStringLiteral("kwin-4f1c_TIME1234")).type(), QDBusMessage::ReplyMessage);
  activate("Activate");
  activate("Activate");
  ASSERT_TRUE(provide(QString(ActivationToken::kMaxSize, QLatin1Char('~'))).type() == QDBusMessage::ReplyMessage);
  activate("SecondaryActivate");
  ASSERT_EQ(activated.size(), 3);
  EXPECT_EQ(activated.at(0).at(0).toString(), "kwin-4f1c_TIME1234");
  EXPECT_EQ(activated.at(1).at(0).toString(), "") << "a token is good for one click";
  EXPECT_EQ(activated.at(2).at(0).toString(), QString(ActivationToken::kMaxSize, QLatin1Char('~')));

  // A startup id may hold spaces, quotes and backslashes: the rule of a token takes them.
  const QString menuToken = QStringLiteral(R"(menu token "7" \ x_TIME5)");
  ASSERT_EQ(provide(menuToken).type(), QDBusMessage::ReplyMessage);
  click(DbusMenu::kSettings);
  click(DbusMenu::kSettings);
  ASSERT_EQ(settings.size(), 2);
  EXPECT_EQ(settings.at(0).at(0).toString(), menuToken);
  EXPECT_EQ(settings.at(1).at(0).toString(), "");
}

TEST_F(DesktopFigureTest, TheMenuLaysOutItsEntriesAndEachClickReachesTheWindow) {
  ASSERT_TRUE(watcher.start(host));
  const auto figure = registeredFigure();

  const QDBusMessage reply = menuCall(QStringLiteral("GetLayout"), {0, -1, QStringList()});
  ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  const auto root = qdbus_cast<DbusMenuLayoutItem>(reply.arguments().value(1));
  EXPECT_EQ(root.id, 0);
  EXPECT_EQ(root.properties.value(QStringLiteral("children-display")).toString(), "submenu");
  ASSERT_EQ(root.children.size(), 4);
  const struct {
    qint32 id;
    const char* label;
    const char* type;
    const char* toggleType;
  } entries[] = {
      {1, "Settings", "", ""}, {2, "Start at login", "", "checkmark"}, {3, "", "separator", ""}, {4, "Exit", "", ""}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const DbusMenuLayoutItem& entry = root.children.at(i);
    EXPECT_EQ(entry.id, entries[i].id);
    EXPECT_EQ(entry.properties.value(QStringLiteral("label")).toString(), entries[i].label);
    EXPECT_EQ(entry.properties.value(QStringLiteral("type")).toString(), entries[i].type);
    EXPECT_EQ(entry.properties.value(QStringLiteral("toggle-type")).toString(), entries[i].toggleType);
    EXPECT_TRUE(entry.children.isEmpty());
  }
  EXPECT_EQ(root.children.at(1).properties.value(QStringLiteral("toggle-state")), QVariant(0));

  const auto onlyLabels = qdbus_cast<DbusMenuLayoutItem>(
      menuCall(QStringLiteral("GetLayout"), {0, 0, QStringList{QStringLiteral("label")}}).arguments().value(1));
  EXPECT_TRUE(onlyLabels.children.isEmpty()) << "depth 0 is the entry alone";
  EXPECT_TRUE(onlyLabels.properties.isEmpty()) << "the root has no label";

  EXPECT_EQ(unwrap(call(QLatin1String(DbusMenu::kPath), "org.freedesktop.DBus.Properties", QStringLiteral("Get"),
                        {QLatin1String(kMenuInterface), QStringLiteral("Version")})),
            QVariant(3u));
  EXPECT_EQ(unwrap(menuCall(QStringLiteral("GetProperty"), {4, QStringLiteral("label")})).toString(), "Exit");
  EXPECT_EQ(menuCall(QStringLiteral("GetProperty"), {99, QStringLiteral("label")}).type(), QDBusMessage::ErrorMessage);

  QSignalSpy settings(figure.get(), &DesktopFigure::settingsRequested);
  QSignalSpy exits(figure.get(), &DesktopFigure::exitRequested);
  QSignalSpy activated(figure.get(), &DesktopFigure::activateRequested);
  click(1);
  EXPECT_EQ(settings.size(), 1);
  EXPECT_EQ(exits.size(), 0);
  click(4);
  EXPECT_EQ(exits.size(), 1);
  EXPECT_EQ(settings.size(), 1);
  // A hover is no click.
  menuCall(QStringLiteral("Event"), {4, QStringLiteral("hovered"), QVariant::fromValue(QDBusVariant(QString())), 0u});
  EXPECT_EQ(exits.size(), 1);
  EXPECT_EQ(activated.size(), 0);

  // Hosts may send their events in groups; an unknown entry comes back as an error.
  const QDBusMessage grouped = callAndWait(
      host, QDBusMessage::createMethodCall(item, QLatin1String(DbusMenu::kPath), QLatin1String(kMenuInterface),
                                           QStringLiteral("EventGroup"))
                << QVariant::fromValue(QList<MenuEvent>{{1, QStringLiteral("clicked"), QDBusVariant(QString()), 0},
                                                        {99, QStringLiteral("clicked"), QDBusVariant(QString()), 0},
                                                        {4, QStringLiteral("opened"), QDBusVariant(QString()), 0}}));
  ASSERT_EQ(grouped.type(), QDBusMessage::ReplyMessage) << grouped.errorMessage().toStdString();
  EXPECT_EQ(qdbus_cast<QList<qint32>>(grouped.arguments().value(0)), QList<qint32>{99});
  EXPECT_EQ(settings.size(), 2);
  EXPECT_EQ(exits.size(), 1);

  const QDBusMessage aboutToShow =
      menuCall(QStringLiteral("AboutToShowGroup"), {QVariant::fromValue(QList<qint32>{0, 42})});
  ASSERT_EQ(aboutToShow.signature(), "aiai");
  EXPECT_EQ(qdbus_cast<QList<qint32>>(aboutToShow.arguments().value(1)), QList<qint32>{42});
}

TEST_F(DesktopFigureTest, StartAtLoginWritesAndRemovesTheAutostartEntry) {
  ASSERT_TRUE(watcher.start(host));
  SignalLog updates;
  ASSERT_TRUE(
      updates.listen(host, QLatin1String(DbusMenu::kPath), kMenuInterface, QStringLiteral("ItemsPropertiesUpdated")));
  const auto figure = registeredFigure();
  const QString folder = dir.filePath(QStringLiteral("config/autostart"));
  const QString entry = folder + QLatin1Char('/') + QLatin1String(kAppId) + QStringLiteral(".desktop");
  const auto toggleState = [&] {
    const auto items = qdbus_cast<DbusMenuItemList>(
        menuCall(QStringLiteral("GetGroupProperties"), {QVariant::fromValue(QList<qint32>{2}), QStringList()})
            .arguments()
            .value(0));
    return items.size() == 1 ? items.at(0).properties.value(QStringLiteral("toggle-state")) : QVariant();
  };
  const auto lastUpdatedState = [&] {
    if (updates.messages.isEmpty()) return QVariant();
    const auto items = qdbus_cast<DbusMenuItemList>(updates.messages.last().arguments().value(0));
    return items.size() == 1 && items.at(0).id == 2 ? items.at(0).properties.value(QStringLiteral("toggle-state"))
                                                    : QVariant();
  };

  click(2);
  ASSERT_TRUE(QFileInfo::exists(entry));
  QFile file(entry);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(),
            "[Desktop Entry]\nType=Application\nName=Pellorin\nExec=pellorin\nIcon=io.github.pellorin.Pellorin\n"
            "X-GNOME-Autostart-enabled=true\n");
  for (const QString& made : {folder, dir.filePath(QStringLiteral("config"))}) {
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(made).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u) << made.toStdString();
  }
  EXPECT_EQ(toggleState(), QVariant(1));
  EXPECT_EQ(lastUpdatedState(), QVariant(1));

  click(2);
  EXPECT_FALSE(QFileInfo::exists(entry));
  EXPECT_EQ(toggleState(), QVariant(0));
  EXPECT_EQ(lastUpdatedState(), QVariant(0));

  // Changed by hand: the menu shows it the next time it opens or is laid out.
  click(2);
  ASSERT_TRUE(QFile::remove(entry));
  EXPECT_EQ(unwrap(menuCall(QStringLiteral("AboutToShow"), {0})), QVariant(false));
  EXPECT_EQ(lastUpdatedState(), QVariant(0));
  EXPECT_EQ(toggleState(), QVariant(0));

  QFile byHand(entry);
  ASSERT_TRUE(byHand.open(QIODevice::WriteOnly));
  byHand.close();
  const auto layout = qdbus_cast<DbusMenuLayoutItem>(
      menuCall(QStringLiteral("GetLayout"), {0, -1, QStringList{QStringLiteral("toggle-state")}}).arguments().value(1));
  ASSERT_EQ(layout.children.size(), 4);
  EXPECT_EQ(layout.children.at(1).properties, (QVariantMap{{QStringLiteral("toggle-state"), 1}}));
  EXPECT_EQ(layout.children.at(0).properties, QVariantMap()) << "only the properties asked for";
}

TEST_F(DesktopFigureTest, TheBadgeCountsTheFiguresLeadingNumberWhileItIsAboveZero) {
  SignalLog updates;
  ASSERT_TRUE(updates.listen(host, QLatin1String(LauncherEntry::kPath), kBadgeInterface, QStringLiteral("Update")));
  auto figure = std::make_unique<DesktopFigure>(options());
  figure->setFigure(QStringLiteral("3"), target);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !updates.messages.isEmpty(); }, 5000));
  item = updates.messages.first().service();
  const QString uri = QStringLiteral("application://io.github.pellorin.Pellorin.desktop");

  const auto query = [&] {
    return call(QLatin1String(LauncherEntry::kPath), kBadgeInterface, QStringLiteral("Query"));
  };
  query();
  ASSERT_EQ(updates.messages.size(), 1) << "the first count, told once";
  EXPECT_EQ(qdbus_cast<QVariantMap>(updates.messages.at(0).arguments().value(1)),
            (QVariantMap{{QStringLiteral("count"), qint64{3}}, {QStringLiteral("count-visible"), true}}));
  const struct {
    const char* figure;
    qint64 count;
    bool visible;
    bool sent;  // count or visibility changed from the row before
  } rows[] = {
      {"106,185", 106'185, true, true},
      {"106,185", 106'185, true, false},
      {"1 05:29:45", 1, true, true},
      {"1 05:29:44", 1, true, false},
      {"29:29:45", 29, true, true},
      {"763,811,130", 763'811'130, true, true},
      {"0 00:00:01", 0, false, true},
      {"0", 0, false, false},
      {"-0 00:00:01", 0, false, false},
      {"-8,840 09:45:30", -8'840, false, true},
      {"2", 2, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.figure);
    updates.messages.clear();
    figure->setFigure(QString::fromUtf8(row.figure), target);
    const QDBusMessage answer = query();  // also waits out any signal sent before it
    ASSERT_EQ(answer.signature(), "sa{sv}");
    const QVariantList expected{
        uri, QVariantMap{{QStringLiteral("count"), qint64{row.count}}, {QStringLiteral("count-visible"), row.visible}}};
    EXPECT_EQ(answer.arguments().at(0), expected.at(0));
    EXPECT_EQ(qdbus_cast<QVariantMap>(answer.arguments().at(1)), expected.at(1).toMap());
    ASSERT_EQ(updates.messages.size(), row.sent ? 1 : 0);
    if (row.sent) {
      EXPECT_EQ(updates.messages.at(0).signature(), "sa{sv}");
      EXPECT_EQ(updates.messages.at(0).arguments().at(0), expected.at(0));
      EXPECT_EQ(qdbus_cast<QVariantMap>(updates.messages.at(0).arguments().at(1)), expected.at(1).toMap());
    }
  }
  const QVariant count = qdbus_cast<QVariantMap>(query().arguments().at(1)).value(QStringLiteral("count"));
  EXPECT_EQ(count.metaType(), QMetaType::fromType<qlonglong>()) << "count goes out as x";
}

// Any program in the session may call the item, its menu and its badge. Each row is one
// hostile or odd call: it gets exactly the error named (or its normal answer) and changes
// nothing: no request reaches the window, no autostart entry is written, no token is
// kept, and the item answers as before.
TEST_F(DesktopFigureTest, HostileCallsGetAnErrorAndChangeNothing) {
  ASSERT_TRUE(watcher.start(host));
  SignalLog menuUpdates;
  ASSERT_TRUE(menuUpdates.listen(host, QLatin1String(DbusMenu::kPath), kMenuInterface,
                                 QStringLiteral("ItemsPropertiesUpdated")));
  const auto figure = registeredFigure(QStringLiteral("106,185"));
  QSignalSpy activated(figure.get(), &DesktopFigure::activateRequested);
  QSignalSpy settings(figure.get(), &DesktopFigure::settingsRequested);
  QSignalSpy exits(figure.get(), &DesktopFigure::exitRequested);
  const QString autostartEntry =
      dir.filePath(QStringLiteral("config/autostart/")) + QLatin1String(kAppId) + QStringLiteral(".desktop");

  constexpr qint32 kMin = std::numeric_limits<qint32>::min();
  constexpr qint32 kMax = std::numeric_limits<qint32>::max();
  const QVariant noData = QVariant::fromValue(QDBusVariant(QString()));
  const auto ints = [](const QList<qint32>& list) { return QVariant::fromValue(list); };
  const auto events = [](const QList<MenuEvent>& list) { return QVariant::fromValue(list); };
  const QVariant hugeIds = ints(QList<qint32>(100'000, DbusMenu::kSettings));
  const QVariant hugeNames = QStringList(100'000, QStringLiteral("label"));
  const QVariant hugeClicks =
      events(QList<MenuEvent>(10'000, MenuEvent{DbusMenu::kStartAtLogin, QStringLiteral("clicked"), QDBusVariant(QString()), 0}));
  const QString itemPath = QLatin1String(StatusItem::kPath);
  const QString menuPath = QLatin1String(DbusMenu::kPath);
  const QString badgePath = QLatin1String(LauncherEntry::kPath);
  constexpr char kProperties[] = "org.freedesktop.DBus.Properties";
  constexpr char kIntrospectable[] = "org.freedesktop.DBus.Introspectable";
  const QString invalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
  const QString unknownMethod = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");

  const struct {
    const char* name;
    QString path;
    const char* interface;
    const char* member;
    QVariantList arguments;
    QString error;           // the error's name; empty for a normal answer
    const char* signature;   // a normal answer's signature
  } rows[] = {
      // The status item.
      {"Activate without its point", itemPath, kItemInterface, "Activate", {}, unknownMethod, ""},
      {"Activate with a text", itemPath, kItemInterface, "Activate", {QStringLiteral("x")}, unknownMethod, ""},
      {"SecondaryActivate with three numbers", itemPath, kItemInterface, "SecondaryActivate", {1, 2, 3}, unknownMethod, ""},
      {"ContextMenu at the far corners", itemPath, kItemInterface, "ContextMenu", {kMin, kMax}, {}, ""},
      {"ContextMenu with unsigned numbers", itemPath, kItemInterface, "ContextMenu", {1u, 2u}, unknownMethod, ""},
      {"Scroll the farthest", itemPath, kItemInterface, "Scroll", {kMin, QStringLiteral("Horizontal")}, {}, ""},
      {"Scroll diagonally", itemPath, kItemInterface, "Scroll", {kMax, QStringLiteral("diagonal")}, invalidArgs, ""},
      {"Scroll without an orientation", itemPath, kItemInterface, "Scroll", {1, QString()}, invalidArgs, ""},
      {"Scroll with two numbers", itemPath, kItemInterface, "Scroll", {1, 2}, unknownMethod, ""},
      {"an empty token", itemPath, kItemInterface, "ProvideXdgActivationToken", {QString()}, invalidArgs, ""},
      {"a token one too long", itemPath, kItemInterface, "ProvideXdgActivationToken",
       {QString(ActivationToken::kMaxSize + 1, QLatin1Char('a'))}, invalidArgs, ""},
      {"a token with a line break", itemPath, kItemInterface, "ProvideXdgActivationToken", {QStringLiteral("a\nb")},
       invalidArgs, ""},
      {"a token with a tab", itemPath, kItemInterface, "ProvideXdgActivationToken", {QStringLiteral("a\tb")},
       invalidArgs, ""},
      {"a token with DEL", itemPath, kItemInterface, "ProvideXdgActivationToken", {QStringLiteral("a\x7f")},
       invalidArgs, ""},
      {"a token beyond ASCII", itemPath, kItemInterface, "ProvideXdgActivationToken", {QStringLiteral("t\u00e9")},
       invalidArgs, ""},
      {"a token as a number", itemPath, kItemInterface, "ProvideXdgActivationToken", {42}, unknownMethod, ""},
      {"a method the item lacks", itemPath, kItemInterface, "Explode", {}, unknownMethod, ""},
      {"an unknown property", itemPath, kProperties, "Get", {QLatin1String(kItemInterface), QStringLiteral("Nothing")},
       QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"), ""},
      {"Set on the label", itemPath, kProperties, "Set",
       {QLatin1String(kItemInterface), QStringLiteral("XAyatanaLabel"), QVariant::fromValue(QDBusVariant(1))},
       QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"), ""},
      {"Get without a property name", itemPath, kProperties, "Get", {QLatin1String(kItemInterface)}, unknownMethod,
       ""},
      {"GetAll of an interface it lacks", itemPath, kProperties, "GetAll", {QStringLiteral("org.example.Nothing")},
       QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"), ""},
      {"Introspect the item", itemPath, kIntrospectable, "Introspect", {}, {}, "s"},
      // Its menu.
      {"EventGroup with bare ids", menuPath, kMenuInterface, "EventGroup", {ints({1, 4})}, unknownMethod, ""},
      {"EventGroup of nothing", menuPath, kMenuInterface, "EventGroup", {events({})}, invalidArgs, ""},
      {"EventGroup of 10,000 clicks", menuPath, kMenuInterface, "EventGroup", {hugeClicks}, invalidArgs, ""},
      {"EventGroup naming no entry", menuPath, kMenuInterface, "EventGroup",
       {events({{kMin, QStringLiteral("clicked"), QDBusVariant(QString()), 0}, {kMax, QStringLiteral("clicked"), QDBusVariant(QString()), 0}})}, invalidArgs, ""},
      {"Event on the lowest id", menuPath, kMenuInterface, "Event", {kMin, QStringLiteral("clicked"), noData, 0u},
       invalidArgs, ""},
      {"Event on the highest id", menuPath, kMenuInterface, "Event", {kMax, QStringLiteral("clicked"), noData, 0u},
       invalidArgs, ""},
      {"Event without its data", menuPath, kMenuInterface, "Event", {4, QStringLiteral("clicked"), 0u}, unknownMethod, ""},
      {"Event that is no click", menuPath, kMenuInterface, "Event", {4, QStringLiteral("hovered"), noData, std::numeric_limits<quint32>::max()},
       {}, ""},
      {"GetLayout to the lowest depth", menuPath, kMenuInterface, "GetLayout", {0, kMin, QStringList()}, invalidArgs,
       ""},
      {"GetLayout to a depth below all", menuPath, kMenuInterface, "GetLayout", {0, -2, QStringList()}, invalidArgs, ""},
      {"GetLayout to every depth", menuPath, kMenuInterface, "GetLayout", {0, -1, QStringList()}, {}, "u(ia{sv}av)"},
      {"GetLayout to the highest depth", menuPath, kMenuInterface, "GetLayout", {0, kMax, QStringList()}, {},
       "u(ia{sv}av)"},
      {"GetLayout under the lowest id", menuPath, kMenuInterface, "GetLayout", {kMin, -1, QStringList()}, invalidArgs, ""},
      {"GetLayout under the highest id", menuPath, kMenuInterface, "GetLayout", {kMax, -1, QStringList()}, invalidArgs, ""},
      {"GetLayout of 100,000 names", menuPath, kMenuInterface, "GetLayout", {0, -1, hugeNames}, invalidArgs, ""},
      {"GetLayout without names", menuPath, kMenuInterface, "GetLayout", {0, -1}, unknownMethod, ""},
      {"GetGroupProperties of no ids", menuPath, kMenuInterface, "GetGroupProperties", {ints({}), QStringList()},
       invalidArgs, ""},
      {"GetGroupProperties of unknown ids", menuPath, kMenuInterface, "GetGroupProperties",
       {ints({kMin, kMax}), QStringList()}, invalidArgs, ""},
      {"GetGroupProperties of 100,000 ids", menuPath, kMenuInterface, "GetGroupProperties", {hugeIds, QStringList()},
       invalidArgs, ""},
      {"GetGroupProperties of 100,000 names", menuPath, kMenuInterface, "GetGroupProperties", {ints({1}), hugeNames},
       invalidArgs, ""},
      {"GetGroupProperties with texts for ids", menuPath, kMenuInterface, "GetGroupProperties",
       {QStringList{QStringLiteral("1")}, QStringList()}, unknownMethod, ""},
      {"GetProperty of the lowest id", menuPath, kMenuInterface, "GetProperty", {kMin, QStringLiteral("label")},
       invalidArgs, ""},
      {"GetProperty an entry lacks", menuPath, kMenuInterface, "GetProperty", {1, QStringLiteral("toggle-state")},
       invalidArgs, ""},
      {"AboutToShow the highest id", menuPath, kMenuInterface, "AboutToShow", {kMax}, invalidArgs, ""},
      {"AboutToShow a text", menuPath, kMenuInterface, "AboutToShow", {QStringLiteral("0")}, unknownMethod, ""},
      {"AboutToShowGroup of nothing", menuPath, kMenuInterface, "AboutToShowGroup", {ints({})}, invalidArgs, ""},
      {"AboutToShowGroup of unknown ids", menuPath, kMenuInterface, "AboutToShowGroup", {ints({kMin, -1, kMax})},
       invalidArgs, ""},
      {"AboutToShowGroup of 100,000 ids", menuPath, kMenuInterface, "AboutToShowGroup", {hugeIds}, invalidArgs, ""},
      {"AboutToShowGroup with two lists", menuPath, kMenuInterface, "AboutToShowGroup", {ints({0}), ints({0})},
       unknownMethod, ""},
      {"Set on the menu's version", menuPath, kProperties, "Set",
       {QLatin1String(kMenuInterface), QStringLiteral("Version"), QVariant::fromValue(QDBusVariant(4u))},
       QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"), ""},
      {"Introspect the menu", menuPath, kIntrospectable, "Introspect", {}, {}, "s"},
      // The badge.
      {"Query with a question", badgePath, kBadgeInterface, "Query", {QStringLiteral("count")}, unknownMethod, ""},
      {"a property of the badge", badgePath, kProperties, "Get",
       {QLatin1String(kBadgeInterface), QStringLiteral("count")},
       QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"), ""},
      {"Introspect the badge", badgePath, kIntrospectable, "Introspect", {}, {}, "s"},
      // Elsewhere.
      {"a path never registered", QStringLiteral("/StatusNotifierItem/x"), kItemInterface, "Activate", {0, 0},
       QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"), ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const QDBusMessage reply = call(row.path, row.interface, QLatin1String(row.member), row.arguments);
    if (row.error.isEmpty()) {
      EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
      EXPECT_EQ(reply.signature(), row.signature);
    } else {
      EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
      EXPECT_EQ(reply.errorName().toStdString(), row.error.toStdString()) << reply.errorMessage().toStdString();
    }
    EXPECT_TRUE(activated.isEmpty());
    EXPECT_TRUE(settings.isEmpty());
    EXPECT_TRUE(exits.isEmpty());
    EXPECT_TRUE(menuUpdates.messages.isEmpty()) << "the check mark changed";
    EXPECT_FALSE(QFileInfo::exists(autostartEntry));
    EXPECT_EQ(property(QStringLiteral("XAyatanaLabel")).toString(), "106,185") << "the item no longer answers";
  }

  // Every level (-1) and the deepest depth lay out the whole menu, and the answers to
  // Introspect describe what hosts read.
  for (const qint32 depth : {-1, kMax}) {
    const auto root = qdbus_cast<DbusMenuLayoutItem>(
        menuCall(QStringLiteral("GetLayout"), {0, depth, QStringList()}).arguments().value(1));
    EXPECT_EQ(root.children.size(), 4) << depth;
  }
  const QString introspection =
      call(itemPath, kIntrospectable, QStringLiteral("Introspect")).arguments().value(0).toString();
  for (const char* part : {R"(<interface name="org.kde.StatusNotifierItem">)",
                           R"xml(<property name="ToolTip" type="(sa(iiay)ss)" access="read"/>)xml",
                           R"(<method name="ProvideXdgActivationToken">)", R"(<signal name="XAyatanaNewLabel">)",
                           R"(<interface name="org.freedesktop.DBus.Properties">)"}) {
    EXPECT_TRUE(introspection.contains(QLatin1String(part))) << part;
  }
  EXPECT_TRUE(call(menuPath, kIntrospectable, QStringLiteral("Introspect"))
                  .arguments()
                  .value(0)
                  .toString()
                  .contains(QLatin1String(R"xml(<arg name="events" type="a(isvu)" direction="in"/>)xml")));

  // No refused token was kept: the next click comes without one.
  call(itemPath, kItemInterface, QStringLiteral("Activate"), {0, 0});
  ASSERT_EQ(activated.size(), 1);
  EXPECT_EQ(activated.at(0).at(0).toString(), "");
}

// A stopped bus (its daemon SIGSTOPped) must not hold up the window: every call returns
// while the bus is stopped, and once it runs again the hosts see the latest figure.
TEST_F(DesktopFigureTest, AStoppedBusHoldsUpNoCallAndTheLabelCatchesUp) {
  ASSERT_TRUE(watcher.start(host));
  const auto running = registeredFigure(QStringLiteral("500"));
  const QString runningItem = item;

  bus.stop();
  Watchdog watchdog(bus, 3s);
  for (int second = 0; second < 200; ++second) {
    running->setFigure(QString::number(499 - second), target);
    if (second % 20 == 0) QTest::qWait(10);
  }
  auto late = std::make_unique<DesktopFigure>(options());
  late->setFigure(QStringLiteral("77"), target);
  QTest::qWait(200);  // long enough for the late one to start connecting to the stopped bus
  for (int second = 0; second < 50; ++second) late->setFigure(QString::number(76 - second), target);
  const bool prompt = watchdog.finish();
  bus.resume();
  EXPECT_TRUE(prompt) << "a call waited for the stopped bus";

  EXPECT_TRUE(QTest::qWaitFor([&] { return watcher.items.size() == 2; }, 10000)) << "the late one never registered";
  EXPECT_EQ(property(QStringLiteral("XAyatanaLabel")).toString(), "300");
  if (watcher.items.size() == 2) {
    item = watcher.items.at(1);
    EXPECT_NE(item, runningItem);
    EXPECT_EQ(property(QStringLiteral("XAyatanaLabel")).toString(), "27");
  }
}

// Qt's bus thread serves every connection of the program and is waited for when the
// program ends: a connection held up inside it by a stopped bus would hold up the end too.
TEST_F(DesktopFigureTest, AStoppedBusLeavesQtsBusThreadFreeSoTheProgramCanEnd) {
  bus.stop();
  Watchdog watchdog(bus, 3s);
  {
    DesktopFigure figure(options());
    figure.setFigure(QStringLiteral("5"), target);
    QTest::qWait(300);  // long enough to start connecting
  }
  const QString name = QStringLiteral("after-a-stopped-bus");
  const bool connected =
      QDBusConnection::connectToBus(QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("none")), name)
          .isConnected();
  QDBusConnection::disconnectFromBus(name);
  const bool prompt = watchdog.finish();
  bus.resume();
  EXPECT_FALSE(connected);
  EXPECT_TRUE(prompt) << "Qt's bus thread waited for the stopped bus";
}

}  // namespace
}  // namespace pellorin

namespace pellorin {
namespace {

// Whatever owns org.gnome.Shell answers the version: GNOME Shell a string, another program
// anything.
class FakeShell final : public QDBusVirtualObject {
 public:
  explicit FakeShell(QVariant version) : version_(std::move(version)) {}
  QList<QDBusMessage> asked;
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != QLatin1String("Get")) return false;
    asked.append(message);
    connection.send(message.createReply(QVariant::fromValue(QDBusVariant(version_))));
    return true;
  }

 private:
  QVariant version_;
};

// The version is asked once a connection, as it comes up, before any watcher is there,
// and not again when a watcher comes, goes or drops the item.
TEST_F(DesktopFigureTest, GnomeShellIsAskedForItsVersionOnceAsTheConnectionComesUp) {
  FakeShell shell(QStringLiteral("48.7"));
  ASSERT_TRUE(host.registerVirtualObject(QStringLiteral("/org/gnome/Shell"), &shell));
  ASSERT_TRUE(host.registerService(QStringLiteral("org.gnome.Shell")));
  auto figure = std::make_unique<DesktopFigure>(options());
  figure->setFigure(QStringLiteral("12"), target);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !shell.asked.isEmpty(); }, 5000)) << "never asked";
  const QDBusMessage& get = shell.asked.at(0);
  EXPECT_EQ(get.interface(), "org.freedesktop.DBus.Properties");
  EXPECT_EQ(get.arguments(), (QVariantList{QStringLiteral("org.gnome.Shell"), QStringLiteral("ShellVersion")}));

  ASSERT_TRUE(watcher.start(host));
  ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.items.size() == 2; }, 5000));
  QTest::qWait(300);
  ASSERT_TRUE(watcher.vanish());
  ASSERT_TRUE(watcher.appear());
  ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.items.size() == 4; }, 5000));
  EXPECT_EQ(shell.asked.size(), 1);
  figure.reset();
  host.unregisterService(QStringLiteral("org.gnome.Shell"));
  host.unregisterObject(QStringLiteral("/org/gnome/Shell"));
}

struct ShellCase {
  const char* name;
  QVariant version;  // invalid: no org.gnome.Shell on the bus
  bool newer;        // GNOME Shell from 44.2
};

class ShellVersionTest : public DesktopFigureTest, public ::testing::WithParamInterface<ShellCase> {};

// GNOME Shell 48's AppIndicator extension shows the label an item starts with only after a
// second registration: one more under GNOME Shell from 44.2, once each time the watcher
// appears or drops the item, and never more, nor anywhere else.
TEST_P(ShellVersionTest, OnlyANewerGnomeShellIsAskedOnceMoreForTheLabel) {
  FakeShell shell(GetParam().version);
  if (GetParam().version.isValid()) {
    ASSERT_TRUE(host.registerVirtualObject(QStringLiteral("/org/gnome/Shell"), &shell));
    ASSERT_TRUE(host.registerService(QStringLiteral("org.gnome.Shell")));
  }
  ASSERT_TRUE(watcher.start(host));
  const qsizetype perRound = GetParam().newer ? 2 : 1;
  const auto figure = registeredFigure();
  QTest::qWait(300);
  EXPECT_EQ(watcher.items.size(), perRound) << "at the start";
  ASSERT_TRUE(watcher.vanish());
  ASSERT_TRUE(watcher.appear());
  ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.items.size() >= perRound + 1; }, 5000));
  QTest::qWait(300);
  EXPECT_EQ(watcher.items.size(), 2 * perRound) << "after the watcher came back";
  ASSERT_TRUE(watcher.drop(item));
  ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.items.size() >= 2 * perRound + 1; }, 5000));
  QTest::qWait(300);
  EXPECT_EQ(watcher.items.size(), 3 * perRound) << "after a drop";
  for (const QString& registered : watcher.items) EXPECT_EQ(registered, watcher.items.at(0));
  host.unregisterService(QStringLiteral("org.gnome.Shell"));
  host.unregisterObject(QStringLiteral("/org/gnome/Shell"));
}

INSTANTIATE_TEST_SUITE_P(
    Shells, ShellVersionTest,
    ::testing::Values(ShellCase{"Gnome43", QStringLiteral("43.9"), false},
                      ShellCase{"Gnome48", QStringLiteral("48.7"), true},
                      ShellCase{"ANumberForAVersion", QVariant(48), false},
                      ShellCase{"AListForAVersion", QVariant(QStringList{QStringLiteral("48.7")}), false},
                      ShellCase{"NoShell", QVariant(), false}),
    [](const ::testing::TestParamInfo<ShellCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace pellorin

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#include "desktop_figure_test.moc"
