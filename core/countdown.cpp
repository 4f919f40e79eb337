/*
 * Produces what the once-a-second update shows. figureText composes the target and takes its span
 * to the present, turning either failure into zero seconds. isNewYearSecond tests one reading of
 * the local clock.
 */
#include "core/countdown.h"

namespace pellorin {

std::string figureText(const TargetFields& fields, const DisplayOptions& options,
                       LocalSeconds present, std::string_view groupSeparator) {
  std::int64_t seconds = 0;
  if (const auto target = composeTarget(fields)) {
    seconds = remainingSeconds(*target, present).value_or(0);
  }
  // A failed formatting gives an empty string rather than a figure.
  return remainingText(seconds, GetCountIn(options), groupSeparator).value_or(std::string{});
}

bool isNewYearSecond(LocalSeconds present) noexcept {
  const CivilTime t = civilTimeFrom(present);
  return t.month == 1 && t.day == 1 && t.hour == 0 && t.minute == 0 && t.second == 0;
}

}  // namespace pellorin
