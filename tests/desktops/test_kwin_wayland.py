"""Under KDE Plasma 6.3 in its Wayland session (KWin 6 the compositor, kded6 the watcher,
plasmashell the panel and tray), with the program on Wayland directly (QT_QPA_PLATFORM=
wayland and no DISPLAY), and beside it as it goes by default in that session (to X11
through Xwayland, as DISPLAY is set): what KWin makes of the window at start, measured over
several starts, and where the figure shows; a click on the tray item, and a second start
of the program carrying its launcher's activation token, bring the panel to the front,
active; the Wayland window's task icon carries the badge.

The program is never told that its window was minimized on Wayland, so what the window
does is read from KWin: a KWin script, loaded over the bus, prints each window's state
into KWin's log.

scripts/debian13 runs this in its Debian 13 root (label plasma6); elsewhere, without
kwin_wayland and plasmashell 6, it skips itself.
"""

import json
import re
import shutil
import subprocess
import sys
import time
import unittest
from pathlib import Path

from shells import APP_ID, frozen, require, shows_figure, wait_for
from harness import DesktopTestCase
from test_plasma6 import COUNT, HOURS, PRESENT, Plasma6

# What the script prints of each normal window, one line each, after a marker of its own.
WINDOWS_SCRIPT = """
for (const w of workspace.windowList()) {
    if (!w.normalWindow) continue;
    print("MARKER " + JSON.stringify({
        pid: w.pid, app: w.desktopFileName, caption: w.caption, kind: String(w).split("(")[0],
        minimized: w.minimized, active: w.active, hidden: w.hidden,
        attention: w.demandsAttention}));
}
print("MARKER end");
"""


class KWinWayland(Plasma6):
    """Plasma6's session with a look into KWin's own account of the windows."""

    name = "kwin6_wayland"

    def _prepare(self):
        super()._prepare()
        # KWin gives an activation token that it will honour while another window is active
        # only to programs whose desktop entry asks for Plasma's window management
        # (plasmashell's does), as in a real session. The test's launcher, which asks KWin for the token of a second
        # start, is a program of that kind: a copy of Python under a name of its own (Python's
        # own entry names Python, and KWin would take either), with its entry.
        self.launcher = self.tmp / "bin" / "pellorin-test-launcher"
        self.launcher.parent.mkdir()
        shutil.copy2(Path(sys.executable).resolve(), self.launcher)
        entry = Path(self.env["XDG_DATA_HOME"]) / "applications" / "pellorin-test-launcher.desktop"
        entry.write_text("[Desktop Entry]\nType=Application\nName=Test launcher\nNoDisplay=true\n"
                         f"Exec={self.launcher}\n"
                         "X-KDE-Wayland-Interfaces=org_kde_plasma_window_management\n")

    def launcher_token(self, app_id: str) -> str:
        """An activation token for starting `app_id`, as a launcher in Plasma's shell gets it."""
        done = subprocess.run([str(self.launcher), str(Path(__file__).with_name("xdg_activation.py")), app_id],
                              env=self.env, capture_output=True, text=True, timeout=20)
        if done.returncode != 0:
            raise AssertionError(f"the launcher's token: {done.stderr}\n{self.kwin_said(str(self.launcher))}")
        return done.stdout.strip()

    def _start_kwin(self):
        # The scripts' print goes to KWin's log, and KWin's core says there which program
        # may use which protocol.
        self.env["QT_LOGGING_RULES"] = "kwin_scripting*=true;js*=true;kwin_core.debug=true"
        # KWin's permission checks stay on, as in a real session: without them KWin counts no
        # client as Plasma's shell, and then refuses the tray a token while another window is
        # active. It learns from KService's catalogue which entry a client's program has (and
        # so what it may ask for); the catalogue is made before KWin starts, so that KWin
        # never reads it missing.
        self.env.pop("KWIN_WAYLAND_NO_PERMISSION_CHECKS", None)
        subprocess.run(["kbuildsycoca6", "--noincremental"], env=self.env, capture_output=True, check=True, timeout=60)
        try:
            super()._start_kwin()
        finally:
            del self.env["QT_LOGGING_RULES"]
        self._scripts = 0

    def kwin_said(self, *words: str) -> str:
        """KWin's log lines that hold any of `words`."""
        text = (self.tmp / "kwin_wayland.log").read_text(errors="replace")
        return "\n".join(line for line in text.splitlines() if any(w in line for w in words))

    def kwin_windows(self) -> list[dict]:
        """KWin's normal windows: pid, app (the desktop file name), caption, kind (KWin's
        class: X11Window or XdgToplevelWindow), minimized, active, hidden, attention."""
        self._scripts += 1
        marker = f"pellorin-windows-{self._scripts}"
        script = self.tmp / f"{marker}.js"
        script.write_text(WINDOWS_SCRIPT.replace("MARKER", marker))
        log = self.tmp / "kwin_wayland.log"
        out = self.bus("call", "--session", "--dest", "org.kde.KWin", "--object-path", "/Scripting", "--method",
                       "org.kde.kwin.Scripting.loadScript", str(script), marker)
        number = re.fullmatch(r"\((?:int32 )?(-?\d+),\)", out)
        if number is None or int(number.group(1)) < 0:
            raise AssertionError(f"KWin's loadScript: {out}")
        try:
            self.bus("call", "--session", "--dest", "org.kde.KWin", "--object-path",
                     f"/Scripting/Script{number.group(1)}", "--method", "org.kde.kwin.Script.run")
            lines = wait_for(lambda: [line.split(marker + " ", 1)[1] for line in
                                      log.read_text(errors="replace").splitlines() if marker + " " in line]
                             if f"{marker} end" in log.read_text(errors="replace") else None, 10,
                             "the script's lines in KWin's log")
        finally:
            self.bus("call", "--session", "--dest", "org.kde.KWin", "--object-path", "/Scripting", "--method",
                     "org.kde.kwin.Scripting.unloadScript", marker)
        return [json.loads(line.rstrip('"')) for line in lines if line.rstrip('"') != "end"]

    def window_of(self, app) -> dict | None:
        mine = [w for w in self.kwin_windows() if w["pid"] == app.pid]
        return mine[0] if len(mine) == 1 else None

    def launch_on(self, platform: str, **launch):
        """The program on KWin's Wayland socket with no X display to go to ("wayland"), or
        with the session's environment, DISPLAY and WAYLAND_DISPLAY both, as it goes by
        default ("default")."""
        if platform == "default":
            return self.launch(**launch)
        saved = {name: self.env.pop(name) for name in ("DISPLAY", "XAUTHORITY") if name in self.env}
        try:
            extra = dict(launch.pop("extra_env", {}), QT_QPA_PLATFORM="wayland")
            return self.launch(extra_env=extra, **launch)
        finally:
            self.env.update(saved)

    def click(self, x: int, y: int):
        """A left click at a point of the screen, through KWin's window on the Xvfb."""
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"],
                       env=dict(self.env, DISPLAY=self.screen_display), check=True, capture_output=True, timeout=10)


