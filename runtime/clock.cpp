#include "runtime/clock.h"

#include <QDateTime>

namespace pellorin {

LocalSeconds SystemClock::now() const {
  const QDateTime local = QDateTime::currentDateTime();
  const QDate date = local.date();
  const QTime time = local.time();
  return toLocalSeconds({date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second()});
}

std::chrono::milliseconds SystemClock::untilNextSecond() const {
  const qint64 ms = QDateTime::currentMSecsSinceEpoch();
  return std::chrono::milliseconds(1000 - ((ms % 1000) + 1000) % 1000);
}

}  // namespace pellorin
