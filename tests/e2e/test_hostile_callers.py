"""Any program in the session may call Pellorin's objects on the bus with anything. Bad calls
get a D-Bus error and change nothing; only the watcher can make the item register again.

The real program runs on a private bus with a stand-in watcher (tests/e2e/bus_session.py);
the calls come from a connection of their own. The table's rows are of two kinds: for every
method the program shows when introspected from "/", calls with the wrong arguments; and by
hand, calls with the right types and values a caller has no business sending (ids and depths
at INT_MIN and INT_MAX, empty and huge arrays, unknown and read-only properties, unknown
members, interfaces and objects). After each row the program must still answer, its title
must still change every second, and no file under its configuration folder may have changed.

Legitimate calls that change things are left out: "Exit" in the menu saves and quits,
"Start at login" writes an autostart entry, "Settings" and a click on the item bring the
window up. Each of those is a plain user action, not an attack.
"""

from __future__ import annotations

import time
import unittest
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass, field
from typing import Callable

from bus_session import (ITEM_INTERFACE, PEER, PROPERTIES, BusSession, GLib, Method, WATCHER_NAME,
                         WATCHER_PATH, repeated_array, sample_value, split_signature)

INT_MIN, INT_MAX = -2**31, 2**31 - 1
# Far beyond any real menu (Pellorin's has five entries) or any host's request.
HUGE = 1_000_000
LONG = "x" * (1 << 20)

ITEM = "/StatusNotifierItem"
MENU = "/MenuBar"
BADGE = "/LauncherEntry"
MENU_INTERFACE = "com.canonical.dbusmenu"
BADGE_INTERFACE = "com.canonical.Unity.LauncherEntry"
NOWHERE = "org.example.Nowhere"

E = "org.freedesktop.DBus.Error."
BAD_SIGNATURE = {E + "UnknownMethod", E + "InvalidArgs", E + "InvalidSignature"}
BAD_VALUE = {E + "InvalidArgs"}
TOO_BIG = {E + "InvalidArgs", E + "LimitsExceeded"}
UNKNOWN_PROPERTY = {E + "UnknownProperty", E + "InvalidArgs"}
UNKNOWN_INTERFACE = {E + "UnknownInterface", E + "UnknownProperty", E + "InvalidArgs"}
READ_ONLY = {E + "PropertyReadOnly", E + "AccessDenied"}
NOT_WRITABLE = READ_ONLY | UNKNOWN_PROPERTY | {E + "UnknownInterface", E + "UnknownMethod"}
UNKNOWN_MEMBER = {E + "UnknownMethod", E + "UnknownInterface"}
UNKNOWN_OBJECT = {E + "UnknownObject", E + "UnknownMethod"}
ANY_ERROR = {"any"}  # a call a sound program may refuse or answer, as long as nothing changes

MENU_IDS = {0, 1, 2, 3, 4}


def whole_menu(value: GLib.Variant) -> bool:
    _, (root, _, children) = value.unpack()
    return root == 0 and [child[0] for child in children] == [1, 2, 3, 4]


def known_entries_only(value: GLib.Variant) -> bool:
    return all(entry[0] in MENU_IDS for entry in value.unpack()[0])


def id_errors(expected: list[int]) -> Callable[[GLib.Variant], bool]:
    return lambda value: sorted(value.unpack()[-1]) == sorted(expected)


def introspection(value: GLib.Variant) -> bool:
    return ElementTree.fromstring(value.unpack()[0]).tag == "node"


def badge_query(value: GLib.Variant) -> bool:
    uri, properties = value.unpack()
    return uri.startswith("application://") and "count" in properties


def no_properties(value: GLib.Variant) -> bool:
    return value.unpack()[0] == {}


def anything(value: GLib.Variant) -> bool:
    return True


def no_reply_value(value: GLib.Variant | None) -> bool:
    return value is None or value.unpack() == ()


