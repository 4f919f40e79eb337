#include "core/calendar.h"

#include <gtest/gtest.h>

#include <limits>

namespace pellorin {
namespace {

TEST(Calendar, EverySerialFrom100To9999RoundTripsAndFollowsThePreviousDay) {
  CivilDate previous = civilFromSerial(kFirstSerial - 1);
  EXPECT_EQ(previous, (CivilDate{99, 12, 31}));
  for (std::int64_t serial = kFirstSerial; serial <= kLastSerial; ++serial) {
    const CivilDate date = civilFromSerial(serial);
    ASSERT_EQ(serialFromCivil(date.year, date.month, date.day), serial);
    const bool nextDayOfMonth = date.year == previous.year && date.month == previous.month &&
                                date.day == previous.day + 1;
    const bool firstOfNextMonth =
        date.day == 1 && ((date.year == previous.year && date.month == previous.month + 1) ||
                          (date.year == previous.year + 1 && date.month == 1 && previous.month == 12));
    ASSERT_TRUE(nextDayOfMonth || firstOfNextMonth) << "serial " << serial;
    previous = date;
  }
  EXPECT_EQ(previous, (CivilDate{9999, 12, 31}));
}

TEST(Calendar, Anchors) {
  EXPECT_EQ(serialFromCivil(1899, 12, 30), 0);
  EXPECT_EQ(serialFromCivil(1970, 1, 1), 25'569);
  EXPECT_EQ(serialFromCivil(2000, 1, 1), 36'526);
  EXPECT_EQ(civilFromSerial(serialFromCivil(2000, 2, 29)), (CivilDate{2000, 2, 29}));
  EXPECT_EQ(civilFromSerial(serialFromCivil(1900, 2, 29)), (CivilDate{1900, 3, 1}));
  EXPECT_EQ(civilFromSerial(serialFromCivil(2100, 2, 29)), (CivilDate{2100, 3, 1}));
  EXPECT_DOUBLE_EQ(toDateValue(toLocalSeconds({1999, 12, 30, 18, 0, 0})), 36'524.75);
}

TEST(Calendar, ComposeDateCarriesOutOfRangeParts) {
  struct Row {
    const char* name;
    std::int16_t year, month, day;
    CivilDate expected;
  };
  const Row rows[] = {
      {"plain", 2026, 12, 13, {2026, 12, 13}},
      {"month 13 is next January", 2026, 13, 1, {2027, 1, 1}},
      {"month 0 is last December", 2026, 0, 15, {2025, 12, 15}},
      {"month -11 is January of the year before", 2026, -11, 1, {2025, 1, 1}},
      {"month 25", 2026, 25, 1, {2028, 1, 1}},
      {"day 0 is the last of the month before", 2026, 3, 0, {2026, 2, 28}},
      {"day 0 of January", 2026, 1, 0, {2025, 12, 31}},
      {"31 February", 2026, 2, 31, {2026, 3, 3}},
      {"31 February, leap year", 2024, 2, 31, {2024, 3, 2}},
      {"31 April", 2026, 4, 31, {2026, 5, 1}},
      {"day 32 of October", 2026, 10, 32, {2026, 11, 1}},
      {"negative day", 2026, 3, -1, {2026, 2, 27}},
      {"day 400", 2026, 1, 400, {2027, 2, 4}},
      {"first valid day", 100, 1, 1, {100, 1, 1}},
      {"year 99, month 13 carries into range", 99, 13, 1, {100, 1, 1}},
      {"last valid day", 9999, 12, 31, {9999, 12, 31}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto serial = composeDate(row.year, row.month, row.day);
    ASSERT_TRUE(serial.has_value());
    EXPECT_EQ(civilFromSerial(*serial), row.expected);
  }
}

TEST(Calendar, ComposeDateFailsOutsideTheRange) {
  struct Row {
    const char* name;
    std::int16_t year, month, day;
  };
  const Row rows[] = {
      {"two-digit year as typed", 20, 1, 1},
      {"year 0", 0, 1, 1},
      {"negative year", -5, 6, 1},
      {"day before the first", 100, 1, 0},
      {"day after the last", 9999, 12, 32},
      {"month after the last", 9999, 13, 1},
      {"year 10000", 10'000, 1, 1},
      {"largest year", 32'767, 12, 31},
      {"smallest parts", -32'768, -32'768, -32'768},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(composeDate(row.year, row.month, row.day).has_value());
  }
}

TEST(Calendar, ComposeTimeOfDayCarries) {
  struct Row {
    const char* name;
    std::int16_t hour, minute;
    std::int64_t seconds;
  };
  const Row rows[] = {
      {"plain", 18, 30, 66'600},
      {"minute 75 is 01:15", 0, 75, 4'500},
      {"hour 24 is next midnight", 24, 0, 86'400},
      {"negative hour goes back", -3, 0, -10'800},
      {"negative minute goes back", 1, -30, 1'800},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(composeTimeOfDay(row.hour, row.minute, 0), row.seconds);
  }
}

TEST(Calendar, CivilTimeFromMomentRoundTripsAcrossTheEpoch) {
  const CivilTime times[] = {
      {1899, 12, 30, 0, 0, 0},   {1899, 12, 29, 23, 59, 59}, {1800, 6, 15, 6, 0, 1},
      {2024, 3, 15, 9, 45, 30},  {100, 1, 1, 0, 0, 0},       {9999, 12, 31, 23, 59, 59},
  };
  for (const CivilTime& t : times) {
    EXPECT_EQ(civilTimeFrom(toLocalSeconds(t)), t);
  }
}

TEST(Calendar, CivilTimeFromTheEndsOfTheCount) {
  // Far outside 100..9999, but a moment is any count: the lowest ones lie in a day whose
  // start (its serial times 86,400) is below the 64-bit range.
  constexpr LocalSeconds kLowest = std::numeric_limits<LocalSeconds>::min();
  constexpr LocalSeconds kHighest = std::numeric_limits<LocalSeconds>::max();
  struct Row {
    const char* name;
    LocalSeconds moment;
    std::int64_t serial;
    int hour, minute, second;
  };
  const Row rows[] = {
      {"lowest count", kLowest, -106'751'991'167'301, 8, 29, 52},
      {"last second of the lowest day", kLowest + 55'807, -106'751'991'167'301, 23, 59, 59},
      {"first whole day", kLowest + 55'808, -106'751'991'167'300, 0, 0, 0},
      {"highest count", kHighest, 106'751'991'167'300, 15, 30, 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const CivilDate date = civilFromSerial(row.serial);
    EXPECT_EQ(civilTimeFrom(row.moment),
              (CivilTime{date.year, date.month, date.day, row.hour, row.minute, row.second}));
  }
}

}  // namespace
}  // namespace pellorin
