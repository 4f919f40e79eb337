// Whether a bus answers, asked on a socket of our own before Qt is let near it.
//
// Qt's D-Bus module connects on its one bus thread and waits there, with no limit, for the
// bus to answer its greeting. That thread serves every connection of the program and is
// waited for when the program ends, so a bus that is stopped at that moment would hold up
// the program's end for as long as it stays stopped. Asking first, from the connecting
// thread, leaves only that thread waiting.
#pragma once

#include <functional>

#include <QString>

namespace pellorin {

enum class BusAnswer {
  kAnswered,     // the bus answered, or the address is of a kind not asked here
  kUnreachable,  // nothing listens there, or the bus went away
  kGaveUp,       // keepWaiting said to stop before the bus answered
};

// Opens the bus's authentication and waits for its first words, asking keepWaiting every
// quarter of a second whether to go on.
BusAnswer awaitBusAnswer(const QString& address, const std::function<bool()>& keepWaiting);

}  // namespace pellorin