@dataclass
class Row:
    name: str
    path: str
    interface: str | None
    member: str
    signature: str  # the body's, "(...)"; "()" for none
    values: tuple | Callable[[], GLib.Variant] = ()
    errors: set[str] = field(default_factory=set)  # the right error names; empty: no error is right
    check: Callable[[GLib.Variant], bool] | None = None  # a right reply, where there is one
    timeout: float = 10.0
    to: int | None = None  # the program's other connections, by index; None: the item's

    def body(self):
        return self.values() if callable(self.values) else self.values


def ints(count: int, value: int) -> Callable[[], GLib.Variant]:
    return lambda: GLib.Variant.new_tuple(repeated_array(GLib.Variant("i", value), count, 4))


def huge_ids_and_names(count: int) -> Callable[[], GLib.Variant]:
    return lambda: GLib.Variant.new_tuple(repeated_array(GLib.Variant("i", 1), count, 4),
                                          GLib.Variant("as", []))


def huge_names(count: int) -> Callable[[], GLib.Variant]:
    return lambda: GLib.Variant.new_tuple(GLib.Variant("i", 0), GLib.Variant("i", -1),
                                          repeated_array(GLib.Variant("s", "label"), count, 1))


def huge_events(count: int) -> Callable[[], GLib.Variant]:
    event = GLib.Variant("(isvu)", (99, "hovered", GLib.Variant("i", 0), 0))
    return lambda: GLib.Variant.new_tuple(repeated_array(event, count, 8))


def nested_variant(depth: int) -> GLib.Variant:
    value = GLib.Variant("i", 0)
    for _ in range(depth):
        value = GLib.Variant("v", value)
    return value


def event(id_: int, name: str = "clicked") -> tuple:
    return (id_, name, GLib.Variant("i", 0), 0)


