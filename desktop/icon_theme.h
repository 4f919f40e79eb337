// The status item's icon as hosts get it.
//
// Plasma's tray and Xfce's read the whole item again after most of its signals, and
// pictures are 14 KB of every read, on the bus and in each answer. So the item names its
// icon, and a host finds it in the desktop's themes where the program is installed, or
// else in a folder the item points to (IconThemePath), written here at start in the
// hicolor layout that GTK's and KDE's icon loaders search. Pictures go only where neither
// can be.
#pragma once

#include <QIcon>
#include <QString>

#include "desktop/status_item.h"

namespace pellorin {

struct IconSource {
  QString themePath;       // the folder to point hosts to; empty where the themes have it
  IconPixmapList pixmaps;  // only where no theme and no folder has it
};

// name: the icon's theme name. folder: where to write it when no installed theme has
// it; $XDG_RUNTIME_DIR/pellorin/icons when empty. A folder that holds the same pictures
// already is left as it is.
IconSource iconSource(const QString& name, const QIcon& icon, QString folder);

}  // namespace pellorin
