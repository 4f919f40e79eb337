// The count a dock badge shows for a figure.
//
// A dock badge holds one whole number, so it takes the figure's leading whole number: the
// days, hours or seconds before any appended time of day ("1 05:29:45" counts 1,
// "29:29:45" counts 29), read through the thousands separators the figure was grouped
// with ("106,185" counts 106185). A separator counts only where a group of exactly three
// digits follows it, so a blank separator never swallows the blank before the time of day.
// The badge shows only while the count is above zero: at the target and after it (a
// negative figure, "-0" included) it is hidden, and so it is for a text that does not
// start with a number.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pellorin {

// The signed leading whole number of a figure, or nothing when the figure does not start
// with one or it lies outside the 64-bit range.
std::optional<std::int64_t> leadingWholeNumber(std::string_view figure,
                                               std::string_view groupSeparator) noexcept;

struct FigureCount {
  std::int64_t count = 0;
  bool visible = false;
  friend bool operator==(const FigureCount&, const FigureCount&) = default;
};

FigureCount figureCount(std::string_view figure, std::string_view groupSeparator) noexcept;

}  // namespace pellorin
