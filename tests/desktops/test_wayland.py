"""In a Wayland-only session the window's title never shows the figure (the compositor
never tells a window it is minimized), so the status item and the badge are where it
shows. Under Weston with no X server at all: the program finds the Wayland display by
itself, registers its item with KDE's watcher, and the item's label and badge carry the
figure, renewed each second; the tooltip names the target.
"""

import math
import re
import signal
import time
import unittest
from pathlib import Path

from shells import DesktopTestCase, Weston, frozen, require, running, wait_for

PRESENT = "2024-03-15 09:45:30"
# Seconds mode, 26 h 14 min 30 s before the target: 94,470 seconds at PRESENT.
SETTINGS = {"CountIn": "4", "Day": "16", "Month": "3", "Year": "2024", "Hours": "12", "Min": "0"}
FIGURE_AT_PRESENT = 94470


def number(figure: str) -> int:
    return int(figure.replace(",", ""))


class WaylandOnly(DesktopTestCase):
    desktop = Weston

    def start(self, clock: dict):
        app = self.desk.launch(clock=clock, settings=SETTINGS)
        self.addCleanup(app.stop)
        item = self.desk.wait_item(app, timeout=20)
        platforms = set(re.findall(r"/platforms/lib(\w+)[-.]", Path(f"/proc/{app.pid}/maps").read_text()))
        self.assertEqual(platforms, {"qwayland"}, "the program's platform plugins")
        return app, item

    def test_the_item_and_the_badge_carry_the_figure(self):
        app, item = self.start(frozen(PRESENT))
        wait_for(lambda: self.desk.item_label(item) == "94,470", 5, "the label 94,470")
        self.assertEqual(self.desk.badge_of(item), (FIGURE_AT_PRESENT, True))
        tooltip = self.desk.bus_property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip")
        self.assertIn("'Pellorin', '16 Mar 2024 12:00:00')", tooltip)

        app.signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(10), 0, app.log_text())

    def test_the_label_and_the_badge_follow_the_running_clock(self):
        launched = time.monotonic()
        app, item = self.start(running(PRESENT))

        def agreeing() -> int | None:
            """The label's figure, when the badge showed the same between two equal reads."""
            label = self.desk.item_label(item)
            count, visible = self.desk.badge_of(item)
            return number(label) if visible and self.desk.item_label(item) == label == f"{count:,}" else None

        first = wait_for(agreeing, 5, "the label and the badge to agree")
        # The clock started at PRESENT when the program did: the first figure is the one of
        # the seconds gone since, not a figure left from another moment.
        gone = math.ceil(time.monotonic() - launched)
        self.assertIn(first, range(FIGURE_AT_PRESENT - gone - 1, FIGURE_AT_PRESENT + 1), (first, gone))
        time.sleep(2)
        second = wait_for(agreeing, 5, "the label and the badge to agree again")
        # About two seconds later, whatever the reads cost: counted down, by the second.
        self.assertIn(first - second, range(1, 5), (first, second))


if __name__ == "__main__":
    require("weston", "kded5", "dbus-daemon", "gdbus")
    unittest.main(verbosity=2)
