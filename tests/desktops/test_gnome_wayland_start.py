"""Under GNOME Shell 48 in its Wayland session, the program on Wayland directly (chosen with
QT_QPA_PLATFORM=wayland), not through Xwayland: what the window does at start, as mutter
keeps it (the program itself is never told), started from the overview and from the
desktop; and the status item carries the figure, as the title cannot. A click on the
item and a second start, each with the activation token the shell makes for it, bring the
panel to the front.

    test_gnome_wayland_start.py
"""

import time
import unittest

from shells import DesktopTestCase, Gnome48, frozen, require_gnome48, running, wait_for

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

    def test_an_item_click_and_a_second_start_bring_the_panel_to_the_front(self):
        desk = self.desk
        desk.set_overview(False)
        wayland = {"QT_QPA_PLATFORM": "wayland"}
        app = desk.launch(clock=running(PRESENT), settings={"CountIn": "4"}, extra_env=wayland)
        try:
            item = desk.wait_item(app, timeout=20)

            def window():
                mine = [w for w in desk.wayland_windows() if w["wm_class"] == "io.github.pellorin.Pellorin"]
                self.assertLessEqual(len(mine), 1, mine)
                return mine[0] if mine else None

            def minimized():
                w = window()
                return w is not None and w["minimized"] and not w["shown"]

            def in_front():
                w = window()
                return (w is not None and not w["minimized"] and w["shown"] and w["focus"]
                        and w["title"] == "Pellorin Settings")

            wait_for(minimized, 10, "the window minimized after the start")
            # The token as the launcher of a later start gets it from the shell: made the way
            # the AppIndicator extension makes it for a click.
            ways = {
                "a click on the item": lambda: desk.click_item(item),
                "a second start": lambda: self.start_again(app, {**wayland, "XDG_ACTIVATION_TOKEN": desk.activation_token()}),
            }
            for way, bring in ways.items():
                with self.subTest(way):
                    started = time.monotonic()
                    bring()
                    wait_for(in_front, 5, f"the panel in front, with the focus, after {way}", interval=0.05)
                    print(f"{way}: in front after {(time.monotonic() - started) * 1000:.0f} ms", flush=True)
                    desk.click_item(item)  # in front: the click minimizes it, for the next way
                    wait_for(minimized, 5, "the panel minimized by the next click")
            self.assertTrue(app.running())
        finally:
            app.stop()

    def start_again(self, first, env: dict):
        second = self.desk.launch(config_home=first.config_home, extra_env=env)
        self.assertEqual(second.wait_exit(5), 0, second.log_text())


if __name__ == "__main__":
    require_gnome48()
    unittest.main(verbosity=2)
