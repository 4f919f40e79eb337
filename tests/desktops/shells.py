"""Real desktop shells under a private Xvfb display: GNOME Shell (X11), Budgie, Xfce, KWin,
openbox, KDE Plasma and Plank, for the tests that need more than the icewm of tests/e2e.

Each shell is a tests/e2e `Desktop` (so `launch`, `windows`, `states`, `title`,
`screenshot` and the rest work as there) that brings up its own shell instead of icewm,
with everything private to the test: HOME and the XDG folders under a temporary folder,
a session bus of its own (every process gets its DBUS_SESSION_BUS_ADDRESS, so nothing
autolaunches one or finds the machine's), and for GNOME and Budgie a system bus of its own
with a mock login manager.

    from shells import Gnome, require, frozen, wait_for

    with Gnome() as desk:
        desk.set_overview(True)
        app = desk.launch(clock=frozen("2024-03-15 09:45:30"), settings={"CountIn": "0"})
        ...

The API, beyond the Desktop's:
  require(*programs)          exits with SKIP_RETURN_CODE, loudly, when one is not installed
  require_gnome(*programs)    the same for GNOME Shell, its extension and the mock logind
  require_gnome48(*programs)  the same for GNOME Shell 48 or later as a Wayland compositor
  require_budgie(*programs)   the same for Budgie (no package list names it: see the class)
  iconic_starts(desk, runs, present, mode, figure, before, after_map) -> [failure]
                              several starts in a row, each checked iconic with the figure
  indented(text) -> str       a program's output, indented under a failure's line
  Shell.bus(...)              gdbus on the private session bus -> stdout
  Shell.bus_property(dest, path, interface, name) -> str   a D-Bus property, as gdbus prints it
  Shell.has_name(name)        whether a name is owned on the private session bus
  Shell.status_items() -> [str]   StatusNotifierWatcher's RegisteredStatusNotifierItems
  Shell.wait_item(app) -> str  the program's status item, once the watcher holds it
  Shell.launch_counting(**launch) -> (app, win, item)   started, iconic with a figure, item held
  Shell.steady_reading(area, figure_now) -> (figure, text) | None   OCR of a part of the
                              screen while the figure stayed the same
  Shell.item_label(service) -> str   a status item's XAyatanaLabel, as the hosts read it
  desktop_entry() -> str      the program's menu entry (desktop id APP_ID), as installed
  digits_of(text), shows_figure(text, figure)   OCR'd figures, group separators aside
  Shell.bus_pid               the private session bus daemon's process id
  Shell.dock_windows() -> [(id, x, y, w, h)]   the panels and docks, largest first
  Shell.panel_area            (x, y, w, h) of the largest; None where the shell draws its
                              own (GNOME Shell's top bar)
  Shell.panel_shot(path) -> Path  a screenshot of the panel or dock (of the screen, for
                                  shells that have none)
  Shell.panel_text() -> str   OCR of the panel
  Shell.area_text((x, y, w, h), shot, white_text) -> str   OCR of a part of the screen (or
                              of a screenshot), white text alone too (a badge's)
  Shell.activate(win)         restore as a taskbar or dock does (a pager's request)
  Gnome.overview_active() / Gnome.set_overview(bool)
  Gnome.click_item(item, method)   a click on a status item as the AppIndicator extension
                              passes it on (Gnome48: with the activation token it makes first)
  Gnome48()                   GNOME Shell 48's Wayland session (headless), the program on
                              its Xwayland; set_overview and screenshot go over the bus
  Gnome48.wayland_windows() -> [dict]   the compositor's windows, Wayland's and Xwayland's
  Gnome48.eval(js) -> str     org.gnome.Shell.Eval's answer (unsafe mode)
  Gnome48.activation_token() -> str   a token made as the extension makes one for a click
  Gnome.stop_shell() / Gnome.start_shell() -> when its watcher was seen (monotonic)
                              gnome-shell (window manager, top bar and watcher) ended by
                              its process id / started again as at first
  Plasma.stop_shell() / Plasma.start_shell() -> when org.kde.plasmashell was seen (monotonic)
                              plasmashell (panel, tray, status item host) ended by its process
                              id / started again; the watcher is kded5's and stays
  Plasma.restart_watcher() -> when the new watcher was seen (monotonic)
                              kded5, which holds StatusNotifierWatcher, ended by its process
                              id and replaced (by the bus's activation, or started here)
  Plasma.install_desktop_entry(text), Plank.install_desktop_entry(text)
                              a desktop entry in the private XDG_DATA_HOME, known to the shell
  Plank(desktop_entries={name: text}, programs={name: path})   entries pinned, and
                              programs on PATH (in .bin), before the dock and its window
                              matcher start, so that the matcher ties windows to entries
  Xfce.stop_panel() / Xfce.start_panel(settle) -> when its watcher was seen (monotonic)
                              xfce4-panel (and its status tray) ended by its process id /
                              started again

Weston() is a Wayland session with no X at all (see the class); of the API above, its
bus methods apply, and `launch`, which starts the program with no DISPLAY.

Every process the shell starts, and everything they start in turn (a bus's activated
services, say), is ended by its process id when the shell closes: the test process is
the subreaper of its descendants.
"""

from __future__ import annotations

import ast
import ctypes
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import sysconfig
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))

from Xlib import Xatom, display as xdisplay  # noqa: E402

import harness  # noqa: E402
from harness import App, Desktop, DesktopTestCase, Window, frozen, running, wait_for  # noqa: E402,F401

SKIP_RETURN_CODE = 77
APP_ID = "io.github.pellorin.Pellorin"

__all__ = ["require", "require_gnome48", "require_budgie", "iconic_starts", "indented", "desktop_entry", "Gnome",
           "Gnome48", "Budgie", "Xfce", "KWin", "Openbox", "Plasma", "Plank", "Weston", "App", "Window", "frozen",
           "running", "wait_for", "APP_ID", "SKIP_RETURN_CODE"]


def desktop_entry() -> str:
    """The program's own menu entry, as the build makes it from its template."""
    return (harness.REPO / "data" / "pellorin.desktop.in").read_text().replace("@PELLORIN_APP_ID@", APP_ID)


def digits_of(text: str) -> str:
    """Runs of digits with the group separators between them dropped: OCR reads the comma
    of so small a text now as a comma, now as a full stop."""
    return re.sub(r"(?<=\d)[,.](?=\d)", "", text)


