"""How often the program's window is on the screen while it starts iconic, judged by the
screen's own pixels rather than by what the window manager says of the window: a window
manager may report a window iconic that it drew for a moment, or draw nothing of a window
it reports normal.

Each start is watched for a few seconds with a grab of the middle of the screen every few
milliseconds. The window is placed in the middle of the screen's free area, before its
panel is built (at its first size) and after (at the panel's): the middle quarter of the
smaller of the two is inside the window either way. A grab shows the window when the
window's colours cover at least half as much of it as they do of the settings panel: its
background, which fills the window before the panel is built, and the panel's commonest
colour. Both, and the panel's share, are learned first from a window restored on purpose
(`calibrate`). Grabs that differ from the one taken just before the start are counted
too: a window drawn before it has painted shows no colour of its own (GNOME Shell's
overview changes the middle of the screen by itself as it closes).

    frames_at_start.py SHELL [--starts N] [--seconds S] [--overview] [--control] [--program PATH]
                       [--interval MS] [--env NAME=VALUE]...

SHELL is a shell of shells.py (Gnome, Budgie, Xfce, KWin, Openbox, Plasma, Plank), Desktop
(icewm), or NoWindowManager: a display where nothing minimizes the window, the control for
a window that stays on the screen as first mapped, before its panel is built.
`--overview` opens GNOME Shell's overview before each start and closes it a second after
the window is managed, as tests/desktops/test_gnome_start.py does. `--control` restores
each window a second after it is managed: the window is then on the screen for the rest of
the start, and every start must count frames, or the judgement is blind.
Exit code 0 when no start showed the window on the desktop, or, with `--control` or
NoWindowManager, when every start did; 1 otherwise. Grabs while GNOME Shell's overview is
open or closing are counted apart: GNOME Shell 43's overview shows minimized windows too,
in the middle of the screen, and the window fades out with it as it closes.

For the desktop tests:
  calibrate(desk, launch, program) -> Looks   the window's colours and the middle of the screen
  ScreenGrabber(display, area)             .grab() -> bytes of the area, a connection of its own
  watch_starts(desk, looks, starts, seconds, before, during, launch, program) -> [StartFrames]
  close_overview_after(desk), restore_after(desk)   `during`s for GNOME Shell's overview, the control
  summary(name, frames, interval_ms) -> str
"""

from __future__ import annotations

import argparse
import statistics
import sys
import threading
import time
from array import array
from collections import Counter
from dataclasses import dataclass, field
from pathlib import Path

from Xlib import X, Xatom, display as xdisplay

import shells
from shells import frozen, wait_for

PRESENT, MODE, FIGURE = "2024-03-15 09:45:30", "0", "-8,840"
SETTINGS_TITLE = "Pellorin Settings"
# A grab every few milliseconds: a window on the screen for a single frame of a 60 Hz
# display is there for 16 ms.
GRAB_INTERVAL = 0.002
# A grab that differs from the one before the start in this share of its pixels counts as
# changed; a cursor or a blinking caret stays well below it.
CHANGED_SHARE = 0.2
# When the calibration restores the window, in seconds after its start.
CALIBRATION_RESTORE = 4.0


class NoWindowManager(shells.Shell):
    """A display with no window manager: nothing minimizes the window, which stays on the
    screen as first mapped, before its panel is built. The probe's control for that look."""

    name = "no window manager"

    def _start_shell(self):
        pass

    def _wm_ready(self) -> bool:
        return True

    def _wait_managing(self):
        pass

    def windows(self) -> list[shells.Window]:
        """The mapped top-level windows that name their process (no _NET_CLIENT_LIST here)."""
        pid_atom = self._atom("_NET_WM_PID")
        found = []
        for child in self._x.screen().root.query_tree().children:
            try:
                pid = child.get_full_property(pid_atom, Xatom.CARDINAL)
                if pid is not None and child.get_attributes().map_state == X.IsViewable:
                    found.append(shells.Window(int(child.id), int(pid.value[0]), self.title(child.id)))
            except Exception:
                continue  # gone while we looked
        return found

    def restore_program(self, app, win: int):
        """Restores the window as a second start does: there is no window manager to ask."""
        second = self.launch(config_home=app.config_home, program=Path(app.proc.args[0]))
        second.wait_exit(10)


def default_launch() -> dict:
    return {"clock": frozen(PRESENT), "settings": {"CountIn": MODE}}


@dataclass(frozen=True)
class Looks:
    """What the window looks like where the probe looks for it."""
    area: tuple[int, int, int, int]  # (x, y, width, height) on the screen
    colours: tuple[int, ...]         # the window's background and the panel's commonest colour,
                                     # as the X server stores a pixel
    panel_share: float               # their share of the area with the panel shown


