"""One copy per settings store: a second start shows the first and leaves without touching
the store; copies on other stores run side by side; a killed copy keeps no one out; two
starts at the same instant leave one copy.
"""

import glob
import os
import signal
import time
import unittest
from pathlib import Path

from harness import DesktopTestCase, wait_for

SETTINGS = {"CountIn": "4", "Day": "1", "Month": "1", "Year": "2030", "Hours": "0", "Min": "0"}


def snapshot(folder: Path) -> dict:
    """Every file under the folder with its bytes and modification time."""
    return {str(p.relative_to(folder)): (p.read_bytes(), p.stat().st_mtime_ns)
            for p in sorted(folder.rglob("*")) if p.is_file()}


class SingleInstance(DesktopTestCase):
    def runtime_files(self) -> set:
        return {os.path.basename(p) for p in glob.glob(os.path.join(self.desk.env["XDG_RUNTIME_DIR"], "pellorin-*"))}

    def start_first(self, **kwargs):
        app = self.desk.launch(settings=SETTINGS, **kwargs)
        win = app.main_window()
        wait_for(lambda: self.desk.is_iconic(win), 5, "the first copy minimized")
        wait_for(lambda: self.desk.title(win).lstrip("-").replace(",", "").isdigit(), 5, "a figure in the title")
        return app, win

    def test_a_second_start_shows_the_first_and_leaves(self):
        first, win = self.start_first()
        before = snapshot(first.config_home)
        self.assertIn("Quillmere/Quillmere.conf", before)

        started = time.monotonic()
        second = self.desk.launch(config_home=first.config_home)
        self.assertEqual(second.wait_exit(5), 0, second.log_text())
        took = time.monotonic() - started
        print(f"the second start left after {took * 1000:.0f} ms")
        self.assertLess(took, 1.0, f"the second start took {took:.2f} s to leave")

        wait_for(lambda: self.desk.is_normal(win), 3, "the first copy restored")
        wait_for(lambda: self.desk.title(win) == "Pellorin Settings", 3, "the settings panel")
        self.assertTrue(first.running())
        self.assertEqual([w.id for w in self.desk.windows() if w.pid in (first.pid, second.pid)], [win])
        self.assertEqual(snapshot(first.config_home), before, "the second start touched the store")
        self.assertEqual(second.log_text(), "")

    def test_copies_on_other_stores_run_side_by_side(self):
        one, one_win = self.start_first()
        other, other_win = self.start_first()
        self.assertNotEqual(one.config_home, other.config_home)
        time.sleep(1.0)
        self.assertTrue(one.running() and other.running())
        self.assertTrue(self.desk.is_iconic(one_win) and self.desk.is_iconic(other_win),
                        "one copy was asked to show itself by the other")

    def test_a_killed_copy_keeps_no_one_out(self):
        before = self.runtime_files()
        first, _ = self.start_first()
        left = self.runtime_files() - before
        self.assertEqual({Path(name).suffix for name in left}, {".lock", ".socket"}, left)
        first.signal(signal.SIGKILL)
        first.wait_exit()
        self.assertEqual(self.runtime_files() - before, left, "nothing left behind to recover from")

        second = self.desk.launch(config_home=first.config_home)
        win = second.main_window()
        wait_for(lambda: self.desk.is_iconic(win), 5, "the new copy minimized")
        time.sleep(1.0)
        self.assertTrue(second.running(), second.log_text())

        # And it is the one copy now: the next start shows it.
        third = self.desk.launch(config_home=first.config_home)
        self.assertEqual(third.wait_exit(5), 0, third.log_text())
        wait_for(lambda: self.desk.is_normal(win), 3, "the new copy restored")

    def test_two_starts_at_the_same_instant_leave_one_copy(self):
        for before_them in ("nothing", "a killed copy"):
            for round_ in range(3):
                with self.subTest(before=before_them, round=round_):
                    home = None
                    if before_them == "a killed copy":
                        dead, _ = self.start_first()
                        dead.signal(signal.SIGKILL)
                        dead.wait_exit()
                        home = dead.config_home
                    pair = [self.desk.launch(settings=None if home else SETTINGS, config_home=home)]
                    pair.append(self.desk.launch(config_home=pair[0].config_home))
                    wait_for(lambda: any(not app.running() for app in pair), 5, "one of the two to leave")
                    gone = [app for app in pair if not app.running()]
                    self.assertEqual(len(gone), 1, "both left")
                    self.assertEqual(gone[0].wait_exit(), 0, gone[0].log_text())
                    survivor = next(app for app in pair if app.running())
                    survivor.main_window()
                    time.sleep(1.0)
                    self.assertEqual([app.running() for app in pair].count(True), 1)
                    survivor.signal(signal.SIGTERM)
                    self.assertEqual(survivor.wait_exit(), 0, survivor.log_text())


if __name__ == "__main__":
    unittest.main(verbosity=2)
