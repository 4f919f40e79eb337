"""The real program on a private session bus, as seen by a stranger on that bus.

The hostile-caller test and the bus fuzzer share this. A `BusSession` is a private Xvfb
display with icewm and a private dbus-daemon (tests/e2e/harness.py), a stand-in status-item
watcher that owns org.kde.StatusNotifierWatcher and writes down each registration, and a
second connection, the caller, that plays any other program in the session. The program
runs in Seconds mode on the real clock, so its title changes every second.

    with BusSession() as session:
        run = session.start()                  # the program, iconic, its item registered
        reply = session.caller.call(run.service, "/MenuBar", "com.canonical.dbusmenu",
                                    "GetLayout", "(iias)", (0, -1, []))
        assert reply.ok
        run.check_unharmed()                    # answers, ticks, store untouched, no report

The API:
  BusSession(program)           context manager; .desk (harness.Desktop), .watcher, .caller
    .start() -> Run            launches the program and waits for its item to register
  Run
    .app .win .service        the harness's App, its window, the item's bus name
    .unique_names             the bus names of every connection the program holds
    .label() -> str           the item's XAyatanaLabel, asked from the caller (5 s at most)
    .problems() -> [str]      what is wrong now: gone, mute, no tick, store written, a report
    .check_unharmed()         fails with those problems
    .stop() -> [str]          ends the program by SIGTERM; problems seen at its exit
  FakeWatcher
    .registrations() -> [(monotonic time, sender, argument)]
    .drop(item)               StatusNotifierItemUnregistered(item), from the watcher's connection
  Caller
    .call(dest, path, interface, member, signature, values, timeout) -> Reply
    .send(message, timeout) -> Reply      a Gio.DBusMessage built by the caller itself
    .signal(dest, path, interface, member, signature, values)
    .names_of(pid) -> [unique names]      .introspect(dest) -> [Method], [Property]
  Reply: .ok, .error (a D-Bus error name, or None), .value (GLib.Variant), .answered
"""

from __future__ import annotations

import os
import re
import threading
import time
import xml.etree.ElementTree as ElementTree
from array import array
from dataclasses import dataclass
from pathlib import Path

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from harness import Desktop, wait_for  # noqa: E402

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
PROPERTIES = "org.freedesktop.DBus.Properties"
INTROSPECTABLE = "org.freedesktop.DBus.Introspectable"
PEER = "org.freedesktop.DBus.Peer"

# Seconds mode, the real clock: the title is a new figure every second.
SECONDS_MODE = {"CountIn": "4"}

# What a sanitizer build writes when it finds something.
SANITIZER_REPORT = re.compile(r"ERROR: (Address|Leak|Memory|Thread)Sanitizer|runtime error:|SUMMARY: \w+Sanitizer")

# Error names that mean the call got no answer from the program at all.
NO_ANSWER = {"org.freedesktop.DBus.Error.NoReply", "org.freedesktop.DBus.Error.Timeout",
             "org.freedesktop.DBus.Error.TimedOut", "org.freedesktop.DBus.Error.ServiceUnknown",
             "org.freedesktop.DBus.Error.NameHasNoOwner", "org.freedesktop.DBus.Error.Disconnected"}

