"""Under KDE Plasma 6.3 in its Wayland session, with the program (through Xwayland, its
default where DISPLAY is set) installed as a package installs it: its desktop entry (with
StartupWMClass) and the stopwatch in the hicolor icon theme, here in a private
XDG_DATA_HOME put in place before the session starts. Iconic starts with the figure in the
title; the program's task icon is the stopwatch and carries the LauncherEntry count as a
badge; the tray item's tooltip names the program and the target; after plasmashell
restarts, the item is back in the new tray. And with nothing installed, the program run
from its build folder, the tray still shows the stopwatch.

Plasma's panel and its popups are Wayland surfaces, not X windows: the task and tray icons
are found in the pixels of the screen (the stopwatch's blue case in the panel's left or
right half), and the badge and the tooltip are read by OCR.

scripts/debian13 runs this in its Debian 13 root (label plasma6); elsewhere, without
kwin_wayland and plasmashell 6, it skips itself.
"""

import os
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import shells
from shells import (APP_ID, Shell, desktop_entry, frozen, iconic_starts, require, shows_figure,
                    wait_for)
import harness
from harness import DesktopTestCase


class Plasma6(Shell):
    """KDE Plasma 6 as its Wayland session runs it: kwin_wayland the compositor, with
    Xwayland for X11 programs (this one included, as by default where DISPLAY is set), then
    kded6 (which holds the StatusNotifierWatcher), kactivitymanagerd (plasmashell will not
    load without it) and plasmashell with its default panel: an icon-only task manager and
    the system tray. KWin draws its output into a window of a private Xvfb (its nested X11
    backend), where `import` takes the screen; `display` is KWin's Xwayland, where the X
    calls of the Desktop read the program's window as KWin keeps it."""

    name = "plasma6"
    startup_timeout = 120.0

    def _start(self):
        shells._become_subreaper()
        self.screen_display = self._start_xvfb()
        self.env = self._private_env({"XDG_SESSION_TYPE": "wayland"})
        self.env.update(KDE_FULL_SESSION="true", KDE_SESSION_VERSION="6", XDG_CURRENT_DESKTOP="KDE",
                        XDG_SESSION_DESKTOP="KDE", LIBGL_ALWAYS_SOFTWARE="1",
                        # As startplasma-wayland sets it: the menu that KService builds its
                        # catalogue of programs from.
                        XDG_MENU_PREFIX="plasma-",
                        # Else plasmashell's task manager is told of no window at all.
                        KWIN_WAYLAND_NO_PERMISSION_CHECKS="1")
        self._prepare()
        self._start_private_bus()
        try:
            self._start_kwin()
            self._x = shells.xdisplay.Display(self.display)
            wait_for(self._wm_ready, self.startup_timeout, "KWin to take Xwayland's display")
            self._wait_managing()
            self._settle()
        except BaseException:
            self._print_logs()
            raise

    def _start_kwin(self):
        """Starts KWin and learns Xwayland's display and cookie from the environment KWin
        gives the programs it starts."""
        w, h = self.size
        session = self.tmp / "session.env"
        # KWin takes the programs to start as bare paths, without arguments.
        tell = self.tmp / "session.sh"
        tell.write_text(f'#!/bin/sh\nenv > "{session}.part" && mv "{session}.part" "{session}"\nexec sleep infinity\n')
        tell.chmod(0o755)
        kwin = self.spawn("kwin_wayland", [
            "kwin_wayland", "--x11-display", self.screen_display, "--width", str(w), "--height", str(h),
            "--xwayland", "--socket", "wayland-pellorin", "--no-lockscreen", str(tell)])

        def started():
            if kwin.poll() is not None:
                raise AssertionError(f"kwin_wayland exited with {kwin.returncode} during start-up")
            return session.exists()
        wait_for(started, self.startup_timeout, "KWin's session with Xwayland")
        given = dict(line.split("=", 1) for line in session.read_text().splitlines() if "=" in line)
        for name in ("WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY"):
            if name in given:
                self.env[name] = given[name]
        self.display = self.env["DISPLAY"]
        if "XAUTHORITY" in self.env:
            os.environ["XAUTHORITY"] = self.env["XAUTHORITY"]

    def _settle(self):
        self.spawn("kbuildsycoca6", ["kbuildsycoca6", "--noincremental"]).wait(60)
        self.spawn("kded6", ["kded6"])
        wait_for(lambda: self.has_name("org.kde.StatusNotifierWatcher"), 30, "kded6's StatusNotifierWatcher")
        self.spawn("kactivitymanagerd", [self.kactivitymanagerd])
        wait_for(lambda: self.has_name("org.kde.ActivityManager"), 30, "kactivitymanagerd")
        self.start_shell()
        time.sleep(5)

    @property
    def kactivitymanagerd(self) -> str:
        for path in ("/usr/libexec/kactivitymanagerd", "/usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd"):
            if Path(path).exists():
                return path
        return "kactivitymanagerd"

    def start_shell(self) -> float:
        self.plasmashell = self.spawn("plasmashell", ["plasmashell", "--no-respawn"])
        wait_for(lambda: self.has_name("org.kde.plasmashell"), self.startup_timeout, "org.kde.plasmashell")
        return time.monotonic()

    def screenshot(self, path: Path, win: int | None = None, frame: bool = False) -> Path:
        """The whole screen as KWin draws it into its Xvfb window."""
        if win is not None:
            raise NotImplementedError("only the whole screen under a Wayland compositor")
        subprocess.run(["import", "-window", "root", str(path)], env=dict(self.env, DISPLAY=self.screen_display),
                       check=True, capture_output=True, timeout=30)
        return Path(path)

    def _prepare(self):
        """The program installed as its package installs it, before the session starts."""
        data = Path(self.env["XDG_DATA_HOME"])
        entry = data / "applications" / f"{APP_ID}.desktop"
        entry.parent.mkdir(parents=True)
        entry.write_text(desktop_entry())
        icons = data / "icons" / "hicolor" / "scalable" / "apps"
        icons.mkdir(parents=True)
        shutil.copy(harness.REPO / "data" / "icons" / "pellorin.svg", icons / f"{APP_ID}.svg")

    def stop_shell(self):
        """Ends plasmashell (panel, task manager and tray) by its process id; the watcher is
        kded6's and stays."""
        harness.end_child(self.plasmashell)
        wait_for(lambda: not self.has_name("org.kde.plasmashell"), 10, "plasmashell gone from the bus")

    def pointer(self, x: int, y: int):
        """Moves the pointer over KWin's window, which KWin takes as its own pointer's motion."""
        subprocess.run(["xdotool", "mousemove", str(x), str(y)], env=dict(self.env, DISPLAY=self.screen_display),
                       check=True, capture_output=True, timeout=10)

    def screen_pixels(self) -> list[bytes]:
        """The screen's pixels, row by row, as 3-byte RGB."""
        w, h = self.size
        raw = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"],
                             env=dict(self.env, DISPLAY=self.screen_display), capture_output=True, check=True,
                             timeout=30).stdout
        return [raw[i:i + 3] for i in range(0, w * h * 3, 3)]

    def stopwatches(self) -> list[tuple[int, int, int, int]]:
        """Where the panel along the bottom shows the stopwatch: (x, y, width, height) of each
        run of columns that hold its case's slate blue, left to right."""
        w, h = self.size
        pixels = self.screen_pixels()
        top = h - PANEL_HEIGHT
        columns: dict[int, list[int]] = {}
        for y in range(top, h):
            for x in range(w):
                if is_case(pixels[y * w + x]):
                    columns.setdefault(x, []).append(y)
        found, run = [], []
        for x in sorted(columns) + [None]:
            if run and (x is None or x > run[-1] + 2):
                ys = [y for c in run for y in columns[c]]
                if sum(len(columns[c]) for c in run) >= 20:
                    found.append((run[0], min(ys), run[-1] - run[0] + 1, max(ys) - min(ys) + 1))
                run = []
            if x is not None:
                run.append(x)
        return found

    def line_text(self, area: tuple[int, int, int, int]) -> str:
        """The one line of text in a part of the screen, as tesseract reads it: a badge's
        digits, which OCR of the area as scattered text misreads as the crop shifts."""
        x, y, w, h = area
        shot = self.screenshot(Path(tempfile.mktemp(suffix=".png", dir=self.tmp)))
        big = shot.with_suffix(".big.png")
        try:
            self._run(["convert", str(shot), "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-colorspace", "Gray",
                       "-resize", "300%", str(big)])
            return self._run(["tesseract", str(big), "-", "--psm", "7"]).stdout.decode("utf-8", "replace")
        finally:
            shot.unlink()
            big.unlink(missing_ok=True)

    def task_and_tray(self) -> tuple[list, list]:
        """The stopwatches in the panel's left half (the task manager) and right half (the tray)."""
        middle = self.size[0] // 2
        found = self.stopwatches()
        return [s for s in found if s[0] < middle], [s for s in found if s[0] >= middle]

    def tray_icon(self, timeout: float = 15) -> tuple[int, int, int, int]:
        """The one stopwatch in the tray, once it is there."""
        def found():
            _, tray = self.task_and_tray()
            return tray[0] if len(tray) == 1 else None
        return wait_for(found, timeout, "one stopwatch in the tray", interval=0.5)


