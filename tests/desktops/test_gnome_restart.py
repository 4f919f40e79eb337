"""GNOME Shell ended and started again under the running program, as after a crash of the
shell: under X11 the window manager goes with the shell, and the AppIndicator extension's
StatusNotifierWatcher with it. The program outlives that; its window is framed by the new
window manager and iconic again with the figure in its title; its status item registers
with the new watcher within 2 s of the watcher's return; and the top bar shows the figure
again, still counting.
"""

import re
import time
import unittest

from shells import Gnome, digits_of, require_gnome, running, shows_figure, wait_for

PRESENT = "2024-03-15 09:45:30"
# Seconds mode, about 94,470 s before the target: a figure that changes every second, so
# that a label left over from before the restart cannot pass for the new one.
SETTINGS = {"CountIn": "4", "Day": "16", "Month": "3", "Year": "2024", "Hours": "12", "Min": "0"}
WATCHER = "org.kde.StatusNotifierWatcher"
REGISTER_WITHIN = 2.0
TOP_BAR_HEIGHT = 40
# How long the top bar may take to show the figure again. GNOME Shell 43's AppIndicator
# extension now and then fails to read an item that registers right after the shell starts
# ("Argument two may not be null" in its log: it compared a property it never got), drops
# it, and the program registers it again after its back-off (1, 2, 4 ... s): under the
# sanitizer builds that took more than one round.
TOP_BAR_WITHIN = 45.0


def framed(desk, win: int) -> bool:
    """Whether a window manager has reparented the window into a frame of its own."""
    root = desk._x.screen().root
    return desk._window(win).query_tree().parent.id != root.id


class GnomeRestart(unittest.TestCase):
    def test_the_item_and_the_window_come_back_with_the_shell(self):
        with Gnome() as desk:
            desk.set_overview(False)
            app, win, item = desk.launch_counting(clock=running(PRESENT), settings=SETTINGS)

            def registered() -> bool:
                return any(entry.split("/")[0] == item for entry in desk.status_items())
            self.assertTrue(framed(desk, win), "the window has no frame before the restart")
            label_before = int(digits_of(desk.item_label(item)))

            desk.stop_shell()
            wait_for(lambda: not framed(desk, win), 5, "the window without its frame, the window manager gone")
            time.sleep(1.0)
            self.assertTrue(app.running(), app.log_text())
            back = desk.start_shell()
            wait_for(registered, REGISTER_WITHIN, "the item registered with the new watcher", interval=0.02)
            print(f"registered again {time.monotonic() - back:.2f} s after the watcher's return", flush=True)

            self.assertTrue(app.running(), app.log_text())
            wait_for(lambda: framed(desk, win) and win in [w.id for w in desk.windows()], 10,
                     "the window managed by the new window manager")
            # The new mutter maps it Normal at first, then minimizes it again, as its
            # _NET_WM_STATE still says HIDDEN; the program only has to follow.
            wait_for(lambda: desk.is_iconic(win) and re.fullmatch(r"[\d,]+", desk.title(win)), 5,
                     "the window iconic again, with the figure")

            desk.set_overview(False)
            top_bar = (0, 0, desk.size[0], TOP_BAR_HEIGHT)
            texts = []
            until = time.monotonic() + TOP_BAR_WITHIN
            while time.monotonic() < until:
                # With the label the item holds throughout the screenshot, read off the bus.
                read = desk.steady_reading(top_bar, lambda: desk.item_label(item))
                if read is None:
                    continue
                before, text = read
                texts.append((before, text.split()))
                if shows_figure(text, before):
                    break
                time.sleep(0.5)
            else:
                self.fail(f"the figure not on the top bar after the restart: {texts!r}; "
                          f"the watcher's items: {desk.status_items()!r}\n{app.log_text()}")
            print(f"top bar after the restart reads {before!r} ({texts[-1][1]!r})", flush=True)
            self.assertLess(int(digits_of(before)), label_before, "the label did not count on")


if __name__ == "__main__":
    require_gnome("tesseract", "convert", "import")
    unittest.main(verbosity=2)
