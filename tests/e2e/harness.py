"""Drives the real Pellorin under a private X server, as a person would use it.

A `Desktop` is a private Xvfb display (a free display number, chosen by the server) with
icewm on it, whose taskbar shows the titles of minimized windows. `Desktop.launch` starts
the program there with its own clock, time zone, locale and settings folder, and returns
an `App`. What a test then reads is what a person sees: window titles and states as the
window manager holds them, the settings file on disk, and the text of a window's pixels
(OCR). What it does goes through the window manager (activate, minimize, close) or real
key events sent to the focused window.

    from harness import Desktop, frozen, running, wait_for

    with Desktop() as desk:
        app = desk.launch(clock=frozen("2024-03-15 09:45:30"), tz="UTC",
                          settings={"CountIn": "4"})
        win = app.main_window()
        wait_for(lambda: desk.title(win) == "-763,811,130")
        assert desk.is_iconic(win)
        desk.activate(win)                      # restore through the window manager
        desk.keys("Tab", "Tab", "Tab")          # to the focused window
        desk.type("2030")
        desk.keys("Escape")
        wait_for(lambda: desk.is_iconic(win))
        assert app.store()["Year"] == "2030"
        desk.close(win)                         # the window manager's close
        assert app.wait_exit() == 0

The API, in full:
  frozen(when), running(start)    clocks for launch(): libfaketime frozen at, or running
                                  from, a local "YYYY-MM-DD hh:mm:ss"; None = the real clock.
                                  A clock is the libfaketime environment, so any other setting
                                  serves too, e.g. {"FAKETIME_TIMESTAMP_FILE": path,
                                  "FAKETIME_NO_CACHE": "1"} to move the clock while it runs.
                                  FAKETIME_DONT_FAKE_MONOTONIC=1 is always set.
  wait_for(predicate, timeout, what)  polls until predicate() is truthy, else fails
  Desktop(size, preferences, session_bus)
                                  context manager; .display, .env; `preferences` are icewm
                                  preference lines over the harness's quiet taskbar;
                                  `session_bus` gives the desktop a private D-Bus session bus
                                  (.bus_address, .bus_pid), else its programs find none
    .leftovers() -> [(pid, command)] live processes started under this desktop, not by it
  DesktopTestCase                 a unittest.TestCase whose tests share one Desktop, cls.desk
    .launch(clock, tz, locale, settings, store_bytes, config_home, program, extra_env) -> App
    .windows() -> [Window(id, pid, title)]   managed top-level windows (_NET_CLIENT_LIST)
    .selection_owner(name) -> window id      of an X selection, 0 when none owns it
    .title(win)  .states(win) -> set of "iconic"/"normal"/"hidden"/"modal"/"focused"/...
    .is_iconic(win)  .is_normal(win)  .focused_window()
    .activate(win)  .minimize(win)  .close(win)     through the window manager
    .keys(*names)  .type(text)                      real key events to the focused window
    .screenshot(path, win=None, frame=False)        the window (with its frame) or the screen
    .read_text(win) -> str                          OCR of the window's pixels
    .pixels(win) -> [(r, g, b)]                     the window's pixels
    .watch_titles(win, seconds) -> [(wall-clock time, title)]  every change as it arrives
    .watching_states(win) as changes   [(time.monotonic(), states)] while the block runs:
                                    the states as it began, then each change as it arrives
  App
    .pid  .config_home  .store_path  .log_text()
    .main_window(timeout) -> window id    .windows() -> its managed windows
    .store() -> {key: value} of [Settings], or None when there is no file
    .running()  .signal(sig)  .wait_exit(timeout) -> exit code
    .stop()                               (also done by the Desktop on exit)

The program is the one named by the PELLORIN environment variable, else build/app/pellorin.

A Desktop leaves nothing behind:
  - Every child process is ended by its own id when the Desktop closes.
  - A program under libfaketime that ends by a signal, or that execs another program (a
    wrapper script, say), keeps its faketime_shm_<pid> and sem.faketime_sem_<pid> in
    /dev/shm. They are removed by the program's pid as soon as the harness sees it end.
  - No session bus is started behind the harness's back: without a bus address, libdbus
    (Qt's accessibility bridge, say) would autolaunch one for the X display, and it would
    outlive the test. The programs get an address that leads nowhere instead, or with
    `session_bus=True` a private bus that ends with the Desktop.
  - Every process started on the Desktop carries its marker in the environment. One still
    running after the Desktop ended its own is ended by its pid too, and closing the
    Desktop then fails, naming it.
"""

