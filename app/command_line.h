// The program's command line, read before the toolkit starts, so that --help and
// --version need no display.
//
// Besides its own options the program takes the toolkit's standard ones (-platform,
// -display, -style, -geometry, ...): those are left in place for QApplication, which reads
// them itself; an option of the toolkit that takes a value takes the next argument with it.
// Anything else is refused, positional arguments included.
#pragma once

#include <string>

namespace pellorin::app {

struct CommandLine {
  enum class Action { run, help, version, refuse };
  Action action = Action::run;
  std::string refusal;           // for refuse: the one line for standard error
  std::string platform;          // the -platform given, if any
};

CommandLine parseCommandLine(int argc, const char* const argv[]);

std::string usageText();
std::string versionText();

}  // namespace pellorin::app