HAND_ROWS = [
    # The calls a host makes, answered: these rows show that the checks leave room for them.
    Row("GetLayout of the whole menu", MENU, MENU_INTERFACE, "GetLayout", "(iias)", (0, -1, []), check=whole_menu),
    Row("GetLayout with depth INT_MAX (as deep as there is)", MENU, MENU_INTERFACE, "GetLayout", "(iias)",
        (0, INT_MAX, []), check=whole_menu),
    Row("Introspect the item", ITEM, "org.freedesktop.DBus.Introspectable", "Introspect", "()", check=introspection),
    Row("Query the badge", BADGE, BADGE_INTERFACE, "Query", "()", check=badge_query),
    # A startup id may hold spaces, quotes and backslashes; the rule of a token takes them.
    Row("ProvideXdgActivationToken with spaces, quotes and a backslash", ITEM, ITEM_INTERFACE,
        "ProvideXdgActivationToken", "(s)", ('menu token "7" \\ x_TIME5',), check=no_reply_value),
    Row("ProvideXdgActivationToken of 512 bytes", ITEM, ITEM_INTERFACE, "ProvideXdgActivationToken", "(s)",
        ("~" * 512,), check=no_reply_value),

    # The status item.
    Row("Activate with a string", ITEM, ITEM_INTERFACE, "Activate", "(s)", ("x",), BAD_SIGNATURE),
    Row("Activate with three ints", ITEM, ITEM_INTERFACE, "Activate", "(iii)", (0, 0, 0), BAD_SIGNATURE),
    Row("SecondaryActivate with int64s", ITEM, ITEM_INTERFACE, "SecondaryActivate", "(xx)", (0, 0), BAD_SIGNATURE),
    Row("Activate with no interface and a string", ITEM, None, "Activate", "(s)", ("x",), BAD_SIGNATURE),
    Row("ProvideXdgActivationToken with an int", ITEM, ITEM_INTERFACE, "ProvideXdgActivationToken", "(i)", (1,),
        BAD_SIGNATURE),
    # Tokens that break the rule of a token (1 to 512 bytes of printable ASCII, the space
    # included): refused.
    Row("ProvideXdgActivationToken empty", ITEM, ITEM_INTERFACE, "ProvideXdgActivationToken", "(s)", ("",),
        BAD_VALUE),
    Row("ProvideXdgActivationToken of 513 bytes", ITEM, ITEM_INTERFACE, "ProvideXdgActivationToken", "(s)",
        ("x" * 513,), BAD_VALUE),
    Row("ProvideXdgActivationToken of 1 MiB", ITEM, ITEM_INTERFACE, "ProvideXdgActivationToken", "(s)", (LONG,),
        BAD_VALUE),
    Row("ProvideXdgActivationToken with a line's end", ITEM, ITEM_INTERFACE, "ProvideXdgActivationToken", "(s)",
        ("token\nshow",), BAD_VALUE),
    Row("ProvideXdgActivationToken with a tab", ITEM, ITEM_INTERFACE, "ProvideXdgActivationToken", "(s)",
        ("a\tb",), BAD_VALUE),
    Row("ProvideXdgActivationToken with DEL", ITEM, ITEM_INTERFACE, "ProvideXdgActivationToken", "(s)",
        ("a\x7f",), BAD_VALUE),
    Row("ProvideXdgActivationToken beyond ASCII", ITEM, ITEM_INTERFACE, "ProvideXdgActivationToken", "(s)",
        ("caf\u00e9",), BAD_VALUE),
    Row("Scroll by INT_MIN", ITEM, ITEM_INTERFACE, "Scroll", "(is)", (INT_MIN, "vertical"), ANY_ERROR, anything),
    Row("Scroll by INT_MAX with a 1 MiB orientation", ITEM, ITEM_INTERFACE, "Scroll", "(is)", (INT_MAX, LONG),
        ANY_ERROR, anything),
    Row("ContextMenu at INT_MIN, INT_MAX", ITEM, ITEM_INTERFACE, "ContextMenu", "(ii)", (INT_MIN, INT_MAX),
        ANY_ERROR, anything),
    Row("an unknown member of the item", ITEM, ITEM_INTERFACE, "Quit", "()", (), UNKNOWN_MEMBER),
    Row("Activate on an unknown interface", ITEM, NOWHERE, "Activate", "(ii)", (0, 0), UNKNOWN_MEMBER),
    Row("Get an unknown property of the item", ITEM, PROPERTIES, "Get", "(ss)", (ITEM_INTERFACE, "Nothing"),
        UNKNOWN_PROPERTY),
    Row("Get a property with an empty name", ITEM, PROPERTIES, "Get", "(ss)", (ITEM_INTERFACE, ""),
        UNKNOWN_PROPERTY),
    Row("Get a property with a 1 MiB name", ITEM, PROPERTIES, "Get", "(ss)", (ITEM_INTERFACE, LONG),
        UNKNOWN_PROPERTY),
    Row("Get Id of an unknown interface", ITEM, PROPERTIES, "Get", "(ss)", (NOWHERE, "Id"), UNKNOWN_INTERFACE),
    Row("GetAll of an unknown interface", ITEM, PROPERTIES, "GetAll", "(s)", (NOWHERE,), UNKNOWN_INTERFACE,
        no_properties),
    Row("Set the label", ITEM, PROPERTIES, "Set", "(ssv)", (ITEM_INTERFACE, "XAyatanaLabel",
                                                            GLib.Variant("s", "hacked")), READ_ONLY),
    Row("Set the status", ITEM, PROPERTIES, "Set", "(ssv)", (ITEM_INTERFACE, "Status",
                                                             GLib.Variant("s", "NeedsAttention")), READ_ONLY),
    Row("Set the menu's path", ITEM, PROPERTIES, "Set", "(ssv)", (ITEM_INTERFACE, "Menu",
                                                                  GLib.Variant("o", "/Elsewhere")), READ_ONLY),
    Row("Set an unknown property", ITEM, PROPERTIES, "Set", "(ssv)", (ITEM_INTERFACE, "Nothing",
                                                                      GLib.Variant("i", 1)), NOT_WRITABLE),

    # The menu.
    Row("GetLayout of entry INT_MIN", MENU, MENU_INTERFACE, "GetLayout", "(iias)", (INT_MIN, -1, []), BAD_VALUE),
    Row("GetLayout of entry INT_MAX", MENU, MENU_INTERFACE, "GetLayout", "(iias)", (INT_MAX, -1, []), BAD_VALUE),
    Row("GetLayout of an unknown entry", MENU, MENU_INTERFACE, "GetLayout", "(iias)", (99, -1, []), BAD_VALUE),
    Row("GetLayout with depth INT_MIN", MENU, MENU_INTERFACE, "GetLayout", "(iias)", (0, INT_MIN, []), BAD_VALUE),
    Row("GetLayout with depth INT_MIN and no interface", MENU, None, "GetLayout", "(iias)", (0, INT_MIN, []),
        BAD_VALUE),
    Row(f"GetLayout with {HUGE:,} property names", MENU, MENU_INTERFACE, "GetLayout", "(iias)", huge_names(HUGE),
        TOO_BIG, timeout=60),
    Row("GetGroupProperties of INT_MIN and INT_MAX", MENU, MENU_INTERFACE, "GetGroupProperties", "(aias)",
        ([INT_MIN, INT_MAX], []), BAD_VALUE, lambda value: value.unpack()[0] == []),
    # The protocol reads no ids as "every entry".
    Row("GetGroupProperties of no ids", MENU, MENU_INTERFACE, "GetGroupProperties", "(aias)", ([], []),
        BAD_VALUE, known_entries_only),
    Row(f"GetGroupProperties of {HUGE:,} ids", MENU, MENU_INTERFACE, "GetGroupProperties", "(aias)",
        huge_ids_and_names(HUGE), TOO_BIG, timeout=60),
    Row("GetProperty of entry INT_MIN", MENU, MENU_INTERFACE, "GetProperty", "(is)", (INT_MIN, "label"), BAD_VALUE),
    Row("GetProperty of entry INT_MAX", MENU, MENU_INTERFACE, "GetProperty", "(is)", (INT_MAX, "label"), BAD_VALUE),
    Row("GetProperty unknown of entry 1", MENU, MENU_INTERFACE, "GetProperty", "(is)", (1, "nothing"),
        BAD_VALUE | UNKNOWN_PROPERTY),
    Row("GetProperty with an empty name", MENU, MENU_INTERFACE, "GetProperty", "(is)", (1, ""),
        BAD_VALUE | UNKNOWN_PROPERTY),
    Row("Event clicked on entry INT_MIN", MENU, MENU_INTERFACE, "Event", "(isvu)", event(INT_MIN), BAD_VALUE),
    Row("Event clicked on entry INT_MAX", MENU, MENU_INTERFACE, "Event", "(isvu)", event(INT_MAX), BAD_VALUE),
    # Near misses of the Exit click must not quit.
    Row("Event 'Clicked' on Exit", MENU, MENU_INTERFACE, "Event", "(isvu)", event(4, "Clicked"), ANY_ERROR,
        anything),
    Row("Event 'clicked ' on Exit", MENU, MENU_INTERFACE, "Event", "(isvu)", event(4, "clicked "), ANY_ERROR,
        anything),
    Row("Event of a 1 MiB name on Exit", MENU, MENU_INTERFACE, "Event", "(isvu)", event(4, LONG), ANY_ERROR,
        anything),
    Row("Event hovered on Settings with 60 nested variants", MENU, MENU_INTERFACE, "Event", "(isvu)",
        (1, "hovered", nested_variant(60), 0), ANY_ERROR, anything),
    Row("Event clicked on Exit, its id a string", MENU, MENU_INTERFACE, "Event", "(ssvu)",
        ("4", "clicked", GLib.Variant("i", 0), 0), BAD_SIGNATURE),
    Row("Event clicked on Exit, its id unsigned", MENU, MENU_INTERFACE, "Event", "(usvu)", (4, "clicked",
                                                                                         GLib.Variant("i", 0), 0),
        BAD_SIGNATURE),
    Row("EventGroup of ints (the Exit id among them)", MENU, MENU_INTERFACE, "EventGroup", "(ai)", ([1, 4],),
        BAD_SIGNATURE),
    Row("EventGroup of ints, no interface", MENU, None, "EventGroup", "(ai)", ([1, 4],), BAD_SIGNATURE),
    Row("EventGroup of events without a timestamp", MENU, MENU_INTERFACE, "EventGroup", "(a(isv))",
        ([(4, "clicked", GLib.Variant("i", 0))],), BAD_SIGNATURE),
    Row("EventGroup of events with string ids", MENU, MENU_INTERFACE, "EventGroup", "(a(ssvu))",
        ([("4", "clicked", GLib.Variant("i", 0), 0)],), BAD_SIGNATURE),
    Row("EventGroup of no events", MENU, MENU_INTERFACE, "EventGroup", "(a(isvu))", ([],), BAD_VALUE),
    Row("EventGroup on INT_MIN and INT_MAX", MENU, MENU_INTERFACE, "EventGroup", "(a(isvu))",
        ([event(INT_MIN), event(INT_MAX)],), BAD_VALUE, id_errors([INT_MIN, INT_MAX])),
    Row(f"EventGroup of {HUGE:,} events", MENU, MENU_INTERFACE, "EventGroup", "(a(isvu))", huge_events(HUGE),
        TOO_BIG, timeout=60),
    Row("AboutToShow of entry INT_MIN", MENU, MENU_INTERFACE, "AboutToShow", "(i)", (INT_MIN,), BAD_VALUE),
    Row("AboutToShow of entry INT_MAX", MENU, MENU_INTERFACE, "AboutToShow", "(i)", (INT_MAX,), BAD_VALUE),
    Row("AboutToShowGroup of no ids", MENU, MENU_INTERFACE, "AboutToShowGroup", "(ai)", ([],), BAD_VALUE),
    Row("AboutToShowGroup of INT_MIN and INT_MAX", MENU, MENU_INTERFACE, "AboutToShowGroup", "(ai)",
        ([INT_MIN, INT_MAX],), BAD_VALUE, id_errors([INT_MIN, INT_MAX])),
    Row(f"AboutToShowGroup of {HUGE:,} ids", MENU, MENU_INTERFACE, "AboutToShowGroup", "(ai)", ints(HUGE, 0),
        TOO_BIG, timeout=60),
    Row("LayoutUpdated called as a method", MENU, MENU_INTERFACE, "LayoutUpdated", "(ui)", (1, 0), UNKNOWN_MEMBER),
    Row("Get an unknown property of the menu", MENU, PROPERTIES, "Get", "(ss)", (MENU_INTERFACE, "Nothing"),
        UNKNOWN_PROPERTY),
    Row("Set the menu's version", MENU, PROPERTIES, "Set", "(ssv)", (MENU_INTERFACE, "Version",
                                                                     GLib.Variant("u", 99)), READ_ONLY),
    Row("Set the menu's status", MENU, PROPERTIES, "Set", "(ssv)", (MENU_INTERFACE, "Status",
                                                                    GLib.Variant("s", "notice")), READ_ONLY),

    # The badge.
    Row("Update called as a method", BADGE, BADGE_INTERFACE, "Update", "(sa{sv})",
        ("application://x.desktop", {"count": GLib.Variant("x", 5)}), UNKNOWN_MEMBER),
    Row("Set the badge's count", BADGE, PROPERTIES, "Set", "(ssv)", (BADGE_INTERFACE, "count",
                                                                     GLib.Variant("x", 5)), NOT_WRITABLE),

    # Objects that are not there.
    Row("Activate below the item", ITEM + "/deeper", ITEM_INTERFACE, "Activate", "(ii)", (0, 0), UNKNOWN_OBJECT),
    Row("EventGroup of ints on an unknown object", "/Elsewhere", MENU_INTERFACE, "EventGroup", "(ai)", ([1, 4],),
        UNKNOWN_OBJECT),
]

