#include "core/figure_count.h"

#include <limits>

namespace pellorin {
namespace {

constexpr bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

constexpr std::size_t kGroupDigits = 3;

// True where text opens with the separator and a group of exactly three digits.
bool opensGroup(std::string_view text, std::string_view separator) noexcept {
  if (separator.empty() || !text.starts_with(separator)) return false;
  text.remove_prefix(separator.size());
  if (text.size() < kGroupDigits) return false;
  for (std::size_t i = 0; i < kGroupDigits; ++i) {
    if (!isDigit(text[i])) return false;
  }
  return text.size() == kGroupDigits || !isDigit(text[kGroupDigits]);
}

}  // namespace

std::optional<std::int64_t> leadingWholeNumber(std::string_view figure,
                                               std::string_view groupSeparator) noexcept {
  const bool negative = figure.starts_with('-');
  if (negative) figure.remove_prefix(1);
  if (figure.empty() || !isDigit(figure.front())) return std::nullopt;

  // Accumulated as a negative number, so the most negative value fits too.
  constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  const auto take = [&value](char digit) noexcept {
    const int d = digit - '0';
    if (value < (kLowest + d) / 10) return false;
    value = value * 10 - d;
    return true;
  };

  while (!figure.empty() && isDigit(figure.front())) {
    if (!take(figure.front())) return std::nullopt;
    figure.remove_prefix(1);
  }
  while (opensGroup(figure, groupSeparator)) {
    figure.remove_prefix(groupSeparator.size());
    for (std::size_t i = 0; i < kGroupDigits; ++i) {
      if (!take(figure.front())) return std::nullopt;
      figure.remove_prefix(1);
    }
  }
  if (negative) return value;
  if (value == kLowest) return std::nullopt;
  return -value;
}

FigureCount figureCount(std::string_view figure, std::string_view groupSeparator) noexcept {
  const std::int64_t count = leadingWholeNumber(figure, groupSeparator).value_or(0);
  return {count, count > 0};
}

}  // namespace pellorin
