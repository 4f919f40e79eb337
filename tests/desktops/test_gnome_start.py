"""Under GNOME Shell (X11), the program starts minimized with the figure in its title,
both when it is started from the Activities overview (as GNOME users start programs, and
the overview is open at login) and from the desktop, several starts in a row on one shell."""

import time
import unittest

from shells import Gnome, frozen, require, wait_for

STARTS = 5
PRESENT, MODE, FIGURE = "2024-03-15 09:45:30", "0", "-8,840"
SETTLE = 2.0  # seconds after the overview closes: the window is iconic by then


class GnomeStart(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desk = Gnome().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.desk.__exit__(None, None, None)

    def start_and_check(self, from_overview: bool) -> list[str]:
        """STARTS runs, each with its own settings folder; the failures, one line each."""
        desk = self.desk
        failures = []
        for run in range(1, STARTS + 1):
            desk.set_overview(from_overview)
            app = desk.launch(clock=frozen(PRESENT), settings={"CountIn": MODE})
            try:
                win = app.main_window(20)
                # Long enough for the window manager to map it, and the program to answer.
                time.sleep(1.0)
                desk.set_overview(False)
                try:
                    wait_for(lambda: desk.is_iconic(win) and desk.title(win) == FIGURE, SETTLE,
                             "the iconic window with the figure")
                    # Iconic for good, not only for a moment.
                    time.sleep(1.0)
                    if not desk.is_iconic(win) or desk.title(win) != FIGURE:
                        raise AssertionError("it did not stay so")
                except AssertionError as e:
                    failures.append(f"start {run}: {sorted(desk.states(win))} {desk.title(win)!r}: {e}")
            finally:
                app.stop()
        print(f"{'from the overview' if from_overview else 'from the desktop'}: "
              f"{STARTS - len(failures)}/{STARTS} iconic with the figure", flush=True)
        return failures

    def test_started_from_the_overview(self):
        failures = self.start_and_check(from_overview=True)
        self.assertEqual(failures, [])

    def test_started_from_the_desktop(self):
        failures = self.start_and_check(from_overview=False)
        self.assertEqual(failures, [])


if __name__ == "__main__":
    require("Xvfb", "dbus-daemon", "gdbus", "gsettings", "xdotool", "gnome-shell",
            "/usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com")
    try:
        import dbusmock  # noqa: F401
    except ImportError:
        require("python3-dbusmock")
    unittest.main(verbosity=2)
