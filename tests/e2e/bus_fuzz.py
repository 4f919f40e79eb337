"""A seeded random-message fuzzer against the real program on a private session bus.

Messages of random signatures and values (every basic type at its limits, nested structs,
arrays, dicts and variants, long strings, empty and large arrays, file descriptors) go to
every path, interface and member the program shows when introspected, to members it does
not have, and to its other connections; now and then a signal instead of a call. Between
them the program must keep answering, keep changing its title every second, leave its
configuration folder alone, and (built with the sanitizers) report nothing, also at its exit.

    bus_fuzz.py [--seconds N] [--seed S] [--findings DIR] [--replay FILE]

The seed is printed; the same seed sends the same messages to the same program. What the
fuzzer finds goes to DIR (default build-fuzz/findings/): bus_fuzz-<seed>.txt names the seed
and the fault, and bus_fuzz-<seed>.messages holds the messages sent since the last check
that passed, one a line as JSON (the body's bytes, and as text), which --replay sends again.

The calls a user makes through a panel are never sent: a click on the item (Activate,
SecondaryActivate with two ints) brings the window up, and clicks on "Settings", "Start at
login" and "Exit" (Event or EventGroup with "clicked" on entries 1, 2 and 4) show the window,
write an autostart entry, or save and quit. Those are the program's job, not faults.
"""

from __future__ import annotations

import argparse
import base64
import json
import os
import random
import sys
import time
from collections import deque
from pathlib import Path

from bus_session import (INTROSPECTABLE, PEER, PROPERTIES, BusSession, Gio, GLib, Method, Property, is_figure,
                         repeated_array, split_signature)

REPO = Path(__file__).resolve().parents[2]
CHECK_EVERY = 1.0  # s between checks of the program's health
ANSWER_WITHIN = 10.0  # s for any one call
KEEP = 400  # messages kept for a finding, at most
STALL = 2.5  # s the title may stand still (it changes every second)
MAX_BODY = 32 << 20  # bytes

BASIC = "ybnqiuxtdsogh"
LIMITS = {
    "y": (0, 255), "n": (-2**15, 2**15 - 1), "q": (0, 2**16 - 1), "i": (-2**31, 2**31 - 1),
    "u": (0, 2**32 - 1), "x": (-2**63, 2**63 - 1), "t": (0, 2**64 - 1), "h": (0, 0),
}
ALIGNMENT = {"y": 1, "b": 4, "n": 2, "q": 2, "i": 4, "u": 4, "h": 4, "x": 8, "t": 8, "d": 8,
             "s": 1, "o": 1, "g": 1}
FIXED_FOR_BULK = "ynqiuxtd"

# Words the program knows or hosts send, so that values reach past the first checks.
WORDS = ["", "clicked", "hovered", "opened", "closed", "label", "enabled", "visible", "type", "icon-name",
         "children-display", "submenu", "toggle-type", "toggle-state", "checkmark", "separator", "standard",
         "Id", "Title", "Status", "Category", "Menu", "ToolTip", "IconName", "IconPixmap", "ItemIsMenu",
         "XAyatanaLabel", "XAyatanaLabelGuide", "XAyatanaOrderingIndex", "WindowId", "Version",
         "TextDirection", "IconThemePath", "count", "count-visible", "progress", "urgent", "vertical",
         "horizontal", "Active", "Passive", "NeedsAttention", "org.kde.StatusNotifierItem",
         "com.canonical.dbusmenu", "com.canonical.Unity.LauncherEntry", PROPERTIES, INTROSPECTABLE,
         "application://io.github.pellorin.Pellorin.desktop", "/StatusNotifierItem", "/MenuBar",
         "/LauncherEntry", "%s%s%n%x", "\u202e", "é" * 17, "\U0001F600",
         "../../../etc/passwd", "\\", "\n", "null",
         # Activation tokens: kept by the rule (1 to 512 bytes of printable ASCII, spaces,
         # quotes and backslashes included) and just past it.
         "kwin-4f1c_TIME1234", "menu token_TIME5", 'say "hi" \\ back_TIME7', " ", "~" * 512, "~" * 513,
         "token\tTIME", "token\x7f", "caf\u00e9_TIME1"]
