"""The update keeps to the wall clock: each second shows once, soon after it begins.

This is the real clock (no libfaketime), in UTC, mode "Seconds": the title is 1 January 2000
less the present second, so each title names the second it belongs to.
"""

import math
import unittest

from harness import Desktop, wait_for

TARGET_EPOCH = 946_684_800  # 2000-01-01 00:00:00 UTC
WATCH = 10.5  # seconds
LATE = 0.2  # seconds after the whole second: loose, the machine is shared


def figure(text: str) -> int:
    return int(text.replace(",", ""))


class Tick(unittest.TestCase):
    def test_every_second_once_and_on_time(self):
        with Desktop() as desk:
            app = desk.launch(clock=None, tz="UTC", settings={"CountIn": "4"})
            win = app.main_window()
            wait_for(lambda: desk.title(win).lstrip("-").replace(",", "").isdigit(), 3, "a figure in the title")
            changes = desk.watch_titles(win, WATCH)

        print(f"{len(changes)} titles, latest {max((t % 1 for t, _ in changes), default=0) * 1000:.0f} ms "
              "after its second")
        self.assertGreaterEqual(len(changes), 10, f"{len(changes)} titles in {WATCH} s: {changes}")
        report = "\n".join(f"  {t:.3f} {title}" for t, title in changes)
        for (_, before), (_, after) in zip(changes, changes[1:]):
            self.assertEqual(figure(after), figure(before) - 1, f"a second skipped or repeated:\n{report}")
        for arrived, title in changes:
            second = math.floor(arrived)
            self.assertEqual(figure(title), TARGET_EPOCH - second,
                             f"the title at {arrived:.3f} names another second:\n{report}")
            self.assertLess(arrived - second, LATE, f"the title came late:\n{report}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