# Libdbus answers Peer itself, before the program sees the call.
NOT_THE_PROGRAMS = {PEER}


def wrong_argument_rows(methods: list[Method]) -> list[Row]:
    """For every method shown: no arguments, a list of ints (the call that once crashed the
    menu), and one argument too many."""
    rows = []
    for m in methods:
        if m.interface in NOT_THE_PROGRAMS:
            continue
        right = [sample_value(t) for t in split_signature(m.signature)]
        where = f"{m.path} {m.interface.rsplit('.', 1)[-1]}.{m.name}"
        if m.signature:
            rows.append(Row(f"{where} with no arguments", m.path, m.interface, m.name, "()", (), BAD_SIGNATURE))
        if m.signature != "ai":
            rows.append(Row(f"{where} with ai", m.path, m.interface, m.name, "(ai)", ([1, 4],), BAD_SIGNATURE))
        rows.append(Row(f"{where} with one argument too many", m.path, m.interface, m.name,
                        f"({m.signature}s)", tuple(right) + ("x",), BAD_SIGNATURE))
    return rows


def other_connection_rows(count: int) -> list[Row]:
    """The program's other connections on the bus (the toolkit's own) export nothing."""
    return [Row(f"EventGroup of ints on the program's connection #{i + 2}", MENU, MENU_INTERFACE, "EventGroup",
                "(ai)", ([1, 4],), UNKNOWN_OBJECT, to=i) for i in range(count)]