INTERESTING_INTS = [0, 1, 2, 3, 4, 5, -1, -2, 99, 255, 256, 2**15 - 1, 2**15, 2**16, 2**31 - 1, -2**31,
                    2**32 - 1, 2**63 - 1, -2**63]
RANDOM_NAMES = ["Activate", "Event", "EventGroup", "GetLayout", "Quit", "Exit", "Close", "Show", "Raise",
                "Update", "Set", "Get", "GetAll", "Introspect", "Ping", "RegisterStatusNotifierItem",
                "StatusNotifierItemUnregistered", "NameOwnerChanged", "LayoutUpdated", "Scroll"]


class Generator:
    """Random messages from a seed, aimed by what the program showed."""

    def __init__(self, seed: int, methods: list[Method], properties: list[Property], destinations: list[str],
                 service: str):
        self.rng = random.Random(seed)
        self.methods = methods
        self.properties = properties
        self.destinations = destinations
        self.service = service
        self.paths = sorted({m.path for m in methods})
        self.interfaces = sorted({m.interface for m in methods})
        self.members = sorted({m.name for m in methods} | set(RANDOM_NAMES))
        self.words = WORDS + [service, *destinations] + sorted({p.name for p in properties})
        self.budget = 0  # elements left for the message being built

    # -- types --------------------------------------------------------------------------------

    def complete_type(self, depth: int = 0) -> str:
        r = self.rng.random()
        if depth >= 6 or r < 0.55:
            return self.rng.choice(BASIC)
        if r < 0.7:
            return "v"
        if r < 0.83:
            return "a" + self.complete_type(depth + 1)
        if r < 0.9:
            return "a{" + self.rng.choice(BASIC) + self.complete_type(depth + 1) + "}"
        return "(" + "".join(self.complete_type(depth + 1) for _ in range(self.rng.randint(1, 4))) + ")"

    def signature(self) -> str:
        """The arguments of a message: none to six complete types."""
        while True:
            types = "".join(self.complete_type() for _ in range(self.rng.choice([0, 1, 1, 2, 2, 3, 4, 6])))
            if len(types) <= 255:
                return types

    # -- values -------------------------------------------------------------------------------

    def integer(self, kind: str) -> int:
        low, high = LIMITS[kind]
        r = self.rng.random()
        if r < 0.5:
            return min(max(self.rng.choice(INTERESTING_INTS), low), high)
        if r < 0.7:
            return self.rng.choice([low, high])
        return self.rng.randint(low, high)

    def string(self) -> str:
        r = self.rng.random()
        if r < 0.6:
            return self.rng.choice(self.words)
        if r < 0.75:
            return "".join(chr(self.rng.choice([self.rng.randint(1, 0x7f), self.rng.randint(0x80, 0xd7ff),
                                                 self.rng.randint(0xe000, 0x10ffff)]))
                           for _ in range(self.rng.randint(1, 40)))
        if r < 0.97:
            return self.rng.choice(self.words) * self.rng.randint(2, 200)
        return self.rng.choice("xé") * self.rng.choice([4096, 65536, 1 << 20])

    def object_path(self) -> str:
        if self.rng.random() < 0.6:
            return self.rng.choice(self.paths + ["/", "/org/freedesktop/DBus"])
        return "/" + "/".join(self.rng.choice(["a", "x_1", "MenuBar", "StatusNotifierItem", "0"])
                              for _ in range(self.rng.randint(1, 8)))

    def array_length(self) -> int:
        r = self.rng.random()
        if r < 0.3:
            return 0
        if r < 0.9:
            return self.rng.randint(1, 5)
        return self.rng.randint(6, 300)

    def value(self, type_: str, depth: int = 0) -> GLib.Variant:
        self.budget -= 1
        c = type_[0]
        if c in LIMITS and c != "h":
            return GLib.Variant(c, self.integer(c))
        if c == "h":
            return GLib.Variant("h", self.rng.randint(0, 1))  # the message carries two
        if c == "b":
            return GLib.Variant("b", self.rng.random() < 0.5)
        if c == "d":
            return GLib.Variant("d", self.rng.choice([0.0, -0.0, 1e308, -1e308, 5e-324, float("inf"),
                                                      float("-inf"), float("nan"), self.rng.uniform(-1e9, 1e9)]))
        if c == "s":
            return GLib.Variant("s", self.string())
        if c == "o":
            return GLib.Variant("o", self.object_path())
        if c == "g":
            return GLib.Variant("g", self.signature())
        if c == "v":
            inner = self.complete_type(depth + 1) if depth < 8 and self.budget > 0 else self.rng.choice(BASIC)
            return GLib.Variant.new_variant(self.value(inner, depth + 1))
        if type_.startswith("a{"):
            key, item = split_signature(type_[2:-1])
            count = self.array_length() if self.budget > 0 else 0
            entries = [GLib.Variant.new_dict_entry(self.value(key, depth + 1), self.value(item, depth + 1))
                       for _ in range(count)]
            return GLib.Variant.new_array(GLib.VariantType(type_[1:]), entries)
        if c == "a":
            item = type_[1:]
            if item in FIXED_FOR_BULK and self.rng.random() < 0.05:
                count = self.rng.choice([10_000, 100_000, 1_000_000])
                return repeated_array(self.value(item, depth + 1), count, ALIGNMENT[item])
            count = self.array_length() if self.budget > 0 else 0
            return GLib.Variant.new_array(GLib.VariantType(item), [self.value(item, depth + 1) for _ in range(count)])
        return GLib.Variant.new_tuple(*[self.value(t, depth + 1) for t in split_signature(type_[1:-1])])

    def body(self, signature: str) -> GLib.Variant | None:
        if not signature:
            return None
        self.budget = 2000
        return GLib.Variant.new_tuple(*[self.value(t) for t in split_signature(signature)])

    # -- messages -----------------------------------------------------------------------------

    def message(self) -> tuple[Gio.DBusMessage, bool]:
        """A message, and whether to wait for its answer."""
        rng = self.rng
        method = rng.choice(self.methods)
        path = method.path if rng.random() < 0.85 else self.object_path()
        r = rng.random()
        interface = (method.interface if r < 0.7 else None if r < 0.8
                     else rng.choice(self.interfaces) if r < 0.9 else "org.example.Nowhere")
        member = method.name if rng.random() < 0.75 else rng.choice(self.members)
        signature = method.signature if rng.random() < 0.4 else self.signature()
        destination = self.service if rng.random() < 0.5 else rng.choice(self.destinations)
        kind = rng.random()
        if kind < 0.05:
            message = Gio.DBusMessage.new_signal(path, interface or "org.example.Nowhere", member)
            if rng.random() < 0.5:
                message.set_destination(destination)
            wait = False
        else:
            message = Gio.DBusMessage.new_method_call(destination, path, interface, member)
            wait = kind >= 0.1
            if not wait:
                message.set_flags(Gio.DBusMessageFlags.NO_REPLY_EXPECTED)
        # Within the protocol's limits (an array 64 MiB, a message 128 MiB), or the bus
        # judges the message malformed and drops the sender.
        while (body := self.body(signature)) is not None and body.get_size() > MAX_BODY:
            signature = self.signature()
        if body is not None:
            message.set_body(body)
        return message, wait


