#!/usr/bin/python3
"""status_probe: a status item and a dock badge that send, on each whole second, only the
messages they are told to, so that bench/desktop_cost can price each message alone on a
real shell. The item looks as Pellorin's does (the same properties, a label of the
seconds left with group separators, the same three pictures of 16, 32 and 48 px, about
14 KB); only what it sends differs.

    status_probe.py [--send label,tooltip,update] [--no-pictures ICON_THEME_PATH] [--same-width]

  label     XAyatanaNewLabel(label, guide)
  tooltip   NewToolTip (the tooltip's text is the label)
  update    com.canonical.Unity.LauncherEntry Update(uri, {count, count-visible})
  --no-pictures PATH   IconPixmap empty and IconThemePath PATH: a host finds the icon by name
  --same-width         each label the same digits as the last in another order: a new text
                       every second, of the same width in any font without kerning of digits

It prints "registered" once the watcher has taken the item, and counts what it answered
on its standard error when it ends (SIGTERM): "reads N gets N sent N".
"""

import argparse
import os
import signal
import sys
import time

from gi.repository import Gio, GLib

APP_ID = "io.github.pellorin.Pellorin"
ITEM_PATH = "/StatusNotifierItem"
BADGE_PATH = "/LauncherEntry"
TARGET = time.time() + 200 * 86400

ITEM_XML = """<node><interface name="org.kde.StatusNotifierItem">
<property name="Category" type="s" access="read"/><property name="Id" type="s" access="read"/>
<property name="Title" type="s" access="read"/><property name="Status" type="s" access="read"/>
<property name="WindowId" type="i" access="read"/><property name="IconName" type="s" access="read"/>
<property name="IconPixmap" type="a(iiay)" access="read"/><property name="IconThemePath" type="s" access="read"/>
<property name="OverlayIconName" type="s" access="read"/>
<property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
<property name="AttentionIconName" type="s" access="read"/>
<property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
<property name="AttentionMovieName" type="s" access="read"/>
<property name="ToolTip" type="(sa(iiay)ss)" access="read"/><property name="ItemIsMenu" type="b" access="read"/>
<property name="Menu" type="o" access="read"/><property name="XAyatanaLabel" type="s" access="read"/>
<property name="XAyatanaLabelGuide" type="s" access="read"/>
<property name="XAyatanaOrderingIndex" type="u" access="read"/>
<method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
<method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
<method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
<method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
<signal name="NewToolTip"/>
<signal name="XAyatanaNewLabel"><arg type="s"/><arg type="s"/></signal>
</interface></node>"""
BADGE_XML = """<node><interface name="com.canonical.Unity.LauncherEntry">
<method name="Query"><arg type="s" direction="out"/><arg type="a{sv}" direction="out"/></method>
<signal name="Update"><arg type="s"/><arg type="a{sv}"/></signal>
</interface></node>"""


def pictures():
    """Three opaque squares of the sizes Pellorin sends, ARGB32 in network order."""
    return [(size, size, bytes([255, 40, 90, 160]) * (size * size)) for size in (16, 32, 48)]


