// Text and the 16-bit integers of the target fields.
//
// A field is always text; it becomes a number only when read. The accepted form is
// optional blanks (spaces or tabs), an optional sign, one or more decimal digits
// (leading zeros allowed: "007" is 7), optional blanks. Anything else, and any value
// outside -32768..32767, fails. A number is written back in plain decimal: no leading
// zeros, no blanks, a minus sign only when negative.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellorin {

std::optional<std::int16_t> textToInt16(std::string_view text) noexcept;

std::string int16ToText(std::int16_t value);

}  // namespace pellorin
