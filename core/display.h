// The remaining time and its five texts.
//
// The remaining time is target minus present, in whole seconds: positive before the
// target, zero at it, negative after. Because both readings are whole seconds of local
// civil time, each figure below is an exact integer count; nothing is rounded.
//
//   mode 0  "Days"                   whole days                        -8,840
//   mode 1  "Days, Hrs, Min., Sec."  whole days, blank, hh:nn:ss      -8,840 09:45:30
//   mode 2  "Hours"                  whole hours                       -212,169
//   mode 3  "Hours, Min., Sec."      whole hours, :nn:ss               -212,169:45:30
//   mode 4  "Seconds"                whole seconds                     -763,811,130
//
// Whole numbers are truncated toward zero and grouped by thousands with the separator
// handed in (the locale's). The appended part is the magnitude of what the whole number
// leaves over. A negative remaining time keeps its minus sign even when its whole part is
// zero: six hours past the target reads "-0" in mode 0, so the figure never reads the
// same just before and just after the target.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/calendar.h"

namespace pellorin {

using DisplayMode = std::int16_t;  // 0..4, the index of the selected option
inline constexpr DisplayMode kModeCount = 5;

// The selected states of the five mode options, reached by index. Selecting one
// deselects the others.
class DisplayOptions {
 public:
  virtual ~DisplayOptions() = default;
  virtual bool isSelected(int index) const = 0;
  virtual void select(int index) = 0;
};

// The selected mode as a plain value, where there are no option buttons to hold it: "Days"
// unless told otherwise.
class PlainDisplayOptions final : public DisplayOptions {
 public:
  PlainDisplayOptions() = default;
  explicit PlainDisplayOptions(int selected) : selected_(selected) {}
  bool isSelected(int index) const override { return index == selected_; }
  void select(int index) override { selected_ = index; }

 private:
  int selected_ = 0;
};

// The index of the last selected option, or 0 when none is.
DisplayMode GetCountIn(const DisplayOptions& options);

// target - present, failing when the span lies outside the serial date's range.
std::optional<std::int64_t> remainingSeconds(LocalSeconds target, LocalSeconds present) noexcept;

// The text of a remaining time in a mode; fails for a mode outside 0..4.
std::optional<std::string> remainingText(std::int64_t seconds, DisplayMode mode,
                                         std::string_view groupSeparator);

}  // namespace pellorin
