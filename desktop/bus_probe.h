// Whether a bus answers, asked on a socket of our own before Qt is let near it.
//
// Qt's D-Bus module connects on its one bus thread and waits there, under the lock that
// every connection of the program takes, for the bus to answer its greeting (libdbus
// gives up after 25 s). A bus that is stopped at that moment would hold up every other
// use of the bus in the program, the window's thread included, and the program's end.
// Asking first, within a limit and on a thread of our own, leaves Qt only buses that
// answered a moment ago.
//
// An address may list several entries, separated by ';'. libdbus takes the first whose
// socket opens and keeps to it even when it then stays silent; so does the probe, and it
// names the entry that answered so that Qt is handed that one alone.
#pragma once

#include <chrono>
#include <functional>

#include <QString>

namespace pellorin {

// Long enough for a loaded desktop's bus to answer, short enough that nothing waits on
// it noticeably: the program's end waits at most this long for the connecting thread.
inline constexpr std::chrono::milliseconds kBusProbeLimit{1000};

enum class BusAnswer {
  kAnswered,     // an entry answered, or is of a kind not asked here (entry names it)
  kUnreachable,  // no entry's socket opens: nothing listens there, or nothing is there
  kSilent,       // an entry's socket opened but the bus said nothing within the limit
  kGaveUp,       // keepWaiting said to stop first
};

struct BusProbe {
  BusAnswer answer = BusAnswer::kUnreachable;
  QString entry;  // the entry that answered, as it stands in the address
};

// Tries the address's entries in order: opens each socket without blocking, opens the
// bus's authentication and waits for its first words, all within limit, asking
// keepWaiting every 50 ms whether to go on.
BusProbe awaitBusAnswer(const QString& address, std::chrono::milliseconds limit,
                        const std::function<bool()>& keepWaiting);

}  // namespace pellorin