from __future__ import annotations

import configparser
import contextlib
import ctypes
import glob
import os
import select
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest
from dataclasses import dataclass
from pathlib import Path

from Xlib import X, Xatom, display as xdisplay, error as xerror

REPO = Path(__file__).resolve().parents[2]
PELLORIN = Path(os.environ.get("PELLORIN", REPO / "build" / "app" / "pellorin"))

SETTINGS_KEYS = ("CountIn", "Day", "Month", "Year", "Hours", "Min")

# Set in the environment of everything started on a Desktop, to the Desktop's folder.
DESKTOP_MARKER = "PELLORIN_TEST_DESKTOP"


def _faketime_library() -> str:
    found = sorted(glob.glob("/usr/lib/*/faketime/libfaketime.so.1"))
    if not found:
        raise RuntimeError("libfaketime is not installed (scripts/packages/e2e.txt lists it)")
    return found[0]


def remove_faketime_objects(pid: int):
    """What libfaketime keeps, named by the pid, of a process that ended by a signal or
    exec'd another program."""
    for name in (f"faketime_shm_{pid}", f"sem.faketime_sem_{pid}"):
        try:
            os.unlink(f"/dev/shm/{name}")
        except FileNotFoundError:
            pass


def _environment_of(pid: int) -> dict[str, str]:
    try:
        raw = Path(f"/proc/{pid}/environ").read_bytes()
    except OSError:  # gone, or not ours to read
        return {}
    return dict(entry.split("=", 1) for entry in raw.decode(errors="replace").split("\0") if "=" in entry)


def _command_of(pid: int) -> str:
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return ""


def end_child(proc: subprocess.Popen):
    """Ends a child process that is still running: SIGTERM, then SIGKILL after 5 s."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def _end_process(pid: int):
    """Ends a process that is not our child: SIGTERM, then SIGKILL if it is still there."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline:
        if not Path(f"/proc/{pid}").exists() or _is_zombie(pid):
            return
        time.sleep(0.05)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def _is_zombie(pid: int) -> bool:
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return True
    return stat.rpartition(")")[2].split()[0] in ("Z", "X")


def _die_with_harness():
    """Runs in each child before exec: should the harness itself be killed (a CTest
    timeout, say), the kernel ends the child too, so no X server outlives its test."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def frozen(when: str) -> dict:
    """A clock that stands still at the local time `when` ("YYYY-MM-DD hh:mm:ss")."""
    return {"FAKETIME": when}


def running(start: str) -> dict:
    """A clock that starts at the local time `start` when the program starts, and runs."""
    return {"FAKETIME": "@" + start}


def wait_for(predicate, timeout: float = 5.0, what: str = "condition", interval: float = 0.05):
    """Polls predicate() until it returns something truthy and returns that; fails after timeout."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except Exception as e:  # a window that went away mid-read, say
            last_error = e
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error!r})" if last_error else ""
            raise AssertionError(f"timed out after {timeout:.1f} s waiting for {what}{detail}")
        time.sleep(interval)


@dataclass(frozen=True)
class Window:
    id: int
    pid: int
    title: str


