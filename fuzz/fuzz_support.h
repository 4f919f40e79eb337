// What the fuzz targets share: a property check that aborts, so libFuzzer keeps the
// input as a crash artifact, and the one text form the core writes numbers in.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace pellorin::fuzz {

[[noreturn]] inline void fail(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, condition);
  std::abort();
}

// -?[1-9][0-9]* or 0: no blanks, no plus sign, no leading zeros, no "-0".
inline bool isPlainDecimal(std::string_view text) {
  if (text == "0") return true;
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  if (text.empty() || text.front() < '1' || text.front() > '9') return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace pellorin::fuzz

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::pellorin::fuzz::fail(#condition, __FILE__, __LINE__))
