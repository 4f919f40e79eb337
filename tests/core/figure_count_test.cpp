#include "core/figure_count.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>

#include "core/display.h"

namespace pellorin {
namespace {

struct CountRow {
  const char* figure;
  const char* separator;
  std::optional<std::int64_t> number;
  bool visible;
};

TEST(FigureCount, LeadingWholeNumberOfAFigure) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const CountRow rows[] = {
      {"106,185", ",", 106'185, true},
      {"1 05:29:45", ",", 1, true},
      {"29:29:45", ",", 29, true},
      {"212,169:45:30", ",", 212'169, true},
      {"763,811,130", ",", 763'811'130, true},
      {"1", ",", 1, true},
      {"0", ",", 0, false},
      {"0 00:00:01", ",", 0, false},
      {"-0", ",", 0, false},
      {"-0 09:45:30", ",", 0, false},
      {"-8,840 09:45:30", ",", -8'840, false},
      {"-763,811,130", ",", -763'811'130, false},
      // A blank separator: the blank before the time of day is no group.
      {"1 234 05:29:45", " ", 1'234, true},
      {"12 05:29:45", " ", 12, true},
      {"123 456", " ", 123'456, true},
      // Multi-byte separators (narrow and plain no-break space) and a dot.
      {"106\u202f185", "\u202f", 106'185, true},
      {"1\u00a0234\u00a0567 00:00:00", "\u00a0", 1'234'567, true},
      {"106.185", ".", 106'185, true},
      // Only a full group of three digits follows a separator.
      {"106,18", ",", 106, true},
      {"106,1850", ",", 106, true},
      {"106,185,", ",", 106'185, true},
      {"106.185", ",", 106, true},
      {"1234567", "", 1'234'567, true},
      // Not a figure.
      {"", ",", std::nullopt, false},
      {"-", ",", std::nullopt, false},
      {"Settings", ",", std::nullopt, false},
      {" 12", ",", std::nullopt, false},
      {"+12", ",", std::nullopt, false},
      {",123", ",", std::nullopt, false},
      // The 64-bit range, at its limits and one past them.
      {"9,223,372,036,854,775,807", ",", kMax, true},
      {"9,223,372,036,854,775,808", ",", std::nullopt, false},
      {"-9,223,372,036,854,775,808", ",", kMin, false},
      {"-9,223,372,036,854,775,809", ",", std::nullopt, false},
      {"99999999999999999999", ",", std::nullopt, false},
  };
  for (const CountRow& row : rows) {
    SCOPED_TRACE(std::string("figure \"") + row.figure + "\" separator \"" + row.separator + "\"");
    EXPECT_EQ(leadingWholeNumber(row.figure, row.separator), row.number);
    const FigureCount count = figureCount(row.figure, row.separator);
    EXPECT_EQ(count.count, row.number.value_or(0));
    EXPECT_EQ(count.visible, row.visible);
  }
}

// Every figure the program writes gives back the whole number it was made from, in each
// mode and with each kind of separator.
TEST(FigureCount, ReadsBackEveryModesWholeNumber) {
  constexpr std::int64_t kHour = 3600;
  constexpr std::int64_t kDay = 86'400;
  const std::array<const char*, 5> separators = {",", ".", " ", "\u202f", "'"};
  const std::array<std::int64_t, 12> spans = {0,           1,          59,          kHour,
                                              kDay - 1,    kDay,       kDay + 1,    999 * kDay + 5,
                                              1000 * kDay, 1'234'567'890, 86'400'000'000, 3 * kHour + 7};
  const std::array<std::int64_t, kModeCount> unit = {kDay, kDay, kHour, kHour, 1};
  for (const char* separator : separators) {
    for (const std::int64_t span : spans) {
      for (const std::int64_t seconds : {span, -span}) {
        for (DisplayMode mode = 0; mode < kModeCount; ++mode) {
          const auto text = remainingText(seconds, mode, separator);
          ASSERT_TRUE(text);
          SCOPED_TRACE(*text);
          const std::int64_t whole = seconds / unit[static_cast<std::size_t>(mode)];
          EXPECT_EQ(leadingWholeNumber(*text, separator), whole);
          EXPECT_EQ(figureCount(*text, separator), (FigureCount{whole, whole > 0}));
        }
      }
    }
  }
}

}  // namespace
}  // namespace pellorin
