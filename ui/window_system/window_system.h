// What the window needs of the window system beyond what Qt does alike on every platform.
//
// Three things differ between window systems and window managers: how a window asks to
// start iconic, how it is raised for another program's activation token, and how a title
// write reaches the window manager. The window asks for them here and knows nothing of
// which window system answers; the platform's implementation is picked once, by the
// platform Qt runs on, and tests hand the window a fake.
//
// Starting iconic. One way works under every window manager tried (mutter 43 and 48,
// KWin, xfwm4, openbox, icewm, Budgie's mutter): the window is mapped with WM_HINTS saying
// IconicState and no _NET_WM_STATE_HIDDEN, then asked to iconify with WM_CHANGE_STATE.
// - mutter before 44.2 un-minimizes a window it learns of through a map request; the
//   WM_CHANGE_STATE after the map minimizes it again before it is ever drawn.
// - mutter takes a _NET_WM_STATE_HIDDEN written before the map as a minimize owed until
//   the window is first placed, which 48 does at the first restore: the panel would come
//   up and go down again at once. Qt writes HIDDEN for any window shown minimized, so the
//   window is shown first and minimized after, which Qt sends as WM_CHANGE_STATE.
// The window manager's reports that follow (a normal state first, then the iconic one, on
// every window manager tried) are read as ui/window_system/iconic_start.h says.
#pragma once

#include <memory>
#include <optional>

#include <QString>

#include "runtime/activation_token.h"

class QWidget;

namespace pellorin::ui {

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // Shows `window` for the first time, asking for it to start iconic. On return the
  // window counts as minimized.
  virtual void showIconic(QWidget& window) = 0;
  // Asks for `window` to be made active; `token`, where there is one, says on whose behalf.
  virtual void activate(QWidget& window, const std::optional<ActivationToken>& token) = 0;
  // Sets `window`'s title and sends it to the window manager before returning.
  virtual void setTitle(QWidget& window, const QString& title) = 0;
};

// The implementation for the platform the application runs on.
std::unique_ptr<WindowSystem> platformWindowSystem();

}  // namespace pellorin::ui
