// One reading of the countdown: what the once-a-second update shows.
//
// The figure is computed from whatever the fields hold at that moment. A target that
// does not compose (a field that is not a number, a date outside the range) counts as
// the zero difference, so the user sees "0" rather than a stale or blank figure while
// typing.
#pragma once

#include <string>
#include <string_view>

#include "core/calendar.h"
#include "core/display.h"
#include "core/target.h"

namespace pellorin {

std::string figureText(const TargetFields& fields, const DisplayOptions& options,
                       LocalSeconds present, std::string_view groupSeparator);

// True in the first second of a year, 1 January 00:00:00 local time.
bool isNewYearSecond(LocalSeconds present) noexcept;

}  // namespace pellorin
