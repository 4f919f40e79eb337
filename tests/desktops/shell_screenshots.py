"""Takes the README's pictures of the figure under each real desktop shell, with the clock
and the settings of tests/e2e/screenshots.py (the figure "18 14:14:30", days and time, and
so the badge 18):

    docs/screenshots/gnome.png   GNOME Shell's top bar, right part: the status item's label
    docs/screenshots/gnome48.png GNOME Shell 48's top bar (Wayland session), right part: the
                                 status item's stopwatch and label
    docs/screenshots/xfce.png    xfce4-panel: the task button's title and the status tray
    docs/screenshots/plasma.png  Plasma's panel, left part: the badge on the task icon
    docs/screenshots/plasma6.png Plasma 6's panel (Wayland session), left part: the same
    docs/screenshots/plank.png   Plank's dock: the badge on the program's item
    docs/screenshots/gnome-dock.png   GNOME Shell's Dash-to-Dock: the badge on the program's icon

One shell at a time. A shell that is not installed is skipped, loudly; a shell that is
installed but does not show the figure fails the run, and leaves its old picture alone.
Run through tests/e2e/screenshots.sh, which installs what is missing and builds first.
"""

from __future__ import annotations

import re
import shutil
import subprocess
import sys
import time
import traceback
from pathlib import Path

from shells import APP_ID, Gnome, Gnome48, Plank, Plasma, Xfce, desktop_entry, wait_for
from harness import PELLORIN, REPO

from screenshots import FIGURE, PRESENT, SETTINGS, strip_dates  # tests/e2e/screenshots.py
from test_gnome_dock import DOCK, DOCK_HEIGHT, GnomeWithDock, badge_text

OUT = REPO / "docs" / "screenshots"


class WithIcon:
    """A shell with the stopwatch in the private hicolor theme, as an installed program has
    it: docks and task managers draw the entry's icon, not the window's."""

    def _prepare(self):
        target = Path(self.env["XDG_DATA_HOME"]) / "icons" / "hicolor" / "scalable" / "apps" / f"{APP_ID}.svg"
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(REPO / "data" / "icons" / "pellorin.svg", target)
        super()._prepare()


def crop(desk, area: tuple[int, int, int, int], name: str):
    full = desk.screenshot(desk.tmp / f"{name}.screen.png")
    x, y, w, h = area
    subprocess.run(["convert", str(full), "-crop", f"{w}x{h}+{x}+{y}", "+repage", str(OUT / name)], check=True)
    strip_dates(OUT / name)
    print(OUT / name, flush=True)


def start(desk, tray: bool = True):
    """The program under the frozen clock, iconic with the figure in its title, and its
    status item registered where the shell has a `tray`."""
    app = desk.launch(clock=PRESENT, tz="UTC", locale="C.UTF-8", settings=SETTINGS,
                      program=getattr(desk, "bin", None) and desk.bin / "pellorin")
    win = app.main_window(20)
    try:
        wait_for(lambda: desk.is_iconic(win), 5, "the iconic window")
    except AssertionError:
        desk.minimize(win)  # Plasma restores one start in twenty; the picture is of the iconic one
    wait_for(lambda: desk.is_iconic(win) and desk.title(win) == FIGURE, 5, f"{FIGURE} in the title")
    desk.wait_item(app, present=tray)
    return app, win


def reads(desk, area, text: str) -> bool:
    """Whether OCR finds `text` in the screen's `area`, not as part of a longer figure."""
    found = desk.area_text(area)
    return re.search(rf"(?<![\d:]){re.escape(text)}(?![\d:])", found) is not None


def colour_pixels(desk, area, colour) -> int:
    """How many pixels of the screen's `area` are of the `colour` (a test of r, g, b): the
    badges' discs, whose digits are too small for OCR to read reliably."""
    x, y, w, h = area
    raw = subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8",
                          "rgb:-"], env=desk.env, capture_output=True, check=True, timeout=30).stdout
    return sum(1 for i in range(0, len(raw) - 2, 3) if colour(raw[i], raw[i + 1], raw[i + 2]))


# -- the shells ---------------------------------------------------------------------------

GNOME_TOP_BAR = 32  # at 1024x768, 96 dpi; the shadow under it starts at 32


def gnome():
    with Gnome() as desk:
        desk.set_overview(False)
        start(desk)
        width = desk.size[0]
        # The right part: the status item beside the system menu, and not the clock in the
        # middle, which shows the real time.
        area = (width - 240, 0, 240, GNOME_TOP_BAR)
        wait_for(lambda: reads(desk, area, FIGURE), 15, "the figure on the top bar", interval=0.5)
        crop(desk, area, "gnome.png")


def gnome48():
    from test_gnome_label import TOP_BAR_ROWS, stopwatch_pixels
    with Gnome48() as desk:
        desk.set_overview(False)
        width = desk.size[0]
        # As under GNOME Shell 43: the item beside the system menu, not the clock.
        area = (width - 240, 0, 240, GNOME_TOP_BAR)
        start(desk)
        wait_for(lambda: reads(desk, area, FIGURE), 15, "the figure on the top bar", interval=0.5)
        # The program runs from its build folder; the item names the icon theme there.
        wait_for(lambda: stopwatch_pixels(desk, (width - 240, 0, 240, TOP_BAR_ROWS)) > 10, 15,
                 "the stopwatch on the top bar", interval=0.5)
        crop(desk, area, "gnome48.png")


def gnome_shell_major() -> int:
    version = subprocess.run(["gnome-shell", "--version"], capture_output=True, text=True).stdout
    found = re.search(r"(\d+)\.", version)
    return int(found.group(1)) if found else 0


