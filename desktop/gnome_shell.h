// GNOME Shell's version, as the shell says it on the session bus, and what the status
// item makes of it.
//
// GNOME Shell 48's AppIndicator extension draws a new item without the label it starts
// with, until the label changes (GNOME Shell 43's does not), and a second registration
// makes it read the label again; so the item registers once more under the newer shells
// (desktop/watcher_registration.h). The releases between were not tried; the line is
// drawn at 44.2, where mutter took back its un-minimizing of new windows (commit
// be5c2ebc), so an untried release from there on registers twice, which costs its
// extension one more read of the item and nothing else.
// Whoever owns org.gnome.Shell answers, so the answer counts only as a string of the
// version's form; anything else, an error or no answer, counts as no GNOME Shell.
#pragma once

#include <functional>

#include <QString>
#include <QStringView>

class QDBusConnection;
class QObject;

namespace pellorin {

// From org.gnome.Shell's ShellVersion: "43.9", "44.2", "45.rc", "3.38.4". A pre-release
// of 44 ("44.beta") counts as before 44.2; what is not made of numbers so counts as no
// GNOME Shell.
bool isGnomeShellFrom44Point2(QStringView version);

// Asks whoever owns org.gnome.Shell on connection for ShellVersion, without starting the
// shell, and calls answered in context's thread with the version, or an empty string
// for an error, an answer that is no string, or none within a few seconds. Nothing is
// called once context is gone.
void askGnomeShellVersion(const QDBusConnection& connection, QObject* context,
                          std::function<void(const QString& version)> answered);

}  // namespace pellorin
