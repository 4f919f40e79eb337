"""Under GNOME Shell 48 in its Wayland session, the program on Wayland directly (chosen with
QT_QPA_PLATFORM=wayland), not through Xwayland: what the window does at start, as mutter
keeps it (the program itself is never told), started from the overview and from the
desktop; and the status item carries the figure, as the title cannot.

    test_gnome_wayland_start.py
"""

import time
import unittest

from shells import DesktopTestCase, Gnome48, frozen, require_gnome48, wait_for

STARTS = 3
PRESENT, MODE, FIGURE = "2024-03-15 09:45:30", "0", "-8,840"


class GnomeWaylandStart(DesktopTestCase):
    desktop = Gnome48

    def test_the_window_starts_minimized_and_the_item_carries_the_figure(self):
        desk = self.desk
        for from_overview in (True, False):
            for run in range(1, STARTS + 1):
                with self.subTest(from_overview=from_overview, run=run):
                    desk.set_overview(from_overview)
                    app = desk.launch(clock=frozen(PRESENT), settings={"CountIn": MODE},
                                      extra_env={"QT_QPA_PLATFORM": "wayland"})
                    try:
                        item = desk.wait_item(app, timeout=20)
                        mine = lambda: [w for w in desk.wayland_windows()  # noqa: E731
                                        if w["wm_class"] == "io.github.pellorin.Pellorin"]
                        wait_for(lambda: len(mine()) == 1, 10, "the program's window")
                        self.assertFalse(mine()[0]["x11"], "on Xwayland, not on Wayland")
                        time.sleep(1.0)
                        desk.set_overview(False)
                        time.sleep(2.0)
                        window = mine()[0]
                        self.assertTrue(window["minimized"] and not window["shown"], window)
                        self.assertEqual(desk.item_label(item), FIGURE)
                    finally:
                        app.stop()
                        time.sleep(0.5)


if __name__ == "__main__":
    require_gnome48()
    unittest.main(verbosity=2)
