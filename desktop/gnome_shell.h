// What GNOME Shell's version says of how its window manager maps a new window.
//
// mutter before 44.2 un-minimizes a window that it first learns of through a map request
// (X11, and X11 programs under Xwayland), so a program that asks to start minimized comes
// up normal (mutter commit be5c2ebc, taken back for 44.2 and 45). GNOME Shell runs on the
// mutter of its own major version and is released with it, so the shell's version, which
// it says on the session bus, tells which mutter it is.
#pragma once

#include <QStringView>

namespace pellorin {

enum class IconicStart {
  kNotKnown,      // no version, or one not made of numbers
  kHonoured,      // mapped iconic, as asked: 44.2 and later
  kMappedNormal,  // mapped normal; minimized only on a request after the map
};

// From org.gnome.Shell's ShellVersion: "43.9", "44.2", "45.rc", "3.38.4". A pre-release
// of 44 ("44.beta") counts as before 44.2.
IconicStart iconicStartUnderGnomeShell(QStringView version);

}  // namespace pellorin