def is_user_action(message: Gio.DBusMessage) -> bool:
    """A click a panel would send for the user (see the module's text)."""
    body = message.get_body()
    signature = body.get_type_string() if body is not None else "()"
    member = message.get_member()
    if member in ("Activate", "SecondaryActivate") and signature == "(ii)":
        return True
    if member == "Event" and signature == "(isvu)":
        return clicks(body.get_child_value(0).get_int32(), body.get_child_value(1).get_string())
    if member == "EventGroup" and signature == "(a(isvu))":
        events = body.get_child_value(0)
        return any(clicks(events.get_child_value(i).get_child_value(0).get_int32(),
                          events.get_child_value(i).get_child_value(1).get_string())
                   for i in range(events.n_children()))
    return False


def clicks(entry: int, event: str) -> bool:
    return event == "clicked" and entry in (1, 2, 4)


def describe(message: Gio.DBusMessage) -> dict:
    """A message as a line of a findings file: its header, its body's exact bytes (GVariant's
    serialized form, in base64) and, for people, the body as text where that is short."""
    body = message.get_body()
    entry = {"type": "signal" if message.get_message_type() == Gio.DBusMessageType.SIGNAL else "call",
             "no_reply": bool(message.get_flags() & Gio.DBusMessageFlags.NO_REPLY_EXPECTED),
             "destination": message.get_destination(), "path": message.get_path(),
             "interface": message.get_interface(), "member": message.get_member(),
             "signature": None, "body": None, "text": None}
    if body is not None:
        entry["signature"] = body.get_type_string()
        entry["body"] = base64.b64encode(body.get_data_as_bytes().get_data()).decode()
        entry["text"] = body.print_(True)[:1000] if body.get_size() < 65536 else f"<{body.get_size()} bytes>"
    return entry


