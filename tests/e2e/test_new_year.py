"""The greeting at the turn of the year, under a running clock, while the window is minimized."""

import time
import unittest

from harness import DesktopTestCase, running, wait_for

# Mode "Seconds" towards 1 January 2000: the title names the very second it shows.
SECONDS = {"CountIn": "4"}
FIRST_SECOND_OF_2027 = "-852,076,800"  # 1 January 2027 00:00:00 less 1 January 2000 00:00:00


def yellow_share(pixels) -> float:
    return sum(1 for r, g, b in pixels if r > 200 and g > 200 and b < 90) / max(1, len(pixels))


class NewYear(DesktopTestCase):
    def boxes(self, app, main):
        return [w for w in app.windows() if w.id != main]

    def test_greeting_at_the_first_second_of_the_year(self):
        # Local midnight in Kolkata is 18:30 UTC: a greeting on UTC's clock would not come.
        desk = self.desk
        app = desk.launch(clock=running("2026-12-31 23:59:57"), tz="Asia/Kolkata", settings=SECONDS)
        self.addCleanup(app.stop)
        main = app.main_window()
        wait_for(lambda: desk.title(main) in ("-852,076,797", "-852,076,798", "-852,076,799"), 3,
                 "the last seconds of 2026 in the title")
        self.assertEqual(self.boxes(app, main), [])

        # The box comes in the same run of the update as the first second of the year.
        box = wait_for(lambda: self.boxes(app, main), 5, "the greeting", interval=0.02)[0]
        self.assertEqual(desk.title(main), FIRST_SECOND_OF_2027)
        self.assertTrue(desk.is_iconic(main), desk.states(main))
        self.assertEqual(box.title, "Quillmere")
        self.assertIn("modal", desk.states(box.id))
        wait_for(lambda: "Happy Newyear !!" in desk.read_text(box.id), 3, "the greeting's text", interval=0.2)
        self.assertGreater(yellow_share(desk.pixels(box.id)), 0.005, "no warning sign in the box")

        # Once: the seconds go on and no second box comes.
        time.sleep(2.2)
        self.assertNotEqual(desk.title(main), FIRST_SECOND_OF_2027)
        self.assertEqual([w.id for w in self.boxes(app, main)], [box.id])
        self.assertTrue(desk.is_iconic(main))

        # OK (Return on the focused box) dismisses it; the program goes on, minimized.
        wait_for(lambda: desk.focused_window() == box.id, 3, "the box to have the focus")
        desk.keys("Return")
        wait_for(lambda: not self.boxes(app, main), 3, "the box to close")
        self.assertTrue(app.running())
        self.assertTrue(desk.is_iconic(main))
        desk.close(main)
        self.assertEqual(app.wait_exit(), 0)

    def test_no_greeting_after_the_first_second(self):
        desk = self.desk
        app = desk.launch(clock=running("2027-01-01 00:00:01"), tz="UTC", settings=SECONDS)
        self.addCleanup(app.stop)
        main = app.main_window()
        titles = [desk.title(main)] + [t for _, t in desk.watch_titles(main, 2.5)]
        self.assertNotIn(FIRST_SECOND_OF_2027, titles)
        self.assertGreaterEqual(len(set(titles)), 3, f"the clock did not run: {titles}")
        self.assertEqual(self.boxes(app, main), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
