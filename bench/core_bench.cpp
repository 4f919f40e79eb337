// The work of one tick without the window: pellorin::figureText over fixed target fields,
// in each of the five display modes. The window adds only setting its title on top.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "core/countdown.h"
#include "core/display.h"
#include "core/target.h"

namespace {

// 12 December 2026 18:30:05 local time, against a target of 1 January 2000 00:00.
constexpr pellorin::LocalSeconds kPresent =
    pellorin::serialFromCivil(2026, 12, 12) * pellorin::kSecondsPerDay + 18 * 3600 + 30 * 60 + 5;

void figurePerTick(benchmark::State& state, int mode) {
  const pellorin::PlainTargetFields fields({"1", "1", "2000", "0", "0"});
  const pellorin::PlainDisplayOptions options(mode);
  pellorin::LocalSeconds present = kPresent;
  for (auto _ : state) {
    std::string text = pellorin::figureText(fields, options, present, ",");
    benchmark::DoNotOptimize(text);
    ++present;  // each tick is the next second, as in the program
  }
}

const bool kRegistered = [] {
  const std::array<const char*, pellorin::kModeCount> names{"Days", "DaysHmsTime", "Hours",
                                                            "HoursMinSec", "Seconds"};
  for (int mode = 0; mode < pellorin::kModeCount; ++mode) {
    benchmark::RegisterBenchmark((std::string("figureText/") + names.at(static_cast<std::size_t>(mode))).c_str(),
                                 figurePerTick, mode);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
