"""One copy per settings store: a second start shows the first and leaves without touching
the store; copies on other stores run side by side; a killed copy keeps no one out; two
starts at the same instant leave one copy; a first copy that does not answer is named by
the second start, which fails; the same file through a linked folder is one store; a FIFO
at the lock's name holds no start up; a second start's startup id reaches the window when
it is a token.
"""

import glob
import os
import signal
import subprocess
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

    def assert_fails_naming(self, second, first, took_limit: float = 1.6):
        """The second start fails, within about a second, with one line naming the store and
        the first copy's pid."""
        started = time.monotonic()
        code = second.wait_exit(5)
        took = time.monotonic() - started
        log = second.log_text()
        print(f"the second start failed after {took * 1000:.0f} ms: {log.strip()}")
        self.assertEqual(code, 1, log)
        self.assertLess(took, took_limit, f"the second start took {took:.2f} s to give up")
        lines = log.splitlines()
        self.assertEqual(len(lines), 1, log)
        self.assertIn(str(first.store_path), lines[0])
        self.assertIn(f"pid {first.pid}", lines[0])

    def test_a_stopped_first_copy_is_named_and_the_second_start_fails(self):
        first, win = self.start_first()
        first.signal(signal.SIGSTOP)
        try:
            second = self.desk.launch(config_home=first.config_home)
            self.assert_fails_naming(second, first)
        finally:
            first.signal(signal.SIGCONT)
        time.sleep(1.0)
        self.assertTrue(first.running(), first.log_text())
        # The start was told nothing was shown, and the resumed copy does not show itself later.
        self.assertTrue(self.desk.is_iconic(win), "the resumed copy acted on a request given up")
        self.assertEqual([w.id for w in self.desk.windows() if w.pid in (first.pid, second.pid)], [win])

    def test_a_copy_that_cannot_listen_says_so_and_is_named_by_the_next(self):
        # A socket path past the 107 bytes a local socket's address holds.
        runtime = self.desk.tmp / ("r" * 120)
        runtime.mkdir(mode=0o700)
        env = {"XDG_RUNTIME_DIR": str(runtime)}
        first, _ = self.start_first(extra_env=env)
        time.sleep(0.5)
        said = [line for line in first.log_text().splitlines() if "cannot listen" in line]
        self.assertEqual(len(said), 1, first.log_text())
        second = self.desk.launch(config_home=first.config_home, extra_env=env)
        self.assert_fails_naming(second, first)
        self.assertTrue(first.running())

    def test_a_linked_config_folder_is_the_same_store(self):
        first, win = self.start_first()
        linked = self.desk.tmp / f"linked-{first.pid}"
        linked.symlink_to(first.config_home)
        second = self.desk.launch(config_home=linked)
        self.assertEqual(second.wait_exit(5), 0, second.log_text())
        wait_for(lambda: self.desk.is_normal(win), 3, "the first copy restored")
        self.assertEqual([w.id for w in self.desk.windows() if w.pid in (first.pid, second.pid)], [win])

    def test_a_fifo_at_the_locks_name_holds_no_start_up(self):
        before = self.runtime_files()
        first, win = self.start_first()
        lock = next(name for name in self.runtime_files() - before if name.endswith(".lock"))
        self.desk.close(win)
        self.assertEqual(first.wait_exit(10), 0, first.log_text())
        fifo = Path(self.desk.env["XDG_RUNTIME_DIR"]) / lock
        self.assertFalse(fifo.exists(), "the lock outlived its copy")
        os.mkfifo(fifo)
        try:
            again = self.desk.launch(config_home=first.config_home)
            again_win = again.main_window(5)
            wait_for(lambda: self.desk.is_iconic(again_win), 5, "the new copy minimized")
            said = [line for line in again.log_text().splitlines() if lock in line]
            self.assertEqual(len(said), 1, again.log_text())
            self.assertTrue(fifo.is_fifo(), "the FIFO was touched")
            again.signal(signal.SIGTERM)
            self.assertEqual(again.wait_exit(10), 0, again.log_text())
        finally:
            fifo.unlink()

    def test_a_second_starts_startup_id_reaches_the_window(self):
        """Each second start's id, when it keeps the rule of a token (spaces, quotes and
        backslashes allowed), becomes the window's _NET_STARTUP_ID; one that breaks it is
        not passed on, and the first copy is shown all the same."""
        first, win = self.start_first()

        def startup_id():
            done = subprocess.run(["xprop", "-id", str(win), "_NET_STARTUP_ID"], env=self.desk.env,
                                  capture_output=True, text=True, timeout=10)
            return done.stdout.strip()

        def as_xprop_shows(token: str) -> str:
            quoted = token.replace("\\", "\\\\").replace('"', '\\"')
            return f'_NET_STARTUP_ID(UTF8_STRING) = "{quoted}"'

        plain = f"e2e-launcher-{first.pid}-pellorin-1_TIME1234"
        spaced = f'e2e launcher "{first.pid}" \\ pellorin-2_TIME1235'
        rows = [("a startup id", plain, True),
                ("one with spaces, quotes and a backslash", spaced, True),
                ("one with a tab", "e2e\tlauncher_TIME1236", False),
                ("one beyond ASCII", "caf\u00e9-launcher_TIME1237", False),
                ("one of 513 bytes", "x" * 508 + "_TIME", False)]
        shown = None
        for name, sent, taken in rows:
            with self.subTest(name):
                second = self.desk.launch(config_home=first.config_home, extra_env={"DESKTOP_STARTUP_ID": sent})
                self.assertEqual(second.wait_exit(5), 0, second.log_text())
                wait_for(lambda: self.desk.is_normal(win), 3, "the first copy restored")
                if taken:
                    shown = sent
                    wait_for(lambda: startup_id() == as_xprop_shows(shown), 3,
                             f"the window's _NET_STARTUP_ID to be {shown!r}")
                else:
                    time.sleep(0.5)  # time enough for a token passed on to arrive
                    self.assertEqual(startup_id(), as_xprop_shows(shown), "a token that breaks the rule arrived")
                self.assertTrue(first.running())

if __name__ == "__main__":
    unittest.main(verbosity=2)
