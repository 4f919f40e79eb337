"""Under Xfce, xfce4-panel's status tray hosts the program's status item, and a click on
the item's icon in the panel restores the settings panel; a second click, while the
settings panel is the active window, minimizes it again.

The tray draws the item inside the panel's own window (it has no X window of its own), so
the icon is found in the panel's pixels: the rightmost run of columns that the program
brought to the panel. What proves that the click reached the item and not the task button
beside it (which restores and minimizes too) is the Activate call on the bus, counted by
dbus-monitor: exactly one per click.
"""

import subprocess
import time
import unittest
from collections import Counter

from shells import DesktopTestCase, Xfce, frozen, require, wait_for

PRESENT, MODE, FIGURE = "2024-03-15 09:45:30", "0", "-8,840"
ACTIVATE = "member=Activate"


def panel_runs(desk) -> list[tuple[int, int]]:
    """The runs of panel columns (screen x, first to last) that hold anything other than
    the panel's background, left to right; gaps of up to 2 px are bridged."""
    _, px, py, pw, ph = desk.dock_windows()[0]
    raw = subprocess.run(["import", "-window", "root", "-crop", f"{pw}x{ph}+{px}+{py}", "+repage",
                          "-depth", "8", "rgb:-"], env=desk.env, capture_output=True, check=True, timeout=30).stdout
    pixels = [raw[i:i + 3] for i in range(0, pw * ph * 3, 3)]
    background = Counter(pixels).most_common(1)[0][0]

    def differs(p):
        return sum(abs(a - b) for a, b in zip(p, background)) > 48

    # Rows that differ along most of their length are the panel's border, not its items.
    rows = [row for row in range(ph)
            if sum(differs(pixels[row * pw + col]) for col in range(pw)) < pw // 2]
    busy = [any(differs(pixels[row * pw + col]) for row in rows) for col in range(pw)]
    runs, start, gap = [], None, 0
    for col, used in enumerate(busy + [False] * 3):
        if used:
            start = col if start is None else start
            gap = 0
        elif start is not None:
            gap += 1
            if gap > 2:
                runs.append((px + start, px + col - gap))
                start, gap = None, 0
    return runs


def pointer(desk, *actions: str):
    """Real pointer events through the X server (XTEST), as a person's mouse makes them."""
    subprocess.run(["xdotool", *actions], env=desk.env, check=True, capture_output=True, timeout=10)


def new_runs(desk, baseline) -> list[tuple[int, int]]:
    return [r for r in panel_runs(desk) if not any(r[0] <= b[1] and b[0] <= r[1] for b in baseline)]


class XfceStatusItem(DesktopTestCase):
    desktop = Xfce

    def test_clicks_on_the_item_restore_and_minimize_the_panel(self):
        desk = self.desk
        plugins = subprocess.run(["xfconf-query", "-c", "xfce4-panel", "-p", "/plugins", "-lv"], env=desk.env,
                                 capture_output=True, text=True, timeout=20).stdout
        self.assertRegex(plugins, r"/plugins/plugin-\d+\s+systray\b", "no status tray on the panel")

        baseline = panel_runs(desk)
        monitor = desk.spawn("dbus-monitor", [
            "dbus-monitor", "--session",
            "type='method_call',interface='org.kde.StatusNotifierItem',member='Activate'"])
        log = desk.tmp / "dbus-monitor.log"

        def activations() -> int:
            return log.read_text(errors="replace").count(ACTIVATE) if log.exists() else 0

        app = desk.launch(clock=frozen(PRESENT), settings={"CountIn": MODE})
        try:
            win = app.main_window(20)
            wait_for(lambda: desk.is_iconic(win) and desk.title(win) == FIGURE, 3, "the iconic window")
            name = desk.wait_item(app)

            def icon() -> tuple[int, int]:
                """The item's icon, as (x, y) of its middle, once the panel has stopped changing."""
                previous = []

                def settled():
                    runs = new_runs(desk, baseline)
                    same = bool(runs) and bool(previous) and runs == previous[-1]
                    previous.append(runs)
                    return runs[-1] if same else None
                first, last = wait_for(settled, 10, "the item's icon on the panel", interval=0.3)
                _, _, _, ph = desk.panel_area
                return (first + last) // 2, desk.panel_area[1] + ph // 2

            x, y = icon()
            print(f"item's icon around x={x}, y={y}; the program's runs: {new_runs(desk, baseline)}", flush=True)
            pointer(desk, "mousemove", str(x), str(y), "click", "1")
            wait_for(lambda: desk.is_normal(win) and desk.title(win) == "Pellorin Settings", 5,
                     "the settings panel restored by the first click")
            wait_for(lambda: activations() == 1, 2, "one Activate call for the first click")
            wait_for(lambda: desk.focused_window() == win, 3, "the settings panel active")

            # The task button now carries a longer title, which may move the tray.
            x, y = icon()
            pointer(desk, "mousemove", str(x), str(y), "click", "1")
            wait_for(lambda: desk.is_iconic(win) and desk.title(win) == FIGURE, 5,
                     "the settings panel minimized by the second click")
            time.sleep(0.5)
            self.assertEqual(activations(), 2, log.read_text(errors="replace"))
            self.assertTrue(desk.is_iconic(win), sorted(desk.states(win)))
        finally:
            pointer(desk, "mousemove", "500", "500")
            app.stop()
            monitor.terminate()
            monitor.wait(5)


if __name__ == "__main__":
    require("Xvfb", "dbus-daemon", "dbus-monitor", "gdbus", "xfwm4", "xfce4-panel", "xfconf-query", "xdotool",
            "import")
    unittest.main(verbosity=2)
