"""Under GNOME Shell 43 with the AppIndicator extension, the top bar shows the figure as
the status item's label, and the label follows the running clock: read twice about two
seconds apart in Seconds mode, it differs, and each time it is the figure that the
minimized window's title carries at that moment.
"""

import time
import unittest

from shells import Gnome, digits_of, require_gnome, running, shows_figure, wait_for

PRESENT = "2024-03-15 09:45:30"
# Seconds mode, 26 h 14 min 30 s before a target on the next day: a figure around 94,470
# that changes every second.
SETTINGS = {"CountIn": "4", "Day": "16", "Month": "3", "Year": "2024", "Hours": "12", "Min": "0"}
TOP_BAR_HEIGHT = 40
TRIES = 3


class GnomeLabel(unittest.TestCase):
    def test_the_top_bar_shows_the_figure_as_it_runs(self):
        with Gnome() as desk:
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


if __name__ == "__main__":
    require_gnome("tesseract", "convert", "import")
    unittest.main(verbosity=2)