class Probe:
    def __init__(self, sends: set[str], theme_path: str | None, same_width: bool = False):
        self.sends = sends
        self.same_width = same_width
        self.theme_path = theme_path
        self.pixmaps = [] if theme_path else pictures()
        self.label = self.guide = ""
        self.reads = self.gets = self.sent = 0
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.name = f"org.kde.StatusNotifierItem-{os.getpid()}-1"
        self.bus.register_object(ITEM_PATH, Gio.DBusNodeInfo.new_for_xml(ITEM_XML).interfaces[0],
                                 self.item_call, None, None)
        self.bus.register_object(BADGE_PATH, Gio.DBusNodeInfo.new_for_xml(BADGE_XML).interfaces[0],
                                 self.badge_call, None, None)
        self.tick(first=True)
        Gio.bus_own_name_on_connection(self.bus, self.name, Gio.BusNameOwnerFlags.NONE,
                                       lambda *_: self.register(), None)

    def register(self):
        def done(bus, result):
            bus.call_finish(result)
            print("registered", flush=True)
        self.bus.call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                      "RegisterStatusNotifierItem", GLib.Variant("(s)", (self.name,)), None,
                      Gio.DBusCallFlags.NO_AUTO_START, 5000, None, done)

    def properties(self) -> dict:
        return {
            "Category": GLib.Variant("s", "ApplicationStatus"), "Id": GLib.Variant("s", APP_ID),
            "Title": GLib.Variant("s", "Pellorin"), "Status": GLib.Variant("s", "Active"),
            "WindowId": GLib.Variant("i", 0), "IconName": GLib.Variant("s", APP_ID),
            "IconPixmap": GLib.Variant("a(iiay)", self.pixmaps),
            "IconThemePath": GLib.Variant("s", self.theme_path or ""),
            "OverlayIconName": GLib.Variant("s", ""), "OverlayIconPixmap": GLib.Variant("a(iiay)", []),
            "AttentionIconName": GLib.Variant("s", ""), "AttentionIconPixmap": GLib.Variant("a(iiay)", []),
            "AttentionMovieName": GLib.Variant("s", ""),
            "ToolTip": GLib.Variant("(sa(iiay)ss)", (APP_ID, [], "Pellorin", self.label)),
            "ItemIsMenu": GLib.Variant("b", False), "Menu": GLib.Variant("o", "/NO_DBUSMENU"),
            "XAyatanaLabel": GLib.Variant("s", self.label), "XAyatanaLabelGuide": GLib.Variant("s", self.guide),
            "XAyatanaOrderingIndex": GLib.Variant("u", 0),
        }

    def item_call(self, bus, sender, path, interface, method, args, invocation):
        if interface == "org.freedesktop.DBus.Properties" and method == "GetAll":
            self.reads += 1
            invocation.return_value(GLib.Variant("(a{sv})", (self.properties(),)))
        elif interface == "org.freedesktop.DBus.Properties" and method == "Get":
            self.gets += 1
            value = self.properties().get(args.unpack()[1])
            if value is None:
                invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownProperty", "no such property")
            else:
                invocation.return_value(GLib.Variant("(v)", (value,)))
        else:
            invocation.return_value(None)

    def badge_call(self, bus, sender, path, interface, method, args, invocation):
        invocation.return_value(GLib.Variant("(sa{sv})", (f"application://{APP_ID}.desktop", self.badge())))

    def badge(self) -> dict:
        return {"count": GLib.Variant("x", self.seconds), "count-visible": GLib.Variant("b", True)}

    def emit(self, path, interface, name, args=None):
        self.bus.emit_signal(None, path, interface, name, args)
        self.sent += 1

    def tick(self, first=False):
        self.seconds = int(TARGET - time.time())
        if self.same_width:
            # The digits 1234567 turned by one place each second: 7 distinct labels.
            digits = "1234567"
            turn = self.seconds % len(digits)
            self.label = f"{int(digits[turn:] + digits[:turn]):,}"
        else:
            self.label = f"{self.seconds:,}"
        self.guide = "".join("0" if c.isdigit() else c for c in self.label)
        if not first:
            if "label" in self.sends:
                self.emit(ITEM_PATH, "org.kde.StatusNotifierItem", "XAyatanaNewLabel",
                          GLib.Variant("(ss)", (self.label, self.guide)))
            if "tooltip" in self.sends:
                self.emit(ITEM_PATH, "org.kde.StatusNotifierItem", "NewToolTip")
            if "update" in self.sends:
                self.emit(BADGE_PATH, "com.canonical.Unity.LauncherEntry", "Update",
                          GLib.Variant("(sa{sv})", (f"application://{APP_ID}.desktop", self.badge())))
        # On the next whole second, as Pellorin's tick.
        GLib.timeout_add(max(1, int((1 - time.time() % 1) * 1000) + 2), self.tick)
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--send", default="")
    parser.add_argument("--no-pictures", metavar="ICON_THEME_PATH")
    parser.add_argument("--same-width", action="store_true")
    options = parser.parse_args()
    sends = {s for s in options.send.split(",") if s}
    unknown = sends - {"label", "tooltip", "update"}
    if unknown:
        parser.error(f"unknown messages: {sorted(unknown)}")
    loop = GLib.MainLoop()
    probe = Probe(sends, options.no_pictures, options.same_width)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()
    print(f"reads {probe.reads} gets {probe.gets} sent {probe.sent}", file=sys.stderr, flush=True)


if __name__ == "__main__":
    main()
