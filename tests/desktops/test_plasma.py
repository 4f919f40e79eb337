"""Under KDE Plasma 5: the LauncherEntry count as a badge on the program's own task icon,
the status item's tooltip in the system tray with the program and its target, and the item
back in the tray, and with the watcher, after plasmashell and kded5 are started again.

One Plasma start serves every test. The icon-only task manager tells where it draws a
window's icon (it sets _NET_WM_ICON_GEOMETRY on the window, for the minimize animation);
the tray draws its items inside the panel's own window, so the item's icon is found in the
panel's pixels, as the program's new run of columns in the tray's (right) half. The tray's
tooltip is a window of its own (_NET_WM_WINDOW_TYPE_TOOLTIP). Under Plasma the
StatusNotifierWatcher lives in kded5, not in plasmashell: a restarted plasmashell brings
a new host (the tray) but the same watcher.
"""

import re
import subprocess
import time
import unittest
from pathlib import Path

from shells import DesktopTestCase, Plasma, desktop_entry, frozen, require, running, wait_for
from test_xfce_status_item import new_runs, panel_runs

PRESENT = "2024-03-15 09:45:30"
# Hours mode, 16 days 14 h 14 min 30 s before the target: the figure (and the count) 398.
HOURS = {"CountIn": "2", "Day": "1", "Month": "4", "Year": "2024", "Hours": "0", "Min": "0"}
COUNT = "398"
# Seconds mode, 14 min 30 s before the target: a running figure of three digits, no separator.
SECONDS = {"CountIn": "4", "Day": "15", "Month": "3", "Year": "2024", "Hours": "10", "Min": "0"}
TARGET_SHOWN = "15 Mar 2024 10:00"
WATCHER = "org.kde.StatusNotifierWatcher"


def pointer(desk, *actions: str):
    subprocess.run(["xdotool", *actions], env=desk.env, check=True, capture_output=True, timeout=10)


def icon_geometry(desk, win: int) -> tuple[int, int, int, int] | None:
    """Where the task manager draws the window's icon: (x, y, width, height)."""
    prop = desk._window(win).get_full_property(desk._atom("_NET_WM_ICON_GEOMETRY"), 0)
    return tuple(int(v) for v in prop.value) if prop is not None and len(prop.value) == 4 else None


def half_runs(runs, desk, left: bool) -> list[tuple[int, int]]:
    """The runs in the task manager's (left) or the tray's (right) half of the panel."""
    _, px, _, pw, _ = desk.dock_windows()[0]
    middle = px + pw // 2
    return [r for r in runs if (r[1] < middle) == left]


class Running:
    """The program iconic, its status item registered with the watcher."""

    def __init__(self, desk, clock, settings):
        self.desk = desk
        self.app = desk.launch(clock=clock, settings=settings)
        self.win = self.app.main_window(20)
        wait_for(lambda: desk.is_iconic(self.win) and re.fullmatch(r"-?[\d,]+", desk.title(self.win)), 5,
                 "the iconic window with the figure")
        self.item = f"org.kde.StatusNotifierItem-{self.app.pid}-1"
        wait_for(self.registered, 10, f"{self.item} among the watcher's items")

    def registered(self) -> bool:
        return any(entry.split("/")[0] == self.item for entry in self.desk.status_items())

    def figure(self) -> int:
        return int(self.desk.title(self.win).replace(",", ""))


