"""The figure in the minimized window's title: first start, every mode, time zones, DST."""

import time
import unittest

from harness import DesktopTestCase, frozen, running, wait_for

DEFAULTS = {"CountIn": "2", "Day": "1", "Month": "1", "Year": "2000", "Hours": "0", "Min": "0"}

# Target 1 January 2000 00:00 (the default), frozen present, stored mode -> title.
WORKED_EXAMPLES = [
    ("2024 days", "2024-03-15 09:45:30", 0, "-8,840"),
    ("2024 days and time", "2024-03-15 09:45:30", 1, "-8,840 09:45:30"),
    ("2024 hours", "2024-03-15 09:45:30", 2, "-212,169"),
    ("2024 hours and time", "2024-03-15 09:45:30", 3, "-212,169:45:30"),
    ("2024 seconds", "2024-03-15 09:45:30", 4, "-763,811,130"),
    ("1999 days", "1999-12-30 18:30:15", 0, "1"),
    ("1999 days and time", "1999-12-30 18:30:15", 1, "1 05:29:45"),
    ("1999 hours", "1999-12-30 18:30:15", 2, "29"),
    ("1999 hours and time", "1999-12-30 18:30:15", 3, "29:29:45"),
    ("1999 seconds", "1999-12-30 18:30:15", 4, "106,185"),
    ("just past, days", "2000-01-01 06:00:00", 0, "-0"),
    ("just past, days and time", "2000-01-01 06:00:00", 1, "-0 06:00:00"),
]

# Zones chosen to catch the two ways a countdown goes wrong: a UTC reading where the local
# one is meant (Kolkata is 5:30 off UTC), and elapsed time where the wall-clock difference
# is meant (New York is on summer time in March 2024 but was not on 1 January 2000).
ZONES = ["UTC", "America/New_York", "Asia/Kolkata"]


def title_is(desk, win, expected):
    return lambda: desk.title(win) == expected


class Figures(DesktopTestCase):
    def test_first_start_with_an_empty_store(self):
        desk = self.desk
        app = desk.launch(clock=frozen("2026-12-13 00:30:00"), tz="UTC")
        win = app.main_window()
        wait_for(title_is(desk, win, "-236,232"), 3, "the hours since 1 January 2000 in the title")
        self.assertTrue(desk.is_iconic(win), desk.states(win))
        # Two more runs of the update, and still nothing written.
        time.sleep(2.2)
        self.assertFalse(app.store_path.exists(), "the store was written before any save")
        self.assertTrue(desk.is_iconic(win))
        desk.close(win)
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(app.store(), DEFAULTS)

    def test_worked_examples_in_each_zone(self):
        desk = self.desk
        for zone in ZONES:
            apps = [(name, expected, desk.launch(clock=frozen(present), tz=zone,
                                                  settings={"CountIn": str(mode)}))
                    for name, present, mode, expected in WORKED_EXAMPLES]
            for name, expected, app in apps:
                with self.subTest(zone=zone, row=name):
                    win = app.main_window(15)
                    try:
                        wait_for(title_is(desk, win, expected), 5, f"title {expected!r}")
                    except AssertionError:
                        self.fail(f"title is {desk.title(win)!r}, expected {expected!r}")
                    self.assertTrue(desk.is_iconic(win), desk.states(win))
            for _, _, app in apps:
                app.stop()

    def test_group_separator_follows_the_locale(self):
        desk = self.desk
        rows = [
            ("C.UTF-8", 4, "-763,811,130"),
            ("en_US.UTF-8", 4, "-763,811,130"),
            ("de_DE.UTF-8", 4, "-763.811.130"),
            ("de_DE.UTF-8", 3, "-212.169:45:30"),
            ("fr_FR.UTF-8", 4, "-763\u202f811\u202f130"),
        ]
        apps = [(locale, expected, desk.launch(clock=frozen("2024-03-15 09:45:30"), locale=locale,
                                               settings={"CountIn": str(mode)}))
                for locale, mode, expected in rows]
        for locale, expected, app in apps:
            with self.subTest(locale=locale, expected=expected):
                win = app.main_window()
                wait_for(title_is(desk, win, expected), 5, f"title {expected!r} (it is {desk.title(win)!r})")
            app.stop()

    def test_daylight_saving_change_shows_in_the_figure(self):
        # Berlin puts its clocks forward from 02:00 to 03:00 on 29 March 2026. The figure is
        # the difference of the wall-clock readings, so the lost hour is counted: from noon
        # to noon is 24 on the clock though only 23 hours pass, and ten seconds before the
        # change the clock reads an hour and ten seconds short of 03:00.
        desk = self.desk
        rows = [
            ("noon to noon, hours", "2026-03-28 12:00:00", {"CountIn": "2", "Day": "29", "Month": "3",
                                                             "Year": "2026", "Hours": "12"}, "24"),
            ("across the change, hours and time", "2026-03-29 01:59:50",
             {"CountIn": "3", "Day": "29", "Month": "3", "Year": "2026", "Hours": "3"}, "1:00:10"),
        ]
        apps = [(name, expected, desk.launch(clock=frozen(present), tz="Europe/Berlin", settings=settings))
                for name, present, settings, expected in rows]
        for name, expected, app in apps:
            with self.subTest(row=name):
                win = app.main_window()
                wait_for(title_is(desk, win, expected), 5, f"{name}: title {expected!r}")
            app.stop()

    def test_running_clock_jumps_with_the_change(self):
        # The clock runs over the change: 01:59:58, 01:59:59, then 03:00:00 at once.
        desk = self.desk
        app = desk.launch(clock=running("2026-03-29 01:59:58"), tz="Europe/Berlin",
                          settings={"CountIn": "4", "Day": "29", "Month": "3", "Year": "2026", "Hours": "3"})
        win = app.main_window()
        seen = [desk.title(win)] + [title for _, title in desk.watch_titles(win, 3.5)]
        self.assertIn("3,601", seen, f"titles seen: {seen}")
        after = seen[seen.index("3,601") + 1:]
        self.assertEqual(after[:2], ["0", "-1"], f"titles seen: {seen}")
        app.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
