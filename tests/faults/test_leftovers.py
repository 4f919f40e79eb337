"""What a test run leaves on the machine: nothing.

The program runs under the X harness of tests/e2e in the ways the tests run it: under a
frozen or running libfaketime clock, closed through the window manager, killed, through a
wrapper script that execs it, and on a desktop with a private session bus. Checked:
  - nothing started a session bus for the display behind the harness's back (the X
    selection that libdbus's autolaunch takes stays without an owner), and with a private
    bus the program was given that bus;
  - once the Desktop has closed, no process started on it runs any more (the harness
    fails the close otherwise), the private bus included;
  - /dev/shm holds no faketime_shm_* or sem.faketime_sem_* object afterwards.

/dev/shm is shared with everyone on the machine, so the script runs itself in a private
mount namespace with a /dev/shm of its own, where every object is one of ours. Where that
cannot be made (unshare and mount need root), the /dev/shm check is skipped and the rest
still runs.
"""

from __future__ import annotations

import os
import pwd
import signal
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
from harness import PELLORIN, Desktop, frozen, running, wait_for  # noqa: E402

INSIDE = "PELLORIN_LEFTOVERS_PRIVATE_SHM"


def faketime_objects() -> list[str]:
    return sorted(n for n in os.listdir("/dev/shm") if n.startswith(("faketime_shm_", "sem.faketime_sem_")))


def autolaunch_selection() -> str:
    """The selection libdbus's X11 autolaunch owns on a display while its bus runs."""
    for path in ("/etc/machine-id", "/var/lib/dbus/machine-id"):
        if Path(path).is_file():
            machine = Path(path).read_text().strip()
            break
    else:
        raise unittest.SkipTest("no machine id: libdbus cannot autolaunch here anyway")
    return f"_DBUS_SESSION_BUS_SELECTION_{pwd.getpwuid(os.getuid()).pw_name}_{machine}"


def bus_owner(desk: Desktop) -> int:
    return desk.selection_owner(autolaunch_selection())


def exec_wrapper(folder: Path) -> Path:
    """A script that execs the program, as the clock tests' time-zone wrapper does."""
    script = folder / "exec-pellorin"
    script.write_text(f"#!/bin/sh\nexec '{PELLORIN}'\n")
    script.chmod(0o755)
    return script


def close_normally(desk, app):
    desk.close(app.main_window())
    return app.wait_exit()


def kill(desk, app):
    app.main_window()
    app.signal(signal.SIGKILL)
    return app.wait_exit()


# name, clock, through the exec wrapper, how it ends, the exit status
ROWS = [
    ("frozen clock, closed", frozen("2026-12-31 23:59:50"), False, close_normally, 0),
    ("running clock, killed", running("2026-06-01 12:00:00"), False, kill, -signal.SIGKILL),
    ("frozen clock, through a wrapper that execs, closed", frozen("2026-12-31 23:59:50"), True,
     close_normally, 0),
    ("running clock, through a wrapper that execs, killed", running("2026-06-01 12:00:00"), True, kill,
     -signal.SIGKILL),
    ("the real clock, closed", None, False, close_normally, 0),
]


class Leftovers(unittest.TestCase):
    def setUp(self):
        self.private_shm = os.environ.get(INSIDE) == "1"
        if not self.private_shm:
            print("no private /dev/shm here (unshare -m needs root): its check is skipped")

    def check_shm(self, before: list[str], what: str):
        if self.private_shm:
            left = sorted(set(faketime_objects()) - set(before))
            self.assertEqual(left, [], f"{what}: libfaketime's objects left in /dev/shm")

    def test_programs_on_a_desktop_without_a_bus(self):
        for name, clock, wrapped, end, status in ROWS:
            with self.subTest(name):
                before = faketime_objects()
                with Desktop() as desk:
                    program = exec_wrapper(desk.tmp) if wrapped else None
                    app = desk.launch(clock=clock, settings={"CountIn": "4"}, program=program)
                    wait_for(lambda: desk.title(app.main_window()).lstrip("-").replace(",", "").isdigit(),
                             10, "a figure in the title")
                    self.assertEqual(end(desk, app), status, app.log_text())
                    # A second program on the same display finds an autolaunched bus rather
                    # than starting one: the first start is the one that counts.
                    self.assertEqual(bus_owner(desk), 0, "a session bus was autolaunched for the display")
                    self.assertEqual(desk.leftovers(), [], "processes left by the program")
                self.check_shm(before, name)

    def test_a_private_bus_ends_with_its_desktop(self):
        before = faketime_objects()
        with Desktop(session_bus=True) as desk:
            bus = desk.bus_address
            self.assertTrue(bus, "no private bus address")
            app = desk.launch(clock=frozen("2026-12-31 23:59:50"))
            app.main_window()
            environ = Path(f"/proc/{app.pid}/environ").read_bytes().split(b"\0")
            self.assertIn(f"DBUS_SESSION_BUS_ADDRESS={bus}".encode(), environ)
            done = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                   "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"],
                                  env=desk.env, capture_output=True, timeout=10)
            self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
            self.assertEqual(bus_owner(desk), 0, "a session bus was autolaunched beside the private one")
            daemon = desk.bus_pid
        self.assertFalse(Path(f"/proc/{daemon}").exists(), "the private bus outlived its desktop")
        self.check_shm(before, "the private bus")


def in_private_shm() -> int | None:
    """Runs this script again with a /dev/shm of its own; None where that cannot be done."""
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                            "mount -t tmpfs -o mode=1777 pellorin-shm /dev/shm"], capture_output=True)
    if probe.returncode != 0:
        return None
    return subprocess.run(
        ["unshare", "-m", "--propagation", "private", "sh", "-c",
         'mount -t tmpfs -o mode=1777 pellorin-shm /dev/shm && exec "$@"', "sh", sys.executable, "-u",
         __file__, *sys.argv[1:]],
        env=dict(os.environ, **{INSIDE: "1"})).returncode


if __name__ == "__main__":
    if os.environ.get(INSIDE) != "1":
        code = in_private_shm()
        if code is not None:
            sys.exit(code)
    unittest.main(verbosity=2)