def shows_figure(text: str, figure: str) -> bool:
    """Whether OCR's `text` holds `figure` as a whole number, separators aside."""
    return re.search(rf"(?<!\d){digits_of(figure)}(?!\d)", digits_of(text)) is not None


def require(*programs: str,
            source: str = "scripts/packages/desktops.txt lists them (scripts/test installs them)."):
    """Ends the test as skipped when a program it needs is not installed, and says so, and
    where the packages come from (`source`)."""
    missing = [p for p in programs if shutil.which(p) is None and not Path(p).exists()]
    if missing:
        bar = "!" * 78
        print(f"{bar}\nSKIPPED: not installed: {', '.join(missing)}\n{source}\n{bar}", flush=True)
        sys.exit(SKIP_RETURN_CODE)


def require_gnome(*programs: str):
    """require() for GNOME Shell with the AppIndicator extension and the mock login
    manager, and `programs` besides."""
    require("Xvfb", "dbus-daemon", "gdbus", "gsettings", "xdotool", "gnome-shell",
            "/usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com", *programs)
    try:
        import dbusmock  # noqa: F401
    except ImportError:
        require("python3-dbusmock")


def require_budgie(*programs: str):
    """require() for Budgie with its panel's applets, and `programs` besides. No package list of the project
    names Budgie, so that not every run installs it."""
    source = f"apt-get install --no-install-recommends {' '.join(Budgie.packages)}"
    require("Xvfb", "dbus-daemon", "gdbus", "xdotool", "budgie-wm", "budgie-daemon", "budgie-panel",
            *Budgie.typelibs, *programs, source=source)
    try:
        import dbusmock  # noqa: F401
    except ImportError:
        require("python3-dbusmock", source=source)


def require_gnome48(*programs: str):
    """require_gnome() for GNOME Shell 48 or later as a Wayland compositor with Xwayland, in
    place of Xvfb: skips the test under an older shell (scripts/debian13 runs it on Debian 13)."""
    require("gnome-shell")
    version = subprocess.run(["gnome-shell", "--version"], capture_output=True, text=True).stdout
    found = re.search(r"(\d+)\.", version)
    if found is None or int(found.group(1)) < 48:
        print(f"{'!' * 78}\nSKIPPED: this needs GNOME Shell 48 or later, not {version.strip()!r}\n"
              "(scripts/debian13 runs it on Debian 13)\n" + "!" * 78, flush=True)
        sys.exit(SKIP_RETURN_CODE)
    require("dbus-daemon", "gdbus", "gsettings", "Xwayland",
            "/usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com", *programs)
    try:
        import dbusmock  # noqa: F401
    except ImportError:
        require("python3-dbusmock")


def _become_subreaper():
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1)


def _descendants(root: int) -> list[int]:
    children: dict[int, list[int]] = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        # The name in parentheses may hold spaces; the parent's id is the second field after it.
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def _end_descendants():
    """Ends, by id, every process still below this one, then reaps them."""
    for sig, grace in ((signal.SIGTERM, 3.0), (signal.SIGKILL, 3.0)):
        pids = _descendants(os.getpid())
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline:
            _reap()
            if not _descendants(os.getpid()):
                return
            time.sleep(0.05)


def _reap():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def iconic_starts(desk: "Shell", runs: int, present: str, mode: str, figure: str,
                  before=lambda: None, after_map=lambda: None, settle: float = 2.0) -> list[str]:
    """Starts the program `runs` times in a row, each with its own settings folder, and checks
    that each ends iconic with `figure` in its title within `settle` seconds of `after_map`
    (which runs once the window is managed), and stays so. The failures, one line each; each
    is printed with the window's log (its start's phases)."""
    failures = []
    for run in range(1, runs + 1):
        before()
        app = desk.launch(clock=frozen(present), settings={"CountIn": mode},
                          extra_env={"QT_LOGGING_RULES": "pellorin.window.debug=true"})
        try:
            win = app.main_window(20)
            after_map()
            try:
                wait_for(lambda: desk.is_iconic(win) and desk.title(win) == figure, settle,
                         "the iconic window with the figure")
                # Iconic for good, not only for a moment.
                time.sleep(1.0)
                if not desk.is_iconic(win) or desk.title(win) != figure:
                    raise AssertionError("it did not stay so")
            except AssertionError as e:
                failures.append(f"start {run}: {sorted(desk.states(win))} {desk.title(win)!r}: {e}")
                print(f"{failures[-1]}\n  the window's log:\n{indented(app.log_text())}", flush=True)
        finally:
            app.stop()
    print(f"{desk.name}: {runs - len(failures)}/{runs} iconic with the figure", flush=True)
    return failures


def indented(text: str) -> str:
    """A program's output, indented under the line that introduces it."""
    return "\n".join("    " + line for line in (text.strip() or "(empty)").splitlines())


