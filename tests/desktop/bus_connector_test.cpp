#include "desktop/bus_connector.h"

#include <chrono>
#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include "desktop/bus_probe.h"
#include "tests/desktop/private_bus.h"

namespace pellorin {
namespace {

using namespace std::chrono_literals;
using testing::HalfDeadBus;
using testing::PrivateBus;
using testing::SilentListener;

QString uniqueName(const char* what) {
  static int count = 0;
  return QStringLiteral("connector-test-%1-%2").arg(QLatin1String(what)).arg(++count);
}

TEST(BusConnector, HandsBackTheConnectionAndWhatSubscribeMadeInTheReceiversThread) {
  const PrivateBus bus;
  ASSERT_TRUE(bus.isUp());
  QObject receiver;
  QThread* subscribedIn = nullptr;
  int calls = 0;
  const QString name = uniqueName("hands-back");
  BusConnector connector(
      bus.address(), name,
      [&subscribedIn](const QDBusConnection& connection) {
        subscribedIn = QThread::currentThread();
        auto made = std::make_unique<QObject>();
        made->setObjectName(connection.baseService());
        return made;
      },
      &receiver, [&calls] { ++calls; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, 5000)) << "never connected";
  std::optional<BusConnector::Connected> connected = connector.take();
  ASSERT_TRUE(connected.has_value());
  EXPECT_TRUE(connected->connection.isConnected());
  EXPECT_NE(subscribedIn, QThread::currentThread()) << "subscribed on the receiver's thread";
  ASSERT_NE(connected->subscriptions, nullptr);
  EXPECT_EQ(connected->subscriptions->thread(), receiver.thread());
  EXPECT_EQ(connected->subscriptions->objectName(), connected->connection.baseService());
  EXPECT_FALSE(connector.take().has_value()) << "handed over twice";
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(connector.finish());
  EXPECT_TRUE(connected->connection.isConnected()) << "the taker's connection was closed for it";
  QDBusConnection::disconnectFromBus(name);
}

TEST(BusConnector, AConnectionNeverTakenIsClosedByFinish) {
  const PrivateBus bus;
  ASSERT_TRUE(bus.isUp());
  QObject receiver;
  const QString name = uniqueName("untaken");
  BusConnector connector(bus.address(), name, nullptr, &receiver, [] {});
  // The receiver's thread does not take it: the event loop does not run here.
  ASSERT_TRUE(QTest::qWaitFor([&] { return QDBusConnection(name).isConnected(); }, 5000)) << "never connected";
  EXPECT_TRUE(connector.finish());
  EXPECT_FALSE(QDBusConnection(name).isConnected());
}

// Outside Qt the thread waits in the probe, which looks every 50 ms whether to go on, or
// in a pause between tries, which finish() cuts short: it ends at once either way.
TEST(BusConnector, FinishEndsTheThreadAtOnceWhereverItWaitsOutsideQt) {
  const QTemporaryDir dir;
  PrivateBus stopped;
  ASSERT_TRUE(stopped.isUp());
  stopped.stop();
  const SilentListener full(true);
  ASSERT_TRUE(full.isUp());
  const struct {
    const char* name;
    QString address;
    std::chrono::milliseconds after;  // how long the connector runs before finish()
  } rows[] = {
      {"no bus there", QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("none")), 200ms},
      {"a stopped bus, in the probe", stopped.address(), 300ms},
      {"a stopped bus, between tries", stopped.address(), 1300ms},
      {"a full backlog, in the probe", full.address(), 300ms},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    QObject receiver;
    bool connected = false;
    BusConnector connector(row.address, uniqueName("outside-qt"), nullptr, &receiver, [&connected] { connected = true; });
    QTest::qWait(static_cast<int>(row.after.count()));
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(connector.finish());
    EXPECT_LT(clock.elapsed(), 200);
    EXPECT_FALSE(connected);
  }
  stopped.resume();
}

// The thread inside Qt, waiting on Qt's bus thread for a bus that answered the probe and
// then fell silent: finish() waits the probe's limit, says so, and keeps saying so; the
// thread is held until Qt lets it go, which here is when the bus goes.
TEST(BusConnector, AThreadInsideQtIsHeldUntilQtLetsItGo) {
  HalfDeadBus halfDead;
  ASSERT_TRUE(halfDead.isUp());
  QObject receiver;
  bool subscribed = false;
  BusConnector connector(
      halfDead.address(), uniqueName("inside-qt"),
      [&subscribed](const QDBusConnection&) {
        subscribed = true;
        return std::unique_ptr<QObject>();
      },
      &receiver, [] {});
  ASSERT_TRUE(QTest::qWaitFor([&] { return halfDead.connections() == 2; }, 5000)) << "Qt never connected";
  QTest::qWait(200);
  QElapsedTimer clock;
  clock.start();
  EXPECT_FALSE(connector.finish());
  EXPECT_GE(clock.elapsed(), kBusProbeLimit.count() - 50);
  EXPECT_LE(clock.elapsed(), kBusProbeLimit.count() + 200);
  clock.restart();
  EXPECT_FALSE(connector.finish());
  EXPECT_LT(clock.elapsed(), 50) << "asked again, it waited again";
  EXPECT_FALSE(BusConnector::joinHeldThreads(200ms)) << "joined a thread still inside Qt";
  EXPECT_FALSE(halfDead.endedByClient(1)) << "Qt's socket was shut under it";

  halfDead.close();
  EXPECT_TRUE(BusConnector::joinHeldThreads(5s));
  EXPECT_FALSE(subscribed) << "subscribed on a connection that never came";
}

}  // namespace
}  // namespace pellorin
