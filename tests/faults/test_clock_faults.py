"""The running program under a clock that changes under it.

The program runs minimized under the X harness of tests/e2e, in mode "Seconds" towards
1 January 2000 00:00 local time, so each title names the second it shows. Its clock is
libfaketime's, read from a file on every call (FAKETIME_TIMESTAMP_FILE, FAKETIME_NO_CACHE),
which the test rewrites as an offset from the real clock to move the program's clock while
it runs; the monotonic clock, and with it every Qt timer, keeps real time.

Each row starts the program, watches every change of its title while faults happen on a
schedule (the clock set forward or back, the process stopped and continued, the system's
time zone replaced), and then checks:
  - right at once: every title names the second of the program's clock (in the zone of
    that moment) when it arrived, except in the first second after a fault, which may
    still show the second before it; in that second the new figure comes;
  - no catch-up burst: after a fault at most one title more than seconds passed, and only
    right at the fault two titles less than half a second apart;
  - on time: a second after a fault, each title comes within 0.2 s of its whole second;
  - the greeting: a box once if, and only if, a title named 1 January 00:00:00, and never
    two at once.
"""

from __future__ import annotations

import calendar
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from dataclasses import dataclass
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
from harness import PELLORIN, DesktopTestCase, wait_for  # noqa: E402

EPOCH_2000 = 946_684_800  # 1 January 2000 00:00 as civil seconds since 1970
LATE = 0.2  # how long after its whole second a title may come: loose, the machine is shared
ZONES = {"UTC": 0, "Asia/Tokyo": 9 * 3600, "America/New_York": -5 * 3600}  # in winter, no change near it


def at(text: str) -> float:
    """A UTC time "YYYY-MM-DD hh:mm:ss[.fff]" as seconds since 1970."""
    whole, _, fraction = text.partition(".")
    return calendar.timegm(time.strptime(whole, "%Y-%m-%d %H:%M:%S")) + float("0." + (fraction or "0"))


def figure(text: str) -> int:
    return int(text.replace(",", ""))


def civil_second(title: str) -> int:
    """The local civil second a title shows, as seconds since 1970 read in that zone."""
    return EPOCH_2000 - figure(title)


def is_new_year(civil: int) -> bool:
    t = time.gmtime(civil)
    return (t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec) == (1, 1, 0, 0, 0)


class FakeClock:
    """The program's clock: the real clock plus an offset, changed by rewriting a file."""

    def __init__(self, folder: Path, start: float):
        self.path = folder / "faketime"
        self.history: list[tuple[float, float]] = []  # (real time from which, offset)
        self.set(start)

    def set(self, fake_now: float):
        # From before the file changes: a program may read the new time at once, before
        # this process takes the time again.
        since = time.time()
        offset = fake_now - since
        scratch = self.path.with_suffix(".new")
        scratch.write_text(f"{offset:+.6f}\n")
        os.replace(scratch, self.path)  # a half-written file would read as another time
        self.history.append((since, offset))

    def shift(self, seconds: float):
        self.set(self.now() + seconds)

    def now(self, real: float | None = None) -> float:
        real = time.time() if real is None else real
        offset = [o for since, o in self.history if since <= real][-1:] or [self.history[0][1]]
        return real + offset[0]

    def env(self) -> dict:
        return {"FAKETIME_TIMESTAMP_FILE": str(self.path), "FAKETIME_NO_CACHE": "1"}


class ZoneFile:
    """The system's time zone as a running program sees it: /etc/localtime, bound over in a
    private mount namespace to a file of ours, rewritten in place to change the zone. The
    program runs with TZ unset, as on a desktop, so the C library consults that file."""

    def __init__(self, folder: Path, zone: str):
        self.path = folder / "localtime"
        shutil.copyfile(f"/usr/share/zoneinfo/{zone}", self.path)
        self.history: list[tuple[float, str]] = [(0.0, zone)]
        self.wrapper = folder / "pellorin-in-its-own-zone"
        self.wrapper.write_text(
            "#!/bin/sh\n"
            "exec unshare -m --propagation private sh -c "
            "'mount --bind \"$1\" /etc/localtime && unset TZ && exec \"$2\"' "
            f"sh '{self.path}' '{PELLORIN}'\n")
        self.wrapper.chmod(0o755)

    @staticmethod
    def unavailable() -> str | None:
        if not Path("/etc/localtime").exists():
            return "this system has no /etc/localtime"
        done = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                               "mount --bind /etc/hostname /etc/hostname"], capture_output=True)
        if done.returncode != 0:
            return ("a private mount namespace cannot be made here (unshare -m and mount need root): "
                    + done.stderr.decode(errors="replace").strip())
        return None

    def set(self, zone: str):
        since = time.time()  # as for FakeClock.set
        # In place: the bind mount holds this file's inode; its new mtime tells the C library.
        with open(self.path, "r+b") as out:
            out.write(Path(f"/usr/share/zoneinfo/{zone}").read_bytes())
            out.truncate()
        self.history.append((since, zone))

    def offset(self, real: float) -> int:
        return ZONES[[z for since, z in self.history if since <= real][-1]]


