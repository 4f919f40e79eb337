// Writing the window's title.
//
// Under X11 Qt writes a title twice: _NET_WM_NAME through xcb, sent at once, and the
// older WM_NAME through Xlib, which waits in Xlib's own buffer until the event loop comes
// round again, woken by the first write's echo: one title cost the program's X reader and
// main thread a wake-up more each. Sending Xlib's buffer at once puts both writes in the X
// server's hands together, and their echoes come back together. (The window manager may
// still take them one at a time: mutter does.) Both properties carry the title, as before.
#pragma once

#include <QString>

class QWidget;

namespace pellorin::ui {

// Sets `window`'s title to `title` and, under X11, sends every request it made before
// returning.
void setTitleNow(QWidget& window, const QString& title);

}  // namespace pellorin::ui
