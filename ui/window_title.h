// Writing the window's title.
//
// Under X11 Qt writes a title twice: _NET_WM_NAME through xcb, sent at once, and the
// older WM_NAME through Xlib, which waits in Xlib's own buffer until the event loop comes
// round again. Each write comes back as a PropertyNotify, so one title made the window
// manager wake twice and the program's X reader and main thread twice each. Sending the
// Xlib buffer at once puts both writes in the X server's hands together: the window
// manager takes both properties in one wake-up, and their echoes come back together.
// Nothing is left out: both properties carry the title, as before.
#pragma once

#include <QString>

class QWidget;

namespace pellorin::ui {

// Sets `window`'s title to `title` and, under X11, sends every request it made before
// returning.
void setTitleNow(QWidget& window, const QString& title);

}  // namespace pellorin::ui