class App:
    """One run of the program on a Desktop."""

    def __init__(self, desk: "Desktop", proc: subprocess.Popen, config_home: Path, log: Path, faked: bool):
        self._desk = desk
        self.proc = proc
        self.pid = proc.pid
        self._faked = faked
        self.config_home = config_home
        self.store_path = config_home / "Quillmere" / "Quillmere.conf"
        self.log = log

    def windows(self) -> list[Window]:
        return [w for w in self._desk.windows() if w.pid == self.pid]

    def main_window(self, timeout: float = 10.0) -> int:
        """The program's window, once the window manager manages it."""
        def found():
            if self.proc.poll() is not None:
                raise AssertionError(f"pellorin exited with {self.proc.returncode}:\n{self.log_text()}")
            mine = self.windows()
            return mine[0].id if mine else None
        return wait_for(found, timeout, f"the window of pid {self.pid}")

    def store(self) -> dict | None:
        """The [Settings] group of the settings file as it is on disk; None when there is none."""
        if not self.store_path.is_file():
            return None
        parser = configparser.ConfigParser(interpolation=None, strict=False)
        parser.optionxform = str
        parser.read(self.store_path, encoding="utf-8")
        return dict(parser["Settings"]) if parser.has_section("Settings") else {}

    def running(self) -> bool:
        if self.proc.poll() is None:
            return True
        self._ended()
        return False

    def wait_exit(self, timeout: float = 10.0) -> int:
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"pellorin (pid {self.pid}) did not exit within {timeout} s") from None
        self._ended()
        return code

    def signal(self, sig: int):
        self.proc.send_signal(sig)

    def stop(self):
        end_child(self.proc)
        self._ended()

    def _ended(self):
        # At once, while the pid is still free: the machine hands it out again soon.
        if self._faked:
            remove_faketime_objects(self.pid)
            self._faked = False

    def log_text(self) -> str:
        try:
            return self.log.read_text(errors="replace")
        except OSError:
            return ""


