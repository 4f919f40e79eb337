#include "core/conversions.h"

#include <gtest/gtest.h>

namespace pellorin {
namespace {

TEST(TextToInt16, AcceptedTexts) {
  struct Row {
    const char* text;
    std::int16_t value;
  };
  const Row rows[] = {
      {"0", 0},          {"7", 7},           {"007", 7},          {"2026", 2026},
      {"-3", -3},        {"+12", 12},        {" 42 ", 42},        {"\t5", 5},
      {"32767", 32'767}, {"-32768", -32'768}, {"-0", 0},          {"0000000000000031", 31},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const auto value = textToInt16(row.text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, row.value);
  }
}

TEST(TextToInt16, RefusedTexts) {
  const char* rows[] = {
      "",      " ",       "-",      "+",     "abc",       "12a",         "1 2",
      "1.5",   "1,000",   "--1",    "+-1",   "32768",     "-32769",      "99999999999999999999",
      "0x10",  "1e3",     "\n7",    "٣",     "- 1",
  };
  for (const char* text : rows) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(textToInt16(text).has_value());
  }
}

TEST(Int16ToText, PlainDecimal) {
  EXPECT_EQ(int16ToText(7), "7");
  EXPECT_EQ(int16ToText(0), "0");
  EXPECT_EQ(int16ToText(-32'768), "-32768");
  EXPECT_EQ(int16ToText(32'767), "32767");
}

}  // namespace
}  // namespace pellorin
