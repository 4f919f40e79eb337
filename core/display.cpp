/*
 * Turns the span between two moments into the countdown's text. remainingSeconds rejects moments
 * outside the valid range and spans no serial date can hold. remainingText writes the sign once,
 * then the magnitude. Mode 0 gives whole days and mode 1 days plus hh:mm:ss. Mode 2 gives whole
 * hours and mode 3 hours plus mm:ss. Any other mode below kModeCount gives plain seconds.
 */
#include "core/display.h"

namespace pellorin {
namespace {

// The largest span that still reads as a serial date: 9999-12-31 23:59:59 after the
// epoch, or 100-01-01 23:59:59 before it (a negative serial's fraction is a magnitude).
constexpr std::int64_t kLongestAhead = kLastMoment;
// The serial -657,434 with 86,399 seconds of fraction: 657,434 × 86,400 + 86,399.
constexpr std::int64_t kLongestBehind = -kFirstSerial * kSecondsPerDay + kSecondsPerDay - 1;

void appendGrouped(std::string& out, std::uint64_t magnitude, bool negative,
                   std::string_view separator) {
  // Twenty places hold the largest 64-bit unsigned value.
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) out += '-';
  for (int i = n - 1; i >= 0; --i) {
    out += digits[i];
    // A separator follows each digit with a multiple of three digits after it. For 1234567 the
    // digit '1' has i = 6 and '4' has i = 3, giving 1,234,567.
    if (i > 0 && i % 3 == 0) out += separator;
  }
}

void appendTwoDigits(std::string& out, std::uint64_t value) {
  // Callers pass only values below 60, so two digits always suffice.
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

}  // namespace

DisplayMode GetCountIn(const DisplayOptions& options) {
  DisplayMode mode = 0;
  for (DisplayMode i = 0; i < kModeCount; ++i) {
    // The highest selected index wins; with none selected the mode is 0.
    if (options.isSelected(i)) mode = i;
  }
  return mode;
}

std::optional<std::int64_t> remainingSeconds(LocalSeconds target, LocalSeconds present) noexcept {
  if (target < kFirstMoment || target > kLastMoment) return std::nullopt;
  if (present < kFirstMoment || present > kLastMoment) return std::nullopt;
  const std::int64_t span = target - present;  // both in range: cannot overflow
  if (span > kLongestAhead || span < -kLongestBehind) return std::nullopt;
  return span;
}

std::optional<std::string> remainingText(std::int64_t seconds, DisplayMode mode,
                                         std::string_view groupSeparator) {
  if (mode < 0 || mode >= kModeCount) return std::nullopt;
  const bool negative = seconds < 0;
  // The magnitude as unsigned, so that even the most negative count has one.
  const std::uint64_t magnitude =
      negative ? ~static_cast<std::uint64_t>(seconds) + 1 : static_cast<std::uint64_t>(seconds);

  std::string text;
  switch (mode) {
    case 0:
    case 1: {
      // For 90,061 seconds, mode 1 gives "1 01:01:01" and mode 3 gives "25:01:01". The minus sign
      // goes before the whole figure.
      appendGrouped(text, magnitude / 86'400, negative, groupSeparator);
      if (mode == 1) {
        const std::uint64_t partDay = magnitude % 86'400;
        text += ' ';
        appendTwoDigits(text, partDay / 3600);
        text += ':';
        appendTwoDigits(text, partDay / 60 % 60);
        text += ':';
        appendTwoDigits(text, partDay % 60);
      }
      break;
    }
    case 2:
    case 3: {
      appendGrouped(text, magnitude / 3600, negative, groupSeparator);
      if (mode == 3) {
        text += ':';
        appendTwoDigits(text, magnitude / 60 % 60);
        text += ':';
        appendTwoDigits(text, magnitude % 60);
      }
      break;
    }
    default:
      appendGrouped(text, magnitude, negative, groupSeparator);
      break;
  }
  return text;
}

}  // namespace pellorin