def verdict(row: Row, reply) -> str | None:
    """None when the reply is a right one for the row; else what was wrong with it."""
    if reply.ok:
        if row.check is None:
            return f"answered {reply} where an error ({', '.join(sorted(row.errors))}) was due"
        try:
            return None if row.check(reply.value) else f"a wrong reply: {reply}"
        except (TypeError, ValueError, IndexError, ElementTree.ParseError) as e:
            return f"a reply of the wrong shape ({e!r}): {reply}"
    if not reply.answered:
        return f"no answer: {reply}"
    if row.errors == ANY_ERROR or reply.error in row.errors:
        return None
    if not row.errors:
        return f"refused a good call: {reply}"
    return f"{reply.error} where {', '.join(sorted(row.errors))} was due ({reply.message[:120]})"


class HostileCallers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = BusSession().__enter__()
        cls.program = None
        try:
            cls.program = cls.session.start()
        except BaseException:
            cls.session.__exit__(None, None, None)
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            leaving = cls.program.stop() if cls.program is not None else []
        finally:
            cls.session.__exit__(None, None, None)
        assert not leaving, f"at the program's exit: {leaving}"

    def restart(self):
        """A fresh program, so that the next row is not judged by what this one did."""
        type(self).program.app.stop()
        type(self).program = self.session.start()

    def test_every_exported_method_refuses_hostile_calls_and_nothing_changes(self):
        names = self.program.unique_names
        methods = []
        for name in names:
            methods += self.session.caller.introspect(name)[0]
        paths = {m.path for m in methods}
        self.assertTrue({ITEM, MENU, BADGE} <= paths, f"the program shows only {sorted(paths)}")
        print(f"the program's connections {names} show {len(methods)} methods on {sorted(paths)}", flush=True)

        rows = HAND_ROWS + wrong_argument_rows(methods) + other_connection_rows(len(names) - 1)
        failed = []
        for row in rows:
            with self.subTest(row.name):
                wrong = self.attempt(row)
                if wrong:
                    failed.append(row.name)
                    self.fail(wrong)
        print(f"{len(rows) - len(failed)} of {len(rows)} rows right; wrong: {failed}", flush=True)

    def attempt(self, row: Row) -> str | None:
        """Sends the row's call; what was wrong with the answer or with the program after it."""
        started = time.monotonic()
        reply, wrong, harm = None, None, []
        try:
            reply = self.session.caller.call(self.destination(row), row.path, row.interface, row.member,
                                             row.signature, row.body(), row.timeout)
            wrong = verdict(row, reply)
            harm = self.program.problems()
        finally:
            print(f"{'FAIL' if wrong or harm or reply is None else 'ok  '} {time.monotonic() - started:5.1f} s  "
                  f"{row.name}: {reply}", flush=True)
            if harm or reply is None:
                log = self.program.log_tail(12)
                self.restart()
        if harm:
            return "; ".join(([wrong] if wrong else []) + harm) + f"\nprogram log:\n{log}"
        return wrong

    def destination(self, row: Row) -> str:
        if row.to is None:
            return self.program.service
        others = [name for name in self.program.unique_names if name != self.program.unique_name]
        return others[row.to]


