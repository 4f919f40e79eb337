"""Under Plank, the LauncherEntry count shows as a badge on the program's own dock item:
the item pinned from its desktop entry, which the running window joins, and no second
item for the window.

Plank tells its items over the bus (net.launchpad.plank.Items): the count of items does
not change when the program starts, and where the entry's item sits; the badge's digits
are read off that item's pixels. The program is on PATH under the entry's Exec, as an
installed one is: that is how the dock's window matcher ties its window to the entry.
"""

import re
import time
import unittest

from shells import APP_ID, Plank, desktop_entry, frozen, require, wait_for
from harness import PELLORIN

PRESENT = "2024-03-15 09:45:30"
# Hours mode, 16 days 14 h 14 min 30 s before the target: the figure (and the count) 398.
SETTINGS = {"CountIn": "2", "Day": "1", "Month": "4", "Year": "2024", "Hours": "0", "Min": "0"}
FIGURE = "398"
ITEM_WIDTH = 60  # Plank's default icon of 48 px and the space around it
PLANK, PLANK_DOCK, PLANK_ITEMS = "net.launchpad.plank", "/net/launchpad/plank/dock1", "net.launchpad.plank.Items"


def dock_items(desk) -> tuple[int, list[str], list[str]]:
    """(count of items, persistent entries, transient entries), as Plank tells them."""
    def call(method):
        return desk.bus("call", "--session", "--dest", PLANK, "--object-path", PLANK_DOCK,
                        "--method", f"{PLANK_ITEMS}.{method}")
    count = int(re.search(r"\d+", call("GetCount")).group())
    return count, re.findall(r"'([^']*)'", call("GetPersistentApplications")), \
        re.findall(r"'([^']*)'", call("GetTransientApplications"))


def item_area(desk, uri: str) -> tuple[int, int, int, int]:
    """The part of the dock that the item of `uri` takes, as Plank places it."""
    out = desk.bus("call", "--session", "--dest", PLANK, "--object-path", PLANK_DOCK,
                   "--method", f"{PLANK_ITEMS}.GetHoverPosition", uri)
    x = int(re.match(r"\((-?\d+),", out).group(1))
    _, _, dock_y, _, dock_h = desk.dock_windows()[0]
    return x - ITEM_WIDTH // 2, dock_y, ITEM_WIDTH, dock_h


def shows_count(text: str) -> bool:
    return re.search(rf"(?<!\d){FIGURE}(?!\d)", text) is not None


class PlankBadge(unittest.TestCase):
    def test_the_count_shows_on_the_programs_one_item(self):
        name = APP_ID + ".desktop"
        with Plank(desktop_entries={name: desktop_entry()}, programs={"pellorin": PELLORIN}) as desk:
            wait_for(lambda: desk.has_name(PLANK), 10, "Plank on the bus")
            before = wait_for(lambda: dock_items(desk), 10, "Plank's items")
            print(f"dock before the start: {before}", flush=True)
            uri = next(uri for uri in before[1] if uri.endswith("/" + name))
            self.assertFalse(shows_count(desk.area_text(item_area(desk, uri), white_text=True)),
                             "the count on the item before the start")

            app = desk.launch(clock=frozen(PRESENT), settings=SETTINGS, program=desk.bin / "pellorin")
            win = app.main_window(20)
            wait_for(lambda: desk.is_iconic(win) and desk.title(win) == FIGURE, 5, "the iconic window")
            # Long enough for a second item to slide in, were the window not tied to the entry.
            time.sleep(2)
            after = dock_items(desk)
            print(f"dock with the program: {after}", flush=True)
            self.assertEqual(after, before, "the running window got a dock item of its own")

            def badge():
                text = desk.area_text(item_area(desk, uri), white_text=True)
                return text if shows_count(text) else None
            text = wait_for(badge, 10, f"the badge {FIGURE} on the program's item", interval=0.5)
            print(f"the item reads {text.split()!r}", flush=True)

            app.stop()
            wait_for(lambda: not shows_count(desk.area_text(item_area(desk, uri), white_text=True)), 10,
                     "the badge gone with the program", interval=0.5)


if __name__ == "__main__":
    require("Xvfb", "dbus-daemon", "gdbus", "openbox", "plank", "tesseract", "convert", "import")
    unittest.main(verbosity=2)
