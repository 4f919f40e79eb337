#pragma once

namespace pellorin {

// Turns SIGTERM, SIGINT and SIGHUP into an orderly quit of the application's event loop,
// so that the window is unloaded (and the settings saved) as on any other close. A signal
// that was ignored when the program started is left ignored.
void quitOnTerminationSignals();

}  // namespace pellorin
