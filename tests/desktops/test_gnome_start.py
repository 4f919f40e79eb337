"""Under GNOME Shell (X11), the program starts minimized with the figure in its title,
both when it is started from the Activities overview (as GNOME users start programs, and
the overview is open at login) and from the desktop, several starts in a row on one shell;
and from the overview with one CPU kept busy, as at login, when everything starts at once
(under GNOME Shell 48 from the desktop too). The first restore after such a start, by the
window manager's activation and by a click on the status item, holds: the settings panel
stays up, its build included, 20 times each way, half of them after starts from the overview.

    test_gnome_start.py [Gnome48]   GNOME Shell 48's Wayland session, the program on Xwayland
"""

import contextlib
import subprocess
import sys
import time
import unittest

import shells
from shells import DesktopTestCase, Gnome, frozen, iconic_starts, indented, require_gnome, require_gnome48, wait_for

import harness  # noqa: E402  (on the path once shells is imported)

STARTS = 5
LOADED_STARTS = 20
FIRST_RESTORES = 20  # a way of restoring, half of them after starts from the overview
KEPT_UP = 3.0  # seconds the restored panel is watched
PRESENT, MODE, FIGURE = "2024-03-15 09:45:30", "0", "-8,840"
SETTINGS_TITLE = "Pellorin Settings"
# The start's phases, printed with a failure.
WINDOW_LOG = {"QT_LOGGING_RULES": "pellorin.window.debug=true"}


class GnomeStart(DesktopTestCase):
    desktop = Gnome
    # GNOME Shell 48's Wayland session: the starts with a CPU busy run there (GNOME Shell 43
    # keeps about one in twenty on the screen), and there is no X taskbar.
    wayland_session = False

    def starts(self, from_overview: bool, runs: int = STARTS) -> list[str]:
        def close_overview():
            # Long enough for the window manager to map the window, and the program to answer.
            time.sleep(1.0)
            self.desk.set_overview(False)
        print("from the overview:" if from_overview else "from the desktop:", end=" ")
        return iconic_starts(self.desk, runs, PRESENT, MODE, FIGURE,
                             before=lambda: self.desk.set_overview(from_overview), after_map=close_overview)

    def test_started_from_the_overview(self):
        self.assertEqual(self.starts(from_overview=True), [])

    def test_started_from_the_desktop(self):
        self.assertEqual(self.starts(from_overview=False), [])

    def test_started_from_the_overview_with_a_cpu_busy(self):
        # The program's answer to the map then comes late, as the shell shows the window.
        with one_cpu_busy():
            print("with a CPU busy,", end=" ")
            self.assertEqual(self.starts(from_overview=True, runs=LOADED_STARTS), [])

    def test_started_from_the_desktop_with_a_cpu_busy(self):
        if not self.wayland_session:
            self.skipTest("run under GNOME Shell 48 (test_gnome_start.py Gnome48)")
        with one_cpu_busy():
            print("with a CPU busy,", end=" ")
            self.assertEqual(self.starts(from_overview=False, runs=LOADED_STARTS), [])

    def test_the_first_restore_after_an_iconic_start_is_kept(self):
        # Under mutter 48 a minimize asked before the map is owed until the window is first
        # placed: at this restore, or at the panel's resize right after it. The restore as a
        # taskbar asks for it, and as a click on the status item brings it.
        ways = {"the window manager's activation": lambda app, win: lambda: self.desk.activate(win),
                "a click on the status item": self.item_click}
        for way, restorer in ways.items():
            with self.subTest(way=way):
                failures, kept = [], {True: 0, False: 0}
                for run in range(1, FIRST_RESTORES + 1):
                    from_overview = run % 2 == 1
                    failure = self.first_restore(restorer, from_overview)
                    if failure is None:
                        kept[from_overview] += 1
                    else:
                        place = "the overview" if from_overview else "the desktop"
                        failures.append(f"start {run}, from {place}: {failure}")
                half = FIRST_RESTORES // 2
                print(f"{self.desk.name}: first restores by {way} up for {KEPT_UP:.0f} s: "
                      f"{kept[True]}/{half} from the overview, {kept[False]}/{half} from the desktop", flush=True)
                if failures:
                    self.fail("\n".join(failures))

    def item_click(self, app, win):
        item = self.desk.wait_item(app, timeout=20)
        return lambda: self.desk.click_item(item)

    def first_restore(self, restorer, from_overview: bool) -> str | None:
        """Starts the program iconic, restores it once by `restorer(app, win)()`, and follows
        its states until the settings panel has been up for KEPT_UP s. None when it stayed up
        throughout; else what was seen, with the window's log."""
        desk = self.desk
        desk.set_overview(from_overview)
        app = desk.launch(clock=frozen(PRESENT), settings={"CountIn": MODE}, extra_env=WINDOW_LOG)
        try:
            win = app.main_window(20)
            time.sleep(1.0)
            desk.set_overview(False)
            changes = []
            try:
                wait_for(lambda: desk.is_iconic(win), 2, "the iconic window")
                restore = restorer(app, win)
                with desk.watching_states(win) as changes:
                    restore()
                    wait_for(lambda: desk.is_normal(win) and desk.title(win) == SETTINGS_TITLE, 5,
                             "the restored settings panel")
                    time.sleep(KEPT_UP)
                problem = minimized_again(changes)
                if problem is None and self.wayland_session:
                    problem = hidden_by_the_compositor(desk)
            except AssertionError as e:
                problem = f"{e}; {sorted(desk.states(win))}; seen: {timeline(changes)}"
            if problem is None:
                return None
            return f"{problem}\n  the window's log:\n{indented(app.log_text())}"
        finally:
            app.stop()


def minimized_again(changes: list[tuple[float, set[str]]]) -> str | None:
    """What followed the restore's first normal state, if it was not normal throughout."""
    normal = [i for i, (_, states) in enumerate(changes) if "normal" in states and "hidden" not in states]
    if not normal:
        return f"never normal: {timeline(changes)}"
    after = changes[normal[0]:]
    if all("normal" in states and "hidden" not in states for _, states in after):
        return None
    return f"minimized again: {timeline(changes)}"


def hidden_by_the_compositor(desk) -> str | None:
    """The compositor's own view of the window, as the X properties cannot tell: minimized,
    or not drawn."""
    mine = [w for w in desk.wayland_windows() if w["x11"] and w["title"] == SETTINGS_TITLE]
    if len(mine) == 1 and not mine[0]["minimized"] and mine[0]["shown"]:
        return None
    return f"the compositor's window: {mine}"


def timeline(changes: list[tuple[float, set[str]]]) -> str:
    """The states seen, each with its time in seconds from the first."""
    if not changes:
        return "none seen"
    start = changes[0][0]
    return ", ".join(f"+{t - start:.3f} s {sorted(states)}" for t, states in changes)


@contextlib.contextmanager
def one_cpu_busy():
    """A shell loop that keeps one CPU busy, ended by its process id."""
    loop = subprocess.Popen(["sh", "-c", "while :; do :; done"], preexec_fn=harness._die_with_harness)
    try:
        yield
    finally:
        harness.end_child(loop)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "Gnome48":
        sys.argv.pop(1)
        require_gnome48()
        GnomeStart.desktop = shells.Gnome48
        GnomeStart.wayland_session = True
    else:
        require_gnome()
    unittest.main(verbosity=2)
