"""Under GNOME Shell (X11), the program starts minimized with the figure in its title,
both when it is started from the Activities overview (as GNOME users start programs, and
the overview is open at login) and from the desktop, several starts in a row on one shell;
and from the overview with one CPU kept busy, as at login, when everything starts at once
(under GNOME Shell 48 from the desktop too). The first restore after such a start holds.

    test_gnome_start.py [Gnome48]   GNOME Shell 48's Wayland session, the program on Xwayland
"""

import contextlib
import subprocess
import sys
import time
import unittest

import shells
from shells import DesktopTestCase, Gnome, frozen, iconic_starts, require_gnome, require_gnome48, wait_for

import harness  # noqa: E402  (on the path once shells is imported)

STARTS = 5
LOADED_STARTS = 20
PRESENT, MODE, FIGURE = "2024-03-15 09:45:30", "0", "-8,840"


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
        # Under mutter 48 the window is owed a minimize from its map until it is first
        # placed, which may be at this restore (see frmMain::mapAtStart).
        desk = self.desk
        for from_overview in (True, False):
            with self.subTest(from_overview=from_overview):
                desk.set_overview(from_overview)
                app = desk.launch(clock=frozen(PRESENT), settings={"CountIn": MODE})
                try:
                    win = app.main_window(20)
                    time.sleep(1.0)
                    desk.set_overview(False)
                    wait_for(lambda: desk.is_iconic(win), 2, "the iconic window")
                    desk.activate(win)
                    wait_for(lambda: desk.is_normal(win) and desk.title(win) == "Pellorin Settings", 5,
                             "the restored settings window")
                    time.sleep(1.5)
                    self.assertTrue(desk.is_normal(win), f"minimized again: {sorted(desk.states(win))}")
                finally:
                    app.stop()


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
