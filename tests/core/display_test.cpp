#include "core/display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/core/fakes.h"

namespace pellorin {
namespace {

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 86'400;

const LocalSeconds kMillennium = toLocalSeconds({2000, 1, 1, 0, 0, 0});

struct TextRow {
  const char* name;
  std::int64_t seconds;
  std::array<const char*, kModeCount> texts;
};

void expectTexts(const TextRow& row, std::string_view separator) {
  SCOPED_TRACE(row.name);
  for (DisplayMode mode = 0; mode < kModeCount; ++mode) {
    EXPECT_EQ(remainingText(row.seconds, mode, separator), row.texts[static_cast<std::size_t>(mode)])
        << "mode " << mode;
  }
}

TEST(RemainingText, WorkedExamples) {
  const auto before = remainingSeconds(kMillennium, toLocalSeconds({1999, 12, 30, 18, 30, 15}));
  const auto after = remainingSeconds(kMillennium, toLocalSeconds({2024, 3, 15, 9, 45, 30}));
  ASSERT_TRUE(before && after);
  expectTexts({"30 December 1999, 18:30:15", *before, {"1", "1 05:29:45", "29", "29:29:45", "106,185"}}, ",");
  expectTexts({"15 March 2024, 09:45:30",
               *after,
               {"-8,840", "-8,840 09:45:30", "-212,169", "-212,169:45:30", "-763,811,130"}},
              ",");
}

TEST(RemainingText, EdgeFigures) {
  const TextRow rows[] = {
      {"the target itself", 0, {"0", "0 00:00:00", "0", "0:00:00", "0"}},
      {"less than a day", kDay - 1, {"0", "0 23:59:59", "23", "23:59:59", "86,399"}},
      {"one second", 1, {"0", "0 00:00:01", "0", "0:00:01", "1"}},
      {"no group below 1,000", 29 * kHour, {"1", "1 05:00:00", "29", "29:00:00", "104,400"}},
      {"grouped 1,234 hours", 1234 * kHour, {"51", "51 10:00:00", "1,234", "1,234:00:00", "4,442,400"}},
      {"beyond 2^31 seconds", 2'147'483'648LL,
       {"24,855", "24,855 03:14:08", "596,523", "596,523:14:08", "2,147,483,648"}},
      {"six hours past keeps its sign", -6 * kHour, {"-0", "-0 06:00:00", "-6", "-6:00:00", "-21,600"}},
      {"half an hour past", -kHour / 2, {"-0", "-0 00:30:00", "-0", "-0:30:00", "-1,800"}},
      {"one second past", -1, {"-0", "-0 00:00:01", "-0", "-0:00:01", "-1"}},
      {"a day and a second past", -kDay - 1, {"-1", "-1 00:00:01", "-24", "-24:00:01", "-86,401"}},
  };
  for (const TextRow& row : rows) expectTexts(row, ",");
}

TEST(RemainingText, TheLocaleSeparatorGroupsEveryWholeNumber) {
  expectTexts({"dot", 1'234'567LL * kDay + 1,
               {"1.234.567", "1.234.567 00:00:01", "29.629.608", "29.629.608:00:01",
                "106.666.588.801"}},
              ".");
  expectTexts({"narrow no-break space", -1'234'567,
               {"-14", "-14 06:56:07", "-342", "-342:56:07", "-1\u202f234\u202f567"}},
              "\u202f");
}

TEST(RemainingText, ExtremeCountsAndUnknownModes) {
  EXPECT_EQ(remainingText(INT64_MIN, 4, ","), "-9,223,372,036,854,775,808");
  EXPECT_EQ(remainingText(INT64_MAX, 4, ","), "9,223,372,036,854,775,807");
  EXPECT_FALSE(remainingText(0, -1, ",").has_value());
  EXPECT_FALSE(remainingText(0, kModeCount, ",").has_value());
}

// Reads a figure back into seconds, so that a whole day of figures can be checked
// against an independent count.
std::int64_t secondsFromText(std::string text, DisplayMode mode) {
  std::erase(text, ',');
  const bool negative = text.front() == '-';
  if (negative) text.erase(0, 1);
  std::int64_t whole = 0;
  std::size_t pos = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') whole = whole * 10 + (text[pos++] - '0');
  const auto twoDigits = [&](std::size_t at) { return std::stoll(text.substr(at, 2)); };
  std::int64_t seconds = 0;
  switch (mode) {
    case 0: seconds = whole * kDay; break;
    case 1: seconds = whole * kDay + twoDigits(pos + 1) * kHour + twoDigits(pos + 4) * 60 + twoDigits(pos + 7); break;
    case 2: seconds = whole * kHour; break;
    case 3: seconds = whole * kHour + twoDigits(pos + 1) * 60 + twoDigits(pos + 4); break;
    default: seconds = whole; break;
  }
  return negative ? -seconds : seconds;
}

TEST(RemainingText, EverySecondOfBothExampleDaysIsExact) {
  using namespace std::chrono;
  const sys_days target = year{2000} / January / 1;
  for (const sys_days day : {sys_days{year{1999} / December / 30}, sys_days{year{2024} / March / 15}}) {
    const year_month_day ymd{day};
    for (std::int64_t second = 0; second < kDay; ++second) {
      const std::int64_t exact = (target - day).count() * kDay - second;
      const LocalSeconds present =
          toLocalSeconds({static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                          static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(second / kHour),
                          static_cast<int>(second / 60 % 60), static_cast<int>(second % 60)});
      const auto span = remainingSeconds(kMillennium, present);
      ASSERT_EQ(span, exact);
      // Each mode shows the exact count truncated toward zero to its unit, plus the rest.
      const std::int64_t units[kModeCount] = {kDay, 1, kHour, 1, 1};
      for (DisplayMode mode = 0; mode < kModeCount; ++mode) {
        const std::string text = *remainingText(*span, mode, ",");
        ASSERT_EQ(secondsFromText(text, mode), exact / units[mode] * units[mode])
            << text << " at second " << second << " of day " << day.time_since_epoch().count();
      }
    }
  }
}

TEST(RemainingSeconds, FailsOutsideTheSerialRange) {
  const LocalSeconds now = toLocalSeconds({2026, 12, 13, 0, 0, 0});
  EXPECT_TRUE(remainingSeconds(kLastMoment, now).has_value());
  EXPECT_FALSE(remainingSeconds(kLastMoment, kFirstMoment).has_value());
  EXPECT_FALSE(remainingSeconds(kFirstMoment, kLastMoment).has_value());
  EXPECT_FALSE(remainingSeconds(kLastMoment + 1, now).has_value());
  EXPECT_FALSE(remainingSeconds(now, kFirstMoment - 1).has_value());
}

TEST(PlainDisplayOptions, DaysUntilSelectedThenOneAtATime) {
  PlainDisplayOptions options;
  EXPECT_EQ(GetCountIn(options), 0);
  options.select(3);
  EXPECT_TRUE(options.isSelected(3));
  EXPECT_FALSE(options.isSelected(0)) << "selecting one deselects the others";
  EXPECT_EQ(GetCountIn(PlainDisplayOptions(4)), 4);
}

TEST(GetCountIn, TheSelectedOptionOrZero) {
  testing::FakeOptions options;
  for (int index = 0; index < kModeCount; ++index) {
    options.select(index);
    EXPECT_EQ(GetCountIn(options), index);
  }
  options.clear();
  EXPECT_EQ(GetCountIn(options), 0);
}

}  // namespace
}  // namespace pellorin
