// Pellorin's entry: reads the command line, makes sure one copy runs per settings store,
// and hands frmMain to the toolkit.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>

#include "app/command_line.h"
#include "core/calendar.h"
#include "runtime/clock.h"
#include "desktop/bus_probe.h"
#include "desktop/desktop_figure.h"
#include "desktop/session_bus_address.h"
#include "runtime/locale_format.h"
#include "runtime/quit_signals.h"
#include "runtime/settings_store.h"
#include "runtime/single_instance.h"
#include "ui/frm_main.h"
#include "ui/icon.h"

namespace {

// A later copy tries this long to reach the first, which may be starting at this instant;
// after it, the first is taken to be stopped or hung.
constexpr auto kReachPatience = std::chrono::milliseconds(900);

// Under Wayland a window is never told that it was minimized, so the title would never
// show the figure: where an X display is at hand, use it, and Wayland where the X display
// cannot be opened. A platform the user chose is left alone.
void preferX11(const pellorin::app::CommandLine& line) {
  if (line.platform.empty() && std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") != nullptr) {
    qputenv("QT_QPA_PLATFORM", "xcb;wayland");
  }
}

// The token of this start, which lets the window manager raise the running copy's window
// for it: the one of the platform the running copy most likely uses (see preferX11), else
// the other.
QByteArray activationToken(const pellorin::app::CommandLine& line) {
  const QByteArray wayland = qgetenv("XDG_ACTIVATION_TOKEN");
  const QByteArray x11 = qgetenv("DESKTOP_STARTUP_ID");
  const QByteArray platform = line.platform.empty() ? qgetenv("QT_QPA_PLATFORM") : QByteArray(line.platform.c_str());
  const bool onX11 = platform.isEmpty() ? qEnvironmentVariableIsSet("DISPLAY") : !platform.startsWith("wayland");
  const QByteArray& first = onX11 ? x11 : wayland;
  return pellorin::SingleInstance::isActivationToken(first) ? first : (onX11 ? wayland : x11);
}

// Qt's own users of the session bus (the accessibility bridge as the window first shows,
// the platform theme, a global menu bar) connect to it on the window's thread and wait
// there for its greeting, with no limit that SIGTERM could cut short. A session bus that
// does not answer now (stopped, or hung) is therefore kept from Qt for the whole run:
// Qt is pointed at an address that fails at once, while the status item is handed the
// real one and keeps asking it from a thread of its own. Qt's accessibility stays off for
// this run then, as it would stay frozen otherwise. Returns the real address.
QString keepQtOffASilentSessionBus() {
  constexpr auto kStartProbeLimit = std::chrono::milliseconds(500);
  const QString address = pellorin::sessionBusAddress();
  if (address.isEmpty()) return address;
  if (pellorin::awaitBusAnswer(address, kStartProbeLimit, [] { return true; }).answer ==
      pellorin::BusAnswer::kSilent) {
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null/no-session-bus");
  }
  return address;
}

// Under AddressSanitizer only. Qt unloads its plugins as the program ends, and with them
// the libraries only they loaded (libwayland-client on the Wayland platform); a block such
// a library still holds is then reported from an unknown module, which no suppression in
// scripts/lsan.supp can name. Every library loaded by now stays loaded, so that leak reports
// name where a block came from.
void keepLibrariesForLeakReports() {
#if defined(__SANITIZE_ADDRESS__)
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
          dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
        }
        return 0;
      },
      nullptr);
#endif
}

// Where no platform can open a display, the toolkit ends the program with qFatal, which
// aborts and dumps core, after several lines of its own on plugins. While QApplication is
// being made, its messages are therefore held back: on success they go out as usual, on a
// fatal one a single line says what is wrong and the program exits with status 1.
class DisplayGuard {
 public:
  explicit DisplayGuard(std::string platform) {
    const std::lock_guard<std::mutex> lock(mutex_);
    platform_ = std::move(platform);
    holding_ = true;
    previous_ = qInstallMessageHandler(&DisplayGuard::hold);
  }
  ~DisplayGuard() {
    std::vector<Held> held;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      holding_ = false;
      held.swap(held_);
    }
    qInstallMessageHandler(previous_);
    for (const Held& message : held) {
      const QMessageLogContext context(message.file.c_str(), message.line, message.function.c_str(),
                                       message.category.c_str());
      pass(message.type, context, message.text);
    }
  }
  DisplayGuard(const DisplayGuard&) = delete;
  DisplayGuard& operator=(const DisplayGuard&) = delete;

 private:
  struct Held {
    QtMsgType type;
    std::string file, function, category;
    int line;
    QString text;
  };

  static void hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (type == QtFatalMsg && holding_) {
      const std::string line = "pellorin: cannot open a display (platform " + platformName() +
                               ", DISPLAY=" + variable("DISPLAY") + ", WAYLAND_DISPLAY=" +
                               variable("WAYLAND_DISPLAY") + ")\n";
      const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
      static_cast<void>(written);  // nothing is left to tell if even this fails
      ::_exit(1);
    }
    if (!holding_) {  // a thread that logs as the guard ends
      lock.unlock();
      pass(type, context, text);
      return;
    }
    held_.push_back({type, context.file ? context.file : "", context.function ? context.function : "",
                     context.category ? context.category : "", context.line, text});
  }

  static void pass(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (previous_ != nullptr) previous_(type, context, text);
    else std::fprintf(stderr, "%s\n", qPrintable(text));
  }

  static std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string("unset");
  }

  static std::string platformName() {
    if (!platform_.empty()) return platform_;
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    return chosen != nullptr ? chosen : "default";
  }

  static inline std::mutex mutex_;
  static inline bool holding_ = false;
  static inline std::string platform_;
  static inline QtMessageHandler previous_ = nullptr;
  static inline std::vector<Held> held_;
};