class PlasmaFigure(DesktopTestCase):
    desktop = Plasma

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.desk.install_desktop_entry(desktop_entry())

    def setUp(self):
        pointer(self.desk, "mousemove", "500", "300")
        # The task icon of an earlier test's program gone from the panel.
        time.sleep(1)
        self.baseline = panel_runs(self.desk)

    def tray_icon(self) -> tuple[int, int]:
        """The program's icon in the tray, (x, y) of its middle, once the panel is still."""
        previous = []

        def settled():
            runs = half_runs(new_runs(self.desk, self.baseline), self.desk, left=False)
            same = len(runs) == 1 and bool(previous) and runs == previous[-1]
            previous.append(runs)
            return runs[0] if same else None
        first, last = wait_for(settled, 10, "the item's icon in the tray", interval=0.3)
        _, _, py, _, ph = self.desk.dock_windows()[0]
        return (first + last) // 2, py + ph // 2

    def test_1_badge_on_the_programs_one_task_icon(self):
        desk = self.desk
        run = Running(desk, frozen(PRESENT), HOURS)
        try:
            self.assertEqual(desk.title(run.win), COUNT)
            x, y, w, h = wait_for(lambda: icon_geometry(desk, run.win), 10, "the task manager's icon geometry")
            print(f"task icon at {(x, y, w, h)}", flush=True)
            # The badge sits in the icon's upper part; the clock face below it reads as digits.
            badge = (x, y, w, h * 3 // 5)

            def reads_count():
                text = desk.area_text(badge, white_text=True)
                return text if re.search(rf"(?<!\d){COUNT}(?!\d)", text) else None
            text = wait_for(reads_count, 10, f"the badge {COUNT} on the program's task icon", interval=0.5)
            print(f"the icon reads {text.split()!r}", flush=True)

            tasks = half_runs(new_runs(desk, self.baseline), desk, left=True)
            print(f"new runs in the task manager: {tasks}", flush=True)
            self.assertEqual(len(tasks), 1, f"not one task icon for the program: {tasks}")
            self.assertTrue(tasks[0][0] <= x + w // 2 <= tasks[0][1], f"{tasks} vs the icon at {x}..{x + w}")
        finally:
            run.app.stop()

    def test_2_tray_tooltip_names_the_program_and_the_target(self):
        desk = self.desk
        run = Running(desk, running(PRESENT), SECONDS)
        try:
            status = desk.bus_property(run.item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Status")
            print(f"status {status}", flush=True)
            x, y = self.tray_icon()
            print(f"tray icon around x={x}, y={y}", flush=True)
            # In from the side, as a hand moves: a tooltip wants a motion over the item.
            pointer(desk, "mousemove", str(x - 6), str(y))
            pointer(desk, "mousemove", str(x), str(y))
            wait_for(lambda: desk.dock_windows("TOOLTIP"), 5, "the tray's tooltip")

            def reading():
                """The tooltip's text, once it names the program and the target."""
                tips = desk.dock_windows("TOOLTIP")
                if not tips:
                    return None
                text = desk.area_text(tips[0][1:])
                readings.append(text.split())
                return text if "Pellorin" in text and TARGET_SHOWN in text else None

            # While it shows, and a few seconds of the running figure later: the tooltip
            # carries no figure (the badge does), so it is never out of date.
            for _ in range(2):
                readings = []
                # Fading in, the tooltip shows its text only in part; and a reading (a
                # screenshot and OCR) takes seconds on a busy machine.
                try:
                    wait_for(reading, 10, "a tooltip with the program and the target", interval=0.2)
                except AssertionError:
                    print("\n".join(map(repr, readings)), flush=True)
                    raise
                print(f"tooltip {readings[-1]!r}", flush=True)
                time.sleep(3)
        finally:
            pointer(desk, "mousemove", "500", "300")
            run.app.stop()

    def test_3_the_item_comes_back_after_plasmashell_and_kded5_restart(self):
        desk = self.desk
        run = Running(desk, running(PRESENT), SECONDS)
        try:
            self.tray_icon()
            watcher = desk.watcher_pid()
            desk.stop_shell()
            self.assertTrue(run.app.running(), run.app.log_text())
            self.assertEqual(desk.watcher_pid(), watcher, "the watcher went with plasmashell")
            back = desk.start_shell()
            # The watcher stayed, so the item stays registered with it: what shows that the
            # new tray took the item up is its icon in the new panel.
            self.tray_icon()
            print(f"the item in the new tray {time.monotonic() - back:.2f} s after plasmashell's return",
                  flush=True)

            back = desk.restart_watcher()
            self.assertTrue(run.app.running(), run.app.log_text())
            wait_for(run.registered, 2, "the item registered with the new watcher")
            print(f"registered again {time.monotonic() - back:.2f} s after the watcher's return", flush=True)
            # Neither restart brings the window up: it stays minimized, its title the figure.
            print(f"window states after the restarts: {sorted(desk.states(run.win))}", flush=True)
            self.assertTrue(desk.is_iconic(run.win), sorted(desk.states(run.win)))
            self.assertRegex(desk.title(run.win), r"^-?[\d,]+$")
        finally:
            run.app.stop()


if __name__ == "__main__":
    require("Xvfb", "dbus-daemon", "gdbus", "kwin_x11", "plasmashell", "kbuildsycoca5", "kded5", "xdotool",
            "tesseract", "convert", "import")
    unittest.main(verbosity=2)