@dataclass
class Row:
    name: str
    start: str  # the program's clock when the watch starts, UTC
    faults: list  # (seconds into the watch, action name, argument)
    watch: float  # seconds
    first_seconds: int = 0  # runs that must fall into 1 January 00:00:00 (each brings the greeting)
    zone: str | None = None  # run in a zone of its own, changed by "zone" faults


ROWS = [
    Row("forward a day", "2026-03-10 12:00:00", [(2.0, "shift", 86_400)], 5.5),
    Row("back an hour", "2026-03-10 12:00:00", [(2.0, "shift", -3_600)], 5.5),
    Row("forward to the middle of a second", "2026-03-10 12:00:00", [(2.0, "shift", 86_400.5)], 5.5),
    Row("stopped for 5 s", "2026-03-10 12:00:00", [(1.5, "stop", None), (6.5, "continue", None)], 9.5),
    Row("a jump over the first second of the year", "2026-12-31 23:59:50.3",
        [(1.5, "shift", 14)], 5.0),
    Row("a day forward, to just before the year's turn", "2026-12-30 23:59:57.6",
        [(1.0, "shift", 86_400)], 5.0, first_seconds=1),
    Row("twice back before the turn, the box still open", "2027-01-01 00:00:05.4",
        [(1.5, "set", "2026-12-31 23:59:58.4"), (4.5, "set", "2026-12-31 23:59:58.4")], 8.0,
        first_seconds=2),
    Row("stopped over the first second of the year", "2026-12-31 23:59:57.5",
        [(1.0, "stop", None), (6.0, "continue", None)], 8.5),
    # UTC 14:59:59 is 23:59:59 in Tokyo: the new zone brings the turn of the year with it.
    Row("the system's zone changes", "2026-12-31 14:59:57.7",
        [(2.0, "zone", "Asia/Tokyo"), (5.0, "zone", "America/New_York")], 8.0,
        first_seconds=1, zone="UTC"),
]