// The window's figure, on to the session bus for desktops that show no window titles.
class BusOutlet final : public pellorin::ui::FigureOutlet {
 public:
  explicit BusOutlet(pellorin::DesktopFigure& bus) : bus_(bus) {}
  void showFigure(const pellorin::ui::FigureShown& shown) override {
    // The target rarely changes while the figure changes each second; a local QDateTime
    // made afresh would look up the time zone each time.
    if (shown.target != shownTarget_) {
      shownTarget_ = shown.target;
      target_ = QDateTime();
      if (shown.target) {
        const pellorin::CivilTime t = pellorin::civilTimeFrom(*shown.target);
        target_ = QDateTime(QDate(static_cast<int>(t.year), t.month, t.day), QTime(t.hour, t.minute, t.second));
      }
    }
    bus_.setFigure(QString::fromStdString(shown.figure), target_);
  }

 private:
  pellorin::DesktopFigure& bus_;
  std::optional<pellorin::LocalSeconds> shownTarget_;
  QDateTime target_;
};

}  // namespace

int main(int argc, char* argv[]) {
  const auto line = pellorin::app::parseCommandLine(argc, argv);
  switch (line.action) {
    case pellorin::app::CommandLine::Action::help:
      std::fputs(pellorin::app::usageText().c_str(), stdout);
      return 0;
    case pellorin::app::CommandLine::Action::version:
      std::fputs(pellorin::app::versionText().c_str(), stdout);
      return 0;
    case pellorin::app::CommandLine::Action::refuse:
      std::fprintf(stderr, "%s\n", line.refusal.c_str());
      return 2;
    case pellorin::app::CommandLine::Action::run:
      break;
  }

  // Before any window: a later copy shows the first one and leaves, needing no display.
  const QString storePath = pellorin::SingleInstance::userStorePath();
  auto instance = std::make_unique<pellorin::SingleInstance>(storePath, pellorin::SingleInstance::defaultFolder());
  if (!instance->claim()) {
    const QCoreApplication messenger(argc, argv);
    if (instance->askToShow(kReachPatience, activationToken(line))) return 0;
    const std::optional<pid_t> owner = instance->owner();
    std::fprintf(stderr, "pellorin: the copy running on %s (pid %s) does not answer; start again once it does, or end it\n",
                 QFile::encodeName(storePath).constData(), owner ? std::to_string(*owner).c_str() : "unknown");
    return 1;
  }

  const QString busAddress = keepQtOffASilentSessionBus();
  preferX11(line);
  std::unique_ptr<QApplication> app;
  {
    const DisplayGuard guard(line.platform);
    app = std::make_unique<QApplication>(argc, argv);
  }
  QApplication::setApplicationName(QStringLiteral("pellorin"));
  QApplication::setApplicationVersion(QStringLiteral(PELLORIN_VERSION));
  // Docks match the window to its menu entry by this name.
  QGuiApplication::setDesktopFileName(QStringLiteral(PELLORIN_APP_ID));
  QApplication::setWindowIcon(pellorin::ui::pellorinIcon());
  pellorin::quitOnTerminationSignals();

  const std::string groupSeparator = pellorin::localeGroupSeparator();
  pellorin::DesktopFigure bus({.appId = QStringLiteral(PELLORIN_APP_ID),
                               .title = QStringLiteral("Pellorin"),
                               .iconName = QStringLiteral(PELLORIN_APP_ID),
                               .icon = pellorin::ui::pellorinIcon(),
                               .iconFolder = {},
                               .autostartFolder = {},
                               .autostartExec = QStringLiteral("pellorin"),
                               .groupSeparator = groupSeparator,
                               .busAddress = busAddress});
  BusOutlet outlet(bus);

  const pellorin::SystemClock clock;
  pellorin::ui::frmMain window(
      {&clock, [] { return std::make_unique<pellorin::QtSettingsStore>(); }, groupSeparator, &outlet});
  QObject::connect(instance.get(), &pellorin::SingleInstance::showRequested, &window, &pellorin::ui::frmMain::showPanel);
  // The token, where the status item's host passed one, lets the window manager raise the panel.
  QObject::connect(&bus, &pellorin::DesktopFigure::activateRequested, &window,
                   [&window](const QString& token) { window.togglePanel(token); });
  QObject::connect(&bus, &pellorin::DesktopFigure::settingsRequested, &window,
                   [&window](const QString& token) { window.showPanel(token); });
  // The same way out as the window's own Exit: the fields clamped and saved, then the quit.
  QObject::connect(&bus, &pellorin::DesktopFigure::exitRequested, &window, &QWidget::close);
  if (!instance->listen()) {
    std::fprintf(stderr, "pellorin: cannot listen on %s; later starts cannot reach this copy\n",
                 QFile::encodeName(instance->serverName()).constData());
  }
  window.showAtStart();
  const int status = QApplication::exec();
  // The settings were saved as the window closed or the quit came (aboutToQuit).
  const bool busFinished = bus.finish();
  keepLibrariesForLeakReports();
  // The lock, with its server and sockets, goes while the application object is still there.
  instance.reset();
  if (!busFinished) {
    // The status item's connecting thread is inside Qt, waiting for a bus that fell silent
    // as it connected; QtDBus's static destructor would wait for that bus too (libdbus
    // gives up after 25 s), and run beside the thread. Nothing is left to save: end here.
    std::fflush(nullptr);
    ::_exit(status);
  }
  return status;
}
