"""Under GNOME Shell 43 with Dash-to-Dock (the dock that Ubuntu's own is made from), the
LauncherEntry count shows as a badge on the program's dock icon, and goes with the
program. The dock matches the window to the program's menu entry (StartupWMClass), which
the test puts where an installed program has it.
"""

import re
import tempfile
import unittest
from pathlib import Path

from shells import APP_ID, Gnome, desktop_entry, frozen, require_gnome, shows_figure, wait_for
from harness import PELLORIN

PRESENT = "2024-03-15 09:45:30"
# Hours mode, 16 days 14 h 14 min 30 s before the target: the figure (and the count) 398.
HOURS = {"CountIn": "2", "Day": "1", "Month": "4", "Year": "2024", "Hours": "0", "Min": "0"}
COUNT = "398"
DOCK = "dash-to-dock@micxgx.gmail.com"
DOCK_HEIGHT = 100  # its icons of 48 px and their padding, along the bottom
BADGE_AREA = 100  # px: less is a stray red pixel, not a badge


class GnomeWithDock(Gnome):
    name = "gnome+dash-to-dock"
    extensions = Gnome.extensions + [DOCK]

    def _prepare(self):
        super()._prepare()
        entry = Path(self.env["XDG_DATA_HOME"]) / "applications" / f"{APP_ID}.desktop"
        entry.parent.mkdir(parents=True, exist_ok=True)
        entry.write_text(desktop_entry())
        # The shell knows only entries whose Exec it finds on PATH, as an installed one is.
        self.bin = self.tmp / "bin"
        self.bin.mkdir()
        (self.bin / "pellorin").symlink_to(PELLORIN.resolve())
        self.env["PATH"] = f"{self.bin}:{self.env['PATH']}"

    def _start_shell(self):
        # Always on the screen: by default the dock hides where a window would cover it.
        self._run(["gsettings", "set", "org.gnome.shell.extensions.dash-to-dock", "dock-fixed", "true"])
        super()._start_shell()


def badge_text(desk, area) -> str | None:
    """The text on the red badge in `area` of the screen (x, y, width, height), as OCR
    reads it; None where nothing red is drawn."""
    shot = desk.screenshot(Path(tempfile.mktemp(suffix=".png", dir=desk.tmp)))
    x, y, w, h = area
    red = desk._run(["convert", str(shot), "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-fuzz", "20%", "-fill", "black",
                     "+opaque", "red", "-trim", "info:-"]).stdout.decode()
    # "WxH PWxPH+X+Y" of the red pixels' box; with none, "1x1 0x0-1-1".
    bw, bh, bx, by = (int(n) for n in re.search(r" (\d+)x(\d+) \d+x\d+([+-]\d+)([+-]\d+) ", red).groups())
    if bw * bh < BADGE_AREA:
        shot.unlink()
        return None
    return desk.area_text((x + bx, y + by, bw, bh), shot, white_text=True)


class GnomeDockBadge(unittest.TestCase):
    def test_the_badge_on_the_programs_dock_icon(self):
        with GnomeWithDock() as desk:
            desk.set_overview(False)
            w, h = desk.size
            dock = (0, h - DOCK_HEIGHT, w, DOCK_HEIGHT)
            self.assertIsNone(badge_text(desk, dock), "a badge on the dock before the start")

            app, win, _ = desk.launch_counting(clock=frozen(PRESENT), settings=HOURS)
            self.assertEqual(desk.title(win), COUNT)

            def shows_count():
                text = badge_text(desk, dock)
                return text if text is not None and shows_figure(text, COUNT) else None
            text = wait_for(shows_count, 15, f"the badge {COUNT} on the dock", interval=0.5)
            print(f"the badge reads {text.split()!r}", flush=True)

            app.stop()
            wait_for(lambda: badge_text(desk, dock) is None, 10, "the badge gone with the program", interval=0.5)


if __name__ == "__main__":
    require_gnome("tesseract", "convert", "import", f"/usr/share/gnome-shell/extensions/{DOCK}")
    unittest.main(verbosity=2)
