// The calendar and the serial date.
//
// Pellorin reckons in local civil time on the proleptic Gregorian calendar. A moment is
// a count of whole seconds since 30 December 1899, 00:00 local time (`LocalSeconds`);
// dividing by 86,400 gives the serial date (`DateValue`): days since that epoch, the
// fraction being the time of day. Day serial 0 is 30 December 1899, 25,569 is
// 1 January 1970.
//
// The difference of two such readings is a civil difference: a daylight-saving change
// between them shows in the figure (a clock put forward one hour makes the figure one
// hour larger than the elapsed time). That is what a wall-clock countdown means.
//
// Everything here is whole integers. Remaining times are whole seconds, so every figure
// is exact; 8-byte reals appear only where a serial date is asked for.
//
// The valid range is 1 January 100 to 31 December 9999 (serials -657,434 to 2,958,465).
// Compositions carry out-of-range parts into the neighbouring unit instead of refusing
// them: month 13 is January of the next year, month 0 December of the year before,
// day 0 the last day of the month before, 31 February 2026 is 3 March 2026 (2 March in
// a leap year); minute 75 is 01:15, hour 24 is 00:00 of the next day, and negative parts
// go back. Years are taken as they stand: year 99 is the year 99, not 1999, so a year
// typed as "20" on the way to "2026" lies before the range and fails.
#pragma once

#include <cstdint>
#include <optional>

namespace pellorin {

using LocalSeconds = std::int64_t;  // seconds since 1899-12-30 00:00 local civil time
using DateValue = double;           // days since the same epoch, fraction = time of day

inline constexpr std::int64_t kSecondsPerDay = 86'400;

struct CivilDate {
  std::int64_t year;
  int month;  // 1..12
  int day;    // 1..31
  friend constexpr bool operator==(const CivilDate&, const CivilDate&) = default;
};

struct CivilTime {
  std::int64_t year;
  int month, day, hour, minute, second;
  friend constexpr bool operator==(const CivilTime&, const CivilTime&) = default;
};

namespace detail {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
constexpr std::int64_t daysFromCivil(std::int64_t y, int m, int d) noexcept {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<std::int64_t>(y - era * 400);                   // [0, 399]
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;             // [0, 146096]
  return era * 146'097 + doe - 719'468;
}

// The inverse of daysFromCivil.
constexpr CivilDate civilFromDays(std::int64_t z) noexcept {
  z += 719'468;
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const std::int64_t doe = z - era * 146'097;                                      // [0, 146096]
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
  const auto d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);                   // [1, 31]
  const auto m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);                      // [1, 12]
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

inline constexpr std::int64_t kEpochDaysFrom1970 = daysFromCivil(1899, 12, 30);
static_assert(kEpochDaysFrom1970 == -25'569);

}  // namespace detail

// The day serial of a calendar date whose parts are within their ranges.
constexpr std::int64_t serialFromCivil(std::int64_t year, int month, int day) noexcept {
  return detail::daysFromCivil(year, month, day) - detail::kEpochDaysFrom1970;
}

constexpr CivilDate civilFromSerial(std::int64_t serial) noexcept {
  return detail::civilFromDays(serial + detail::kEpochDaysFrom1970);
}

inline constexpr std::int64_t kFirstSerial = serialFromCivil(100, 1, 1);
inline constexpr std::int64_t kLastSerial = serialFromCivil(9999, 12, 31);
static_assert(kFirstSerial == -657'434 && kLastSerial == 2'958'465);

inline constexpr LocalSeconds kFirstMoment = kFirstSerial * kSecondsPerDay;
inline constexpr LocalSeconds kLastMoment = kLastSerial * kSecondsPerDay + kSecondsPerDay - 1;

// The day serial of (year, month, day), carrying out-of-range parts; fails outside the
// valid range.
std::optional<std::int64_t> composeDate(std::int16_t year, std::int16_t month,
                                        std::int16_t day) noexcept;

// A time of day in seconds, carrying out-of-range parts: it may be negative or exceed a
// day. Never fails for 16-bit parts.
constexpr std::int64_t composeTimeOfDay(std::int16_t hour, std::int16_t minute,
                                        std::int16_t second) noexcept {
  return std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
}

// A reading of the local clock as a moment. The parts are taken to be in range.
constexpr LocalSeconds toLocalSeconds(const CivilTime& t) noexcept {
  return serialFromCivil(t.year, t.month, t.day) * kSecondsPerDay +
         composeTimeOfDay(static_cast<std::int16_t>(t.hour), static_cast<std::int16_t>(t.minute),
                          static_cast<std::int16_t>(t.second));
}

CivilTime civilTimeFrom(LocalSeconds moment) noexcept;

constexpr DateValue toDateValue(LocalSeconds moment) noexcept {
  return static_cast<double>(moment) / static_cast<double>(kSecondsPerDay);
}

}  // namespace pellorin