def rebuild(entry: dict, service: str) -> Gio.DBusMessage:
    """A message of a findings file, aimed at the program now running: its item's name and
    connections of the run that found it become the new run's item."""
    destination = entry["destination"]
    if destination is not None and (destination.startswith(":") or
                                    destination.startswith("org.kde.StatusNotifierItem-")):
        destination = service
    if entry["type"] == "signal":
        message = Gio.DBusMessage.new_signal(entry["path"], entry["interface"], entry["member"])
        if destination is not None:
            message.set_destination(destination)
    else:
        message = Gio.DBusMessage.new_method_call(destination, entry["path"], entry["interface"], entry["member"])
        if entry["no_reply"]:
            message.set_flags(Gio.DBusMessageFlags.NO_REPLY_EXPECTED)
    if entry["body"] is not None:
        message.set_body(GLib.Variant.new_from_bytes(GLib.VariantType(entry["signature"]),
                                                      GLib.Bytes.new(base64.b64decode(entry["body"])), False))
    return message


class Fuzz:
    def __init__(self, seconds: float, seed: int, findings: Path):
        self.seconds = seconds
        self.seed = seed
        self.findings = findings
        self.sent = {"call": 0, "no-reply call": 0, "signal": 0}
        self.answers = {"reply": 0, "error": 0}
        self.refused_locally = 0
        self.user_actions = 0
        self.recent: deque[Gio.DBusMessage] = deque(maxlen=KEEP)
        self.last_title, self.last_change = None, time.monotonic()
        self.null_fds = [os.open(os.devnull, os.O_RDONLY) for _ in range(2)]

    def send(self, session, message: Gio.DBusMessage, wait: bool) -> str | None:
        """Sends one message; a fault as text, or None."""
        caller = session.caller
        if "h" in (message.get_signature() or ""):
            # The list owns what it is given and closes it with the message.
            message.set_unix_fd_list(Gio.UnixFDList.new_from_array([os.dup(fd) for fd in self.null_fds]))
        try:
            if wait:
                reply = caller.send(message, ANSWER_WITHIN)
            else:
                caller.post(message)
        except GLib.Error:
            self.refused_locally += 1  # Gio would not put it on the wire
            return None
        self.recent.append(message)
        kind = "signal" if message.get_message_type() == Gio.DBusMessageType.SIGNAL else (
            "call" if wait else "no-reply call")
        self.sent[kind] += 1
        if not wait:
            return None
        if caller.connection.is_closed():
            # The bus dropped the fuzzer, not the program: a message it judged malformed.
            self.sent[kind] -= 1
            self.recent.pop()
            caller.ensure_connected()
            return None
        if reply.error is not None and reply.error.startswith("(local)"):
            self.sent[kind] -= 1
            self.refused_locally += 1
            self.recent.pop()
            return None
        if not reply.answered:
            return f"no answer within {ANSWER_WITHIN:.0f} s: {reply}"
        self.answers["reply" if reply.ok else "error"] += 1
        return None

    def run(self) -> int:
        print(f"bus fuzzer: seed {self.seed}, {self.seconds:.0f} s", flush=True)
        with BusSession() as session:
            program = session.start()
            names = program.unique_names
            methods, properties = [], []
            for name in names:
                found = session.caller.introspect(name)
                methods += found[0]
                properties += found[1]
            methods = sorted(set(methods), key=str)
            print(f"aimed at {len(methods)} methods of {sorted({m.path for m in methods})} on the connections "
                  f"{names} of pid {program.app.pid}", flush=True)
            generator = Generator(self.seed, [m for m in methods if m.interface != PEER] or methods,
                                  properties, names, program.service)
            started = time.monotonic()
            deadline = started + self.seconds
            next_check = started + CHECK_EVERY
            fault = None
            while fault is None and time.monotonic() < deadline:
                message, wait = generator.message()
                if is_user_action(message):
                    self.user_actions += 1
                    continue
                fault = self.send(session, message, wait)
                if fault is None and time.monotonic() >= next_check:
                    found = program.problems(tick=False) + self.title_problems(program)
                    fault = "; ".join(found) or None
                    if fault is None:
                        self.recent.clear()  # what came before did no harm
                    next_check = time.monotonic() + CHECK_EVERY
            elapsed = time.monotonic() - started
            if fault is None:
                found = program.problems()
                fault = "; ".join(found) or None
            if fault is None:
                fault = "; ".join(f"at exit: {p}" for p in program.stop()) or None
            log = program.log_tail(60)
            reconnects = session.caller.reconnects
        print(f"{elapsed:.0f} s, {sum(self.sent.values())} messages sent ({self.sent['call']} calls, "
              f"{self.sent['no-reply call']} calls without reply, {self.sent['signal']} signals; "
              f"{self.answers['reply']} replies, {self.answers['error']} errors); "
              f"{self.user_actions} user actions left out, {self.refused_locally} refused by Gio, "
              f"{reconnects} reconnects", flush=True)
        if fault is None:
            print("bus fuzzer found nothing", flush=True)
            return 0
        self.keep(fault, log)
        return 1

    def title_problems(self, program) -> list[str]:
        """The title must be a figure and must have changed within the last STALL seconds."""
        try:
            title = program.session.desk.title(program.win)
        except Exception as e:  # the window went away under the read: the program is leaving
            return [f"the window is gone ({type(e).__name__})"]
        now = time.monotonic()
        if not is_figure(title):
            return [f"the title is no figure: {title!r}"]
        if title != self.last_title:
            self.last_title, self.last_change = title, now
        elif now - self.last_change > STALL:
            return [f"the title stayed {title!r} for {now - self.last_change:.1f} s"]
        return []

    def keep(self, fault: str, log: str):
        self.findings.mkdir(parents=True, exist_ok=True)
        stem = self.findings / f"bus_fuzz-{self.seed}"
        Path(f"{stem}.messages").write_text("".join(json.dumps(describe(m)) + "\n" for m in self.recent))
        Path(f"{stem}.txt").write_text(f"seed {self.seed}\nfault: {fault}\n{len(self.recent)} messages since the "
                                       f"last good check in {stem}.messages\n\nprogram log:\n{log}\n")
        print(f"FOUND: {fault}\nprogram log:\n{log}\nkept in {stem}.txt and {stem}.messages "
              f"(replay: {Path(__file__).name} --replay {stem}.messages)", flush=True)


