// Pellorin's entry: reads the command line, makes sure one copy runs per settings store,
// and hands frmMain to the toolkit.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFile>

#include "app/bus_outlet.h"
#include "app/command_line.h"
#include "app/display_guard.h"
#include "app/leak_reports.h"
#include "runtime/activation_token.h"
#include "runtime/clock.h"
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
    const auto token = pellorin::activationTokenOfStart(line.platform, pellorin::StartEnvironment::ofThisProcess());
    if (instance->askToShow(kReachPatience, token)) return 0;
    const std::optional<pid_t> owner = instance->owner();
    std::fprintf(stderr, "pellorin: the copy running on %s (pid %s) does not answer; start again once it does, or end it\n",
                 QFile::encodeName(storePath).constData(), owner ? std::to_string(*owner).c_str() : "unknown");
    return 1;
  }

  const QString busAddress = pellorin::keepQtOffASilentSessionBus();
  preferX11(line);
  std::unique_ptr<QApplication> app;
  {
    const pellorin::app::DisplayGuard guard(line.platform);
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
  pellorin::app::BusOutlet outlet(bus);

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
  pellorin::app::keepLibrariesForLeakReports();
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
