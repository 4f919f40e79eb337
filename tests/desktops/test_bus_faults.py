"""The figure on the session bus, when the bus or the status item's host fails: the window
title never waits for the bus, and the status item finds its way back.

The shell is openbox with xfce4-panel (whose status tray is the StatusNotifierWatcher and
the host) on a private session bus. openbox, unlike xfwm4, is no client of the bus: when
the bus stops or goes, the window manager stays, and so does the iconic window whose
title the tests watch.
"""

import os
import re
import signal
import time
import unittest
from pathlib import Path

from shells import DesktopTestCase, Openbox, Xfce, require, running, wait_for

PRESENT = "2024-03-15 09:45:30"
SECONDS_MODE = {"CountIn": "4"}
STOPPED_FOR = 5.0
WATCHER = "org.kde.StatusNotifierWatcher"


class TrayOverOpenbox(Openbox):
    """openbox, and Xfce's panel with its status tray along the top."""

    name = "openbox+xfce4-panel"
    panel_height = Xfce.panel_height
    _prepare = Xfce._prepare
    _settle = Xfce._settle
    start_panel = Xfce.start_panel
    stop_panel = Xfce.stop_panel


def ended(pid: int) -> bool:
    try:
        return Path(f"/proc/{pid}/stat").read_text().rpartition(")")[2].split()[0] in ("Z", "X")
    except OSError:
        return True


def is_figure(title: str) -> bool:
    return re.fullmatch(r"-?[\d,]+", title) is not None


class Running:
    """The program in Seconds mode with a running clock, iconic, its item registered."""

    def __init__(self, desk, registered: bool = True):
        self.desk = desk
        self.app = desk.launch(clock=running(PRESENT), settings=SECONDS_MODE)
        self.win = self.app.main_window(20)
        wait_for(lambda: desk.is_iconic(self.win) and is_figure(desk.title(self.win)), 5,
                 "the iconic window with the figure")
        self.item = f"org.kde.StatusNotifierItem-{self.app.pid}-1"
        if registered:
            wait_for(self.registered, 10, f"{self.item} among the watcher's items")
            wait_for(self.label_matches, 3, "the label and the title to agree")

    def registered(self) -> bool:
        return any(entry.split("/")[0] == self.item for entry in self.desk.status_items())

    def label_matches(self) -> bool:
        return self.desk.item_label(self.item) == self.desk.title(self.win)

    def title_watch(self, seconds: float, what: str) -> list[tuple[float, str]]:
        """The title's changes over `seconds`, checked to be a figure every second."""
        changes = self.desk.watch_titles(self.win, seconds)
        gaps = [round(b[0] - a[0], 2) for a, b in zip(changes, changes[1:])]
        print(f"{what}: {len(changes)} title changes in {seconds} s, gaps {gaps}", flush=True)
        assert len(changes) >= int(seconds) - 1, f"{what}: the title stalled: {changes}"
        assert all(gap < 1.5 for gap in gaps), f"{what}: a second went by without its figure: {changes}"
        assert all(is_figure(title) for _, title in changes), f"{what}: {changes}"
        return changes


class StalledBusAndPanel(DesktopTestCase):
    desktop = TrayOverOpenbox

    def test_a_stopped_bus_holds_up_no_title_and_the_label_catches_up(self):
        desk = self.desk
        run = Running(desk)
        try:
            os.kill(desk.bus_pid, signal.SIGSTOP)
            try:
                run.title_watch(STOPPED_FOR, "bus stopped")
            finally:
                os.kill(desk.bus_pid, signal.SIGCONT)
            resumed = time.monotonic()
            wait_for(run.label_matches, 2, "the label to catch up with the title after SIGCONT")
            print(f"label caught up {time.monotonic() - resumed:.2f} s after SIGCONT", flush=True)
            self.assertTrue(desk.is_iconic(run.win))
        finally:
            run.app.stop()

    def test_the_item_registers_again_with_a_restarted_panel(self):
        desk = self.desk
        run = Running(desk)
        try:
            desk.stop_panel()
            self.assertTrue(run.app.running())
            back = desk.start_panel(settle=0)
            wait_for(run.registered, 2, "the item registered with the new watcher")
            print(f"registered again {time.monotonic() - back:.2f} s after the watcher's return", flush=True)
            run.title_watch(2.0, "after the panel's restart")
        finally:
            run.app.stop()


class BusStoppedAtStart(DesktopTestCase):
    """A session bus that is stopped (SIGSTOP) when the program starts: the window comes
    and shows its figure, SIGTERM ends the program, and the item comes once the bus runs."""

    desktop = TrayOverOpenbox

    def start_on_a_stopped_bus(self) -> Running:
        os.kill(self.desk.bus_pid, signal.SIGSTOP)
        return Running(self.desk, registered=False)

    def test_the_window_shows_its_figure_and_sigterm_ends_it(self):
        run = None
        try:
            run = self.start_on_a_stopped_bus()
            run.title_watch(3.0, "bus stopped since before the start")
            run.app.signal(signal.SIGTERM)
            self.assertEqual(run.app.wait_exit(5), 0, run.app.log_text())
        finally:
            os.kill(self.desk.bus_pid, signal.SIGCONT)
            if run is not None and run.app.running():
                run.app.stop()

    def test_the_item_comes_once_the_bus_answers(self):
        run = None
        try:
            try:
                run = self.start_on_a_stopped_bus()
                time.sleep(STOPPED_FOR)
            finally:
                os.kill(self.desk.bus_pid, signal.SIGCONT)
            resumed = time.monotonic()
            # Asked again after 1, 2, 4, 8 s: by now within 8 s of the bus's return.
            wait_for(run.registered, 12, f"{run.item} among the watcher's items after SIGCONT")
            print(f"registered {time.monotonic() - resumed:.2f} s after SIGCONT", flush=True)
            wait_for(run.label_matches, 3, "the label and the title to agree")
            run.title_watch(2.0, "after the bus came back")
        finally:
            if run is not None:
                run.app.stop()


class BusGone(unittest.TestCase):
    def test_the_program_outlives_its_bus(self):
        with TrayOverOpenbox() as desk:
            run = Running(desk)
            os.kill(desk.bus_pid, signal.SIGKILL)
            wait_for(lambda: ended(desk.bus_pid), 5, "the bus gone")
            run.title_watch(4.0, "bus gone")
            self.assertTrue(run.app.running(), run.app.log_text())
            self.assertTrue(desk.is_iconic(run.win))
            # And its end waits for no bus either.
            run.app.signal(signal.SIGTERM)
            self.assertEqual(run.app.wait_exit(10), 0, run.app.log_text())


if __name__ == "__main__":
    require("Xvfb", "dbus-daemon", "gdbus", "openbox", "xfce4-panel")
    unittest.main(verbosity=2)
