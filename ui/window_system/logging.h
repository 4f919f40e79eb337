// The window's log: how it asked to start, what the window manager reported, how the
// start settled, and raises for activation tokens. Silent unless switched on with
// QT_LOGGING_RULES="pellorin.window.debug=true".
#pragma once

#include <QLoggingCategory>

namespace pellorin::ui {

Q_DECLARE_LOGGING_CATEGORY(lcWindow)

}  // namespace pellorin::ui
