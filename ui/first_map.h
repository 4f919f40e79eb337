// How the window manager maps a new window that asks to start minimized, as the desktop
// tells it.
//
// The window starts minimized, and most window managers map it iconic as asked. GNOME
// Shell's mutter before 44.2 (GNOME 43 and older, X11) does not: it un-minimizes every
// window it first learns of through a map request, and the window has to ask again once
// it is managed. Which mutter runs is known only to the desktop (GNOME Shell says its
// version on the session bus); the program hands the answer to the window
// (frmMain::learnFirstMap), which knows nothing of where it came from.
#pragma once

namespace pellorin::ui {

enum class FirstMap {
  kNotKnown,  // the desktop could not tell
  kAsAsked,   // iconic, as asked (under GNOME Shell, with a minimize that may still follow
              // the first restore: see frmMain::mapAtStart)
  kNormal,    // normal whatever was asked; minimized only on a request after the map
};

}  // namespace pellorin::ui
