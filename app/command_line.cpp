#include "app/command_line.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace pellorin::app {
namespace {

// The options QGuiApplication, QApplication and the X11 platform read, without their
// leading dash. The toolkit takes each with one dash or two.
constexpr std::array<std::string_view, 16> kQtOptionsWithValue = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "geometry",
    "qwindowtitle", "title", "qwindowicon", "icon", "session", "display", "name", "visual",
    "style", "stylesheet"};
constexpr std::array<std::string_view, 6> kQtFlags = {"reverse", "widgetcount", "sync",
                                                      "nograb", "dograb", "testability"};
// Options that carry their value after an "=" in the same argument.
constexpr std::array<std::string_view, 3> kQtOptionsWithEquals = {"style=", "stylesheet=",
                                                                  "qmljsdebugger="};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The option's name without its dashes, or empty for an argument that is not an option.
std::string_view qtName(std::string_view argument) {
  if (argument.starts_with("--")) return argument.substr(2);
  if (argument.starts_with("-")) return argument.substr(1);
  return {};
}

CommandLine refuse(std::string why) {
  CommandLine line;
  line.action = CommandLine::Action::refuse;
  line.refusal = "pellorin: " + std::move(why) + "; see 'pellorin --help'";
  return line;
}

}  // namespace

CommandLine parseCommandLine(int argc, const char* const argv[]) {
  CommandLine line;
  bool help = false;
  bool version = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const std::string_view name = qtName(argument);
    if (argument == "--help" || argument == "-h") {
      help = true;
    } else if (argument == "--version") {
      version = true;
    } else if (among(kQtOptionsWithValue, name)) {
      if (i + 1 == argc) return refuse("option '" + std::string(argument) + "' needs a value");
      if (name == "platform") line.platform = argv[i + 1];
      ++i;
    } else if (among(kQtFlags, name) ||
               std::any_of(kQtOptionsWithEquals.begin(), kQtOptionsWithEquals.end(),
                           [name](std::string_view prefix) { return name.starts_with(prefix); })) {
      continue;
    } else if (name.empty()) {
      return refuse("unexpected argument '" + std::string(argument) + "'");
    } else {
      return refuse("unknown option '" + std::string(argument) + "'");
    }
  }
  // An argument refused above wins over --help: a typo is never silently taken.
  if (help) line.action = CommandLine::Action::help;
  else if (version) line.action = CommandLine::Action::version;
  return line;
}

std::string usageText() {
  return "Usage: pellorin [option...]\n"
         "Counts down to a moment you choose and shows the time left in the title of its\n"
         "minimized window. Only one copy runs per settings file: starting it again shows\n"
         "the settings of the copy that runs.\n"
         "\n"
         "  -h, --help     show this help and exit\n"
         "  --version      show the version and exit\n"
         "\n"
         "Qt's standard options (-platform, -display, -style, -geometry, ...) are accepted.\n"
         "Settings: $XDG_CONFIG_HOME/Quillmere/Quillmere.conf (~/.config/Quillmere/Quillmere.conf).\n";
}

std::string versionText() { return std::string("pellorin ") + PELLORIN_VERSION + "\n"; }

}  // namespace pellorin::app