class Shell(Desktop):
    """A Desktop whose window manager and panel are a real desktop's; subclasses say which."""

    name = "shell"
    wm_name = None  # what the window manager calls itself in _NET_WM_NAME, to know it is up
    startup_timeout = 60.0

    def __init__(self, size=(1024, 768)):
        super().__init__(size)
        self.bus_address = None

    def __exit__(self, *exc):
        if exc and exc[0] is not None:
            self._print_logs()
        try:
            # The program and the shell first, while the buses that their services hang on
            # are still there; then whatever those started, before the folders go.
            for app in reversed(self._apps):
                app.stop()
            if self._x is not None:
                self._x.close()
                self._x = None
            for proc in reversed(self._procs):
                harness.end_child(proc)
            _end_descendants()
        finally:
            super().__exit__(*exc)
            _end_descendants()
        return False

    def _print_logs(self):
        print(f"window manager seen: {getattr(self, 'seen_wm_name', None)!r}", file=sys.stderr)
        for log in sorted(self.tmp.glob("*.log")):
            text = log.read_text(errors="replace")[-3000:]
            if text.strip():
                print(f"--- {log.name} (end) ---\n{text}", file=sys.stderr)

    # -- bring-up -------------------------------------------------------------------------

    def _start(self):
        _become_subreaper()
        self.display = self._start_xvfb()
        self.env = self._private_env({"DISPLAY": self.display, "XDG_SESSION_TYPE": "x11"})
        self._prepare()
        self._start_private_bus()
        self._x = xdisplay.Display(self.display)
        try:
            self._start_shell()
            wait_for(self._wm_ready, self.startup_timeout, f"{self.name} to take the display")
            self._wait_managing()
            self._settle()
        except BaseException:
            self._print_logs()
            raise

    def _private_env(self, session: dict) -> dict:
        """The environment of everything on this desktop: `session` (the display), and a
        home, XDG folders and runtime folder of its own under the temporary folder."""
        home = self.tmp / "home"
        runtime_dir = self.tmp / "runtime"
        runtime_dir.mkdir(mode=0o700)
        folders = {"XDG_CONFIG_HOME": home / ".config", "XDG_DATA_HOME": home / ".local" / "share",
                   "XDG_CACHE_HOME": home / ".cache", "XDG_STATE_HOME": home / ".local" / "state"}
        for folder in folders.values():
            folder.mkdir(parents=True)
        return {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(home),
            "USER": os.environ.get("USER", "root"),
            **session,
            "XDG_RUNTIME_DIR": str(runtime_dir),
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "XDG_CONFIG_DIRS": "/etc/xdg",
            **{k: str(v) for k, v in folders.items()},
            "LC_ALL": "C.UTF-8",
            "LANG": "C.UTF-8",
            "TZ": "UTC",
            # No accessibility bus: nothing the tests read goes through it.
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
            **{name: os.environ[name] for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")
               if name in os.environ},
        }

    def _start_private_bus(self, env: dict | None = None):
        # The bus starts with the private folders in its environment: the services it
        # activates (dconf, say) inherit them, and would write into the real home otherwise.
        self.bus_address = self._start_bus("session-bus", env)
        self.bus_pid = self._procs[-1].pid
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address

    def _prepare(self):
        """Files the shell reads at start, in the private home."""

    def _start_shell(self):
        raise NotImplementedError

    def _settle(self):
        """Waits for the rest of the shell (panel, dock) once the window manager is up."""

    def _start_login_manager(self):
        """A system bus of its own with dbusmock's login manager on it: mutter's shells ask
        for one at start, and the machine's is not theirs to use."""
        system_bus = self._start_bus("system-bus", dict(self.env))
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = system_bus
        self.spawn("logind", [sys.executable, "-m", "dbusmock", "--template", "logind", "--system"])

    def _wait_login_manager(self):
        wait_for(lambda: subprocess.run(
            ["gdbus", "introspect", "--system", "--dest", "org.freedesktop.login1", "--object-path",
             "/org/freedesktop/login1"], env=self.env, capture_output=True).returncode == 0,
            15, "the mock login manager")

    def _start_xvfb(self) -> str:
        read_end, write_end = os.pipe()
        w, h = self.size
        with open(self.tmp / "xvfb.log", "wb") as log:
            xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{w}x{h}x24", "-nolisten", "tcp",
                 "-noreset", "+extension", "GLX"],
                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=log, preexec_fn=harness._die_with_harness)
        self._procs.append(xvfb)
        os.close(write_end)
        try:
            return ":" + self._read_line(read_end, 15, "Xvfb", self.tmp / "xvfb.log")
        finally:
            os.close(read_end)

    def _start_bus(self, log_name: str, env: dict | None = None) -> str:
        read_end, write_end = os.pipe()
        with open(self.tmp / f"{log_name}.log", "wb") as log:
            bus = subprocess.Popen(
                ["dbus-daemon", "--session", "--nofork", f"--print-address={write_end}"],
                env=env or self.env, pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=log,
                preexec_fn=harness._die_with_harness)
        self._procs.append(bus)
        os.close(write_end)
        try:
            return self._read_line(read_end, 10, "dbus-daemon", self.tmp / f"{log_name}.log")
        finally:
            os.close(read_end)

    @staticmethod
    def _read_line(fd: int, timeout: float, what: str, log: Path) -> str:
        line = b""
        deadline = time.monotonic() + timeout
        while not line.endswith(b"\n"):
            ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(fd, 256) if ready else b""
            if not chunk:
                raise RuntimeError(f"{what} did not start:\n" + log.read_text(errors="replace"))
            line += chunk
        return line.decode().strip()

    def spawn(self, name: str, cmd: list[str], env: dict | None = None) -> subprocess.Popen:
        """Starts a part of the shell, its output in <name>.log; ended when the shell closes."""
        with open(self.tmp / f"{name}.log", "ab") as log:
            proc = subprocess.Popen(cmd, env=env or self.env, stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=subprocess.STDOUT, preexec_fn=harness._die_with_harness)
        self._procs.append(proc)
        return proc

    def _wm_ready(self) -> bool:
        for proc in self._procs:
            if proc.poll() is not None:
                self._print_logs()
                raise AssertionError(f"{proc.args[0]} exited with {proc.returncode} during start-up")
        root = self._x.screen().root
        check = root.get_full_property(self._atom("_NET_SUPPORTING_WM_CHECK"), Xatom.WINDOW)
        if check is None:
            return False
        if self.wm_name is None:
            return True
        self.seen_wm_name = self.title(int(check.value[0]))
        return self.wm_name.lower() in self.seen_wm_name.lower()

    def _wait_managing(self):
        """Waits until the window manager manages a new window: some take the display (and
        say so on the root window) a while before they answer a map, and never manage a
        window mapped in between. So each probe window that is not managed soon is
        replaced by a new one."""
        x = xdisplay.Display(self.display)
        client_list = x.intern_atom("_NET_CLIENT_LIST")
        root = x.screen().root
        deadline = time.monotonic() + self.startup_timeout
        try:
            while True:
                probe = root.create_window(0, 0, 10, 10, 0, x.screen().root_depth)
                probe.set_wm_name("pellorin-wm-probe")
                probe.map()
                x.sync()
                try:
                    wait_for(lambda: probe.id in getattr(root.get_full_property(client_list, Xatom.WINDOW),
                                                         "value", []), 1.0, "the probe window managed")
                    return
                except AssertionError:
                    if time.monotonic() > deadline:
                        raise AssertionError(f"{self.name} did not manage a new window") from None
                finally:
                    probe.destroy()
                    x.sync()
        finally:
            x.close()

    def activate(self, win: int):
        """Restores, raises and focuses the window as a taskbar or dock asks for it (a pager's
        request, with a timestamp). The bare request of tests/e2e (wmctrl's, no source and no
        time) is one that GNOME Shell may refuse."""
        self._run(["xdotool", "windowactivate", str(win)])

    # -- the session bus ------------------------------------------------------------------

    def bus(self, *args: str, timeout: float = 10) -> str:
        done = subprocess.run(["gdbus", *args], env=self.env, capture_output=True, timeout=timeout)
        if done.returncode != 0:
            raise AssertionError(f"gdbus {' '.join(args)}: {done.stderr.decode(errors='replace')}")
        return done.stdout.decode(errors="replace").strip()

    def bus_property(self, dest: str, path: str, interface: str, name: str) -> str:
        return self.bus("call", "--session", "--dest", dest, "--object-path", path, "--method",
                        "org.freedesktop.DBus.Properties.Get", interface, name)

    def has_name(self, name: str) -> bool:
        out = self.bus("call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                       "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name)
        return out == "(true,)"

    def status_items(self) -> list[str]:
        """The status items that StatusNotifierWatcher holds, as "bus-name/object-path"."""
        out = self.bus_property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                            "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems")
        return re.findall(r"'([^']*)'", out)

    def wait_item(self, app, timeout: float = 10, present: bool = True) -> str:
        """Waits until the program's status item is among the watcher's items (or, with
        `present` false, just names it); returns the item's bus name."""
        item = f"org.kde.StatusNotifierItem-{app.pid}-1"
        if present:
            wait_for(lambda: any(entry.split("/")[0] == item for entry in self.status_items()), timeout,
                     f"{item} among the watcher's items")
        return item

    def launch_counting(self, **launch) -> tuple:
        """Starts the program (with `launch`'s arguments), waits for its window iconic with
        a figure in its title and for its status item; returns (app, window, item)."""
        app = self.launch(**launch)
        win = app.main_window(20)
        wait_for(lambda: self.is_iconic(win) and re.fullmatch(r"-?[\d,]+", self.title(win)), 5,
                 "the iconic window with the figure")
        return app, win, self.wait_item(app)

    def steady_reading(self, area, figure_now) -> tuple[str, str] | None:
        """One screenshot of the screen's `area` and the figure that `figure_now()` gave
        throughout it: (figure, OCR text); None when the figure changed meanwhile."""
        before = figure_now()
        shot = self.screenshot(Path(tempfile.mktemp(suffix=".png", dir=self.tmp)))
        if figure_now() != before:
            shot.unlink()
            return None
        return before, self.area_text(area, shot)

    def item_label(self, service: str) -> str:
        """The XAyatanaLabel of the status item that `service` owns."""
        out = self.bus_property(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "XAyatanaLabel")
        found = re.fullmatch(r"\(<'(.*)'>,\)", out)
        if found is None:
            raise AssertionError(f"XAyatanaLabel of {service}: {out!r}")
        return found.group(1)

    def badge_of(self, service: str) -> tuple[int, bool]:
        """The dock badge's count and whether it shows, as a dock that starts late asks
        (the LauncherEntry's Query of the program that `service` names)."""
        out = self.bus("call", "--session", "--dest", service, "--object-path", "/LauncherEntry",
                       "--method", "com.canonical.Unity.LauncherEntry.Query")
        found = re.search(r"'count': <int64 (-?\d+)>, 'count-visible': <(true|false)>", out)
        if found is None:
            raise AssertionError(f"LauncherEntry.Query of {service}: {out!r}")
        return int(found.group(1)), found.group(2) == "true"

    # -- what the panel shows -------------------------------------------------------------

    def dock_windows(self, window_type: str = "DOCK") -> list[tuple[int, int, int, int, int]]:
        """The panels and docks on the screen, (window, x, y, width, height), largest first:
        the windows of type _NET_WM_WINDOW_TYPE_DOCK (or another type), managed or not."""
        root = self._x.screen().root
        dock = self._atom("_NET_WM_WINDOW_TYPE_" + window_type)
        kind = self._atom("_NET_WM_WINDOW_TYPE")
        managed = root.get_full_property(self._atom("_NET_CLIENT_LIST"), Xatom.WINDOW)
        candidates = set(managed.value if managed else []) | {c.id for c in root.query_tree().children}
        found = []
        for wid in candidates:
            try:
                w = self._window(wid)
                types = w.get_full_property(kind, Xatom.ATOM)
                if types is None or dock not in types.value or w.get_attributes().map_state != 2:
                    continue
                geometry = w.get_geometry()
                origin = w.translate_coords(root, 0, 0)
                found.append((int(wid), -origin.x, -origin.y, geometry.width, geometry.height))
            except Exception:
                continue  # gone while we looked
        return sorted(found, key=lambda d: d[3] * d[4], reverse=True)

    @property
    def panel_area(self) -> tuple[int, int, int, int] | None:
        """(x, y, width, height) of the largest panel or dock; None when the shell draws
        its panel itself, as GNOME Shell does."""
        docks = self.dock_windows()
        return docks[0][1:] if docks else None

    def panel_shot(self, path: Path) -> Path:
        """A PNG of the panel or dock (the whole screen when the shell has none)."""
        path = Path(path)
        full = path.with_suffix(".screen.png")
        self.screenshot(full)
        area = self.panel_area
        if area is None:
            full.rename(path)
            return path
        x, y, w, h = area
        self._run(["convert", str(full), "-crop", f"{w}x{h}+{x}+{y}", "+repage", str(path)])
        full.unlink()
        return path

    def panel_text(self) -> str:
        """The text of the panel, as tesseract reads it."""
        shot = self.panel_shot(Path(tempfile.mktemp(suffix=".png", dir=self.tmp)))
        big = shot.with_suffix(".big.png")
        self._run(["convert", str(shot), "-colorspace", "Gray", "-resize", "300%", "-negate", str(big)])
        plain = self._run(["tesseract", str(big), "-", "--psm", "11"]).stdout.decode("utf-8", "replace")
        self._run(["convert", str(shot), "-colorspace", "Gray", "-resize", "300%", str(big)])
        negated = self._run(["tesseract", str(big), "-", "--psm", "11"]).stdout.decode("utf-8", "replace")
        return plain + "\n" + negated

    def area_text(self, area: tuple[int, int, int, int], shot: Path | None = None, scale: int = 300,
                  white_text: bool = False) -> str:
        """The text in a part of the screen, (x, y, width, height), as tesseract reads it
        in both polarities (light on dark, dark on light), and with `white_text` also its
        near-white pixels alone; of `shot` (a screenshot taken earlier, which is then
        removed) or of the screen now."""
        x, y, w, h = area
        if shot is None:
            shot = self.screenshot(Path(tempfile.mktemp(suffix=".png", dir=self.tmp)))
        texts = []
        for negate in (["-negate"], []):
            big = shot.with_suffix(".big.png")
            self._run(["convert", str(shot), "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-colorspace", "Gray",
                       "-resize", f"{scale}%", *negate, str(big)])
            texts.append(self._run(["tesseract", str(big), "-", "--psm", "11"]).stdout.decode("utf-8", "replace"))
            big.unlink()
        if white_text:
            # A badge: white digits on a coloured disc, over icons of any colour. Only the
            # near-white pixels, black on white, read as one line.
            big = shot.with_suffix(".big.png")
            self._run(["convert", str(shot), "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-colorspace", "Gray",
                       "-threshold", "85%", "-negate", "-resize", f"{scale}%", str(big)])
            texts.append(self._run(["tesseract", str(big), "-", "--psm", "7"]).stdout.decode("utf-8", "replace"))
            big.unlink()
        shot.unlink()
        return "\n".join(texts)


