"""Under GNOME Shell with the AppIndicator extension, a click on the program's status item
(the extension calls the item's Activate) brings the minimized settings panel up, restored
and in front with the focus, and a second click, while it is in front, minimizes it again;
a click (from a caller that gives no token) as the window turns iconic at the start
restores it for good.

    test_gnome_item_click.py [Gnome48]   GNOME Shell 48's Wayland session, the program on Xwayland
"""

import sys
import time
import unittest

import shells
from shells import Gnome, require_gnome, require_gnome48, running, wait_for

PRESENT = "2024-03-15 09:45:30"


class GnomeItemClick(unittest.TestCase):
    shell = Gnome

    def test_a_click_brings_the_panel_to_the_front_and_the_next_minimizes_it(self):
        with self.shell() as desk:
            desk.set_overview(False)
            app, win, item = desk.launch_counting(clock=running(PRESENT), settings={"CountIn": "4"})

            # As the extension passes a double click on: under GNOME 48 with the activation
            # token it makes first.
            def click():
                desk.click_item(item)

            click()
            wait_for(lambda: desk.is_normal(win) and desk.title(win) == "Pellorin Settings", 5,
                     "the restored settings panel")
            wait_for(lambda: desk.focused_window() == win, 3, "the panel in front, with the focus")
            click()
            wait_for(lambda: desk.is_iconic(win) and desk.title(win) != "Pellorin Settings", 5,
                     "the panel minimized again, with the figure")
            self.assertTrue(app.running())

    def test_a_click_as_the_window_turns_iconic_restores_it_for_good(self):
        # Without a token, as any program of the session may call the item: the restore
        # then rests on the map request and the toolkit's own activation. mutter 48 may
        # owe the window a minimize from its map until the restore.
        with self.shell() as desk:
            desk.set_overview(False)
            app = desk.launch(clock=running(PRESENT), settings={"CountIn": "4"})
            win = app.main_window(20)
            item = desk.wait_item(app, timeout=20)
            wait_for(lambda: desk.is_iconic(win), 5, "the iconic window", interval=0.005)
            desk.bus("call", "--session", "--dest", item, "--object-path", "/StatusNotifierItem",
                     "--method", "org.kde.StatusNotifierItem.Activate", "0", "0")
            wait_for(lambda: desk.is_normal(win) and desk.title(win) == "Pellorin Settings", 5,
                     "the restored settings panel")
            time.sleep(1.5)
            self.assertTrue(desk.is_normal(win), f"minimized again: {sorted(desk.states(win))}")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "Gnome48":
        sys.argv.pop(1)
        require_gnome48("xdotool")
        GnomeItemClick.shell = shells.Gnome48
    else:
        require_gnome()
    unittest.main(verbosity=2)
