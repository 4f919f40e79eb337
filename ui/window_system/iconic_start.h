// The window's start, from the request to start iconic until the window manager settled it.
//
// The window asks to start iconic (WindowSystem::showIconic) and counts as minimized from
// then on. Window managers answer with a few state reports: on every one tried, a normal
// state first, then the iconic one; KWin sends both in one batch; some send nothing,
// the window being iconic as asked. None of these reports is a person's restore, so the
// start is settled only by
// - an iconic report: the window manager has the window iconic;
// - the program's own restore (a status item's click, a later start): the person asked;
// - the patience running out: the window manager keeps the window as its last report
//   said, and a window it keeps on the screen gets its settings panel then.
// Once settled, every report is taken as it comes: a restore right after the start, or a
// minimize right after the first restore, is the person's and is kept. Nothing here ever
// undoes a state: a normal report while settling only waits, and the state the window has
// when the start settles is the one it keeps.
#pragma once

#include <chrono>

namespace pellorin::ui {

enum class StartPhase {
  kNotShown,  // built, not yet shown
  kSettling,  // shown and asked to be iconic; the window manager's reports are not read yet
  kSettled,   // the window's state is the window manager's and the person's
};

enum class StartEvent {
  kShown,           // shown, asking to start iconic
  kReportedNormal,  // the window manager says normal
  kReportedIconic,  // the window manager says iconic
  kRestoreAsked,    // the program restores the window for the person
  kPatienceOver,    // no iconic report came in time
};

constexpr const char* nameOf(StartPhase phase) {
  switch (phase) {
    case StartPhase::kNotShown: return "not shown";
    case StartPhase::kSettling: return "settling";
    case StartPhase::kSettled: return "settled";
  }
  return "?";
}

constexpr const char* nameOf(StartEvent event) {
  switch (event) {
    case StartEvent::kShown: return "shown";
    case StartEvent::kReportedNormal: return "reported normal";
    case StartEvent::kReportedIconic: return "reported iconic";
    case StartEvent::kRestoreAsked: return "restore asked";
    case StartEvent::kPatienceOver: return "patience over";
  }
  return "?";
}

constexpr StartPhase nextPhase(StartPhase phase, StartEvent event) {
  switch (phase) {
    case StartPhase::kNotShown:
      if (event == StartEvent::kShown) return StartPhase::kSettling;
      if (event == StartEvent::kRestoreAsked) return StartPhase::kSettled;
      return phase;
    case StartPhase::kSettling:
      if (event == StartEvent::kShown || event == StartEvent::kReportedNormal) return phase;
      return StartPhase::kSettled;
    case StartPhase::kSettled:
      return phase;
  }
  return phase;
}

// How long the window waits for the window manager's iconic report before it takes the
// window's state as it stands. Reports come within milliseconds; mutter in GNOME Shell's
// overview with a CPU busy has taken several hundred.
inline constexpr std::chrono::milliseconds kStartPatience{3000};

}  // namespace pellorin::ui
