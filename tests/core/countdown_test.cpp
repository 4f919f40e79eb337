#include "core/countdown.h"

#include <gtest/gtest.h>

#include "tests/core/fakes.h"

namespace pellorin {
namespace {

TEST(FigureText, FollowsTheFieldsAndTheSelectedMode) {
  testing::FakeOptions options;
  PlainTargetFields fields({"1", "1", "2000", "0", "0"});
  const LocalSeconds present = toLocalSeconds({1999, 12, 30, 18, 30, 15});

  options.select(2);
  EXPECT_EQ(figureText(fields, options, present, ","), "29");
  options.select(1);
  EXPECT_EQ(figureText(fields, options, present, ","), "1 05:29:45");
  fields.setText(kHours, "6");
  EXPECT_EQ(figureText(fields, options, present, ","), "1 11:29:45");
}

TEST(FigureText, ATargetThatDoesNotComposeShowsTheZeroDifference) {
  const char* zero[kModeCount] = {"0", "0 00:00:00", "0", "0:00:00", "0"};
  const LocalSeconds present = toLocalSeconds({2026, 12, 13, 12, 0, 0});
  const std::array<std::string, kFieldCount> broken[] = {
      {"1", "1", "abc", "0", "0"},   // letters
      {"1", "1", "", "0", "0"},      // empty
      {"1", "1", "2000", "0", "99999"},  // beyond 16 bits
      {"1", "1", "20", "0", "0"},    // a year before the calendar's range
  };
  testing::FakeOptions options;
  for (const auto& texts : broken) {
    for (DisplayMode mode = 0; mode < kModeCount; ++mode) {
      options.select(mode);
      EXPECT_EQ(figureText(PlainTargetFields(texts), options, present, ","), zero[mode]) << texts[2];
    }
  }
}

TEST(IsNewYearSecond, OnlyTheFirstSecondOfTheYear) {
  struct Row {
    CivilTime time;
    bool expected;
  };
  const Row rows[] = {
      {{2027, 1, 1, 0, 0, 0}, true},    {{2027, 1, 1, 0, 0, 1}, false},
      {{2026, 12, 31, 23, 59, 59}, false}, {{2027, 1, 1, 0, 1, 0}, false},
      {{2027, 1, 1, 1, 0, 0}, false},   {{2027, 2, 1, 0, 0, 0}, false},
      {{2027, 1, 2, 0, 0, 0}, false},   {{1800, 1, 1, 0, 0, 0}, true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(isNewYearSecond(toLocalSeconds(row.time)), row.expected)
        << row.time.year << "-" << row.time.month << "-" << row.time.day << " " << row.time.hour
        << ":" << row.time.minute << ":" << row.time.second;
  }
}

}  // namespace
}  // namespace pellorin
