// "Start at login": an XDG autostart entry, <folder>/<appId>.desktop.
//
// The entry's presence is the setting; nothing else records it, so a user who deletes
// the file by hand has switched it off, and the menu shows that the next time it opens.
#pragma once

#include <QString>

namespace pellorin {

struct AutostartEntry {
  QString folder;  // $XDG_CONFIG_HOME/autostart unless told otherwise
  QString appId;
  QString name;
  QString exec;

  QString path() const;
  bool exists() const;
  // Written whole or not at all; a missing folder is made private to the user.
  bool write() const;
  bool remove() const;
};

// $XDG_CONFIG_HOME/autostart, or ~/.config/autostart where that is not set.
QString defaultAutostartFolder();

}  // namespace pellorin
