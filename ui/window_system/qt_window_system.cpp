// Every platform but X11 (Wayland, and Qt's offscreen platform): Qt asks for a window shown
// minimized in the platform's own way, and a compositor never tells the window its state.
#include <QGuiApplication>
#include <QWidget>

#include "ui/window_system/activation.h"
#include "ui/window_system/logging.h"
#include "ui/window_system/platform_window_systems.h"

namespace pellorin::ui {
namespace {

class QtWindowSystem final : public WindowSystem {
 public:
  void showIconic(QWidget& window) override {
    window.setWindowState((window.windowState() & ~Qt::WindowActive) | Qt::WindowMinimized);
    window.show();
    qCDebug(lcWindow) << "shown minimized on" << QGuiApplication::platformName();
  }

  void activate(QWidget& window, const std::optional<ActivationToken>& token) override { activateFor(window, token); }

  void setTitle(QWidget& window, const QString& title) override { window.setWindowTitle(title); }
};

}  // namespace

std::unique_ptr<WindowSystem> qtWindowSystem() { return std::make_unique<QtWindowSystem>(); }

std::unique_ptr<WindowSystem> platformWindowSystem() {
  std::unique_ptr<WindowSystem> system = x11WindowSystem();
  qCDebug(lcWindow) << "platform" << QGuiApplication::platformName() << (system ? "(X11)" : "(Qt's own start)");
  if (system == nullptr) system = qtWindowSystem();
  return system;
}

}  // namespace pellorin::ui
