"""A long run of the program: a day of clock time, minimized, in mode "Seconds".

Two parts, each the real program under the X harness of tests/e2e:

1. A day of clock time at an accelerated clock, centred on the turn of the year.
   libfaketime runs the wall clock `rate` times fast ("@start xRATE"). With the monotonic
   clock left real (FAKETIME_DONT_FAKE_MONOTONIC=1) Qt's timers would keep real time: the
   update, aimed at the next whole second of the fast wall clock, would still run about
   once a real second, and see only every rate-th second of the day. So here the
   monotonic clock is sped up too (FAKETIME_DONT_FAKE_MONOTONIC=0): libfaketime scales
   clock_gettime(CLOCK_MONOTONIC) and the timeouts of poll() and the sleeps alike, Qt's
   timers run on the fast clock, and the update really runs once for every second of the
   day: 86,400 runs, each setting the title. Checked: no second shown twice or out of
   order (seconds skipped, when the machine is too busy to run 60 updates a real second,
   are counted and reported; more than 5 % fails), the greeting once if and only if the
   first second of the year was shown (then dismissed, so that a second one would show;
   a busy machine can make that run late), resident memory flat (under 1 MiB
   of growth after the warm-up) and no file descriptor gained, before the greeting and
   after it (the first greeting loads the box's icon once: that step is reported).
2. Real time across the turn of the year (the monotonic clock real again): every second
   shown exactly once, each within 0.2 s of its start, the greeting exactly once, memory
   and file descriptors flat.

Then the window is closed and the program must exit 0 (its save included).

    longrun.py                       the full run: 24 h at x60 (24 min), then 10 min real
    longrun.py --hours 1 --real 20   the short run CTest makes (about 1.5 min)
"""

from __future__ import annotations

import argparse
import calendar
import os
import sys
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
from harness import Desktop, wait_for  # noqa: E402

EPOCH_2000 = 946_684_800  # 1 January 2000 00:00 UTC: mode "Seconds" shows it less the present
TURN = calendar.timegm((2027, 1, 1, 0, 0, 0))
LATE = 0.2
MIB = 1024 * 1024


def stamp(t: float) -> str:
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(t))


def second_of(title: str) -> int:
    return EPOCH_2000 - int(title.replace(",", ""))


@dataclass
class Samples:
    """What a thread beside the title watch reads every `every` seconds."""
    times: list = field(default_factory=list)
    rss: list = field(default_factory=list)  # bytes
    fds: list = field(default_factory=list)
    boxes: dict = field(default_factory=dict)  # window id -> real time first seen


def rss_of(pid: int) -> int:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS")


def sample(desk, app, main, stop: threading.Event, every: float, out: Samples):
    while not stop.wait(every):
        try:
            out.rss.append(rss_of(app.pid))
            out.fds.append(len(os.listdir(f"/proc/{app.pid}/fd")))
            out.times.append(time.time())
            for w in app.windows():
                if w.id != main and w.id not in out.boxes:
                    out.boxes[w.id] = time.time()
                    desk.close(w.id)  # dismissed, so that another greeting would show
        except Exception as e:  # noqa: BLE001 - reported, the watch goes on
            print(f"  sampling failed: {e!r}", flush=True)


def flat(name: str, samples: Samples, since: float, until: float = float("inf")) -> dict:
    """Resident memory and open files between two moments: flat, or the run fails."""
    rss = [r for t, r in zip(samples.times, samples.rss) if since <= t < until]
    fds = [f for t, f in zip(samples.times, samples.fds) if since <= t < until]
    assert len(rss) >= 3, f"{name}: too few samples ({len(rss)})"
    figures = {
        "rss_start_kib": rss[0] // 1024,
        "rss_end_kib": rss[-1] // 1024,
        "rss_max_growth_kib": (max(rss) - rss[0]) // 1024,
        "fds": sorted(set(fds)),
        "samples": len(rss),
    }
    print(f"  {name}: {figures}", flush=True)
    assert max(rss) - rss[0] < MIB, f"{name}: resident memory grew by {(max(rss) - rss[0]) / MIB:.2f} MiB"
    assert len(set(fds)) == 1, f"{name}: file descriptors changed: {sorted(set(fds))}"
    return figures


def flat_around_greeting(name: str, samples: Samples, warmup_until: float, box_at: float) -> dict:
    """The first greeting loads the message box's icon once (about 2 MiB and the icon theme's
    cache file, kept open), and later ones cost nothing more: so memory and files are
    checked flat before it and after it, and the step between is reported."""
    figures = {"before_greeting": flat(f"{name}, before the greeting", samples, warmup_until, box_at),
               "after_greeting": flat(f"{name}, after the greeting", samples, box_at + 5)}
    figures["greeting_step_kib"] = figures["after_greeting"]["rss_start_kib"] - figures["before_greeting"]["rss_end_kib"]
    print(f"  {name}: the greeting's one-time step {figures['greeting_step_kib']} KiB", flush=True)
    return figures


def watch(desk, app, seconds: float, every: float):
    main = app.main_window()
    wait_for(lambda: desk.title(main).lstrip("-").replace(",", "").isdigit(), 10, "a figure in the title")
    samples = Samples()
    stop = threading.Event()
    sampler = threading.Thread(target=sample, args=(desk, app, main, stop, every, samples))
    start = time.time()
    sampler.start()
    try:
        changes = desk.watch_titles(main, seconds)
    finally:
        stop.set()
        sampler.join()
    if not app.running():
        raise AssertionError(f"the program ended during the watch with {app.proc.returncode} after "
                             f"{len(changes)} titles (last {changes[-1:]}):\n{app.log_text()}")
    return main, start, changes, samples