class ItemDrops(unittest.TestCase):
    """StatusNotifierItemUnregistered makes the item register again only when the watcher
    sends it, and then once, after a back-off of about a second."""

    FORGED = 1000
    QUIET = 5.0  # s: longer than three steps of the back-off (1, 2, then 4 s)
    BACK_OFF = (0.9, 2.5)  # s: about a second; loose, the machine is shared

    @classmethod
    def setUpClass(cls):
        cls.session = BusSession().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.session.__exit__(None, None, None)

    def setUp(self):
        self.program = self.session.start()
        # The registration of the start, and nothing after it.
        time.sleep(1.5)
        self.known = len(self.session.watcher.registrations())

    def tearDown(self):
        self.program.app.stop()

    def registrations_since(self, count: int) -> list[tuple[float, str, str]]:
        return self.session.watcher.registrations()[count:]

    def assert_one_registration_after_the_back_off(self):
        count = len(self.session.watcher.registrations())
        dropped = time.monotonic()
        self.session.watcher.drop(self.program.service)
        time.sleep(self.QUIET)
        came = self.registrations_since(count)
        delays = [round(when - dropped, 2) for when, _, _ in came]
        print(f"after the watcher's drop: registrations at {delays} s", flush=True)
        self.assertEqual(len(came), 1, f"registrations {delays} s after one drop by the watcher")
        low, high = self.BACK_OFF
        self.assertTrue(low <= delays[0] <= high, f"registered {delays[0]} s after the drop, not about 1 s")
        self.assertEqual((came[0][1], came[0][2]), (self.program.unique_name, self.program.service))

    def test_a_drop_by_the_watcher_registers_once_after_the_back_off(self):
        self.assert_one_registration_after_the_back_off()
        self.program.check_unharmed()

    def test_forged_drops_register_nothing_and_leave_the_back_off_alone(self):
        caller = self.session.caller
        service, unique = self.program.service, self.program.unique_name
        # Every way a watcher names an item: alone, with the path, by the unique name and path.
        names = [service, f"{service}/StatusNotifierItem", f"{unique}@/StatusNotifierItem", unique]
        started = time.monotonic()
        for i in range(self.FORGED):
            # Broadcast, as a watcher sends it, and sent to the program alone.
            caller.signal(None if i % 2 else unique, WATCHER_PATH, WATCHER_NAME, "StatusNotifierItemUnregistered",
                          "(s)", (names[i % len(names)],))
        # A watcher that seems to come and go, as the bus would tell it.
        for i in range(20):
            caller.signal(None if i % 2 else unique, "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "NameOwnerChanged", "(sss)", (WATCHER_NAME, "", caller.unique_name))
        caller.flush()
        print(f"{self.FORGED} forged drops sent in {time.monotonic() - started:.2f} s", flush=True)
        time.sleep(self.QUIET)
        came = self.registrations_since(self.known)
        self.assertEqual(came, [], f"{len(came)} registrations after forged drops")
        self.program.check_unharmed()
        self.assert_one_registration_after_the_back_off()


if __name__ == "__main__":
    unittest.main(verbosity=2)
