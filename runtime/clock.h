// The local clock, read on the whole second.
//
// Every figure of one update describes the same second, so the clock is read once per
// update and its fraction dropped. The update aims itself at the next whole second of
// the wall clock, so the clock also tells how long that is.
#pragma once

#include <chrono>

#include "core/calendar.h"

namespace pellorin {

class Clock {
 public:
  virtual ~Clock() = default;
  // The present local date and time, fraction of a second dropped.
  virtual LocalSeconds now() const = 0;
  // The wall-clock time left until the next whole second, in (0, 1000] ms.
  virtual std::chrono::milliseconds untilNextSecond() const = 0;
};

class SystemClock final : public Clock {
 public:
  LocalSeconds now() const override;
  std::chrono::milliseconds untilNextSecond() const override;
};

}  // namespace pellorin
