// Raising the window for another program's activation token.
//
// A window manager or compositor that prevents focus stealing raises a window only for a
// request it can trace to something the person did: the click on a status item, the start
// of a program. The host of the status item, or the launcher of a later start, passes that
// on as a token, and the token has to reach the window system with the request:
// - Wayland (xdg-activation): Qt's Wayland platform (6.4 to 6.8 alike) hands the compositor
//   the token in XDG_ACTIVATION_TOKEN with the next activation request, and clears the
//   variable. Its own per-window setter is private to Qt.
// - X11 (startup notification): Qt takes DESKTOP_STARTUP_ID only from its own start, and
//   activates with the time of the last event it saw, which predates the later start. So
//   the window gets the token as its _NET_STARTUP_ID (mutter and KWin raise a mapped
//   window whose startup id changes, at the startup's time), an activation request at the
//   time the token carries ("..._TIME<n>"), and the launcher is told the startup is over
//   (ui/window_system/startup_notification.h).
#pragma once

#include <optional>

#include "runtime/activation_token.h"

class QWidget;

namespace pellorin::ui {

// Asks for `window` to be made active; `token`, where there is one, says on whose behalf.
void activateFor(QWidget& window, const std::optional<ActivationToken>& token);

}  // namespace pellorin::ui