XFCE_PLUGINS = """  <property name="plugins" type="empty">
    <property name="plugin-3" type="string" value="applicationsmenu">
      <property name="show-button-title" type="bool" value="false"/>
    </property>
    <property name="plugin-4" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
"""


class XfceShot(Xfce):
    """The tests' panel with the applications menu's button before the task buttons and
    the status tray pushed to the right end, as Xfce's own panel has them, on a screen
    narrow enough that the strip is not mostly empty."""

    def _prepare(self):
        super()._prepare()
        panel = Path(self.env["XDG_CONFIG_HOME"]) / "xfce4" / "xfconf" / "xfce-perchannel-xml" / "xfce4-panel.xml"
        text = panel.read_text()
        ids = "".join(f'        <value type="int" value="{n}"/>\n' for n in (3, 1, 4, 2))
        text = re.sub(r'(<property name="plugin-ids" type="array">\n).*?(      </property>)',
                      lambda m: m.group(1) + ids + m.group(2), text, flags=re.S)
        text = text.replace('  <property name="plugins" type="empty">\n', XFCE_PLUGINS)
        panel.write_text(text)


def xfce():
    with XfceShot(size=(480, 360)) as desk:
        start(desk)
        area = desk.panel_area
        wait_for(lambda: reads(desk, area, FIGURE), 15, "the figure on the task button", interval=0.5)
        time.sleep(1)  # the tray's icon, which follows its registration
        crop(desk, area, "xfce.png")


class PlasmaShot(WithIcon, Plasma):
    pass


def plasma():
    with PlasmaShot() as desk:
        desk.install_desktop_entry(desktop_entry())
        start(desk)
        _, x, y, w, h = desk.dock_windows()[0]
        # The left part: the launcher and the task manager, not the clock, which shows the
        # real time.
        area = (x, y, 270, h)
        # Plasma's badge is a disc in the theme's light blue, its digits too small for OCR.
        wait_for(lambda: colour_pixels(desk, area, lambda r, g, b: r < 130 and g > 140 and b > 200) > 25, 20,
                 "the blue badge on the task icon", interval=0.5)
        crop(desk, area, "plasma.png")


def plasma6():
    from test_plasma6 import PANEL_HEIGHT, Plasma6  # its entry and icon are in place from the start

    with Plasma6() as desk:
        start(desk)
        w, h = desk.size

        def badge() -> bool:
            tasks, _ = desk.task_and_tray()
            if len(tasks) != 1:
                return False
            # Plasma's badge is a disc in the theme's light blue, its two digits too small
            # for OCR.
            x, y, tw, th = tasks[0]
            pixels = desk.screen_pixels()
            blue = [pixels[row * w + col] for row in range(max(0, y - 12), y + th // 2)
                    for col in range(max(0, x - 16), x + tw + 16)]
            return sum(1 for r, g, b in blue if r < 130 and g > 140 and b > 200) > 25
        wait_for(badge, 20, "the badge on the task icon", interval=0.5)
        # The left part: the launcher and the task manager, not the clock, which shows the
        # real time.
        crop(desk, (0, h - PANEL_HEIGHT, 270, PANEL_HEIGHT), "plasma6.png")


class GnomeDockShot(WithIcon, GnomeWithDock):
    pass


def gnome_dock():
    with GnomeDockShot() as desk:
        desk.set_overview(False)
        start(desk)
        w, h = desk.size
        wait_for(lambda: badge_text(desk, (0, h - DOCK_HEIGHT, w, DOCK_HEIGHT)), 15, "the red badge on the dock",
                 interval=0.5)
        # The dock's middle, where its few icons are.
        crop(desk, (w // 2 - 120, h - DOCK_HEIGHT, 240, DOCK_HEIGHT), "gnome-dock.png")


class PlankShot(WithIcon, Plank):
    pass


def plank():
    with PlankShot(size=(640, 480), desktop_entries={f"{APP_ID}.desktop": desktop_entry()},
                   programs={"pellorin": PELLORIN}) as desk:
        start(desk, tray=False)
        area = desk.panel_area
        # Plank's badge is a red disc; the stopwatch's hand alone has fewer than 100 such pixels.
        wait_for(lambda: colour_pixels(desk, area, lambda r, g, b: r > 180 and g < 90 and b < 90) > 200, 15,
                 "the red badge on the dock", interval=0.5)
        crop(desk, area, "plank.png")


SHELLS = {
    "gnome": (gnome, ["gnome-shell", "/usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com"]),
    "gnome48": (gnome48, ["gnome-shell", "Xwayland", "/usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com"]),
    "xfce": (xfce, ["xfwm4", "xfce4-panel"]),
    "plasma": (plasma, ["kwin_x11", "plasmashell", "kbuildsycoca5"]),
    "plasma6": (plasma6, ["kwin_wayland", "plasmashell", "kbuildsycoca6", "Xwayland"]),
    "plank": (plank, ["openbox", "plank"]),
    "gnome-dock": (gnome_dock, ["gnome-shell", f"/usr/share/gnome-shell/extensions/{DOCK}"]),
}


def main(names: list[str]) -> int:
    failed = []
    for name in names or SHELLS:
        shoot, programs = SHELLS[name]
        missing = [p for p in programs if shutil.which(p) is None and not Path(p).exists()]
        if name == "gnome48" and not missing and gnome_shell_major() < 48:
            missing = ["GNOME Shell 48 or later (scripts/debian13 has it)"]
        if missing:
            bar = "!" * 78
            print(f"{bar}\nSKIPPED {name}.png: not installed: {', '.join(missing)}\n{bar}", flush=True)
            continue
        try:
            shoot()
        except Exception:
            traceback.print_exc()
            print(f"FAILED: {name}.png not taken", file=sys.stderr, flush=True)
            failed.append(name)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
