"""A title leaves for the X server whole: both of its properties before the program waits.

Qt writes each title twice, as _NET_WM_NAME and as the older WM_NAME. When the second write
waited for the event loop to come round again, each title reached the X server in two
parts, a wake-up apart, and the window manager woke for each. This traces the program's
main thread (strace) while it counts in "Seconds" and checks, for every title, that both
writes carry the same figure and that the thread does not wait on anything between them.
"""

import re
import shutil
import struct
import subprocess
import time
import unittest

from harness import Desktop, wait_for

WATCH = 3.5  # seconds of ticks traced
WM_NAME = 39  # XA_WM_NAME, a predefined atom
CHANGE_PROPERTY = 18

LINE = re.compile(r"^(?:\[pid\s+(\d+)\] )?\S+ (\w+)\((.*)$")
WRITEV = re.compile(r'^(\d+), \[\{iov_base="((?:\\x[0-9a-f]{2})*)"')


def change_property(data: bytes) -> tuple[int, int, bytes] | None:
    """(window, property, value) of a ChangeProperty request at the start of `data`."""
    if len(data) < 24 or data[0] != CHANGE_PROPERTY:
        return None
    window, prop, _type, _fmt, length = struct.unpack_from("<IIIB3xI", data, 4)
    return window, prop, data[24:24 + length]


def trace_events(text: str, thread: int) -> list[tuple[str, str]]:
    """The main thread's calls, in order, as (name, arguments)."""
    calls = []
    for line in text.splitlines():
        match = LINE.match(line)
        if not match:
            continue
        pid, name, rest = match.groups()
        if pid is not None and int(pid) != thread:
            continue
        if "resumed>" in line:
            continue
        calls.append((name, rest))
    return calls


class TitleWrites(unittest.TestCase):
    def test_both_title_properties_leave_before_the_thread_waits(self):
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        with Desktop() as desk:
            app = desk.launch(clock=None, tz="UTC", settings={"CountIn": "4"})
            win = app.main_window()
            wait_for(lambda: desk.title(win).lstrip("-").replace(",", "").isdigit(), 3, "a figure in the title")
            net_wm_name = desk._atom("_NET_WM_NAME")
            tracer = subprocess.Popen(["strace", "-f", "-tt", "-xx", "-s", "64", "-e", "trace=writev,poll,ppoll,read",
                                       "-p", str(app.pid)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            time.sleep(WATCH)
            tracer.terminate()
            text = tracer.communicate(timeout=10)[1].decode(errors="replace")

        if "Operation not permitted" in text:
            self.skipTest(f"strace may not attach here: {text[:200]}")
        calls = trace_events(text, app.pid)
        # For each title: the _NET_WM_NAME write, then everything up to its WM_NAME write.
        titles = []
        current = None
        for name, args in calls:
            write = WRITEV.match(args) if name == "writev" else None
            request = None
            if write:
                data = bytes(int(h, 16) for h in write.group(2).split("\\x")[1:])
                request = change_property(data)
            if request and request[0] == win and request[1] == net_wm_name:
                current = {"fd": write.group(1), "figure": request[2], "between": []}
                titles.append(current)
            elif request and request[0] == win and request[1] == WM_NAME and current is not None:
                current["wm_name"] = request[2]
                current = None
            elif current is not None:
                current["between"].append((name, args))

        if titles and "wm_name" not in titles[-1]:
            titles.pop()  # the trace ended between its two writes
        report = "\n".join(f"  {t['figure']!r} then {t.get('wm_name')!r}: {t['between']}" for t in titles)
        self.assertGreaterEqual(len(titles), 3, f"titles traced in {WATCH} s:\n{report}\n{text[-2000:]}")
        for title in titles:
            self.assertIn("wm_name", title, f"a title without its WM_NAME:\n{report}")
            self.assertEqual(title["wm_name"], title["figure"], f"the two properties differ:\n{report}")
            self.assertRegex(title["figure"].decode(), r"^-?\d[\d,]*$", f"not a figure:\n{report}")
            # Sending may wait for the X socket to take more; a wait on anything else is the
            # event loop's.
            for name, args in title["between"]:
                asked = re.split(r" = | <unfinished", args)[0]
                on_x_only = name in ("poll", "ppoll") and set(re.findall(r"fd=(\d+)", asked)) == {title["fd"]}
                self.assertTrue(on_x_only or name == "writev",
                                f"the thread did {name}({args}) between a title's two writes:\n{report}")

if __name__ == "__main__":
    unittest.main(verbosity=2)
