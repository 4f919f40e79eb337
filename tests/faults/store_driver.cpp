// Saves settings through the program's own store, for the store fault tests.
//
// The store is the user's (under $XDG_CONFIG_HOME), opened for each save and closed after
// it, and the save is core's SaveSettings, exactly as the window does it.
//
//   store_driver save MODE DAY MONTH YEAR HOURS MIN
//       one save; prints "saved" and exits 0 when the save returned, whatever it did
//   store_driver alternate MODE DAY MONTH YEAR HOURS MIN  MODE DAY MONTH YEAR HOURS MIN
//       prints "ready", then saves the first and the second set in turn until killed
//   store_driver hammer COPY COUNT
//       COUNT saves of hammerSave(COPY, 0..COUNT-1); prints "saved" at the end
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "runtime/settings_store.h"
#include "tests/faults/saves.h"

namespace {

using pellorin::faults::SaveValues;

void save(const SaveValues& values) {
  pellorin::QtSettingsStore store;
  pellorin::PlainDisplayOptions mode(values.mode);
  pellorin::PlainTargetFields fields({std::to_string(values.day), std::to_string(values.month),
                                      std::to_string(values.year), std::to_string(values.hours),
                                      std::to_string(values.minutes)});
  pellorin::SaveSettings(store, mode, fields);
}

SaveValues valuesAt(char** argv) {
  return {std::atoi(argv[0]), std::atoi(argv[1]), std::atoi(argv[2]),
          std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5])};
}

int usage() {
  std::fputs("usage: store_driver save V*6 | alternate V*6 V*6 | hammer COPY COUNT\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  if (command == "save" && argc == 8) {
    save(valuesAt(argv + 2));
    std::puts("saved");
    return 0;
  }
  if (command == "alternate" && argc == 14) {
    const SaveValues first = valuesAt(argv + 2);
    const SaveValues second = valuesAt(argv + 8);
    std::puts("ready");
    std::fflush(stdout);
    for (;;) {
      save(first);
      save(second);
    }
  }
  if (command == "hammer" && argc == 4) {
    const int copy = std::atoi(argv[2]);
    const int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) save(pellorin::faults::hammerSave(copy, i));
    std::puts("saved");
    return 0;
  }
  return usage();
}