class ClockFaults(DesktopTestCase):
    def test_rows(self):
        for row in ROWS:
            with self.subTest(row.name):
                self.run_row(row)

    def run_row(self, row: Row):
        folder = Path(tempfile.mkdtemp(prefix="clock-", dir=self.desk.tmp))
        zone = None
        if row.zone is not None:
            reason = ZoneFile.unavailable()
            if reason:
                print(f"SKIPPED {row.name!r}: {reason}")
                self.skipTest(reason)
            zone = ZoneFile(folder, row.zone)
            time.sleep(1.1)  # a rewrite must give the file a new mtime (whole seconds)
        clock = FakeClock(folder, at(row.start) - 600)
        app = self.desk.launch(clock=clock.env(), settings={"CountIn": "4"},
                               program=zone.wrapper if zone else None)
        stopped = []

        def cleanup():
            if stopped and not stopped[-1][1]:
                app.signal(signal.SIGCONT)
            app.stop()
        self.addCleanup(cleanup)

        main = app.main_window()
        wait_for(lambda: self.desk.title(main).lstrip("-").replace(",", "").isdigit(), 5, "a figure in the title")

        offset_of = zone.offset if zone else (lambda real: 0)
        actions = {
            "shift": lambda arg: clock.shift(arg),
            "set": lambda arg: clock.set(at(arg)),
            "zone": lambda arg: zone.set(arg),
            "stop": lambda arg: (app.signal(signal.SIGSTOP), stopped.append((time.time(), False))),
            "continue": lambda arg: (app.signal(signal.SIGCONT), stopped.append((time.time(), True))),
        }
        # The row's clock starts with the watch, so that the faults fall where the row says.
        # A fault's time is taken as it begins: the program may see it before it returns, and
        # its first title after a fault may show the time from either side of it.
        faults = [(time.time(), "set")]  # (real time, action name)
        clock.set(at(row.start))

        def act(name, arg):
            faults.append((time.time(), name))
            actions[name](arg)
        timers = [threading.Timer(delay, act, (name, arg)) for delay, name, arg in row.faults]
        watch_start = time.time()
        for t in timers:
            t.start()
        changes = self.desk.watch_titles(main, row.watch)
        for t in timers:
            t.join()
        boxes = [w for w in app.windows() if w.id != main]

        report = "\n".join(f"  {real:.3f} (clock {clock.now(real):.3f}) {title}" for real, title in changes)
        report += "\n  faults: " + ", ".join(f"{name} at {real:.3f}" for real, name in faults)
        print(f"{row.name}: {len(changes)} titles in {row.watch} s, {len(boxes)} box(es)")

        # A stopped program shows nothing; the second after it continues counts from there.
        suspended = [(s, e) for (s, _), (e, _) in zip(stopped[::2], stopped[1::2])]
        settle_points = [real for real, name in faults if name != "stop"]

        def expected(real: float) -> int:
            return int(clock.now(real) // 1) + offset_of(real)

        for real, title in changes:
            shown = civil_second(title)
            self.assertFalse(any(s < real < e for s, e in suspended), f"a title while stopped:\n{report}")
            recent = [f for f in settle_points if f < real <= f + 1.0 + LATE]
            if recent:
                # The first run after a fault may have read the clock just before it.
                allowed = {expected(real), expected(real - LATE), expected(recent[-1] - 0.001)}
                self.assertIn(shown, allowed, f"{row.name}: title at {real:.3f} is wrong:\n{report}")
            else:
                self.assertEqual(shown, expected(real), f"{row.name}: title at {real:.3f} is wrong:\n{report}")
                self.assertLess(clock.now(real) % 1.0, LATE, f"{row.name}: title at {real:.3f} came late:\n{report}")

        right_after = []
        for f in settle_points:
            after = [(real, title) for real, title in changes if f < real <= f + 1.0 + LATE]
            right_after += [min((real - f for real, title in after if civil_second(title) == expected(real)),
                                default=float("inf"))]
            self.assertTrue(any(civil_second(title) == expected(real) for real, title in after),
                            f"{row.name}: no right figure within a second of the fault at {f:.3f}:\n{report}")
            later = [real for real, _ in changes if real > f]
            # A run at once when a stopped program continues, then one at each whole second.
            self.assertLessEqual(len(later), math.ceil(watch_start + row.watch - f) + 1,
                                 f"{row.name}: more titles than seconds after {f:.3f}:\n{report}")
        # A clock moved by a fraction of a second is followed once more on the old schedule,
        # whose run then aims at the new whole second: two titles close together, once.
        close_pairs = [(a, b) for (a, _), (b, _) in zip(changes, changes[1:]) if b - a < 0.5]
        for a, b in close_pairs:
            self.assertTrue(any(f <= b <= f + 2.0 + LATE for f in settle_points),
                            f"{row.name}: two titles {b - a:.3f} s apart, not at a fault:\n{report}")
        self.assertLessEqual(len(close_pairs), len(settle_points), f"{row.name}: a burst of titles:\n{report}")

        print(f"  right again {', '.join(f'{d * 1000:.0f}' for d in right_after)} ms after each fault; "
              f"{len(close_pairs)} pair(s) of titles under 0.5 s apart")
        first_seconds = sum(1 for _, title in changes if is_new_year(civil_second(title)))
        self.assertEqual(first_seconds, row.first_seconds,
                         f"{row.name}: runs in the year's first second:\n{report}")
        self.assertEqual(len(boxes), 1 if first_seconds else 0,
                         f"{row.name}: {len(boxes)} boxes, {first_seconds} runs in the first second:\n{report}")
        self.assertTrue(app.running(), f"{row.name}: the program ended:\n{app.log_text()}")
        for box in boxes:  # a window under a modal box does not take a close
            self.desk.close(box.id)
        wait_for(lambda: len(app.windows()) == 1, 3, "the box to close")
        self.desk.close(main)
        self.assertEqual(app.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