@dataclass
class StartFrames:
    """One start as the screen showed it."""
    grabs: int = 0
    shown: int = 0                    # grabs with the window's colour, overview or not
    shown_on_desktop: int = 0         # ... of them after GNOME Shell's overview closed (all elsewhere)
    shown_closing: int = 0            # ... of them while the overview closed
    changed: int = 0                  # grabs that differ from the one before the start
    first_shown: float | None = None  # seconds after the start
    last_shown: float | None = None
    largest_share: float = 0.0
    baseline_share: float = 0.0       # the window's colour before the start
    overview_closing: float | None = None  # when the overview was asked to close, s after the start
    overview_closed: float | None = None   # when it was closed and its animation over
    shown_at: list[float] = field(default_factory=list)
    iconic: bool = False              # iconic with the figure at the end
    states: list[str] = field(default_factory=list)
    title: str = ""


class ScreenGrabber:
    """Grabs one area of the screen, through a display connection of its own (the
    Desktop's own is not for threads, and its round trips would slow the grabs)."""

    def __init__(self, display: str, area: tuple[int, int, int, int]):
        self.x = xdisplay.Display(display)
        self.root = self.x.screen().root
        self.area = area

    def grab(self) -> bytes:
        x, y, w, h = self.area
        data = self.root.get_image(x, y, w, h, X.ZPixmap, 0xFFFFFFFF).data
        if len(data) != w * h * 4:
            raise RuntimeError(f"a grab of {len(data)} bytes for {w}x{h}: not 32 bits a pixel")
        return data

    def close(self):
        self.x.close()

    def rate(self, seconds: float = 1.0) -> float:
        """Grabs a second, as fast as they go."""
        count, start = 0, time.monotonic()
        while time.monotonic() - start < seconds:
            self.grab()
            count += 1
        return count / (time.monotonic() - start)


def share_of(data: bytes, colours: tuple[int, ...]) -> float:
    pixels = array("I", data)
    return sum(pixels.count(colour) for colour in colours) / len(pixels)


