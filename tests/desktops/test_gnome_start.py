"""Under GNOME Shell (X11), the program starts minimized with the figure in its title,
both when it is started from the Activities overview (as GNOME users start programs, and
the overview is open at login) and from the desktop, several starts in a row on one shell."""

import time
import unittest

from shells import DesktopTestCase, Gnome, frozen, iconic_starts, require_gnome, wait_for

STARTS = 5
PRESENT, MODE, FIGURE = "2024-03-15 09:45:30", "0", "-8,840"


class GnomeStart(DesktopTestCase):
    desktop = Gnome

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

    def test_the_first_restore_after_an_iconic_start_is_kept(self):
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

if __name__ == "__main__":
    require_gnome()
    unittest.main(verbosity=2)
