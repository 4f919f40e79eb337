// Where the session bus is, short of starting one.
//
// libdbus looks in DBUS_SESSION_BUS_ADDRESS, then at $XDG_RUNTIME_DIR/bus, and in an X11
// session without either has dbus-launch start a daemon, which would outlive the program.
// The figure takes the first two only: with neither, there is no bus to show it on.
#pragma once

#include <QString>

namespace pellorin {

// The address as libdbus would read it; empty for none.
QString sessionBusAddress();

// Qt's own users of the session bus (the accessibility bridge, the platform theme) wait
// for its greeting on the window's thread, with no limit: a session bus that does not
// answer now is kept from Qt for the whole run. Returns the real address, for the figure's
// own connection.
QString keepQtOffASilentSessionBus();

}  // namespace pellorin