def is_case(p: bytes) -> bool:
    """A pixel of the stopwatch's case (slate blue, #2f4a66 to #5f7f9f as drawn): not the
    panel's greys, the wallpaper's purples and reds, nor the badge's light blue."""
    r, g, b = p
    return r <= 120 and 15 <= g - r and 40 <= b - r and b <= 185 and g <= 150


PRESENT = "2024-03-15 09:45:30"
# Hours mode, 16 days 14 h 14 min 30 s before the target: the figure (and the count) 398.
HOURS = {"CountIn": "2", "Day": "1", "Month": "4", "Year": "2024", "Hours": "0", "Min": "0"}
COUNT = "398"
TARGET_SHOWN = "1 Apr 2024 00:00"
# The panel's height with its floating margin, at Plasma 6's defaults.
PANEL_HEIGHT = 60


class Plasma6Figure(DesktopTestCase):
    desktop = Plasma6

    def launch(self):
        """The program with the figure 398, iconic, its item held by the watcher."""
        app, win, item = self.desk.launch_counting(clock=frozen(PRESENT), settings=HOURS)
        self.assertEqual(self.desk.title(win), COUNT)
        return app, win, item

    def one_task(self):
        """The one stopwatch in the task manager, once it is there."""
        def found():
            tasks, _ = self.desk.task_and_tray()
            return tasks[0] if len(tasks) == 1 else None
        return wait_for(found, 10, "one stopwatch in the task manager", interval=0.5)

    def test_1_starts_iconic_with_the_figure(self):
        # Days mode at the default target, as tests/desktops/test_iconic_start.py starts it.
        failures = iconic_starts(self.desk, 5, PRESENT, "0", "-8,840")
        self.assertEqual(failures, [])

    def test_2_the_task_icon_is_the_stopwatch_and_carries_the_badge(self):
        desk = self.desk
        # No stopwatch on the panel without the program (an earlier test's gone with it).
        wait_for(lambda: desk.task_and_tray() == ([], []), 10, "a panel without the stopwatch")
        app, win, _ = self.launch()
        try:
            print(f"the stopwatch in the task manager at {self.one_task()}", flush=True)
            readings = []

            def reads_count():
                # Where the icon is now: the task manager may still be moving it in.
                x, y, w, h = self.one_task()
                # The badge lies over the icon's upper half and is wider than it.
                badge = (max(0, x - 16), max(0, y - 12), w + 32, h // 2 + 12)
                text = desk.line_text(badge)
                readings.append(f"{badge}: {text.split()!r}")
                return text if shows_figure(text, COUNT) else None
            try:
                text = wait_for(reads_count, 10, f"the badge {COUNT} on the task icon", interval=0.5)
            except AssertionError:
                print("\n".join(readings[-3:]), flush=True)
                raise
            print(f"the badge reads {text.split()!r}", flush=True)
        finally:
            app.stop()
        wait_for(lambda: desk.task_and_tray() == ([], []), 10, "the stopwatches gone with the program")

    def test_3_the_tray_items_tooltip_names_the_program_and_the_target(self):
        desk = self.desk
        app, win, _ = self.launch()
        try:
            x, y, w, h = self.desk.tray_icon()
            print(f"the stopwatch in the tray at {(x, y, w, h)}", flush=True)
            sw, sh = desk.size
            # In from the side, as a hand moves: a tooltip wants a motion over the item.
            desk.pointer(x - 8, y + h // 2)
            desk.pointer(x + w // 2, y + h // 2)
            # The tooltip shows above the panel, beside the item.
            left = max(0, x - 250)
            above = (left, sh - 220, min(sw - left, 500), 180)

            def tooltip():
                text = desk.area_text(above)
                return text if "Pellorin" in text and TARGET_SHOWN in text else None
            text = wait_for(tooltip, 10, f"the tray's tooltip with Pellorin and {TARGET_SHOWN}", interval=0.5)
            print(f"the tooltip reads {text.split()!r}", flush=True)
        finally:
            desk.pointer(sw // 2, sh // 3)
            app.stop()

    def test_4_the_item_is_back_after_plasmashell_restarts(self):
        desk = self.desk
        app, win, item = self.launch()
        try:
            self.desk.tray_icon()
            desk.stop_shell()
            wait_for(lambda: desk.stopwatches() == [], 10, "the panel gone with plasmashell")
            self.assertTrue(app.running(), app.log_text())
            back = desk.start_shell()
            self.assertIn(item, [entry.split("/")[0] for entry in desk.status_items()])
            self.desk.tray_icon()
            print(f"the stopwatch in the new tray {time.monotonic() - back:.2f} s after plasmashell's return",
                  flush=True)
            self.one_task()
            self.assertTrue(desk.is_iconic(win), sorted(desk.states(win)))
        finally:
            app.stop()


class Plasma6NothingInstalled(Plasma6):
    """The same session with nothing of the program installed: it runs from its build folder."""

    def _prepare(self):
        pass


class Plasma6FromTheBuildFolder(DesktopTestCase):
    desktop = Plasma6NothingInstalled

    def test_the_tray_shows_the_stopwatch(self):
        # No icon of the program in any theme here: the tray finds the stopwatch by name only
        # through the item's own icon folder, or shows a blank.
        app, win, _ = self.desk.launch_counting(clock=frozen(PRESENT), settings=HOURS)
        try:
            print(f"the stopwatch in the tray at {self.desk.tray_icon()}, nothing installed", flush=True)
        finally:
            app.stop()


if __name__ == "__main__":
    # kded6 and kbuildsycoca6 come with Plasma 6 (Plasma 5 has kded5 and kbuildsycoca5).
    require("kwin_wayland", "plasmashell", "kded6", "kbuildsycoca6", "Xvfb", "Xwayland", "dbus-daemon", "gdbus",
            "xdotool", "tesseract", "import", "convert")
    unittest.main(verbosity=2)
