// What the figure's side of the session bus did, for a bug report: connect attempts and
// their outcome, the status-item watcher coming and going, registrations and drops, and
// GNOME Shell's version. Silent unless switched on:
// QT_LOGGING_RULES="pellorin.bus.debug=true".
#pragma once

#include <QLoggingCategory>

namespace pellorin {

Q_DECLARE_LOGGING_CATEGORY(lcBus)

}  // namespace pellorin
