#include "desktop/session_bus_address.h"

#include <chrono>

#include <QFileInfo>

#include "desktop/bus_probe.h"

namespace pellorin {

QString sessionBusAddress() {
  QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
  if (!address.isEmpty()) return address;
  const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (runtimeDir.isEmpty()) return {};
  const QString socket = runtimeDir + QStringLiteral("/bus");
  return QFileInfo::exists(socket) ? QStringLiteral("unix:path=") + socket : QString();
}


// Qt's own users of the session bus (the accessibility bridge as the window first shows,
// the platform theme, a global menu bar) connect to it on the window's thread and wait
// there for its greeting, with no limit that SIGTERM could cut short. A session bus that
// does not answer now (stopped, or hung) is therefore kept from Qt for the whole run:
// Qt is pointed at an address that fails at once, while the status item is handed the
// real one and keeps asking it from a thread of its own. Qt's accessibility stays off for
// this run then, as it would stay frozen otherwise. Returns the real address.
QString keepQtOffASilentSessionBus() {
  constexpr auto kStartProbeLimit = std::chrono::milliseconds(500);
  const QString address = sessionBusAddress();
  if (address.isEmpty()) return address;
  if (awaitBusAnswer(address, kStartProbeLimit, [] { return true; }).answer ==
      BusAnswer::kSilent) {
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null/no-session-bus");
  }
  return address;
}

}  // namespace pellorin
