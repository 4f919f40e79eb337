// Pellorin's entry: hands frmMain to the toolkit.
#include <cstdlib>
#include <memory>

#include <QApplication>

#include "runtime/clock.h"
#include "runtime/locale_format.h"
#include "runtime/quit_signals.h"
#include "runtime/settings_store.h"
#include "ui/frm_main.h"
#include "ui/icon.h"

namespace {

// Under Wayland a window is never told that it was minimized, so the title would never
// show the figure: where an X display is at hand, use it.
void preferX11() {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") != nullptr) {
    qputenv("QT_QPA_PLATFORM", "xcb");
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  preferX11();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("pellorin"));
  QApplication::setWindowIcon(pellorin::ui::pellorinIcon());
  pellorin::quitOnTerminationSignals();

  const pellorin::SystemClock clock;
  pellorin::ui::frmMain window({&clock, [] { return std::make_unique<pellorin::QtSettingsStore>(); },
                                pellorin::localeGroupSeparator()});
  window.show();
  return QApplication::exec();
}
