// The X11 window system: the iconic start with WM_HINTS and WM_CHANGE_STATE, the
// activation by startup notification, and titles sent at once.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>

#include "ui/window_system/activation.h"
#include "ui/window_system/logging.h"
#include "ui/window_system/platform_window_systems.h"
#include "ui/window_system/window_title.h"

namespace pellorin::ui {
namespace {

// WM_HINTS as ICCCM lays it out: nine 32-bit fields, of which these two matter here.
constexpr std::size_t kHintFields = 9;
constexpr std::size_t kFlags = 0;
constexpr std::size_t kInitialState = 2;
constexpr std::uint32_t kStateHint = 1u << 1;
constexpr std::uint32_t kIconicState = 3;

// Adds "start iconic" to the window's WM_HINTS, keeping what Qt put there (the input hint
// and the window group).
void askInitialIconicState(xcb_connection_t* connection, xcb_window_t window) {
  std::uint32_t hints[kHintFields] = {};
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, kHintFields),
      nullptr);
  if (reply != nullptr && reply->format == 32) {
    const int length = xcb_get_property_value_length(reply);
    std::memcpy(hints, xcb_get_property_value(reply),
                std::min<std::size_t>(sizeof hints, length > 0 ? static_cast<std::size_t>(length) : 0));
  }
  std::free(reply);
  hints[kFlags] |= kStateHint;
  hints[kInitialState] = kIconicState;
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                      kHintFields, hints);
}

class X11WindowSystem final : public WindowSystem {
 public:
  explicit X11WindowSystem(xcb_connection_t* connection) : connection_(connection) {}

  void showIconic(QWidget& window) override {
    const auto id = static_cast<xcb_window_t>(window.winId());
    askInitialIconicState(connection_, id);
    // Shown while not yet minimized, so that Qt writes no _NET_WM_STATE_HIDDEN before the
    // map; the minimize after it goes out as WM_CHANGE_STATE, in the same batch.
    window.show();
    window.setWindowState((window.windowState() & ~Qt::WindowActive) | Qt::WindowMinimized);
    qCDebug(lcWindow) << "mapped window" << Qt::hex << id << "iconic, with WM_CHANGE_STATE after the map";
  }

  void activate(QWidget& window, const std::optional<ActivationToken>& token) override { activateFor(window, token); }

  void setTitle(QWidget& window, const QString& title) override { setTitleNow(window, title); }

 private:
  xcb_connection_t* connection_;
};

}  // namespace

std::unique_ptr<WindowSystem> x11WindowSystem() {
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return nullptr;
  return std::make_unique<X11WindowSystem>(x11->connection());
}

}  // namespace pellorin::ui
