// remainingText for any count of seconds, any 16-bit mode and any short group
// separator, against a second formatting built on std::to_string and signed division;
// remainingSeconds for any two moments; and the present moment's calendar reading, which
// the once-a-second update also takes (isNewYearSecond).
//
// Input, little-endian, missing bytes read as zero:
//   0..7    seconds for remainingText (int64)
//   8..9    mode (int16)
//   10..17  target for remainingSeconds (int64)
//   18..25  present for remainingSeconds (int64)
//   26..33  the group separator, as many of these bytes as there are (0 to 8)
//
// The core takes no 8-byte real anywhere: every figure is computed in whole seconds, and
// a real appears only as toDateValue's answer, which is checked here for the spans
// that remainingSeconds accepts.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/calendar.h"
#include "core/countdown.h"
#include "core/display.h"
#include "fuzz/fuzz_support.h"

namespace {

using pellorin::LocalSeconds;

constexpr std::size_t kSecondsAt = 0, kModeAt = 8, kTargetAt = 10, kPresentAt = 18;
constexpr std::size_t kSeparatorAt = 26, kInputSize = 34;

template <typename T>
T read(const std::uint8_t* input, std::size_t at) {
  T value;
  std::memcpy(&value, input + at, sizeof value);
  return value;
}

// The decimal digits of a count's magnitude, grouped by threes from the right.
std::string groupedMagnitude(std::int64_t count, std::string_view separator) {
  std::string digits = std::to_string(count);
  if (digits.front() == '-') digits.erase(0, 1);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return out;
}

std::string twoDigits(std::int64_t value) {
  return (value < 10 ? "0" : "") + std::to_string(value);
}

std::string referenceText(std::int64_t seconds, int mode, std::string_view separator) {
  const std::string sign = seconds < 0 ? "-" : "";
  switch (mode) {
    case 0:
      return sign + groupedMagnitude(seconds / 86'400, separator);
    case 1: {
      const std::int64_t rest = std::abs(seconds % 86'400);
      return sign + groupedMagnitude(seconds / 86'400, separator) + ' ' + twoDigits(rest / 3600) +
             ':' + twoDigits(rest / 60 % 60) + ':' + twoDigits(rest % 60);
    }
    case 2:
      return sign + groupedMagnitude(seconds / 3600, separator);
    case 3: {
      const std::int64_t rest = std::abs(seconds % 3600);
      return sign + groupedMagnitude(seconds / 3600, separator) + ':' + twoDigits(rest / 60) +
             ':' + twoDigits(rest % 60);
    }
    default:
      return sign + groupedMagnitude(seconds, separator);
  }
}

bool isMoment(LocalSeconds moment) {
  return moment >= pellorin::kFirstMoment && moment <= pellorin::kLastMoment;
}

// Whole days of the span, truncated as a serial date reads (a negative serial's fraction
// is a magnitude), must name a day of the range.
bool isSerialSpan(std::int64_t span) {
  const std::int64_t day = span / pellorin::kSecondsPerDay;
  return day >= pellorin::kFirstSerial && day <= pellorin::kLastSerial;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint8_t input[kInputSize] = {};
  std::memcpy(input, data, std::min(size, kInputSize));
  const auto seconds = read<std::int64_t>(input, kSecondsAt);
  const auto mode = read<std::int16_t>(input, kModeAt);
  const auto target = read<LocalSeconds>(input, kTargetAt);
  const auto present = read<LocalSeconds>(input, kPresentAt);
  const std::size_t used = std::min(size, kInputSize);
  const std::string_view separator(reinterpret_cast<const char*>(input) + kSeparatorAt,
                                   used > kSeparatorAt ? used - kSeparatorAt : 0);

  const std::optional<std::string> text = pellorin::remainingText(seconds, mode, separator);
  if (mode >= 0 && mode < pellorin::kModeCount) {
    FUZZ_CHECK(text.has_value());
    FUZZ_CHECK(!text->empty());
    FUZZ_CHECK(*text == referenceText(seconds, mode, separator));
  } else {
    FUZZ_CHECK(!text.has_value());
  }

  const std::optional<std::int64_t> span = pellorin::remainingSeconds(target, present);
  const bool accepted = isMoment(target) && isMoment(present) && isSerialSpan(target - present);
  FUZZ_CHECK(span.has_value() == accepted);
  if (span) {
    FUZZ_CHECK(*span == target - present);
    const double days = pellorin::toDateValue(*span);
    FUZZ_CHECK(std::isfinite(days));
    FUZZ_CHECK(std::trunc(days) == static_cast<double>(*span / pellorin::kSecondsPerDay));
  }

  const pellorin::CivilTime civil = pellorin::civilTimeFrom(present);
  FUZZ_CHECK(civil.month >= 1 && civil.month <= 12 && civil.day >= 1 && civil.day <= 31);
  FUZZ_CHECK(civil.hour >= 0 && civil.hour <= 23 && civil.minute >= 0 && civil.minute <= 59);
  FUZZ_CHECK(civil.second >= 0 && civil.second <= 59);
  const bool newYear = pellorin::isNewYearSecond(present);
  if (isMoment(present)) {
    FUZZ_CHECK(pellorin::toLocalSeconds(civil) == present);
    const pellorin::CivilTime yearStart{civil.year, 1, 1, 0, 0, 0};
    FUZZ_CHECK(newYear == (pellorin::toLocalSeconds(yearStart) == present));
  }
  return 0;
}