def finish(desk, app, main):
    assert app.running(), "the program ended by itself:\n" + app.log_text()
    for w in app.windows():
        if w.id != main:
            desk.close(w.id)
    wait_for(lambda: len(app.windows()) == 1, 5, "the boxes to close")
    desk.close(main)
    assert app.wait_exit(30) == 0, "the program did not exit cleanly"


def accelerated(desk, hours: float, rate: int) -> dict:
    start = TURN - hours * 3600 / 2
    real = hours * 3600 / rate
    print(f"accelerated: {stamp(start)} to {stamp(start + hours * 3600)} at x{rate}, {real:.0f} s", flush=True)
    app = desk.launch(clock={"FAKETIME": f"@{stamp(start)} x{rate}"}, tz="UTC", settings={"CountIn": "4"},
                      extra_env={"FAKETIME_DONT_FAKE_MONOTONIC": "0"})
    main, began, changes, samples = watch(desk, app, real, every=max(1.0, real / 600))
    seconds = [second_of(title) for _, title in changes]
    steps = [b - a for a, b in zip(seconds, seconds[1:])]
    repeated = sum(1 for s in steps if s <= 0)
    skipped = sum(s - 1 for s in steps if s > 1)
    firsts = [real for (real, _), s in zip(changes, seconds) if s == TURN]
    figures = {
        "titles": len(changes),
        "clock_seconds": seconds[-1] - seconds[0] + 1 if seconds else 0,
        "first": stamp(seconds[0]) if seconds else None,
        "last": stamp(seconds[-1]) if seconds else None,
        "repeated_or_backwards": repeated,
        "skipped": skipped,
        "greetings": len(samples.boxes),
        "first_second_shown": len(firsts),
    }
    print(f"  titles: {figures}", flush=True)
    assert repeated == 0, f"a second shown twice or out of order ({repeated} times)"
    assert figures["clock_seconds"] >= 0.95 * hours * 3600, "the run covered too little of the clock"
    # A run more than a sixtieth of a second late shows the next second: right, but a second
    # skipped. That measures the machine's load; only a program that falls far behind fails.
    assert skipped <= 0.05 * figures["clock_seconds"], f"{skipped} seconds skipped"
    assert len(samples.boxes) == len(firsts) <= 1, \
        f"{len(samples.boxes)} greetings, the first second of the year shown {len(firsts)} times"
    if not firsts:
        print("  the run for the first second of the year came late (the machine is busy): no greeting, "
              "rightly; the real-time part checks the greeting", flush=True)
        figures.update(flat("accelerated", samples, began + max(20.0, 0.1 * real)))
        finish(desk, app, main)
        return figures
    box_at = next(iter(samples.boxes.values()))
    assert firsts[0] <= box_at, "the greeting came before the first second of the year"
    warmup = began + max(20.0, 0.1 * real)
    assert warmup < firsts[0], "the warm-up reached the turn of the year: run longer"
    # The box comes in the same run as the title of the first second.
    figures.update(flat_around_greeting("accelerated", samples, warmup, firsts[0] - 0.05))
    finish(desk, app, main)
    return figures


def real_time(desk, seconds: float) -> dict:
    start = TURN - seconds / 2
    print(f"real time: from {stamp(start)} for {seconds:.0f} s", flush=True)
    # The clock as an exact offset from the real one, so that each title's lateness is known.
    offset = start - time.time() - 3  # the program takes a moment to show itself
    timestamp = desk.tmp / "real-time-clock"
    timestamp.write_text(f"{offset:+.6f}\n")
    app = desk.launch(clock={"FAKETIME_TIMESTAMP_FILE": str(timestamp), "FAKETIME_NO_CACHE": "1"},
                      tz="UTC", settings={"CountIn": "4"})
    main, began, changes, samples = watch(desk, app, seconds, every=max(1.0, seconds / 300))
    report = "\n".join(f"  {real:.3f} {title}" for real, title in changes[:50])
    seconds_shown = [second_of(title) for _, title in changes]
    for (_, a), (_, b) in zip(changes, changes[1:]):
        assert second_of(b) == second_of(a) + 1, f"a second skipped or repeated: {a} then {b}\n{report}"
    late = [real + offset - second_of(title) for real, title in changes]  # 0 = at its whole second
    figures = {
        "titles": len(changes),
        "latest_ms": round(max(late) * 1000) if late else None,
        "greetings": len(samples.boxes),
        "first_second_shown": seconds_shown.count(TURN),
    }
    print(f"  titles: {figures}", flush=True)
    assert len(changes) >= seconds - 2, f"{len(changes)} titles in {seconds} s"
    assert 0 <= min(late) and max(late) < LATE, f"titles came {min(late):.3f} to {max(late):.3f} s into their seconds"
    assert figures["first_second_shown"] == 1 and len(samples.boxes) == 1, f"greetings: {figures}"
    if seconds >= 120:
        greeting_at = next(real for real, title in changes if second_of(title) == TURN) - 0.05
        figures.update(flat_around_greeting("real time", samples, began + 30, greeting_at))
    finish(desk, app, main)
    return figures


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--hours", type=float, default=24.0, help="hours of clock time at the fast clock")
    parser.add_argument("--rate", type=int, default=60, help="how much faster the fast clock runs")
    parser.add_argument("--real", type=float, default=600.0, help="seconds at the real rate")
    args = parser.parse_args()
    began = time.time()
    with Desktop() as desk:
        accelerated(desk, args.hours, args.rate)
        real_time(desk, args.real)
    print(f"long run passed in {time.time() - began:.0f} s", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