class Desktop:
    """A private Xvfb display with icewm; a context manager that ends all it started."""

    def __init__(self, size=(1024, 768), preferences: str = "", session_bus: bool = False):
        self.size = size
        self.preferences = preferences
        self.session_bus = session_bus
        self.bus_address = None
        self.bus_pid = None
        self._bus = None
        self._procs: list[subprocess.Popen] = []
        self._apps: list[App] = []
        self.tmp = Path(tempfile.mkdtemp(prefix="pellorin-e2e-"))
        self.display = None
        self.env = None
        self._x = None

    # -- lifetime -------------------------------------------------------------------------

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, exc_type, exc, tb):
        for app in reversed(self._apps):
            app.stop()
        if self._x is not None:
            self._x.close()
            self._x = None
        for proc in reversed(self._procs):
            if proc is self._bus:
                # What the bus started for its clients ends with it.
                for pid in self._children_of(proc.pid):
                    _end_process(pid)
            end_child(proc)
        left = self.leftovers() if self.env is not None else []
        for pid, _ in left:
            _end_process(pid)
            remove_faketime_objects(pid)
        subprocess.run(["chattr", "-R", "-i", str(self.tmp)], capture_output=True)
        shutil.rmtree(self.tmp, ignore_errors=True)
        if left and exc_type is None:
            raise AssertionError("processes started on the desktop outlived it (now ended): "
                                 + "; ".join(f"{pid} {command}" for pid, command in left))
        return False

    def leftovers(self) -> list[tuple[int, str]]:
        """Live processes that carry this desktop's marker, other than those it started
        itself and this process: what the programs on it started and left running."""
        own = {os.getpid()} | {p.pid for p in self._procs if p.poll() is None} | {
            a.pid for a in self._apps if a.proc.poll() is None}
        found = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit() or int(entry.name) in own or _is_zombie(int(entry.name)):
                continue
            if _environment_of(int(entry.name)).get(DESKTOP_MARKER) == str(self.tmp):
                found.append((int(entry.name), _command_of(int(entry.name))))
        return found

    @staticmethod
    def _children_of(parent: int) -> list[int]:
        children = []
        for entry in Path("/proc").iterdir():
            if entry.name.isdigit():
                try:
                    stat = (entry / "stat").read_text()
                except OSError:
                    continue
                if int(stat.rpartition(")")[2].split()[1]) == parent:
                    children.append(int(entry.name))
        return children

    def _start(self):
        read_end, write_end = os.pipe()
        w, h = self.size
        with open(self.tmp / "xvfb.log", "wb") as log:
            xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{w}x{h}x24", "-nolisten", "tcp",
                 "-noreset"],
                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=log, preexec_fn=_die_with_harness)
        self._procs.append(xvfb)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 15
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(read_end, 16) if ready else b""
            if not chunk:
                raise RuntimeError("Xvfb did not start:\n" + (self.tmp / "xvfb.log").read_text(errors="replace"))
            number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()

        home = self.tmp / "home"
        (home / ".icewm").mkdir(parents=True)
        # A quiet taskbar: the window buttons and nothing that changes by itself.
        (home / ".icewm" / "preferences").write_text(
            "TaskBarShowClock=0\nTaskBarShowCPUStatus=0\nTaskBarShowNetStatus=0\nTaskBarShowMEMStatus=0\n"
            "TaskBarShowMailboxStatus=0\nTaskBarShowAPMStatus=0\nTaskBarShowWorkspaces=0\n"
            "TaskBarShowTray=0\nTaskBarShowWindowListMenu=0\nTaskBarShowShowDesktopButton=0\n"
            "FocusRequestFlashTime=0\nTaskBarShowStartMenu=0\nDesktopBackgroundColor=\"rgb:30/40/50\"\n"
            + self.preferences)
        runtime_dir = self.tmp / "runtime"
        runtime_dir.mkdir(mode=0o700)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(home),
            "DISPLAY": self.display,
            "XDG_RUNTIME_DIR": str(runtime_dir),
            "LC_ALL": "C.UTF-8",
            "LANG": "C.UTF-8",
            "TZ": "UTC",
            DESKTOP_MARKER: str(self.tmp),
            # Never the session bus of whoever runs the tests, and none autolaunched: a
            # socket in a folder that is never made (libdbus 1.14 rejects "disabled:" as an
            # unknown transport, an error of another kind than a missing bus).
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={self.tmp}/no-session-bus/socket",
            # A sanitizer build of the program reads its options from these.
            **{name: os.environ[name] for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")
               if name in os.environ},
        }
        if self.session_bus:
            self._start_session_bus()
        self._x = xdisplay.Display(self.display)
        with open(self.tmp / "icewm.log", "wb") as log:
            wm = subprocess.Popen(["icewm"], env=self.env, stdout=subprocess.DEVNULL, stderr=log,
                                  preexec_fn=_die_with_harness)
        self._procs.append(wm)
        root = self._x.screen().root
        check = self._atom("_NET_SUPPORTING_WM_CHECK")
        client_list = self._atom("_NET_CLIENT_LIST")
        wait_for(lambda: root.get_full_property(check, Xatom.WINDOW) is not None
                 and root.get_full_property(client_list, Xatom.WINDOW) is not None,
                 15, "icewm to take the display")

    def _start_session_bus(self):
        read_end, write_end = os.pipe()
        with open(self.tmp / "dbus.log", "wb") as log:
            self._bus = subprocess.Popen(
                ["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--print-address={write_end}"],
                pass_fds=(write_end,), env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=log, preexec_fn=_die_with_harness)
        self._procs.append(self._bus)
        os.close(write_end)
        address = b""
        deadline = time.monotonic() + 10
        while not address.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(read_end, 256) if ready else b""
            if not chunk:
                raise RuntimeError("dbus-daemon did not start:\n" + (self.tmp / "dbus.log").read_text(errors="replace"))
            address += chunk
        os.close(read_end)
        self.bus_address = address.decode().strip()
        self.bus_pid = self._bus.pid
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address

    # -- starting the program ---------------------------------------------------------------

    def launch(self, clock: dict | None = None, tz: str = "UTC", locale: str = "C.UTF-8",
               settings: dict | None = None, store_bytes: bytes | None = None,
               config_home: Path | None = None, program: Path | None = None,
               extra_env: dict | None = None) -> App:
        """Starts the program with a fresh settings folder (or `config_home`).

        `settings` writes a [Settings] group with those keys first; `store_bytes` writes
        the file's exact bytes instead.
        """
        if config_home is None:
            config_home = Path(tempfile.mkdtemp(prefix="config-", dir=self.tmp))
        store = config_home / "Quillmere" / "Quillmere.conf"
        if settings is not None or store_bytes is not None:
            store.parent.mkdir(parents=True, exist_ok=True)
            if store_bytes is None:
                store_bytes = ("[Settings]\n" + "".join(f"{k}={v}\n" for k, v in settings.items())).encode()
            store.write_bytes(store_bytes)
        env = dict(self.env, TZ=tz, LC_ALL=locale, LANG=locale, XDG_CONFIG_HOME=str(config_home))
        if clock is not None:
            env.update(clock, LD_PRELOAD=_faketime_library(), FAKETIME_DONT_FAKE_MONOTONIC="1")
        env.update(extra_env or {})
        log = Path(tempfile.mktemp(prefix="pellorin-", suffix=".log", dir=self.tmp))
        with open(log, "wb") as out:
            proc = subprocess.Popen([str(program or PELLORIN)], env=env, stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=subprocess.STDOUT, preexec_fn=_die_with_harness)
        app = App(self, proc, config_home, log, faked=clock is not None)
        self._apps.append(app)
        return app

    # -- what a person sees -----------------------------------------------------------------

    def _atom(self, name: str) -> int:
        return self._x.intern_atom(name)

    def _window(self, wid: int):
        return self._x.create_resource_object("window", wid)

    def windows(self) -> list[Window]:
        root = self._x.screen().root
        prop = root.get_full_property(self._atom("_NET_CLIENT_LIST"), Xatom.WINDOW)
        result = []
        for wid in (prop.value if prop else []):
            try:
                pid = self._window(wid).get_full_property(self._atom("_NET_WM_PID"), Xatom.CARDINAL)
                result.append(Window(int(wid), int(pid.value[0]) if pid else 0, self.title(wid)))
            except xerror.XError:
                continue  # gone while we looked
        return result

    def selection_owner(self, name: str) -> int:
        owner = self._x.get_selection_owner(self._atom(name))
        return int(getattr(owner, "id", owner))  # X.NONE comes back as a plain 0

    def title(self, win: int) -> str:
        w = self._window(win)
        prop = w.get_full_property(self._atom("_NET_WM_NAME"), self._atom("UTF8_STRING"))
        if prop is None:
            prop = w.get_full_property(Xatom.WM_NAME, X.AnyPropertyType)
        if prop is None:
            return ""
        value = prop.value
        return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)

    def states(self, win: int) -> set[str]:
        """WM_STATE ("iconic", "normal", "withdrawn") and the _NET_WM_STATE flags, lower case."""
        return _states_of(self._x, win)

    def is_iconic(self, win: int) -> bool:
        s = self.states(win)
        return "iconic" in s and "hidden" in s

    def is_normal(self, win: int) -> bool:
        s = self.states(win)
        return "normal" in s and "hidden" not in s

    def watch_titles(self, win: int, seconds: float) -> list[tuple[float, str]]:
        """Every change of the window's title over `seconds`, with the wall-clock time it arrived."""
        # A connection of its own, so that events queued by other reads do not mix in.
        x = xdisplay.Display(self.display)
        try:
            w = x.create_resource_object("window", win)
            w.change_attributes(event_mask=X.PropertyChangeMask)
            net_name = x.intern_atom("_NET_WM_NAME")
            utf8 = x.intern_atom("UTF8_STRING")
            x.sync()
            changes = []
            last = None
            end = time.monotonic() + seconds
            while (left := end - time.monotonic()) > 0:
                if not x.pending_events():
                    select.select([x.fileno()], [], [], left)
                while x.pending_events():
                    event = x.next_event()
                    arrived = time.time()
                    if event.type != X.PropertyNotify or event.atom not in (net_name, Xatom.WM_NAME):
                        continue
                    prop = w.get_full_property(net_name, utf8)
                    title = prop.value.decode("utf-8", "replace") if prop else ""
                    if title != last:
                        changes.append((arrived, title))
                        last = title
            return changes
        finally:
            x.close()

    @contextlib.contextmanager
    def watching_states(self, win: int):
        """Follows the window's WM_STATE and _NET_WM_STATE while the block runs, and yields the
        list it fills: (time.monotonic(), states) as the block began, then one entry a change.
        A thread with a connection of its own reads each change as it arrives, so that a
        minimize the window manager takes back a moment later still shows, which polling
        between a test's own steps would miss."""
        x = xdisplay.Display(self.display)
        watched = {x.intern_atom("WM_STATE"), x.intern_atom("_NET_WM_STATE")}
        x.create_resource_object("window", win).change_attributes(event_mask=X.PropertyChangeMask)
        x.sync()
        changes = [(time.monotonic(), _states_of(x, win))]
        done = threading.Event()

        def follow():
            while not done.is_set():
                if not x.pending_events():
                    select.select([x.fileno()], [], [], 0.05)
                while x.pending_events():
                    event = x.next_event()
                    if event.type != X.PropertyNotify or event.atom not in watched:
                        continue
                    arrived = time.monotonic()
                    try:
                        states = _states_of(x, win)
                    except xerror.XError:
                        continue  # the window went away
                    if states != changes[-1][1]:
                        changes.append((arrived, states))

        follower = threading.Thread(target=follow, daemon=True)
        follower.start()
        try:
            yield changes
        finally:
            done.set()
            follower.join()
            x.close()

    def screenshot(self, path: Path, win: int | None = None, frame: bool = False) -> Path:
        """A PNG of the window (with the window manager's frame when `frame`) or of the screen."""
        cmd = ["import", "-window", "root" if win is None else hex(win)]
        if frame:
            cmd.append("-frame")
        self._run(cmd + [str(path)])
        return Path(path)

    def read_text(self, win: int) -> str:
        """The text in the window's pixels, as tesseract reads them."""
        shot = Path(tempfile.mktemp(suffix=".png", dir=self.tmp))
        self.screenshot(shot, win)
        big = shot.with_suffix(".big.png")
        self._run(["convert", str(shot), "-colorspace", "Gray", "-resize", "300%", str(big)])
        out = self._run(["tesseract", str(big), "-", "--psm", "6"]).stdout
        return out.decode("utf-8", "replace")

    def pixels(self, win: int) -> list[tuple[int, int, int]]:
        """The window's pixels as (r, g, b), row by row."""
        shot = Path(tempfile.mktemp(suffix=".rgb", dir=self.tmp))
        self._run(["import", "-window", hex(win), "-depth", "8", f"rgb:{shot}"])
        data = shot.read_bytes()
        return [tuple(data[i:i + 3]) for i in range(0, len(data) - 2, 3)]

    # -- what a person does ---------------------------------------------------------------

    def activate(self, win: int):
        """Restores and raises the window and gives it the focus, as the taskbar button does."""
        self._run(["wmctrl", "-i", "-a", hex(win)])

    def minimize(self, win: int):
        """The window manager's minimize (not the program's button)."""
        self._run(["xdotool", "windowminimize", str(win)])

    def close(self, win: int):
        """The window manager's close (the frame's X button)."""
        self._run(["wmctrl", "-i", "-c", hex(win)])

    def keys(self, *names: str):
        """Presses and releases keys (xdotool names, e.g. "Tab", "alt+x") in the focused window."""
        self._run(["xdotool", "key", "--delay", "40", *names])

    def type(self, text: str):
        self._run(["xdotool", "type", "--delay", "40", text])

    def focused_window(self) -> int:
        return int(self._run(["xdotool", "getactivewindow"]).stdout.strip() or 0)

    def _run(self, cmd: list[str]) -> subprocess.CompletedProcess:
        done = subprocess.run(cmd, env=self.env, capture_output=True, timeout=30)
        if done.returncode != 0:
            raise AssertionError(f"{' '.join(cmd)} failed ({done.returncode}): "
                                 f"{done.stderr.decode(errors='replace')}")
        return done


def _states_of(x: xdisplay.Display, win: int) -> set[str]:
    w = x.create_resource_object("window", win)
    result = set()
    wm_state = x.intern_atom("WM_STATE")
    prop = w.get_full_property(wm_state, wm_state)
    if prop is not None and len(prop.value):
        result.add({0: "withdrawn", 1: "normal", 3: "iconic"}.get(int(prop.value[0]), "unknown"))
    net = w.get_full_property(x.intern_atom("_NET_WM_STATE"), Xatom.ATOM)
    for atom in (net.value if net else []):
        result.add(x.get_atom_name(atom).removeprefix("_NET_WM_STATE_").lower())
    return result


class DesktopTestCase(unittest.TestCase):
    """Test cases whose tests share one Desktop, as `self.desk`: a fresh X server and window
    manager per test class, not per test. `desktop` names another kind of Desktop to share."""

    desktop = None  # a Desktop subclass; Desktop itself when None

    @classmethod
    def setUpClass(cls):
        cls.desk = (cls.desktop or Desktop)().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.desk.__exit__(None, None, None)
