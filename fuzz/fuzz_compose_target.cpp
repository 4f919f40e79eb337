// composeTarget on five arbitrary texts, against a second composition built on
// std::chrono's calendar; then clampFields, after which every field must be a plain
// number within its limits and the target must compose.
//
// Input: the day, month, year and hours texts each end at a backslash followed by any
// other byte ("\\" stands for one backslash); the rest is the minutes text. So
// "31\|12\|2026\|23\|59" is 31 December 2026, 23:59.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/calendar.h"
#include "core/conversions.h"
#include "core/target.h"
#include "fuzz/fuzz_support.h"

namespace {

using pellorin::LocalSeconds;
using Numbers = std::array<std::optional<std::int16_t>, pellorin::kFieldCount>;

Numbers numbersOf(const pellorin::TargetFields& fields) {
  Numbers numbers;
  for (int i = 0; i < pellorin::kFieldCount; ++i) {
    numbers[static_cast<std::size_t>(i)] = pellorin::textToInt16(fields.text(i));
  }
  return numbers;
}

// The date is composed first and must lie in the range by itself; then the time of day
// is added and the moment must lie in the range too.
std::optional<LocalSeconds> referenceCompose(const Numbers& numbers) {
  using namespace std::chrono;
  for (const auto& number : numbers) {
    if (!number) return std::nullopt;
  }
  const int y = *numbers[pellorin::kYear];
  const int m = *numbers[pellorin::kMonth];
  const int d = *numbers[pellorin::kDay];
  // Carried months move a year by at most 2,731, days by at most 90: such a year lies
  // far outside 100..9999, and std::chrono::year stays within its own range.
  if (y < -30'000 || y > 30'000) return std::nullopt;

  const year_month month = year_month{year{y}, January} + months{m - 1};
  const sys_days date = sys_days{month / 1} + days{d - 1};
  constexpr sys_days kEpoch{year{1899} / December / 30};
  const std::int64_t serial = (date - kEpoch).count();
  if (serial < pellorin::kFirstSerial || serial > pellorin::kLastSerial) return std::nullopt;

  const LocalSeconds moment = serial * 86'400 + std::int64_t{*numbers[pellorin::kHours]} * 3600 +
                              std::int64_t{*numbers[pellorin::kMinutes]} * 60;
  if (moment < pellorin::kFirstMoment || moment > pellorin::kLastMoment) return std::nullopt;
  return moment;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  std::array<std::string, pellorin::kFieldCount> texts;
  for (int i = 0; i < pellorin::kFieldCount - 1; ++i) {
    texts[static_cast<std::size_t>(i)] = provider.ConsumeRandomLengthString();
  }
  texts[pellorin::kFieldCount - 1] = provider.ConsumeRemainingBytesAsString();
  pellorin::PlainTargetFields fields(texts);

  const std::optional<LocalSeconds> target = pellorin::composeTarget(fields);
  if (target) {
    FUZZ_CHECK(*target >= pellorin::kFirstMoment && *target <= pellorin::kLastMoment);
  }
  const Numbers numbers = numbersOf(fields);
  FUZZ_CHECK(target == referenceCompose(numbers));

  pellorin::clampFields(fields);
  const Numbers clamped = numbersOf(fields);
  for (std::size_t i = 0; i < pellorin::kFieldCount; ++i) {
    const pellorin::FieldLimits limits = pellorin::kFieldLimits[i];
    FUZZ_CHECK(pellorin::fuzz::isPlainDecimal(fields.text(static_cast<int>(i))));
    FUZZ_CHECK(clamped[i].has_value());
    // A text that is not a number takes the lowest limit.
    const std::int16_t expected =
        std::clamp(numbers[i].value_or(limits.lowest), limits.lowest, limits.highest);
    FUZZ_CHECK(*clamped[i] == expected);
  }
  const std::optional<LocalSeconds> clampedTarget = pellorin::composeTarget(fields);
  FUZZ_CHECK(clampedTarget.has_value());
  FUZZ_CHECK(clampedTarget == referenceCompose(clamped));
  return 0;
}
