"""The command line: help and version with no display at all, unknown arguments refused,
the toolkit's own options passed on, and a display that cannot be opened told in one line
instead of a core dump.
"""

import os
import re
import signal
import stat
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from harness import PELLORIN, REPO, DesktopTestCase, wait_for


def project_version() -> str:
    found = re.search(r"project\(pellorin VERSION (\S+)", (REPO / "CMakeLists.txt").read_text())
    assert found, "no version in CMakeLists.txt"
    return found.group(1)


def free_display() -> str:
    """A display number no X server serves here."""
    for number in range(99, 199):
        if not Path(f"/tmp/.X11-unix/X{number}").exists() and not Path(f"/tmp/.X{number}-lock").exists():
            return f":{number}"
    raise RuntimeError("no free display number")


class Headless(unittest.TestCase):
    """The program run straight, with no DISPLAY and no WAYLAND_DISPLAY, in folders of its own."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="pellorin-cli-")
        root = Path(self.tmp.name)
        (root / "runtime").mkdir(mode=0o700)
        self.config = root / "config"
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(root),
                    "XDG_CONFIG_HOME": str(self.config), "XDG_RUNTIME_DIR": str(root / "runtime"),
                    "LC_ALL": "C.UTF-8", "LANG": "C.UTF-8", "TZ": "UTC"}

    def tearDown(self):
        self.tmp.cleanup()

    def run_program(self, *args, **env) -> subprocess.CompletedProcess:
        return subprocess.run([str(PELLORIN), *args], env=dict(self.env, **env), stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=20)

    def test_help_and_version_need_no_display(self):
        for args in (["--help"], ["-h"], ["-platform", "xcb", "--help"]):
            with self.subTest(args=args):
                done = self.run_program(*args)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stderr, "")
                self.assertTrue(done.stdout.startswith("Usage: pellorin"), done.stdout)
                for named in ("-h, --help", "--version", "-platform", "Quillmere/Quillmere.conf"):
                    self.assertIn(named, done.stdout)
        done = self.run_program("--version")
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, f"pellorin {project_version()}\n", ""))
        self.assertFalse(self.config.exists(), "help or version touched the settings folder")

    def test_anything_else_is_refused_in_one_line(self):
        cases = [
            (["--frob"], "--frob"),
            (["extra"], "extra"),
            (["--version=2"], "--version=2"),
            (["-platform"], "-platform"),               # the toolkit's option, its value missing
            (["--help", "--frob"], "--frob"),           # a typo is not hidden behind the help
            (["-style", "Fusion", "two", "-reverse"], "two"),
        ]
        for args, named in cases:
            with self.subTest(args=args):
                done = self.run_program(*args)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertEqual(done.stdout, "")
                lines = done.stderr.splitlines()
                self.assertEqual(len(lines), 1, done.stderr)
                self.assertTrue(lines[0].startswith("pellorin: "), lines[0])
                self.assertIn(f"'{named}'", lines[0])
                self.assertIn("pellorin --help", lines[0])

    def test_an_unreachable_display_ends_in_one_line_and_status_1(self):
        nowhere = free_display()
        # The platform tried: X11 then Wayland where the program chooses, else the user's choice.
        cases = [
            ("the program's own choice of X11", [], {"DISPLAY": nowhere}, "xcb;wayland"),
            ("QT_QPA_PLATFORM=xcb", [], {"DISPLAY": nowhere, "QT_QPA_PLATFORM": "xcb"}, "xcb"),
            ("-platform xcb", ["-platform", "xcb"], {"DISPLAY": nowhere}, "xcb"),
            ("-display given", ["-display", nowhere], {}, "default"),
            ("no display at all", [], {}, "default"),
        ]
        for name, args, env, platform in cases:
            with self.subTest(name):
                started = time.monotonic()
                done = self.run_program(*args, **env)
                self.assertNotEqual(done.returncode, -signal.SIGABRT, "aborted (a core dump):\n" + done.stderr)
                self.assertEqual(done.returncode, 1, done.stderr)
                lines = done.stderr.splitlines()
                self.assertEqual(len(lines), 1, done.stderr)
                self.assertTrue(lines[0].startswith("pellorin: cannot open a display"), lines[0])
                self.assertIn(f"(platform {platform}, DISPLAY={env.get('DISPLAY', 'unset')},", lines[0])
                self.assertLess(time.monotonic() - started, 10)

    def test_the_toolkits_options_are_passed_on(self):
        for args in (["-platform", "offscreen"], ["--platform", "offscreen"],
                     ["-platform", "offscreen", "-style", "Fusion", "-reverse", "-style=Fusion"]):
            with self.subTest(args=args):
                proc = subprocess.Popen([str(PELLORIN), *args], env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                try:
                    with self.assertRaises(subprocess.TimeoutExpired, msg="it ended by itself"):
                        proc.wait(1.5)
                    proc.terminate()
                    out, err = proc.communicate(timeout=10)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                self.assertEqual(proc.returncode, 0, err)
                self.assertNotIn("unknown option", err)


class OnTheDesktop(DesktopTestCase):
    """Options that reach the X11 platform, on a real display."""

    def launch_with(self, args: str, keep_display: bool = True):
        wrapper = Path(tempfile.mktemp(prefix="pellorin-args-", dir=self.desk.tmp))
        wrapper.write_text("#!/bin/sh\n" + ("" if keep_display else "unset DISPLAY\n") +
                           f"exec '{PELLORIN}' {args}\n")
        wrapper.chmod(wrapper.stat().st_mode | stat.S_IXUSR)
        return self.desk.launch(settings={"CountIn": "4"}, program=wrapper)

    def test_display_style_and_geometry_options_are_taken(self):
        # The toolkit places a window given -geometry itself, and shows it on the screen.
        cases = [
            ("-display with no DISPLAY", f"-display {self.desk.display}", False, True),
            ("-style -name", "-style Fusion -name pellorin-test", True, True),
            ("-geometry", "-geometry 400x300+40+40", True, False),
        ]
        for name, args, keep, iconic in cases:
            with self.subTest(name):
                app = self.launch_with(args, keep)
                win = app.main_window()
                if iconic:
                    wait_for(lambda: self.desk.is_iconic(win), 5, "the window minimized")
                time.sleep(0.5)
                self.assertTrue(app.running(), app.log_text())
                app.signal(signal.SIGTERM)
                self.assertEqual(app.wait_exit(), 0, app.log_text())

if __name__ == "__main__":
    unittest.main(verbosity=2)
