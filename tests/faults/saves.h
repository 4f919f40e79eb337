// The values one save writes, and a strict reading of the file a save leaves.
//
// The strict reading accepts only what a whole save of the six settings looks like: the
// section header, then each of the six keys once with an integer value, every line ended.
// A truncated, merged or half-renamed file fails it.
#pragma once

#include <array>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>

namespace pellorin::faults {

struct SaveValues {
  int mode, day, month, year, hours, minutes;
  friend bool operator==(const SaveValues&, const SaveValues&) = default;
  friend auto operator<=>(const SaveValues& a, const SaveValues& b) {
    return std::tie(a.mode, a.day, a.month, a.year, a.hours, a.minutes) <=>
           std::tie(b.mode, b.day, b.month, b.year, b.hours, b.minutes);
  }
};

// The i-th save of copy 1 or 2 in the hammering test: each is within the field limits (so
// a save writes it unchanged), and the month tells the copy.
inline SaveValues hammerSave(int copy, int i) {
  return {i % 5, i % 28 + 1, copy, 1980 + i % 121, i % 24, i % 60};
}

inline std::optional<int> wholeInteger(std::string_view text) {
  if (text.empty() || text.size() > 6) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

inline std::optional<SaveValues> wholeSave(const std::string& bytes) {
  if (bytes.empty() || bytes.back() != '\n') return std::nullopt;
  std::istringstream lines(bytes);
  std::string line;
  if (!std::getline(lines, line) || line != "[Settings]") return std::nullopt;
  constexpr std::array<std::string_view, 6> keys{"CountIn", "Day", "Month", "Year", "Hours", "Min"};
  std::array<std::optional<int>, 6> values{};
  int count = 0;
  while (std::getline(lines, line)) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) return std::nullopt;
    const std::string_view key = std::string_view(line).substr(0, equals);
    std::size_t slot = 0;
    while (slot < keys.size() && keys[slot] != key) ++slot;
    if (slot == keys.size() || values[slot]) return std::nullopt;
    values[slot] = wholeInteger(std::string_view(line).substr(equals + 1));
    if (!values[slot]) return std::nullopt;
    ++count;
  }
  if (count != 6) return std::nullopt;
  return SaveValues{*values[0], *values[1], *values[2], *values[3], *values[4], *values[5]};
}

}  // namespace pellorin::faults