def replay(path: Path) -> int:
    entries = [json.loads(line) for line in path.read_text().splitlines() if line.strip()]
    fuzz = Fuzz(0, 0, path.parent)
    with BusSession() as session:
        program = session.start()
        for entry in entries:
            message = rebuild(entry, program.service)
            wait = entry["type"] == "call" and not entry["no_reply"]
            if "h" in (message.get_signature() or ""):
                message.set_unix_fd_list(Gio.UnixFDList.new_from_array([os.dup(fd) for fd in fuzz.null_fds]))
            reply = session.caller.send(message, ANSWER_WITHIN) if wait else session.caller.post(message)
            print(f"{entry['member']} {entry['text'] or ''}"[:200], "->", reply if wait else "sent", flush=True)
        found = program.problems() or [f"at exit: {p}" for p in program.stop()]
        print("; ".join(found) or "replay: the program came through unharmed", flush=True)
        return 1 if found else 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=float(os.environ.get("BUS_FUZZ_SECONDS", 25)))
    parser.add_argument("--seed", type=int, default=int(os.environ["BUS_FUZZ_SEED"])
                        if os.environ.get("BUS_FUZZ_SEED") else None)
    parser.add_argument("--findings", type=Path, default=Path(os.environ.get(
        "BUS_FUZZ_FINDINGS", REPO / "build-fuzz" / "findings")))
    parser.add_argument("--replay", type=Path)
    args = parser.parse_args()
    if args.replay is not None:
        return replay(args.replay)
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(2**32)
    return Fuzz(args.seconds, seed, args.findings).run()


if __name__ == "__main__":
    sys.exit(main())
