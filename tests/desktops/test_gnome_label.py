"""Under GNOME Shell 43 with the AppIndicator extension, the top bar shows the figure as
the status item's label, and the label follows the running clock: read twice about two
seconds apart in Seconds mode, it differs, and each time it is the figure that the
minimized window's title carries at that moment.

    test_gnome_label.py [Gnome48]   GNOME Shell 48's Wayland session, the program on Xwayland;
                                    there the item's icon is the stopwatch, not a placeholder
"""

import subprocess
import sys
import tempfile
import time
from pathlib import Path
import unittest

import shells
from shells import Gnome, digits_of, frozen, require_gnome, require_gnome48, running, shows_figure, wait_for

PRESENT = "2024-03-15 09:45:30"
# Seconds mode, 26 h 14 min 30 s before a target on the next day: a figure around 94,470
# that changes every second.
SETTINGS = {"CountIn": "4", "Day": "16", "Month": "3", "Year": "2024", "Hours": "12", "Min": "0"}
TOP_BAR_HEIGHT = 40
TOP_BAR_ROWS = 30  # of the top bar's 32 at 1024x768
TRIES = 3


def stopwatch_pixels(desk, area) -> int:
    """How many pixels of the screen's `area` have the blue of the stopwatch's case: the rest
    of the top bar is black, grey, white and the orange of its lock, and the extension's
    placeholder for an icon it cannot find ("•••") is white."""
    x, y, w, h = area
    shot = desk.screenshot(Path(tempfile.mktemp(suffix=".png", dir=desk.tmp)))
    data = subprocess.run(["convert", str(shot), "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8", "rgb:-"],
                          capture_output=True, check=True).stdout
    shot.unlink()
    return sum(1 for i in range(0, len(data) - 2, 3)
               if data[i + 2] >= 80 and data[i + 2] >= data[i] + 40)


class GnomeLabel(unittest.TestCase):
    shell = Gnome
    # Whether the item's icon is checked too: the program runs from its build folder, whose
    # icon theme it names in the item.
    checks_icon = False

    def test_the_top_bar_shows_the_figure_as_it_runs(self):
        with self.shell() as desk:
            desk.set_overview(False)
            app, win, name = desk.launch_counting(clock=running(PRESENT), settings=SETTINGS)
            top_bar = (0, 0, desk.size[0], TOP_BAR_HEIGHT)

            def reading() -> tuple[str, str]:
                """The top bar's text, read half a second into a second of the program's
                clock, and the title it had throughout that screenshot."""
                texts = []
                for _ in range(TRIES):
                    start = desk.title(win)
                    wait_for(lambda: desk.title(win) != start, 2, "the next second's figure")
                    time.sleep(0.5)
                    read = desk.steady_reading(top_bar, lambda: desk.title(win))
                    if read is None:
                        continue
                    texts.append(read)
                    if shows_figure(read[1], read[0]):
                        return read
                self.fail(f"the figure not on the top bar in {TRIES} readings: {texts!r}; "
                          f"the item's label: {desk.item_label(name)!r}")

            first, first_text = reading()
            second, second_text = reading()
            print(f"top bar read {first!r} ({first_text.split()!r}), then {second!r} ({second_text.split()!r})",
                  flush=True)
            self.assertLess(int(digits_of(second)), int(digits_of(first)), "the figure did not count down")
            self.assertTrue(desk.is_iconic(win), sorted(desk.states(win)))
            if self.checks_icon:
                # The bar alone, not the desktop's blue below it.
                blue = stopwatch_pixels(desk, (0, 0, desk.size[0], TOP_BAR_ROWS))
                print(f"top bar: {blue} pixels of the stopwatch's blue", flush=True)
                self.assertGreater(blue, 10, "no stopwatch on the top bar; the item's IconThemePath: "
                                   + desk.bus_property(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                                       "IconThemePath"))

    def test_a_figure_that_stands_still_is_on_the_top_bar(self):
        # The label the item holds from its start, never renewed: as in "Days" for most of a day.
        with self.shell() as desk:
            desk.set_overview(False)
            app, win, name = desk.launch_counting(clock=frozen(PRESENT), settings=SETTINGS)
            figure = desk.title(win)
            top_bar = (0, 0, desk.size[0], TOP_BAR_HEIGHT)
            texts = []

            def on_the_top_bar():
                texts.append(desk.area_text(top_bar))
                return shows_figure(texts[-1], figure)
            try:
                wait_for(on_the_top_bar, 15, f"the figure {figure} on the top bar", interval=1.0)
            except AssertionError:
                print(f"the top bar read {[t.split() for t in texts[-3:]]!r}; the item's label: "
                      f"{desk.item_label(name)!r}", flush=True)
                raise
            print(f"the top bar shows {figure!r} ({texts[-1].split()!r})", flush=True)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "Gnome48":
        sys.argv.pop(1)
        require_gnome48("tesseract", "convert")
        GnomeLabel.shell = shells.Gnome48
        GnomeLabel.checks_icon = True
    else:
        require_gnome("tesseract", "convert", "import")
    unittest.main(verbosity=2)
