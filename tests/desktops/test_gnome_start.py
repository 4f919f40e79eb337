"""Under GNOME Shell (X11), the program starts minimized with the figure in its title,
both when it is started from the Activities overview (as GNOME users start programs, and
the overview is open at login) and from the desktop, several starts in a row on one shell."""

import time
import unittest

from shells import Gnome, iconic_starts, require

STARTS = 5
PRESENT, MODE, FIGURE = "2024-03-15 09:45:30", "0", "-8,840"


class GnomeStart(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desk = Gnome().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.desk.__exit__(None, None, None)

    def starts(self, from_overview: bool) -> list[str]:
        def close_overview():
            # Long enough for the window manager to map the window, and the program to answer.
            time.sleep(1.0)
            self.desk.set_overview(False)
        print("from the overview:" if from_overview else "from the desktop:", end=" ")
        return iconic_starts(self.desk, STARTS, PRESENT, MODE, FIGURE,
                             before=lambda: self.desk.set_overview(from_overview), after_map=close_overview)

    def test_started_from_the_overview(self):
        self.assertEqual(self.starts(from_overview=True), [])

    def test_started_from_the_desktop(self):
        self.assertEqual(self.starts(from_overview=False), [])


if __name__ == "__main__":
    require("Xvfb", "dbus-daemon", "gdbus", "gsettings", "xdotool", "gnome-shell",
            "/usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com")
    try:
        import dbusmock  # noqa: F401
    except ImportError:
        require("python3-dbusmock")
    unittest.main(verbosity=2)
