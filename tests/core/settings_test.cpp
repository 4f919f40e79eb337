#include "core/settings.h"

#include <gtest/gtest.h>

#include "tests/core/fakes.h"

namespace pellorin {
namespace {

using testing::FakeOptions;
using testing::FakeStore;

struct Loaded {
  DisplayMode mode;
  std::array<std::string, kFieldCount> fields;
};

Loaded load(FakeStore& store) {
  FakeOptions options;
  PlainTargetFields fields({"Text1", "Text2", "Text3", "Text4", "Text5"});
  LoadSettings(store, options, fields);
  Loaded loaded{GetCountIn(options), {}};
  for (int i = 0; i < kFieldCount; ++i) loaded.fields[static_cast<std::size_t>(i)] = fields.text(i);
  return loaded;
}

TEST(LoadSettings, AnEmptyStoreGivesTheDefaultsAndStaysEmpty) {
  FakeStore store;
  const Loaded loaded = load(store);
  EXPECT_EQ(loaded.mode, 2);
  EXPECT_EQ(loaded.fields, (std::array<std::string, kFieldCount>{"1", "1", "2000", "0", "0"}));
  EXPECT_TRUE(store.values.empty());
}

TEST(LoadSettings, StoredValuesShowInPlainDecimalUnclamped) {
  FakeStore store;
  store.values = {{"CountIn", "4"}, {"Day", "07"}, {"Month", " 3"}, {"Year", "1850"}, {"Hours", "+5"}, {"Min", "75"}};
  const Loaded loaded = load(store);
  EXPECT_EQ(loaded.mode, 4);
  EXPECT_EQ(loaded.fields, (std::array<std::string, kFieldCount>{"7", "3", "1850", "5", "75"}));
}

TEST(LoadSettings, ValuesThatAreNotNumbersTakeTheirDefaults) {
  const char* hostile[] = {"", "abc", "99999", "1.5", "\xff\xfe", "2 2", "0x1"};
  for (const char* text : hostile) {
    SCOPED_TRACE(text);
    FakeStore store;
    for (const auto& key : {"CountIn", "Day", "Month", "Year", "Hours", "Min"}) store.values[key] = text;
    const Loaded loaded = load(store);
    EXPECT_EQ(loaded.mode, 2);
    EXPECT_EQ(loaded.fields, (std::array<std::string, kFieldCount>{"1", "1", "2000", "0", "0"}));
  }
}

TEST(LoadSettings, AModeOutsideZeroToFourTakesTheDefault) {
  for (const char* text : {"-1", "5", "32767"}) {
    SCOPED_TRACE(text);
    FakeStore store;
    store.values["CountIn"] = text;
    EXPECT_EQ(load(store).mode, 2);
  }
}

PlainTargetFields save(FakeStore& store, int mode, std::array<std::string, kFieldCount> texts) {
  FakeOptions options;
  options.select(mode);
  PlainTargetFields fields(std::move(texts));
  SaveSettings(store, options, fields);
  return fields;
}

TEST(SaveSettings, ClampsThenWritesAllSixKeysInOrder) {
  FakeStore store;
  const PlainTargetFields fields = save(store, 0, {"0", "007", "2026", "12", "75"});

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"CountIn", "0"}, {"Day", "1"}, {"Month", "7"}, {"Year", "2026"}, {"Hours", "12"}, {"Min", "59"}};
  EXPECT_EQ(store.writes, expected);
  EXPECT_EQ(store.commits, 1);
  EXPECT_EQ(fields.text(kDay), "1");
  EXPECT_EQ(fields.text(kMinutes), "59");
}

TEST(SaveSettings, WhatIsSavedLoadsBackTheSame) {
  FakeStore store;
  save(store, 3, {"40", "abc", "2030", "23", "5"});
  const Loaded loaded = load(store);
  EXPECT_EQ(loaded.mode, 3);
  EXPECT_EQ(loaded.fields, (std::array<std::string, kFieldCount>{"31", "1", "2030", "23", "5"}));
}

}  // namespace
}  // namespace pellorin
