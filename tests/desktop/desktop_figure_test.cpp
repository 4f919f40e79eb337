#include "desktop/desktop_figure.h"

#include <chrono>
#include <memory>

#include <sys/stat.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <QPixmap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "desktop/dbus_menu.h"
#include "desktop/launcher_entry.h"
#include "desktop/status_item.h"
#include "tests/desktop/private_bus.h"

namespace pellorin {
namespace {

using testing::callAndWait;
using testing::PrivateBus;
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

TEST_F(DesktopFigureTest, RegistersAgainWhenTheWatcherDropsTheItem) {
  ASSERT_TRUE(watcher.start(host));
  const auto figure = registeredFigure();
  const QString uniqueName = host.interface()->serviceOwner(item).value();
  ASSERT_FALSE(uniqueName.isEmpty());

  // Someone else's item: nothing to do.
  ASSERT_TRUE(watcher.drop(QStringLiteral("org.kde.StatusNotifierItem-1-1/StatusNotifierItem")));
  QTest::qWait(1500);
  EXPECT_EQ(watcher.items.size(), 1);

  // Ours, as the watchers name it: GNOME Shell's by the name it registered or by the
  // connection and path, KDE's by the name and path.
  for (const QString& named : {item, uniqueName + QLatin1Char('@') + QLatin1String(StatusItem::kPath),
                               item + QLatin1String(StatusItem::kPath)}) {
    const qsizetype before = watcher.items.size();
    ASSERT_TRUE(watcher.drop(named));
    // After 1 s, then 2 s, then 4 s: each drop in a row waits twice as long.
    EXPECT_TRUE(QTest::qWaitFor([&] { return watcher.items.size() == before + 1; }, 10000)) << named.toStdString();
    EXPECT_EQ(watcher.items.last(), item);
  }
}

class MessageLog {
 public:
  MessageLog() : previous_(qInstallMessageHandler(&MessageLog::take)) { texts().clear(); }
  ~MessageLog() { qInstallMessageHandler(previous_); }
  static QStringList& texts() {
    static QStringList all;
    return all;
  }

 private:
  static void take(QtMsgType, const QMessageLogContext&, const QString& text) { texts().append(text); }
  QtMessageHandler previous_;
};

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

TEST_F(DesktopFigureTest, WithNoBusNothingShowsAndNothingWaits) {
  const MessageLog log;
  const QByteArray savedAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
  struct Case {
    const char* name;
    QString address;
  };
  const Case cases[] = {
      {"an address leading nowhere", QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-such-socket"))},
      {"an address that is no address", QStringLiteral("nonsense")},
      {"no session bus in the environment", QString()},
  };
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    DesktopFigure::Options withoutBus = options();
    withoutBus.busAddress = each.address;
    Watchdog watchdog(bus, 2s);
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
  qputenv("DBUS_SESSION_BUS_ADDRESS", savedAddress);
  qputenv("XDG_RUNTIME_DIR", savedRuntime);
  EXPECT_EQ(log.texts(), QStringList());
}

TEST_F(DesktopFigureTest, TellsTheHostsOfALabelOnlyWhenItChangedAndOfATooltipOnlyWithTheTarget) {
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
  EXPECT_EQ(menuCall(QStringLiteral("GetGroupProperties"), {QVariant::fromValue(QList<qint32>{1, 2}), QStringList()})
                .signature(),
            "a(ia{sv})");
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

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#include "desktop_figure_test.moc"
