// The target moment, held as five texts.
//
// The target has no record of its own: the five field texts (day, month, year, hours,
// minutes) are the target. Between saves a field may hold any text the user typed; the
// figure uses it as it stands, carrying out-of-range parts as the calendar does, and a
// text that is not a number makes the target fail. Only a save clamps each field into
// its limits and writes it back in plain decimal.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/calendar.h"

namespace pellorin {

enum FieldIndex : int { kDay = 0, kMonth = 1, kYear = 2, kHours = 3, kMinutes = 4 };
inline constexpr int kFieldCount = 5;

// The five texts, reached by index, each read and written whole. The window hands its
// text fields to the logic through this; without a window PlainTargetFields serves.
class TargetFields {
 public:
  virtual ~TargetFields() = default;
  virtual std::string text(int index) const = 0;
  virtual void setText(int index, const std::string& text) = 0;
};

class PlainTargetFields final : public TargetFields {
 public:
  PlainTargetFields() = default;
  explicit PlainTargetFields(std::array<std::string, kFieldCount> texts) : texts_(std::move(texts)) {}
  std::string text(int index) const override { return texts_.at(static_cast<std::size_t>(index)); }
  void setText(int index, const std::string& text) override {
    texts_.at(static_cast<std::size_t>(index)) = text;
  }

 private:
  std::array<std::string, kFieldCount> texts_;
};

struct FieldLimits {
  std::int16_t lowest;
  std::int16_t highest;
};

// By field index. The day limit is 1..31 whatever the month: fields are never compared.
inline constexpr std::array<FieldLimits, kFieldCount> kFieldLimits{{
    {1, 31}, {1, 12}, {1980, 2100}, {0, 23}, {0, 59},
}};

// The field's number clamped into [lowest, highest], as plain decimal text. A text that
// is not a number gives the lowest limit.
std::string ClampField(const TargetFields& fields, std::int16_t index, std::int16_t lowest,
                       std::int16_t highest);

// Clamps every field to its limits, day to minutes in order, writing each back.
void clampFields(TargetFields& fields);

// The target moment as the fields hold it now (second 0). Fails when a field is not a
// number, or when the composed date or the moment lies outside the calendar's range.
std::optional<LocalSeconds> composeTarget(const TargetFields& fields) noexcept;

}  // namespace pellorin
