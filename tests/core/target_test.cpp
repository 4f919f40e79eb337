#include "core/target.h"

#include <gtest/gtest.h>

namespace pellorin {
namespace {

PlainTargetFields fieldsWith(int index, const std::string& text) {
  PlainTargetFields fields({"1", "1", "2000", "0", "0"});
  fields.setText(index, text);
  return fields;
}

TEST(ClampField, EachLimitAndOnePastIt) {
  struct Row {
    int index;
    const char* text;
    const char* expected;
  };
  const Row rows[] = {
      {kDay, "0", "1"},        {kDay, "1", "1"},          {kDay, "31", "31"},     {kDay, "32", "31"},
      {kMonth, "0", "1"},      {kMonth, "1", "1"},        {kMonth, "12", "12"},   {kMonth, "13", "12"},
      {kYear, "1979", "1980"}, {kYear, "1980", "1980"},   {kYear, "2100", "2100"}, {kYear, "2101", "2100"},
      {kHours, "-1", "0"},     {kHours, "0", "0"},        {kHours, "23", "23"},   {kHours, "24", "23"},
      {kMinutes, "-1", "0"},   {kMinutes, "0", "0"},      {kMinutes, "59", "59"}, {kMinutes, "60", "59"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.index) + " " + row.text);
    const FieldLimits limits = kFieldLimits[static_cast<std::size_t>(row.index)];
    EXPECT_EQ(ClampField(fieldsWith(row.index, row.text), static_cast<std::int16_t>(row.index),
                         limits.lowest, limits.highest),
              row.expected);
  }
}

TEST(ClampField, OddTextsGiveAPlainNumberWithinTheLimits) {
  struct Row {
    const char* name;
    int index;
    const char* text;
    const char* expected;
  };
  const Row rows[] = {
      {"leading zeros", kDay, "007", "7"},
      {"blanks around", kMonth, " 5 ", "5"},
      {"plus sign", kHours, "+4", "4"},
      {"letters take the lowest", kYear, "abcd", "1980"},
      {"empty takes the lowest", kDay, "", "1"},
      {"beyond 16 bits takes the lowest", kYear, "40000", "1980"},
      {"smallest 16-bit", kMinutes, "-32768", "0"},
      {"largest 16-bit", kYear, "32767", "2100"},
      {"year 1850", kYear, "1850", "1980"},
      {"month 45", kMonth, "45", "12"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const FieldLimits limits = kFieldLimits[static_cast<std::size_t>(row.index)];
    EXPECT_EQ(ClampField(fieldsWith(row.index, row.text), static_cast<std::int16_t>(row.index),
                         limits.lowest, limits.highest),
              row.expected);
  }
}

TEST(ClampFields, WritesEveryFieldBackClamped) {
  PlainTargetFields fields({"0", "45", "1850", "-3", "007"});
  clampFields(fields);
  EXPECT_EQ(fields.text(kDay), "1");
  EXPECT_EQ(fields.text(kMonth), "12");
  EXPECT_EQ(fields.text(kYear), "1980");
  EXPECT_EQ(fields.text(kHours), "0");
  EXPECT_EQ(fields.text(kMinutes), "7");
}

TEST(ComposeTarget, UsesTheFieldsAsTyped) {
  struct Row {
    const char* name;
    std::array<std::string, kFieldCount> texts;
    CivilTime expected;
  };
  const Row rows[] = {
      {"plain", {"1", "1", "2000", "0", "0"}, {2000, 1, 1, 0, 0, 0}},
      {"leading zeros", {"007", "03", "2026", "09", "05"}, {2026, 3, 7, 9, 5, 0}},
      {"31 February carries", {"31", "2", "2026", "12", "0"}, {2026, 3, 3, 12, 0, 0}},
      {"month 0 while typing", {"15", "0", "2026", "0", "0"}, {2025, 12, 15, 0, 0, 0}},
      {"hour 24", {"31", "12", "2026", "24", "0"}, {2027, 1, 1, 0, 0, 0}},
      {"minute 75", {"1", "1", "2027", "0", "75"}, {2027, 1, 1, 1, 15, 0}},
      {"unclamped year", {"1", "1", "1850", "0", "0"}, {1850, 1, 1, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto target = composeTarget(PlainTargetFields(row.texts));
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(civilTimeFrom(*target), row.expected);
  }
}

TEST(ComposeTarget, FailsOnAnyFieldThatIsNotANumberOrOutsideTheRange) {
  for (int index = 0; index < kFieldCount; ++index) {
    for (const char* text : {"", "abc", "40000", "1.5"}) {
      SCOPED_TRACE(std::to_string(index) + " '" + text + "'");
      EXPECT_FALSE(composeTarget(fieldsWith(index, text)).has_value());
    }
  }
  EXPECT_FALSE(composeTarget(fieldsWith(kYear, "20")).has_value());
  EXPECT_FALSE(composeTarget(PlainTargetFields({"31", "12", "9999", "24", "0"})).has_value());
}

}  // namespace
}  // namespace pellorin