WATCHER_XML = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>"""

_BUS_FLAGS = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
              | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)


def is_figure(title: str) -> bool:
    return re.fullmatch(r"-?[\d,]+", title or "") is not None


def error_name(error: GLib.Error) -> str:
    """The D-Bus error name behind a GLib error of a remote call."""
    remote = Gio.DBusError.get_remote_error(error)
    if remote:
        return remote
    if error.matches(Gio.io_error_quark(), Gio.IOErrorEnum.TIMED_OUT):
        return "org.freedesktop.DBus.Error.Timeout"
    if error.matches(Gio.io_error_quark(), Gio.IOErrorEnum.CLOSED):
        return "org.freedesktop.DBus.Error.Disconnected"
    return f"(local) {error.message}"


@dataclass
class Reply:
    ok: bool
    error: str | None = None
    message: str = ""
    value: GLib.Variant | None = None

    @property
    def answered(self) -> bool:
        return self.ok or (self.error is not None and self.error not in NO_ANSWER
                           and not self.error.startswith("(local)"))

    def __str__(self) -> str:
        if self.ok:
            return f"reply {self.value.print_(True) if self.value is not None else '()'}"[:300]
        return f"error {self.error}: {self.message}"[:300]


@dataclass(frozen=True)
class Method:
    path: str
    interface: str
    name: str
    signature: str  # of its arguments in


@dataclass(frozen=True)
class Property:
    path: str
    interface: str
    name: str
    type: str
    access: str


def repeated_array(element: GLib.Variant, count: int, alignment: int) -> GLib.Variant:
    """An array of `count` copies of `element`, laid out directly in GVariant's serialized form:
    built element by element, a million of them take PyGObject minutes. `alignment` is the
    element type's (8 for a struct holding a variant, an int64 or a double; 4 for one with an
    int32 or a string; 1 for strings and bytes)."""
    item = element.get_data_as_bytes().get_data()
    size = len(item)
    stride = -(-size // alignment) * alignment
    content = (item + b"\0" * (stride - size)) * (count - 1) + item if count else b""
    for width, code in ((1, "B"), (2, "H"), (4, "I"), (8, "Q")):
        if len(content) + count * width < 1 << (8 * width):
            break
    # Variable-size elements end with a table of where each one ends; fixed-size ones do not.
    fixed = element.get_type().is_basic() and element.get_type_string() not in ("s", "o", "g")
    offsets = b"" if fixed or not count else array(code, range(size, (count - 1) * stride + size + 1, stride)).tobytes()
    return GLib.Variant.new_from_bytes(GLib.VariantType("a" + element.get_type_string()),
                                       GLib.Bytes.new(content + offsets), True)


SAMPLE = {"y": 1, "b": False, "n": 1, "q": 1, "i": 1, "u": 1, "x": 1, "t": 1, "d": 1.0, "s": "x",
          "o": "/x", "g": "s", "h": 0}


def split_signature(signature: str) -> list[str]:
    """The complete types of a signature, in order."""
    types, start, depth = [], 0, 0
    for i, c in enumerate(signature):
        if c in "({":
            depth += 1
        elif c in ")}":
            depth -= 1
        if depth == 0 and c != "a":
            types.append(signature[start:i + 1])
            start = i + 1
    return types


def sample_value(type_: str):
    """A plain, harmless value of a complete type, for calls whose fault is elsewhere."""
    if type_ in SAMPLE:
        return SAMPLE[type_]
    if type_ == "v":
        return GLib.Variant("s", "x")
    if type_.startswith("a{"):
        return {}
    if type_.startswith("a"):
        return []
    return tuple(sample_value(t) for t in split_signature(type_[1:-1]))


class FakeWatcher:
    """org.kde.StatusNotifierWatcher on a connection of its own, served from a thread."""

    def __init__(self, address: str):
        self._address = address
        self._lock = threading.Lock()
        self._registered: list[tuple[float, str, str]] = []
        self._ready = threading.Event()
        self._failure: BaseException | None = None
        self._loop = None
        self.connection = None
        self._thread = threading.Thread(target=self._serve, name="fake-watcher", daemon=True)
        self._thread.start()
        if not self._ready.wait(10) or self._failure is not None:
            raise RuntimeError(f"the stand-in watcher did not start: {self._failure!r}")

    def _serve(self):
        context = GLib.MainContext.new()
        context.push_thread_default()
        try:
            self.connection = Gio.DBusConnection.new_for_address_sync(self._address, _BUS_FLAGS, None, None)
            info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
            self.connection.register_object(WATCHER_PATH, info, self._method_call, self._get_property, None)
            owned = self.connection.call_sync(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                GLib.Variant("(su)", (WATCHER_NAME, 4)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE,
                5000, None).unpack()[0]
            if owned != 1:
                raise RuntimeError(f"RequestName answered {owned}")
            self._loop = GLib.MainLoop.new(context, False)
        except BaseException as e:  # handed to the constructor
            self._failure = e
            self._ready.set()
            return
        self._ready.set()
        self._loop.run()
        context.pop_thread_default()

    def _method_call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            with self._lock:
                self._registered.append((time.monotonic(), sender, parameters.unpack()[0]))
        invocation.return_value(None)

    def _get_property(self, connection, sender, path, interface, name):
        with self._lock:
            items = sorted({arg for _, _, arg in self._registered})
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}.get(name)

    @property
    def unique_name(self) -> str:
        return self.connection.get_unique_name()

    def registrations(self) -> list[tuple[float, str, str]]:
        with self._lock:
            return list(self._registered)

    def drop(self, item: str):
        """What a watcher sends when it lets an item go."""
        self.connection.emit_signal(None, WATCHER_PATH, WATCHER_NAME, "StatusNotifierItemUnregistered",
                                    GLib.Variant("(s)", (item,)))
        self.connection.flush_sync(None)

    def close(self):
        if self._loop is not None:
            self._loop.quit()
        self._thread.join(5)
        if self.connection is not None and not self.connection.is_closed():
            self.connection.close_sync(None)


class Caller:
    """Another program in the session: a plain connection that sends what it likes."""

    def __init__(self, address: str):
        self._address = address
        self.connection = Gio.DBusConnection.new_for_address_sync(address, _BUS_FLAGS, None, None)
        self.reconnects = 0

    def ensure_connected(self):
        """The bus drops a connection that sent what it judged malformed; come back."""
        if self.connection.is_closed():
            self.connection = Gio.DBusConnection.new_for_address_sync(self._address, _BUS_FLAGS, None, None)
            self.reconnects += 1

    @property
    def unique_name(self) -> str:
        return self.connection.get_unique_name()

    def call(self, dest: str, path: str, interface: str | None, member: str, signature: str = "()",
             values: tuple = (), timeout: float = 10.0, fds: list[int] | None = None) -> Reply:
        body = values if isinstance(values, GLib.Variant) else (
            GLib.Variant(signature, values) if signature != "()" else None)
        message = Gio.DBusMessage.new_method_call(dest, path, interface, member)
        if body is not None:
            message.set_body(body)
        if fds:
            message.set_unix_fd_list(Gio.UnixFDList.new_from_array(list(fds)))
        return self.send(message, timeout)

    def send(self, message: Gio.DBusMessage, timeout: float = 10.0) -> Reply:
        self.ensure_connected()
        try:
            answer, _ = self.connection.send_message_with_reply_sync(
                message, Gio.DBusSendMessageFlags.NONE, int(timeout * 1000), None)
        except GLib.Error as e:
            return Reply(False, error_name(e), e.message)
        if answer.get_message_type() == Gio.DBusMessageType.ERROR:
            body = answer.get_body()
            text = body.unpack()[0] if body is not None and body.n_children() and \
                body.get_child_value(0).get_type_string() == "s" else ""
            return Reply(False, answer.get_error_name(), text)
        return Reply(True, value=answer.get_body())

    def post(self, message: Gio.DBusMessage):
        """Sends without waiting: a signal, or a call that asks for no answer."""
        self.ensure_connected()
        self.connection.send_message(message, Gio.DBusSendMessageFlags.NONE)

    def signal(self, dest: str | None, path: str, interface: str, member: str, signature: str = "()",
               values: tuple = ()):
        self.ensure_connected()
        body = GLib.Variant(signature, values) if signature != "()" else None
        self.connection.emit_signal(dest, path, interface, member, body)

    def flush(self):
        self.connection.flush_sync(None)

    def bus(self, member: str, signature: str, values: tuple, reply: str):
        return self.connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                         member, GLib.Variant(signature, values) if signature else None,
                                         GLib.VariantType(reply), Gio.DBusCallFlags.NONE, 5000, None).unpack()

    def names_of(self, pid: int) -> list[str]:
        """The unique names of every connection process `pid` holds on the bus."""
        names = []
        for name in self.bus("ListNames", "", (), "(as)")[0]:
            if not name.startswith(":"):
                continue
            try:
                if self.bus("GetConnectionUnixProcessID", "(s)", (name,), "(u)")[0] == pid:
                    names.append(name)
            except GLib.Error:
                continue  # gone meanwhile
        return sorted(names)

    def owner_of(self, name: str) -> str | None:
        try:
            return self.bus("GetNameOwner", "(s)", (name,), "(s)")[0]
        except GLib.Error:
            return None

    def introspect(self, dest: str) -> tuple[list[Method], list[Property]]:
        """Every method and property that `dest` shows, walking its object tree from "/"."""
        methods: list[Method] = []
        properties: list[Property] = []
        pending = ["/"]
        seen = set()
        while pending:
            path = pending.pop()
            if path in seen:
                continue
            seen.add(path)
            reply = self.call(dest, path, INTROSPECTABLE, "Introspect")
            if not reply.ok:
                continue
            root = ElementTree.fromstring(reply.value.unpack()[0])
            for child in root.findall("node"):
                pending.append(path.rstrip("/") + "/" + child.get("name"))
            for interface in root.findall("interface"):
                name = interface.get("name")
                for method in interface.findall("method"):
                    signature = "".join(arg.get("type") for arg in method.findall("arg")
                                        if arg.get("direction", "in") == "in")
                    methods.append(Method(path, name, method.get("name"), signature))
                for prop in interface.findall("property"):
                    properties.append(Property(path, name, prop.get("name"), prop.get("type"),
                                               prop.get("access")))
        # An object may name the same interface twice (its own text and Qt's): once each.
        return sorted(set(methods), key=str), sorted(set(properties), key=str)

    def close(self):
        if not self.connection.is_closed():
            self.connection.close_sync(None)


def snapshot(folder: Path) -> dict[str, tuple[bytes, int]]:
    """Every file under `folder`: its bytes and its modification time."""
    files = {}
    for root, dirs, names in os.walk(folder):
        for name in names + [d for d in dirs if os.path.islink(os.path.join(root, d))]:
            path = Path(root, name)
            try:
                stat = path.lstat()
                files[str(path.relative_to(folder))] = (path.read_bytes() if path.is_file() else b"",
                                                        stat.st_mtime_ns)
            except OSError:
                files[str(path.relative_to(folder))] = (b"?", -1)
    return files


def describe_changes(before: dict, after: dict) -> str:
    changed = sorted(name for name in before.keys() | after.keys() if before.get(name) != after.get(name))
    return ", ".join(f"{name} ({'new' if name not in before else 'gone' if name not in after else 'rewritten'})"
                     for name in changed)


class Run:
    """One start of the program on the session."""

    def __init__(self, session: "BusSession"):
        self.session = session
        desk = session.desk
        before = len(session.watcher.registrations())
        self.app = desk.launch(clock=None, settings=SECONDS_MODE)
        self.win = self.app.main_window(30)
        wait_for(lambda: desk.is_iconic(self.win) and is_figure(desk.title(self.win)), 10,
                 "the iconic window with the figure in its title")
        self.service = f"org.kde.StatusNotifierItem-{self.app.pid}-1"
        wait_for(lambda: any(arg == self.service for _, _, arg in session.watcher.registrations()[before:]),
                 30, f"{self.service} to register with the watcher")
        self.unique_name = session.caller.owner_of(self.service)
        self.unique_names = session.caller.names_of(self.app.pid)
        # The store as the program left it after its start; from here on it must not change.
        self.config = self.app.config_home
        self.files = snapshot(self.config)
        self._log_seen = 0

    def label(self, timeout: float = 5.0) -> Reply:
        return self.session.caller.call(self.service, "/StatusNotifierItem", PROPERTIES, "Get", "(ss)",
                                        (ITEM_INTERFACE, "XAyatanaLabel"), timeout)

    def sanitizer_report(self) -> str | None:
        text = self.app.log_text()
        found = SANITIZER_REPORT.search(text)
        return text[max(0, found.start() - 200):found.start() + 3000] if found else None

    def alive(self) -> bool:
        return self.app.running()

    def ticks(self, within: float = 2.5) -> str | None:
        """None when the title shows a new figure within `within` s; else what it showed."""
        desk = self.session.desk
        first = desk.title(self.win)
        deadline = time.monotonic() + within
        while time.monotonic() < deadline:
            now = desk.title(self.win)
            if now != first and is_figure(now) and is_figure(first):
                return None
            time.sleep(0.05)
        return f"title {first!r}, then {desk.title(self.win)!r} {within} s later"

    def problems(self, tick: bool = True) -> list[str]:
        found = []
        if not self.alive():
            found.append(f"the program ended (exit status {self.app.proc.returncode})")
        else:
            answer = self.label()
            if not answer.ok:
                found.append(f"the item's label went unanswered: {answer}")
            elif not is_figure(label := answer.value.unpack()[0]):
                found.append(f"the item's label is no figure: {label!r}")
            try:
                stalled = self.ticks() if tick else None
            except Exception as e:  # the window went away under the read: the program is leaving
                stalled = f"its window is gone ({type(e).__name__})"
            if stalled is not None:
                found.append(f"the title did not tick: {stalled}")
        if (now := snapshot(self.config)) != self.files:
            found.append(f"the store was written: {describe_changes(self.files, now)}")
        if (report := self.sanitizer_report()) is not None:
            found.append(f"a sanitizer report:\n{report}")
        return found

    def log_tail(self, lines: int = 30) -> str:
        return "\n".join(self.app.log_text().splitlines()[-lines:])

    def check_unharmed(self):
        found = self.problems()
        assert not found, "; ".join(found) + f"\nprogram log:\n{self.log_tail()}"

    def stop(self) -> list[str]:
        """Ends the program as the session would (SIGTERM); what went wrong on the way out.
        The store it writes at exit is its due, so it is not looked at here."""
        found = []
        if self.alive():
            self.app.signal(15)
            try:
                code = self.app.wait_exit(30)
            except AssertionError as e:
                self.app.stop()
                found.append(str(e))
            else:
                if code != 0:
                    found.append(f"exit status {code} after SIGTERM")
        if (report := self.sanitizer_report()) is not None:
            found.append(f"a sanitizer report:\n{report}")
        return found


class BusSession:
    def __init__(self):
        self.desk = None
        self.watcher = None
        self.caller = None

    def __enter__(self):
        try:
            self.desk = Desktop(session_bus=True).__enter__()
            self.watcher = FakeWatcher(self.desk.bus_address)
            self.caller = Caller(self.desk.bus_address)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def start(self) -> Run:
        return Run(self)

    def __exit__(self, *exc):
        if self.caller is not None:
            self.caller.close()
        if self.watcher is not None:
            self.watcher.close()
        if self.desk is not None:
            self.desk.__exit__(*exc)
        return False