STARTS = 6
SETTINGS_TITLE = "Pellorin Settings"
# How the program is started, and KWin's class of its window then: on Wayland directly, and
# by default, which in Plasma's Wayland session (DISPLAY set for Xwayland) is X11.
PLATFORMS = [("wayland", "KWin::XdgToplevelWindow"), ("default", "KWin::X11Window")]


class KWinWaylandDirect(DesktopTestCase):
    desktop = KWinWayland

    def start(self, platform: str, **launch):
        """The program, its window known to KWin and its item to the watcher."""
        desk = self.desk
        app = desk.launch_on(platform, clock=frozen(PRESENT), settings=HOURS, **launch)
        self.addCleanup(app.stop)
        item = desk.wait_item(app, timeout=20)
        wait_for(lambda: desk.window_of(app), 10, "the program's window in KWin")
        return app, item

    def settled_window(self, app) -> dict:
        time.sleep(2.0)
        return self.desk.window_of(app)

    def test_1_the_window_starts_minimized_and_the_figure_reaches_the_item_and_the_badge(self):
        for platform, kind in PLATFORMS:
            minimized = 0
            for run in range(1, STARTS + 1):
                with self.subTest(platform=platform, run=run):
                    app, item = self.start(platform)
                    window = self.settled_window(app)
                    print(f"{platform}, start {run}: {window}", flush=True)
                    self.assertEqual((window["kind"], window["app"]), (kind, APP_ID))
                    self.assertTrue(window["minimized"] and not window["active"], window)
                    minimized += 1
                    self.assertEqual(self.desk.item_label(item), COUNT)
                    self.assertEqual(self.desk.badge_of(item), (int(COUNT), True))
                    if platform == "default":
                        # On X11 the window learns it is minimized, and its title is the figure.
                        self.assertEqual(window["caption"], COUNT)
                    app.stop()
            print(f"{platform}: {minimized}/{STARTS} minimized at start", flush=True)

    def raised(self, app, timeout: float = 10) -> dict:
        """KWin's account of the window once it is in front and active, and its title that
        of the settings panel, which the window shows within a second of knowing itself shown."""
        try:
            wait_for(lambda: self.in_front(app), timeout, "the panel in front, active")
        except AssertionError:
            print(f"KWin: {self.desk.window_of(app)}\n{self.desk.kwin_said('token', 'ctivat')}", flush=True)
            raise
        return wait_for(lambda: (lambda w: w if w and w["caption"] == SETTINGS_TITLE else None)(self.in_front(app)),
                        2.5, "the settings panel's title")

    def in_front(self, app) -> dict | None:
        window = self.desk.window_of(app)
        return window if window and not window["minimized"] and window["active"] else None

    def test_2_a_click_on_the_tray_item_brings_the_panel_to_the_front_and_the_next_puts_it_away(self):
        desk = self.desk
        for platform, _ in PLATFORMS:
            with self.subTest(platform=platform):
                app, _ = self.start(platform)
                self.assertTrue(self.settled_window(app)["minimized"])
                x, y, w, h = self.desk.tray_icon()
                try:
                    desk.click(x + w // 2, y + h // 2)
                    window = self.raised(app)
                    print(f"{platform}, after a click on the item: {window}", flush=True)
                    time.sleep(1.0)
                    desk.click(x + w // 2, y + h // 2)
                    window = wait_for(lambda: (lambda w: w if w["minimized"] else None)(desk.window_of(app)), 10,
                                      "the panel minimized again")
                    print(f"{platform}, after a second click: {window}", flush=True)
                finally:
                    desk.pointer(desk.size[0] // 2, desk.size[1] // 3)
                    app.stop()

    def test_3_a_second_start_brings_the_panel_to_the_front_with_its_launchers_token(self):
        desk = self.desk
        # Something else has the focus first, as when a person starts the program again from
        # the launcher while working elsewhere: KWin's desktop window, taken by a click on it.
        cases = [
            # (what the second start carries, the program's platform, raised)
            *[("the token a launcher in the shell got", lambda: desk.launcher_token(APP_ID), platform, True)
              for platform, _ in PLATFORMS],
            # The control: without the token KWin keeps a Wayland window where it is. (An X11
            # window that asked was raised without one in each run tried, so the control is
            # Wayland's alone.)
            ("no token", lambda: None, "wayland", False),
        ]
        for carried, token_of, platform, expect_raised in cases:
            with self.subTest(carried, platform=platform):
                first, _ = self.start(platform)
                self.assertTrue(self.settled_window(first)["minimized"])
                desk.click(desk.size[0] // 2, desk.size[1] // 3)
                token = token_of()
                print(f"{platform}, {carried}: {token!r}", flush=True)
                second = desk.launch_on(platform, config_home=first.config_home,
                                                extra_env={"XDG_ACTIVATION_TOKEN": token} if token else {})
                self.assertEqual(second.wait_exit(10), 0, second.log_text())
                if expect_raised:
                    window = self.raised(first)
                else:
                    time.sleep(3.0)
                    window = desk.window_of(first)
                    self.assertTrue(window["minimized"] or not window["active"], window)
                print(f"{platform}, {carried}: {window}", flush=True)
                first.stop()

    def test_4_the_task_icon_of_the_wayland_window_is_the_stopwatch_with_the_badge(self):
        desk = self.desk
        wait_for(lambda: desk.task_and_tray() == ([], []), 10, "a panel without the stopwatch")
        app, _ = self.start("wayland")

        def task_badge():
            tasks, _ = desk.task_and_tray()
            if len(tasks) != 1:
                return None
            x, y, w, h = tasks[0]
            # The badge lies over the icon's upper half and is wider than it.
            text = desk.line_text((max(0, x - 16), max(0, y - 12), w + 32, h // 2 + 12))
            return text if shows_figure(text, COUNT) else None
        text = wait_for(task_badge, 15, f"the badge {COUNT} on the one task icon", interval=0.5)
        print(f"the badge on the Wayland window's task icon reads {text.split()!r}", flush=True)


if __name__ == "__main__":
    require("kwin_wayland", "plasmashell", "kded6", "kbuildsycoca6", "Xvfb", "Xwayland", "dbus-daemon", "gdbus",
            "xdotool", "tesseract", "import", "convert")
    unittest.main(verbosity=2)
