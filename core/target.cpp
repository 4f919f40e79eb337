#include "core/target.h"

#include "core/conversions.h"

namespace pellorin {

std::string ClampField(const TargetFields& fields, std::int16_t index, std::int16_t lowest,
                       std::int16_t highest) {
  std::int16_t v = textToInt16(fields.text(index)).value_or(lowest);
  if (v < lowest) v = lowest;
  if (v > highest) v = highest;
  return int16ToText(v);
}

void clampFields(TargetFields& fields) {
  for (int i = 0; i < kFieldCount; ++i) {
    const FieldLimits limits = kFieldLimits[static_cast<std::size_t>(i)];
    fields.setText(i, ClampField(fields, static_cast<std::int16_t>(i), limits.lowest, limits.highest));
  }
}

std::optional<LocalSeconds> composeTarget(const TargetFields& fields) noexcept {
  try {
    std::array<std::int16_t, kFieldCount> v{};
    for (int i = 0; i < kFieldCount; ++i) {
      const auto number = textToInt16(fields.text(i));
      if (!number) return std::nullopt;
      v[static_cast<std::size_t>(i)] = *number;
    }
    const auto serial = composeDate(v[kYear], v[kMonth], v[kDay]);
    if (!serial) return std::nullopt;
    const LocalSeconds target = *serial * kSecondsPerDay + composeTimeOfDay(v[kHours], v[kMinutes], 0);
    if (target < kFirstMoment || target > kLastMoment) return std::nullopt;
    return target;
  } catch (...) {  // reading a field may allocate; a failure there fails the target
    return std::nullopt;
  }
}

}  // namespace pellorin