def changed_share(data: bytes, before: bytes) -> float:
    """The share of pixels that differ (the pad byte of each pixel aside)."""
    mask = int.from_bytes(b"\xff\xff\xff\x00" * (len(data) // 4), "little")
    differing = (int.from_bytes(data, "little") ^ int.from_bytes(before, "little")) & mask
    same = array("I", differing.to_bytes(len(data), "little")).count(0)
    return 1 - same / (len(data) // 4)


def _client_geometry(desk, win: int) -> tuple[int, int, int, int]:
    """(x, y, width, height) of the window's own area on the screen, frame aside."""
    window = desk._window(win)
    geometry = window.get_geometry()
    origin = window.translate_coords(desk._x.screen().root, 0, 0)
    return -origin.x, -origin.y, geometry.width, geometry.height


def calibrate(desk, launch: dict | None = None, program: Path | None = None) -> Looks:
    """Starts the program once, notes the size of its window before the panel is built,
    restores it to its panel, and learns the window's colours and their share of the
    middle of the panel."""
    if hasattr(desk, "set_overview"):
        desk.set_overview(False)
    restore_program = getattr(desk, "restore_program", None)
    started = time.monotonic()
    app = desk.launch(program=program, **(launch or default_launch()))
    try:
        win = app.main_window(20)
        if restore_program is None:
            wait_for(lambda: desk.is_iconic(win) and desk.title(win) == FIGURE, 5, "the iconic window")
            # Past the start: the builds before the start's phase machine took a restore in
            # their first 3 s, where XDG_CURRENT_DESKTOP named GNOME, for mutter's answer to
            # the map, and minimized the window again.
            time.sleep(max(0.0, started + CALIBRATION_RESTORE - time.monotonic()))
            desk.activate(win)
        else:
            wait_for(lambda: desk.title(win) == FIGURE, 5, "the figure in the title")
        _, _, first_w, first_h = _client_geometry(desk, win)
        if restore_program is not None:
            restore_program(app, win)
        wait_for(lambda: desk.title(win) == SETTINGS_TITLE, 5, "the settings panel")
        time.sleep(1.0)  # painted, and any animation of the window manager's over
        x, y, w, h = _client_geometry(desk, win)
        grabber = ScreenGrabber(desk.display, (x, y, w, h))
        try:
            panel = array("I", grabber.grab())
        finally:
            grabber.close()
        # The window's own background shows in its margin, and all over it before the panel
        # is built; the panel's commonest colour may be another (the insides of its frames).
        ring = [panel[row * w + col] for row in range(h) for col in range(w)
                if min(row, col, h - 1 - row, w - 1 - col) < 2]
        colours = tuple(dict.fromkeys([Counter(ring).most_common(1)[0][0], Counter(panel).most_common(1)[0][0]]))
        side_w, side_h = min(first_w, w) // 2, min(first_h, h) // 2
        area = (x + (w - side_w) // 2, y + (h - side_h) // 2, side_w, side_h)
        grabber = ScreenGrabber(desk.display, area)
        try:
            panel_share = share_of(grabber.grab(), colours)
        finally:
            grabber.close()
    finally:
        app.stop()
    if panel_share < 0.2:
        raise AssertionError(f"the window's colours are {panel_share:.0%} of the middle of its panel:"
                             " too little to tell the window by")
    print(f"{desk.name}: the window's first size {first_w}x{first_h}, the panel's {w}x{h} at {x},{y};"
          f" its colours {', '.join(f'{c:#08x}' for c in colours)}, {panel_share:.0%} of the area {area}",
          flush=True)
    return Looks(area, colours, panel_share)


def watch_starts(desk, looks: Looks, starts: int, seconds: float = 3.0, before=lambda: None,
                 during=lambda app, win, frames, start: None, launch: dict | None = None,
                 program: Path | None = None, interval: float = GRAB_INTERVAL) -> list[StartFrames]:
    """Starts the program `starts` times in a row and grabs `looks.area` every `interval`
    for `seconds` after each start. `before()` runs before each start; `during(app, win,
    frames, start)` in a thread of its own once the window is managed, while the grabs go
    on (it may set `frames.overview_closing` and `frames.overview_closed`, in seconds after
    `start`, the time.monotonic() of the start)."""
    threshold = looks.panel_share / 2
    grabber = ScreenGrabber(desk.display, looks.area)
    results = []
    try:
        for _ in range(starts):
            before()
            time.sleep(0.3)  # whatever `before` set in motion, drawn
            baseline = grabber.grab()
            frames = StartFrames(baseline_share=share_of(baseline, looks.colours))
            if frames.baseline_share >= threshold:
                raise AssertionError(f"the window's colour is {frames.baseline_share:.0%} of the area before"
                                     " the start: the probe cannot tell the window by it here")
            start = time.monotonic()
            app = desk.launch(program=program, **(launch or default_launch()))
            found: dict = {}

            def side():
                try:
                    found["win"] = app.main_window(20)
                    during(app, found["win"], frames, start)
                except BaseException as e:  # reported once the grabs are over
                    found["error"] = e
            helper = threading.Thread(target=side, daemon=True)
            helper.start()
            try:
                next_grab = start
                while (now := time.monotonic()) - start < seconds:
                    data = grabber.grab()
                    at = now - start
                    frames.grabs += 1
                    share = share_of(data, looks.colours)
                    frames.largest_share = max(frames.largest_share, share)
                    if share >= threshold:
                        frames.shown_at.append(at)
                    if changed_share(data, baseline) >= CHANGED_SHARE:
                        frames.changed += 1
                    next_grab += interval
                    time.sleep(max(0.0, next_grab - time.monotonic()))
                helper.join(30)
                if "error" in found:
                    raise found["error"]
                win = found["win"]
                frames.shown = len(frames.shown_at)
                frames.first_shown = frames.shown_at[0] if frames.shown_at else None
                frames.last_shown = frames.shown_at[-1] if frames.shown_at else None
                closing = frames.overview_closing if frames.overview_closing is not None else -1.0
                closed = frames.overview_closed if frames.overview_closed is not None else -1.0
                frames.shown_on_desktop = sum(1 for at in frames.shown_at if at >= closed and at >= closing)
                frames.shown_closing = sum(1 for at in frames.shown_at if closing <= at < closed)
                frames.states = sorted(desk.states(win))
                frames.title = desk.title(win)
                frames.iconic = desk.is_iconic(win) and frames.title == FIGURE
            finally:
                app.stop()
            results.append(frames)
    finally:
        grabber.close()
    return results


def close_overview_after(desk, delay: float = 1.0):
    """A `during` for GNOME Shell's overview: closes it `delay` s after the window is
    managed, and notes when it closed."""
    def during(app, win, frames: StartFrames, start: float):
        time.sleep(delay)
        frames.overview_closing = time.monotonic() - start
        desk.set_overview(False)
        frames.overview_closed = time.monotonic() - start
    return during


def restore_after(desk, delay: float = 1.0):
    """A `during` for the control: restores the window `delay` s after it is managed."""
    def during(app, win, frames: StartFrames, start: float):
        time.sleep(delay)
        desk.activate(win)
    return during


def summary(name: str, frames: list[StartFrames], interval_ms: float) -> str:
    grabs = sum(f.grabs for f in frames)
    shown = sum(f.shown for f in frames)
    on_desktop = sum(f.shown_on_desktop for f in frames)
    closing = sum(f.shown_closing for f in frames)
    changed = sum(f.changed for f in frames)
    starts_shown = sum(1 for f in frames if f.shown_on_desktop)
    iconic = sum(1 for f in frames if f.iconic)
    lines = [f"{name}: {len(frames)} starts, {grabs} grabs (one every {interval_ms:.1f} ms)",
             f"  the window on the screen in {shown}/{grabs} grabs; on the desktop in {on_desktop}/{grabs},"
             f" in {starts_shown}/{len(frames)} starts",
             f"  grabs that differ from the one before the start: {changed}/{grabs}",
             f"  iconic with the figure {FIGURE!r} at the end: {iconic}/{len(frames)}"]
    firsts = [f.first_shown for f in frames if f.first_shown is not None]
    lasts = [f.last_shown for f in frames if f.last_shown is not None]
    if firsts:
        lines.append(f"  first shown {min(firsts) * 1000:.0f} to {max(firsts) * 1000:.0f} ms after the start,"
                     f" last {min(lasts) * 1000:.0f} to {max(lasts) * 1000:.0f} ms")
    closed = [f.overview_closed for f in frames if f.overview_closed is not None]
    if closed:
        closing_at = statistics.median(f.overview_closing for f in frames if f.overview_closing is not None)
        lines.append(f"  the overview asked to close {closing_at:.2f} s after the start and closed at"
                     f" {statistics.median(closed):.2f} s (medians); the window on the screen as it closed"
                     f" in {closing}/{grabs} grabs")
    return "\n".join(lines)


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("shell", help="a shell class of shells.py, or Desktop for icewm")
    parser.add_argument("--starts", type=int, default=40)
    parser.add_argument("--seconds", type=float, default=3.0)
    parser.add_argument("--overview", action="store_true", help="start from GNOME Shell's overview")
    parser.add_argument("--control", action="store_true", help="restore each window: every start must count")
    parser.add_argument("--program", type=Path, help="the program to start (default: $PELLORIN)")
    parser.add_argument("--interval", type=float, default=GRAB_INTERVAL * 1000, help="ms between grabs")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="in the program's environment (XDG_CURRENT_DESKTOP=Budgie:GNOME, say)")
    args = parser.parse_args(argv)
    launch = dict(default_launch(), extra_env=dict(entry.split("=", 1) for entry in args.env))
    shell = {"NoWindowManager": NoWindowManager}.get(args.shell) or getattr(shells, args.shell, None) \
        or getattr(shells.harness, args.shell)
    interval = args.interval / 1000

    with shell() as desk:
        looks = calibrate(desk, launch, program=args.program)
        grabber = ScreenGrabber(desk.display, looks.area)
        try:
            print(f"{desk.name}: {grabber.rate():.0f} grabs a second of the area, back to back", flush=True)
        finally:
            grabber.close()
        before, during = (lambda: None), (lambda app, win, frames, start: None)
        if args.overview:
            before = lambda: desk.set_overview(True)  # noqa: E731
            during = close_overview_after(desk)
        elif hasattr(desk, "set_overview"):
            before = lambda: desk.set_overview(False)  # noqa: E731
        if args.control:
            during = restore_after(desk)
        frames = watch_starts(desk, looks, args.starts, args.seconds, before, during, launch,
                              program=args.program, interval=interval)
        for number, f in enumerate(frames, 1):
            if f.shown or f.changed or not f.iconic:
                first = "-" if f.first_shown is None else \
                    f"{f.first_shown * 1000:.0f} ms, last at {f.last_shown * 1000:.0f} ms"
                print(f"  start {number}: shown in {f.shown}/{f.grabs} grabs ({f.shown_on_desktop} on the desktop,"
                      f" {f.shown_closing} as the overview closed),"
                      f" first at {first}, largest share {f.largest_share:.0%} (before: {f.baseline_share:.0%});"
                      f" changed {f.changed}; at the end {f.states} {f.title!r}")
        elapsed = sum(f.grabs for f in frames)
        mode = (" from the overview" if args.overview else "") + "".join(f", {entry}" for entry in args.env)
        control = " (control: restored 1 s after the map)" if args.control else ""
        print(summary(f"{desk.name}{mode}{control}", frames,
                      args.seconds * 1000 * len(frames) / max(1, elapsed)), flush=True)
    if args.control or shell is NoWindowManager:
        return 0 if all(f.shown for f in frames) else 1
    return 0 if not any(f.shown_on_desktop for f in frames) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
