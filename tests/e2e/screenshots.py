"""Takes the README's pictures of the real program under a frozen clock, in the C locale.

    docs/screenshots/settings.png  the restored window, with its frame
    docs/screenshots/taskbar.png   icewm's taskbar with the minimized window's figure

tests/desktops/shell_screenshots.py takes those of the other desktops, with the same clock.

Run through tests/e2e/screenshots.sh, which installs what is missing and builds first.
"""

import subprocess
import sys
from pathlib import Path

from harness import REPO, Desktop, frozen, wait_for

OUT = REPO / "docs" / "screenshots"
# 13 December 2026, 09:45:30, counting to New Year's Day 2027 in days and time.
PRESENT = frozen("2026-12-13 09:45:30")
SETTINGS = {"CountIn": "1", "Day": "1", "Month": "1", "Year": "2027", "Hours": "0", "Min": "0"}
FIGURE = "18 14:14:30"


def taskbar_top(desk: Desktop) -> int:
    """The first row below the work area, which the taskbar's strut keeps for itself."""
    x = desk._x
    root = x.screen().root
    area = root.get_full_property(x.intern_atom("_NET_WORKAREA"), 0).value
    return int(area[1]) + int(area[3])


def main() -> int:
    OUT.mkdir(parents=True, exist_ok=True)
    # icewm's own start button and workspaces, so that the strip reads as a taskbar.
    with Desktop(size=(640, 400), preferences="TaskBarShowStartMenu=1\nTaskBarShowWorkspaces=1\nPagerShowPreview=0\n") as desk:
        app = desk.launch(clock=PRESENT, tz="UTC", locale="C.UTF-8", settings=SETTINGS)
        win = app.main_window()
        wait_for(lambda: desk.title(win) == FIGURE and desk.is_iconic(win), 5, f"{FIGURE} in the title")
        full = desk.tmp / "screen.png"
        desk.screenshot(full)
        top = taskbar_top(desk)
        width, height = desk.size
        subprocess.run(["convert", str(full), "-crop", f"{width}x{height - top}+0+{top}", "+repage",
                        str(OUT / "taskbar.png")], check=True)

        desk.activate(win)
        wait_for(lambda: desk.title(win) == "Pellorin Settings", 3, "the settings title")
        wait_for(lambda: FIGURE in desk.read_text(win), 4, "the figure in the preview", interval=0.2)
        desk.screenshot(OUT / "settings.png", win, frame=True)
        desk.close(win)
        app.wait_exit()
    for name in ("settings.png", "taskbar.png"):
        strip_dates(OUT / name)
        print(OUT / name)
    return 0


def strip_dates(png: Path):
    """Without the time stamps, so that an unchanged picture leaves the file unchanged."""
    subprocess.run(["convert", str(png), "-strip", "-define", "png:exclude-chunk=date,time", str(png)], check=True)


if __name__ == "__main__":
    sys.exit(main())
