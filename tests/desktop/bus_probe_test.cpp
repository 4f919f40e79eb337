#include "desktop/bus_probe.h"

#include <chrono>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/desktop/private_bus.h"

namespace pellorin {
namespace {

using namespace std::chrono_literals;
using testing::PrivateBus;
using testing::SilentListener;

const auto kForever = [] { return true; };

TEST(BusProbe, TheFirstEntryThatAnswersIsNamedWhereverItStands) {
  const QTemporaryDir dir;
  const QString stale = QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("stale"));
  const QString abstract =
      QStringLiteral("unix:abstract=/tmp/pellorin-probe-%1").arg(QCoreApplication::applicationPid());
  for (const QString& listen : {QString(), abstract}) {
    const PrivateBus bus(listen);
    ASSERT_TRUE(bus.isUp());
    const QString live = bus.address();
    const struct {
      const char* name;
      QString address;
    } rows[] = {
        {"alone", live},
        {"after a socket that is gone", stale + QLatin1Char(';') + live},
        {"after an abstract name nobody holds", QStringLiteral("unix:abstract=/pellorin-no-such-bus;") + live},
        {"after an entry for listening only", QStringLiteral("unix:tmpdir=/tmp;") + live},
        {"before a socket that is gone", live + QLatin1Char(';') + stale},
    };
    for (const auto& row : rows) {
      SCOPED_TRACE(listen.toStdString() + ": " + row.name);
      const BusProbe probe = awaitBusAnswer(row.address, kBusProbeLimit, kForever);
      EXPECT_EQ(probe.answer, BusAnswer::kAnswered);
      EXPECT_EQ(probe.entry, live);
    }
  }
}

TEST(BusProbe, AnAddressLeadingNowhereIsUnreachable) {
  const QTemporaryDir dir;
  const QString none = QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("none"));
  const struct {
    const char* name;
    QString address;
    BusAnswer answer;
    QString entry;
  } rows[] = {
      {"a path with no socket", none, BusAnswer::kUnreachable, {}},
      {"an escaped path with no socket", QStringLiteral("unix:path=%2Fnonexistent%2Fbus,guid=0"),
       BusAnswer::kUnreachable, {}},
      {"an abstract name nobody holds", QStringLiteral("unix:abstract=/pellorin-no-such-bus"), BusAnswer::kUnreachable,
       {}},
      {"two entries, neither there", none + QStringLiteral(";unix:path=/nonexistent"), BusAnswer::kUnreachable, {}},
      {"no address", QString(), BusAnswer::kUnreachable, {}},
      {"an address that is no address", QStringLiteral("nonsense"), BusAnswer::kUnreachable, {}},
      {"a path too long for a socket", QStringLiteral("unix:path=/") + QString(200, QLatin1Char('x')),
       BusAnswer::kUnreachable, {}},
      // libdbus is left to try these: the probe does not speak them.
      {"a kind not asked here", QStringLiteral("tcp:host=localhost,port=1"), BusAnswer::kAnswered,
       QStringLiteral("tcp:host=localhost,port=1")},
      {"a kind not asked here after one that is gone", none + QStringLiteral(";tcp:host=localhost,port=1"),
       BusAnswer::kAnswered, QStringLiteral("tcp:host=localhost,port=1")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const BusProbe probe = awaitBusAnswer(row.address, kBusProbeLimit, kForever);
    EXPECT_EQ(probe.answer, row.answer);
    EXPECT_EQ(probe.entry, row.entry);
  }
}

// libdbus keeps to the first entry whose socket opens, silent or not, so the probe does
// too; and it never waits past its limit, not even to open a socket.
TEST(BusProbe, ASilentBusIsSilentWithinTheLimit) {
  const PrivateBus live;
  ASSERT_TRUE(live.isUp());
  PrivateBus stopped;
  ASSERT_TRUE(stopped.isUp());
  stopped.stop();
  const SilentListener taking(false);
  const SilentListener full(true);
  ASSERT_TRUE(taking.isUp());
  ASSERT_TRUE(full.isUp());
  const struct {
    const char* name;
    QString address;
  } rows[] = {
      {"a stopped bus", stopped.address()},
      {"a socket that takes connections and never answers", taking.address()},
      {"a socket whose backlog is full", full.address()},
      {"a stopped bus before a live one", stopped.address() + QLatin1Char(';') + live.address()},
      {"a full backlog before a live bus", full.address() + QLatin1Char(';') + live.address()},
  };
  constexpr auto kLimit = 300ms;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    QElapsedTimer clock;
    clock.start();
    const BusProbe probe = awaitBusAnswer(row.address, kLimit, kForever);
    const auto took = std::chrono::milliseconds(clock.elapsed());
    EXPECT_EQ(probe.answer, BusAnswer::kSilent);
    EXPECT_TRUE(probe.entry.isEmpty());
    EXPECT_LE(took, kLimit + 150ms);
  }
  stopped.resume();
  EXPECT_EQ(awaitBusAnswer(stopped.address(), kLimit, kForever).answer, BusAnswer::kAnswered);
}

TEST(BusProbe, AStoppedBusIsWaitedForUntilToldToStop) {
  const PrivateBus bus;
  ASSERT_TRUE(bus.isUp());
  bus.stop();
  int asked = 0;
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(awaitBusAnswer(bus.address(), 10s, [&] { return ++asked < 3; }).answer, BusAnswer::kGaveUp);
  EXPECT_EQ(asked, 3);
  EXPECT_LT(clock.elapsed(), 1000);
  bus.resume();
  EXPECT_EQ(awaitBusAnswer(bus.address(), kBusProbeLimit, kForever).answer, BusAnswer::kAnswered);
}

}  // namespace
}  // namespace pellorin
