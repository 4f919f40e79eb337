#include "core/calendar.h"

namespace pellorin {
namespace {

// Floor division and its remainder, for carrying negative parts backwards.
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

constexpr std::int64_t floorMod(std::int64_t a, std::int64_t b) noexcept {  // b > 0: [0, b)
  const std::int64_t r = a % b;
  return r < 0 ? r + b : r;
}

}  // namespace

std::optional<std::int64_t> composeDate(std::int16_t year, std::int16_t month,
                                        std::int16_t day) noexcept {
  const std::int64_t months = std::int64_t{year} * 12 + (month - 1);
  const std::int64_t y = floorDiv(months, 12);
  const auto m = static_cast<int>(months - y * 12 + 1);
  const std::int64_t serial = serialFromCivil(y, m, 1) + (day - 1);
  if (serial < kFirstSerial || serial > kLastSerial) return std::nullopt;
  return serial;
}

CivilTime civilTimeFrom(LocalSeconds moment) noexcept {
  const std::int64_t serial = floorDiv(moment, kSecondsPerDay);
  // Not moment - serial * 86,400: for the lowest counts that product is below the range.
  const auto secondOfDay = static_cast<int>(floorMod(moment, kSecondsPerDay));
  const CivilDate date = civilFromSerial(serial);
  return {date.year, date.month, date.day, secondOfDay / 3600, secondOfDay / 60 % 60,
          secondOfDay % 60};
}

}  // namespace pellorin
