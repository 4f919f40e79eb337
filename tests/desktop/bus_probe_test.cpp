#include "desktop/bus_probe.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/desktop/private_bus.h"

namespace pellorin {
namespace {

using testing::PrivateBus;

const auto kForever = [] { return true; };

TEST(BusProbe, ALiveBusAnswersAtEachKindOfUnixAddress) {
  const QString abstract =
      QStringLiteral("unix:abstract=/tmp/pellorin-probe-%1").arg(QCoreApplication::applicationPid());
  for (const QString& listen : {QString(), abstract}) {
    SCOPED_TRACE(listen.toStdString());
    const PrivateBus bus(listen);
    ASSERT_TRUE(bus.isUp());
    EXPECT_EQ(awaitBusAnswer(bus.address(), kForever), BusAnswer::kAnswered);
    // Only the first of several addresses is asked, as the bus library tries it first.
    EXPECT_EQ(awaitBusAnswer(bus.address() + QStringLiteral(";unix:path=/nonexistent"), kForever),
              BusAnswer::kAnswered);
  }
}

TEST(BusProbe, AnAddressLeadingNowhereIsUnreachable) {
  const QTemporaryDir dir;
  const struct {
    const char* name;
    QString address;
    BusAnswer answer;
  } rows[] = {
      {"a path with no socket", QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("none")),
       BusAnswer::kUnreachable},
      {"an escaped path with no socket", QStringLiteral("unix:path=%2Fnonexistent%2Fbus,guid=0"),
       BusAnswer::kUnreachable},
      {"an abstract name nobody holds", QStringLiteral("unix:abstract=/pellorin-no-such-bus"), BusAnswer::kUnreachable},
      {"a kind not asked here", QStringLiteral("tcp:host=localhost,port=1"), BusAnswer::kAnswered},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(awaitBusAnswer(row.address, kForever), row.answer);
  }
}

TEST(BusProbe, AStoppedBusIsWaitedForUntilToldToStop) {
  const PrivateBus bus;
  ASSERT_TRUE(bus.isUp());
  bus.stop();
  int asked = 0;
  EXPECT_EQ(awaitBusAnswer(bus.address(), [&] { return ++asked < 3; }), BusAnswer::kGaveUp);
  EXPECT_EQ(asked, 3);
  bus.resume();
  EXPECT_EQ(awaitBusAnswer(bus.address(), kForever), BusAnswer::kAnswered);
}

}  // namespace
}  // namespace pellorin
