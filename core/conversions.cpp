/*
 * Reads a field's text as a 16-bit integer and writes one back as decimal text. textToInt16 strips
 * blanks from both ends and takes at most one sign. It then accumulates digits in 32 bits and
 * fails on any other character or an out-of-range value.
 */
#include "core/conversions.h"

namespace pellorin {
namespace {

constexpr bool isBlank(char c) noexcept { return c == ' ' || c == '\t'; }
constexpr bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::int16_t> textToInt16(std::string_view text) noexcept {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);

  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;

  constexpr std::int32_t kLimit = 32'768;  // the magnitude of -32768
  std::int32_t magnitude = 0;
  for (const char c : text) {
    if (!isDigit(c)) return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    // Checking after each digit keeps the 32-bit sum small: it is at most 32768 before
    // multiplying, so at most 327,689 after.
    if (magnitude > kLimit) return std::nullopt;  // long digit runs stop here
  }
  const std::int32_t value = negative ? -magnitude : magnitude;
  // The 32768 limit lets "-32768" through; "32768" passes the loop but fails here.
  if (value > 32'767) return std::nullopt;
  return static_cast<std::int16_t>(value);
}

std::string int16ToText(std::int16_t value) { return std::to_string(value); }

}  // namespace pellorin