class Gnome(Shell):
    """GNOME Shell 43 as an X11 window manager, with its top bar, the overview and the
    AppIndicator extension that hosts status items."""

    name = "gnome"
    wm_name = "GNOME Shell"
    startup_timeout = 90.0
    extensions = ["ubuntu-appindicators@ubuntu.com"]

    def _prepare(self):
        self._start_login_manager()
        self.env.update(XDG_CURRENT_DESKTOP="GNOME", XDG_SESSION_DESKTOP="gnome", LIBGL_ALWAYS_SOFTWARE="1")

    def _start_shell(self):
        self._wait_login_manager()
        for key, value in (("enabled-extensions", repr(self.extensions)),
                           ("welcome-dialog-last-shown-version", "'999'")):
            subprocess.run(["gsettings", "set", "org.gnome.shell", key, value], env=self.env,
                           capture_output=True, check=True, timeout=20)
        self.shell = self.spawn("gnome-shell", self.shell_command)

    shell_command = ["gnome-shell", "--x11", "--replace", "--sm-disable"]

    def _settle(self):
        wait_for(lambda: self.has_name("org.gnome.Shell"), 60, "org.gnome.Shell on the session bus")
        wait_for(lambda: self.has_name("org.kde.StatusNotifierWatcher"), 30,
                 "the AppIndicator extension's StatusNotifierWatcher")
        # Read once it answers: the overview at login comes with the start-up animation.
        wait_for(lambda: self.overview_active() is not None, 30, "the OverviewActive property")
        time.sleep(2)

    def overview_active(self) -> bool | None:
        out = self.bus_property("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "OverviewActive")
        return {"(<true>,)": True, "(<false>,)": False}.get(out)

    def set_overview(self, active: bool):
        """Opens or closes the Activities overview with the Super key, as a person does."""
        for _ in range(3):
            if self.overview_active() == active:
                return
            self._run(["xdotool", "key", "super"])
            try:
                wait_for(lambda: self.overview_active() == active, 5, f"OverviewActive {active}")
                # The animation: the overview counts as open as it starts to open.
                time.sleep(0.5)
                return
            except AssertionError:
                continue
        raise AssertionError(f"the overview did not become {'open' if active else 'closed'}")

    def click_item(self, item: str, method: str = "Activate"):
        """A click on a status item as the AppIndicator extension passes it on (`method`:
        Activate for a double click, SecondaryActivate for a middle one). Here without the
        activation token the extension gives first: making one needs the shell's Eval,
        which answers in unsafe mode only (Gnome48)."""
        self.bus("call", "--session", "--dest", item, "--object-path", "/StatusNotifierItem",
                 "--method", f"org.kde.StatusNotifierItem.{method}", "0", "0")

    def stop_shell(self):
        """Ends gnome-shell by its process id. Under X11 it is the window manager too: the
        windows lose their frames, and the AppIndicator extension's watcher leaves the bus."""
        harness.end_child(self.shell)
        self._procs.remove(self.shell)
        wait_for(lambda: not self.has_name("org.kde.StatusNotifierWatcher"), 10, "the watcher gone")
        wait_for(lambda: not self.has_name("org.gnome.Shell"), 10, "org.gnome.Shell gone")

    def start_shell(self) -> float:
        """Starts gnome-shell again with the environment and arguments of the first start,
        and waits until it manages windows and its watcher is back; returns the
        time.monotonic() at which the watcher was seen (before the shell has settled)."""
        self.shell = self.spawn("gnome-shell", self.shell_command)

        def watcher_back() -> bool:
            if self.shell.poll() is not None:
                self._print_logs()
                raise AssertionError(f"gnome-shell exited with {self.shell.returncode} on its restart")
            return self.has_name("org.kde.StatusNotifierWatcher")
        # The extension comes up after the window manager and the top bar.
        wait_for(watcher_back, self.startup_timeout, "gnome-shell back, with its watcher", interval=0.02)
        seen = time.monotonic()
        self._wait_managing()
        wait_for(lambda: self.overview_active() is not None, 30, "the OverviewActive property")
        return seen


class Gnome48(Gnome):
    """GNOME Shell 48 as a Wayland compositor, headless (its screen a virtual monitor drawn
    in memory), as a GNOME session on Wayland runs it, with the top bar, the overview and
    the AppIndicator extension. X11 programs, this one included, run through the Xwayland
    that the shell starts: `display` is Xwayland's, and the X calls of the Desktop read
    the window as the shell's window manager keeps it there. Unsafe mode lets the test set
    the overview and take screenshots over the bus."""

    name = "gnome48"
    wm_name = None

    def _start(self):
        _become_subreaper()
        self.env = self._private_env({"XDG_SESSION_TYPE": "wayland"})
        self._prepare()
        self._start_private_bus()
        try:
            self._start_shell()
            self.display, auth = self._wait_xwayland()
            # The X cookie is mutter's; this process reads it too (python-xlib takes it
            # from the environment).
            # Both, as a GNOME session on Wayland gives its programs.
            self.env.update(DISPLAY=self.display, XAUTHORITY=auth, WAYLAND_DISPLAY=self._wayland_socket())
            os.environ["XAUTHORITY"] = auth
            self._x = xdisplay.Display(self.display)
            wait_for(self._wm_ready, self.startup_timeout, f"{self.name} to take the X display")
            self._wait_managing()
            self._settle()
        except BaseException:
            self._print_logs()
            raise

    @property
    def shell_command(self) -> list[str]:
        w, h = self.size
        return ["gnome-shell", "--wayland", "--headless", "--unsafe-mode", "--virtual-monitor", f"{w}x{h}"]

    def _wait_xwayland(self) -> tuple[str, str]:
        """(display, cookie file) of the Xwayland the shell started, from its command line."""
        def xwayland():
            if self.shell.poll() is not None:
                raise AssertionError(f"gnome-shell exited with {self.shell.returncode} during start-up")
            for pid in _descendants(self.shell.pid):
                try:
                    args = Path(f"/proc/{pid}/cmdline").read_bytes().decode(errors="replace").split("\0")
                except OSError:
                    continue
                if Path(args[0]).name == "Xwayland" and "-auth" in args:
                    display = next((a for a in args[1:] if re.fullmatch(r":\d+", a)), None)
                    auth = args[args.index("-auth") + 1]
                    if display and Path(auth).exists():
                        return display, auth
            return None
        wait_for(lambda: xwayland() is not None, self.startup_timeout, "the shell's Xwayland")
        return xwayland()

    def _wayland_socket(self) -> str:
        sockets = [p.name for p in Path(self.env["XDG_RUNTIME_DIR"]).glob("wayland-*") if p.suffix != ".lock"]
        if not sockets:
            raise AssertionError("no Wayland socket of the shell's")
        return sorted(sockets)[0]

    def wayland_windows(self) -> list[dict]:
        """The windows the compositor holds, as its window manager sees them: wm_class,
        title, minimized, shown (drawn on the screen), x11 (through Xwayland), focus."""
        js = ("JSON.stringify(global.get_window_actors().map(a => { const w = a.meta_window; return "
              "{wm_class: w.get_wm_class(), title: w.get_title(), minimized: w.minimized, shown: a.visible, "
              "x11: w.get_client_type() === 1, focus: w.has_focus()}; }))")
        # Eval's answer is JSON of the JSON.
        return json.loads(json.loads(self.eval(js)))

    def eval(self, js: str) -> str:
        """The value of a JavaScript expression in the shell (org.gnome.Shell.Eval, unsafe
        mode), as the JSON text the shell makes of it."""
        out = self.bus("call", "--session", "--dest", "org.gnome.Shell", "--object-path", "/org/gnome/Shell",
                       "--method", "org.gnome.Shell.Eval", js)
        found = re.fullmatch(r"\(true, '(.*)'\)", out, re.S)
        if found is None:
            raise AssertionError(f"org.gnome.Shell.Eval: {out}")
        # gdbus quotes the string as Python would.
        return ast.literal_eval(f"'{found.group(1)}'")

    def activation_token(self) -> str:
        """An activation token made as the AppIndicator extension makes one for a click on a
        status item: the startup id of a launch context of the shell's at the click's time
        (now). With Xwayland up it is an X startup id, "..._TIME<server time>"."""
        return json.loads(self.eval(
            "(() => { const Gio = imports.gi.Gio;"
            " const context = global.create_app_launch_context(global.display.get_current_time_roundtrip(), -1);"
            " return context.get_startup_notify_id(Gio.AppInfo.create_from_commandline("
            "'true', 'pellorin-test', Gio.AppInfoCreateFlags.SUPPORTS_STARTUP_NOTIFICATION), []); })()"))

    def click_item(self, item: str, method: str = "Activate"):
        """A click on a status item as the AppIndicator extension passes it on: its
        activation token first (ProvideXdgActivationToken), then `method`."""
        self.bus("call", "--session", "--dest", item, "--object-path", "/StatusNotifierItem",
                 "--method", "org.kde.StatusNotifierItem.ProvideXdgActivationToken", self.activation_token())
        self.bus("call", "--session", "--dest", item, "--object-path", "/StatusNotifierItem",
                 "--method", f"org.kde.StatusNotifierItem.{method}", "0", "0")

    def set_overview(self, active: bool):
        """Opens or closes the Activities overview through org.gnome.Shell's property (the
        Super key would go to Xwayland, not to the compositor)."""
        if self.overview_active() == active:
            return
        self.bus("call", "--session", "--dest", "org.gnome.Shell", "--object-path", "/org/gnome/Shell",
                 "--method", "org.freedesktop.DBus.Properties.Set", "org.gnome.Shell", "OverviewActive",
                 f"<{'true' if active else 'false'}>")
        wait_for(lambda: self.overview_active() == active, 5, f"OverviewActive {active}")
        # The animation: the overview counts as open as it starts to open.
        time.sleep(0.5)

    def screenshot(self, path: Path, win: int | None = None, frame: bool = False) -> Path:
        """The whole screen as the compositor draws it (Xwayland's root window holds only the
        X programs' windows); of a window alone it cannot."""
        if win is not None:
            raise NotImplementedError("only the whole screen under a Wayland compositor")
        path = Path(path).resolve()
        out = self.bus("call", "--session", "--dest", "org.gnome.Shell.Screenshot", "--object-path",
                       "/org/gnome/Shell/Screenshot", "--method", "org.gnome.Shell.Screenshot.Screenshot",
                       "false", "false", str(path), timeout=20)
        if not out.startswith("(true,"):
            raise AssertionError(f"the shell's screenshot: {out}")
        return path


class Budgie(Shell):
    """Budgie 10.7 under X11: budgie-wm (mutter 43's), budgie-daemon, and budgie-panel with
    its default layout, one panel along the bottom (menu, an icon-only task list, clock; no
    StatusNotifierWatcher: Budgie 10.7 hosts no status items). The session names itself Budgie:GNOME, as Budgie's own
    session does, and so does the program's environment, which is this one. The panel loads
    its applets through libpeas and the typelibs of Budgie, which budgie-core does not pull
    in: without them it shows an empty bar."""

    name = "budgie"
    wm_name = "Mutter(Budgie)"
    startup_timeout = 90.0
    packages = ("budgie-core", "budgie-desktop", "gir1.2-peas-1.0", "gir1.2-budgie-1.0", "gir1.2-budgieraven-1.0")
    typelibs = tuple(f"/usr/lib/{sysconfig.get_config_var('MULTIARCH')}/girepository-1.0/{name}.typelib"
                     for name in ("Peas-1.0", "Budgie-1.0", "BudgieRaven-1.0"))

    def _prepare(self):
        self._start_login_manager()
        self.env.update(XDG_CURRENT_DESKTOP="Budgie:GNOME", XDG_SESSION_DESKTOP="budgie-desktop",
                        DESKTOP_SESSION="budgie-desktop", LIBGL_ALWAYS_SOFTWARE="1")

    def _start_shell(self):
        self._wait_login_manager()
        self.spawn("budgie-wm", ["budgie-wm", "--x11", "--replace"])

    def _settle(self):
        self.spawn("budgie-daemon", ["budgie-daemon"])
        self.spawn("budgie-panel", ["budgie-panel", "--replace"])
        wait_for(lambda: self.has_name("org.budgie_desktop.Panel"), 60, "org.budgie_desktop.Panel on the bus")
        wait_for(self.dock_windows, 60, "Budgie's panel on the screen")
        # Its applets load after the panel shows.
        time.sleep(2)


class Xfce(Shell):
    """xfwm4 with one xfce4-panel along the top: window buttons with their titles, and
    the status tray, which hosts status items."""

    name = "xfce"
    wm_name = "Xfwm4"
    panel_height = 32

    def _prepare(self):
        self.env.update(XDG_CURRENT_DESKTOP="XFCE", XDG_SESSION_DESKTOP="xfce")
        channels = Path(self.env["XDG_CONFIG_HOME"]) / "xfce4" / "xfconf" / "xfce-perchannel-xml"
        channels.mkdir(parents=True)
        # One panel of our own instead of the default two, and no question about it at start.
        (channels / "xfce4-panel.xml").write_text(f"""<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="{self.panel_height}"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="tasklist">
      <property name="grouping" type="uint" value="0"/>
      <property name="flat-buttons" type="bool" value="true"/>
    </property>
    <property name="plugin-2" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
    </property>
  </property>
</channel>
""")
        (channels / "xfwm4.xml").write_text("""<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfwm4" version="1.0">
  <property name="general" type="empty">
    <property name="use_compositing" type="bool" value="false"/>
    <property name="workspace_count" type="int" value="1"/>
  </property>
</channel>
""")

    def _start_shell(self):
        self.spawn("xfwm4", ["xfwm4", "--compositor=off", "--sm-client-disable"])

    def _settle(self):
        self.start_panel()

    def start_panel(self, settle: float = 1.0) -> float:
        """Starts the panel; returns the time.monotonic() at which its watcher was seen on
        the bus (before the `settle`)."""
        self.panel = self.spawn("xfce4-panel", ["xfce4-panel", "--disable-wm-check"])
        wait_for(lambda: self.has_name("org.kde.StatusNotifierWatcher"), 30,
                 "the status tray's StatusNotifierWatcher")
        seen = time.monotonic()
        wait_for(self.dock_windows, 30, "xfce4-panel on the screen")
        time.sleep(settle)
        return seen

    def stop_panel(self):
        """Ends the panel by its process id; its status tray's watcher leaves the bus with it."""
        self.panel.terminate()
        try:
            self.panel.wait(10)
        except subprocess.TimeoutExpired:
            self.panel.kill()
            self.panel.wait()
        wait_for(lambda: not self.has_name("org.kde.StatusNotifierWatcher"), 10, "the watcher gone")


class KWin(Shell):
    """KWin (kwin_x11) alone, without Plasma's shell; no compositing."""

    name = "kwin"
    wm_name = "KWin"

    def _prepare(self):
        self.env.update(KDE_FULL_SESSION="true", KDE_SESSION_VERSION="5", XDG_CURRENT_DESKTOP="KDE",
                        QT_QPA_PLATFORM="xcb", KWIN_COMPOSE="N")

    def _start_shell(self):
        self.spawn("kwin_x11", ["kwin_x11", "--replace"])


class Openbox(Shell):
    """openbox with its defaults."""

    name = "openbox"
    wm_name = "Openbox"

    def _start_shell(self):
        self.spawn("openbox", ["openbox", "--sm-disable"])


class Plasma(KWin):
    """KDE Plasma 5: kwin_x11, then plasmashell with its default panel, an icon-only task
    manager along the bottom that shows no titles but draws a LauncherEntry count as a
    badge on the icon of the window it matches (through a desktop entry's StartupWMClass)."""

    name = "plasma"
    startup_timeout = 120.0

    def _settle(self):
        self.spawn("kbuildsycoca5", ["kbuildsycoca5", "--noincremental"]).wait(60)
        self.start_shell()
        # The applets load after the panel shows, and until the shell has settled, KWin may
        # restore minimized windows (as it leaves the showing-desktop mode, say).
        time.sleep(5)

    def start_shell(self) -> float:
        """Starts plasmashell; returns the time.monotonic() at which its name was seen on the
        bus, once its panel and desktop are on the screen."""
        self.plasmashell = self.spawn("plasmashell", ["plasmashell", "--no-respawn"])
        wait_for(lambda: self.has_name("org.kde.plasmashell"), self.startup_timeout, "org.kde.plasmashell")
        seen = time.monotonic()
        wait_for(self.dock_windows, self.startup_timeout, "Plasma's panel on the screen")
        wait_for(lambda: self.dock_windows("DESKTOP"), self.startup_timeout, "Plasma's desktop")
        return seen

    def stop_shell(self):
        """Ends plasmashell (panel, system tray and its status item host) by its process id.
        The StatusNotifierWatcher is not plasmashell's but kded5's: it stays."""
        harness.end_child(self.plasmashell)
        wait_for(lambda: not self.has_name("org.kde.plasmashell"), 10, "plasmashell gone from the bus")
        wait_for(lambda: not self.dock_windows(), 10, "Plasma's panel gone")

    def watcher_pid(self) -> int:
        """The process that owns org.kde.StatusNotifierWatcher (kded5 under Plasma)."""
        out = self.bus("call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                       "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                       "org.kde.StatusNotifierWatcher")
        return int(re.fullmatch(r"\(uint32 (\d+),\)", out).group(1))

    def restart_watcher(self) -> float:
        """Ends kded5, which holds the StatusNotifierWatcher, by its process id (SIGKILL after
        3 s: once plasmashell has been restarted it may not answer SIGTERM), and has a new one
        take the name: the bus starts one when a client asks for kded5, else it is started
        here. Returns the time.monotonic() at which the new one was seen owning the name."""
        old = self.watcher_pid()
        os.kill(old, signal.SIGTERM)

        def ended():
            _reap()
            return harness._is_zombie(old)
        try:
            wait_for(ended, 3, "kded5 ended")
        except AssertionError:
            os.kill(old, signal.SIGKILL)
            wait_for(ended, 5, "kded5 ended by SIGKILL")

        def new_owner():
            try:
                return self.watcher_pid() != old
            except AssertionError:
                return False  # no owner for the moment
        try:
            wait_for(new_owner, 2, "a new StatusNotifierWatcher", interval=0.02)
        except AssertionError:
            # kded5 forks and its first process exits; this process, the subreaper, reaps both.
            self.spawn("kded5", ["kded5"])
            wait_for(new_owner, 30, "kded5's StatusNotifierWatcher", interval=0.02)
        return time.monotonic()

    def install_desktop_entry(self, text: str, name: str = "io.github.pellorin.Pellorin.desktop") -> Path:
        """A desktop entry in the private XDG_DATA_HOME, and Plasma's cache of them rebuilt."""
        entry = Path(self.env["XDG_DATA_HOME"]) / "applications" / name
        entry.parent.mkdir(parents=True, exist_ok=True)
        entry.write_text(text)
        self._run(["kbuildsycoca5"])
        return entry


class Plank(Openbox):
    """Plank, the dock, along the bottom, over openbox. It draws a LauncherEntry count as a
    badge on the item of the window it matches to a desktop entry; an unmatched window gets
    a second item."""

    name = "plank"

    def __init__(self, size=(1024, 768), desktop_entries: dict[str, str] | None = None,
                 programs: dict[str, Path] | None = None):
        """`desktop_entries` ({file name: text}) are put in place and pinned before the dock
        starts, and with it the window matcher it asks (bamfdaemon): the matcher reads the
        folders of entries as it starts and never learns of an entry in a folder made later.
        `programs` ({name: program}) are linked under those names into a folder at the head
        of PATH (`self.bin`), as an installed program is on PATH: the matcher ties a window
        to an entry through the entry's Exec found on PATH, and a window it cannot tie gets
        an item of its own beside the pinned one."""
        super().__init__(size)
        self.desktop_entries = dict(desktop_entries or {})
        self.programs = dict(programs or {})
        self.bin = self.tmp / "bin"

    def _prepare(self):
        for name, text in self.desktop_entries.items():
            self._pin(text, name)
        self.bin.mkdir()
        for name, program in self.programs.items():
            (self.bin / name).symlink_to(Path(program).resolve())
        self.env["PATH"] = f"{self.bin}:{self.env['PATH']}"

    def _settle(self):
        self._start_plank()

    def _start_plank(self):
        self.plank = self.spawn("plank", ["plank"])
        wait_for(self.dock_windows, 30, "Plank's dock on the screen")
        time.sleep(1)

    def install_desktop_entry(self, text: str, name: str = "io.github.pellorin.Pellorin.desktop") -> Path:
        """A desktop entry in the private XDG_DATA_HOME, pinned to the dock (Plank reads its
        items at start, so it is started again). The window matcher may not know it: see
        `desktop_entries` of the constructor."""
        entry = self._pin(text, name)
        self.plank.terminate()
        self.plank.wait(10)
        wait_for(lambda: not self.dock_windows(), 10, "the old dock gone")
        self._start_plank()
        return entry

    def _pin(self, text: str, name: str) -> Path:
        entry = Path(self.env["XDG_DATA_HOME"]) / "applications" / name
        entry.parent.mkdir(parents=True, exist_ok=True)
        entry.write_text(text)
        launchers = Path(self.env["XDG_CONFIG_HOME"]) / "plank" / "dock1" / "launchers"
        launchers.mkdir(parents=True, exist_ok=True)
        (launchers / (entry.stem + ".dockitem")).write_text(
            f"[PlankDockItemPreferences]\nLauncher=file://{entry}\n")
        return entry


class Weston(Shell):
    """Weston, a Wayland compositor, headless (its screen drawn in memory), and no X server
    at all: no Xvfb and no Xwayland, as in a Wayland-only session. Its desktop shell has
    neither tray nor dock, so the status item's watcher is KDE's: the statusnotifierwatcher
    module of kded5, loaded on request. The watcher draws nothing."""

    name = "weston"
    socket = "wayland-pellorin"

    def _start(self):
        _become_subreaper()
        self.env = self._private_env({"WAYLAND_DISPLAY": self.socket, "XDG_SESSION_TYPE": "wayland"})
        # KDE 5's programs (kded5, and the services the bus starts for it) lack Qt 5's
        # Wayland platform here, and draw nothing: they run offscreen. The program, which
        # the test starts, gets the plain environment.
        kde = dict(self.env, QT_QPA_PLATFORM="offscreen")
        self._start_private_bus(env=kde)
        kde["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        try:
            w, h = self.size
            weston = self.spawn("weston", ["weston", "--backend=headless-backend.so", "--use-pixman",
                                           f"--width={w}", f"--height={h}", f"--socket={self.socket}",
                                           "--idle-time=0"])
            socket = Path(self.env["XDG_RUNTIME_DIR"]) / self.socket
            wait_for(lambda: socket.exists() or weston.poll() is not None, self.startup_timeout, "Weston's socket")
            if weston.poll() is not None:
                raise AssertionError(f"weston exited with {weston.returncode} during start-up")
            self.spawn("kded5", ["kded5"], env=kde)
            wait_for(lambda: self.has_name("org.kde.kded5"), self.startup_timeout, "kded5 on the bus")
            self.bus("call", "--session", "--dest", "org.kde.kded5", "--object-path", "/kded", "--method",
                     "org.kde.kded5.loadModule", "statusnotifierwatcher", timeout=30)
            wait_for(lambda: self.has_name("org.kde.StatusNotifierWatcher"), 10, "kded5's StatusNotifierWatcher")
        except BaseException:
            self._print_logs()
            raise
