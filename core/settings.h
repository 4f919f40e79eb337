// The persisted settings: the display mode and the five target fields.
//
// Six string values under application "Quillmere", section "Settings". They are read
// once at start, each with its default when absent or not a number, and written by
// SaveSettings, which first clamps the fields. Nothing else touches the store, and the
// defaults are not written until the first save.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/display.h"
#include "core/target.h"

namespace pellorin {

inline constexpr std::string_view kSettingsApplication = "Quillmere";
inline constexpr std::string_view kSettingsSection = "Settings";

struct SettingKey {
  std::string_view key;
  std::string_view defaultText;
};

inline constexpr SettingKey kCountInKey{"CountIn", "2"};
inline constexpr std::array<SettingKey, kFieldCount> kFieldKeys{{
    {"Day", "1"}, {"Month", "1"}, {"Year", "2000"}, {"Hours", "0"}, {"Min", "0"},
}};

// A per-user store of strings. Writes may be buffered until commit(); a store that
// cannot be read answers nothing, and one that cannot be written drops the writes.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual std::optional<std::string> read(std::string_view key) = 0;
  virtual void write(std::string_view key, const std::string& value) = 0;
  virtual void commit() {}
};

// Selects the stored mode and fills the fields with the stored numbers in plain decimal
// (nothing is clamped). A value that is absent, not a number, or a mode outside 0..4
// takes its key's default.
void LoadSettings(SettingsStore& store, DisplayOptions& options, TargetFields& fields);

// Clamps the fields, then writes "CountIn" and the five fields in that order.
void SaveSettings(SettingsStore& store, const DisplayOptions& options, TargetFields& fields);

}  // namespace pellorin
