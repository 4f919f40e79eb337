// textToInt16 on arbitrary bytes, against a second reading of the same grammar built on
// strtol, and the round trip through int16ToText.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/conversions.h"
#include "fuzz/fuzz_support.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Blanks, optional sign, one or more digits, blanks; then strtol decides the value.
std::optional<std::int16_t> referenceParse(std::string_view text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && isBlank(text[first])) ++first;
  while (last > first && isBlank(text[last - 1])) --last;
  const std::string trimmed(text.substr(first, last - first));

  std::size_t digitsAt = 0;
  if (!trimmed.empty() && (trimmed[0] == '+' || trimmed[0] == '-')) digitsAt = 1;
  if (digitsAt == trimmed.size()) return std::nullopt;
  for (std::size_t i = digitsAt; i < trimmed.size(); ++i) {
    if (!isDigit(trimmed[i])) return std::nullopt;
  }

  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(trimmed.c_str(), &end, 10);
  FUZZ_CHECK(end == trimmed.c_str() + trimmed.size());
  if (errno == ERANGE || value < INT16_MIN || value > INT16_MAX) return std::nullopt;
  return static_cast<std::int16_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::optional<std::int16_t> value = pellorin::textToInt16(text);
  FUZZ_CHECK(value == referenceParse(text));
  if (!value) return 0;

  const std::string written = pellorin::int16ToText(*value);
  FUZZ_CHECK(pellorin::fuzz::isPlainDecimal(written));
  FUZZ_CHECK(pellorin::textToInt16(written) == value);
  return 0;
}
