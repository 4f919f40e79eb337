"""Settings files the program did not write: it starts, shows a figure, closes cleanly, and
never loses a file it could not parse (the old bytes are kept as Quillmere.conf.bad).
Something at the store's name that is no file (a folder, a FIFO, a device) is never opened:
the program starts with the defaults, says so once on stderr, and leaves the thing alone."""

import os
import random
import stat
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import Desktop, frozen, wait_for

PRESENT = frozen("2024-03-15 09:45:30")
DEFAULTS = {"CountIn": "2", "Day": "1", "Month": "1", "Year": "2000", "Hours": "0", "Min": "0"}
DEFAULT_FIGURE = "-212,169"  # hours to 1 January 2000
SECONDS_TO_2030 = "182,960,070"
GOOD_2030 = b"[Settings]\nCountIn=4\nYear=2030\n"

GARBAGE = random.Random(7).randbytes(4096)
HUGE_LINE = b"[Settings]\nCountIn=4\n" + b"x" * 6_000_000 + b"\nYear=2030\n"
NOT_NUMBERS = b"[Settings]\nCountIn=four\nDay=x\nMonth=\nYear=20a0\nHours=--1\nMin=1.5\n"
OUT_OF_RANGE = b"[Settings]\nCountIn=7\nDay=45\n"


def lay_out(config_home: Path, row: str) -> str | None:
    """Prepares the settings folder for a row; returns why the row cannot run here, if so."""
    folder = config_home / "Quillmere"
    store = folder / "Quillmere.conf"
    if row == "the folder is a file":
        folder.write_bytes(b"not a folder\n")
        return None
    folder.mkdir(parents=True)
    if row == "a directory where the file should be":
        store.mkdir()
        (store / "inside").write_bytes(b"kept\n")
    elif row == "a FIFO where the file should be":
        os.mkfifo(store)
    elif row == "a device where the file should be":
        # A device of the test's own (/dev/zero's numbers), never a link to the system's: a
        # program that saved through the link would put its file in place of the device.
        if os.geteuid() != 0:
            return "making a device needs root"
        os.mknod(store, 0o600 | stat.S_IFCHR, os.makedev(1, 5))
    elif row == "a read-only folder":
        store.write_bytes(GOOD_2030)
        if os.geteuid() != 0:
            store.chmod(0o444)
            folder.chmod(0o555)
        else:  # permission bits do not stop root: make the folder immutable
            done = subprocess.run(["chattr", "+i", str(store), str(folder)], capture_output=True)
            if done.returncode != 0:
                return f"chattr +i failed here ({done.stderr.decode().strip()})"
    else:
        store.write_bytes({"garbage bytes": GARBAGE, "a line of 6 MB": HUGE_LINE,
                           "a non-number in every key": NOT_NUMBERS,
                           "a mode and a day out of range": OUT_OF_RANGE}[row])
    return None


# row -> (figure in the title, the store after the close, bytes kept as .bad or None)
ROWS = {
    "garbage bytes": (DEFAULT_FIGURE, DEFAULTS, GARBAGE),
    "a line of 6 MB": (SECONDS_TO_2030, dict(DEFAULTS, CountIn="4", Year="2030"), HUGE_LINE),
    "a non-number in every key": (DEFAULT_FIGURE, DEFAULTS, None),
    # The day is used as it stands (45 January is 14 February) and clamped only by the save.
    "a mode and a day out of range": ("-211,113", dict(DEFAULTS, Day="31"), None),
    "a directory where the file should be": (DEFAULT_FIGURE, None, None),
    "a FIFO where the file should be": (DEFAULT_FIGURE, None, None),
    "a device where the file should be": (DEFAULT_FIGURE, None, None),
    "the folder is a file": (DEFAULT_FIGURE, None, None),
    "a read-only folder": (SECONDS_TO_2030, {"CountIn": "4", "Year": "2030"}, None),
}
NOT_FILES = {"a directory where the file should be", "a FIFO where the file should be",
             "a device where the file should be"}


class HostileStores(unittest.TestCase):
    def test_the_program_survives_and_loses_nothing(self):
        with Desktop() as desk:
            started = []
            for row in ROWS:
                config_home = Path(tempfile.mkdtemp(prefix="config-", dir=desk.tmp))
                skip = lay_out(config_home, row)
                if skip:
                    print(f"skipped {row!r}: {skip}")
                    continue
                started.append((row, config_home, desk.launch(clock=PRESENT, config_home=config_home)))

            for row, config_home, app in started:
                figure, store_after, kept = ROWS[row]
                with self.subTest(row=row):
                    win = app.main_window(20)
                    wait_for(lambda: desk.title(win) == figure, 5,
                             f"{figure} in the title (it is {desk.title(win)!r})")
                    self.assertTrue(desk.is_iconic(win))
                    desk.close(win)
                    self.assertEqual(app.wait_exit(20), 0, app.log_text())

                    folder = config_home / "Quillmere"
                    bad = folder / "Quillmere.conf.bad"
                    if kept is None:
                        self.assertFalse(bad.exists(), "a sound file was set aside")
                    else:
                        self.assertTrue(bad.is_file(), "the unparsable file was not kept")
                        self.assertTrue(bad.read_bytes() == kept, "the kept copy differs from the old file")
                    if row in NOT_FILES:
                        said = [line for line in app.log_text().splitlines() if "not a regular file" in line]
                        self.assertEqual(len(said), 1, app.log_text())
                        self.assertEqual(sorted(p.name for p in folder.iterdir()), ["Quillmere.conf"])
                    if row == "a directory where the file should be":
                        self.assertEqual((app.store_path / "inside").read_bytes(), b"kept\n")
                    elif row == "a FIFO where the file should be":
                        self.assertTrue(app.store_path.is_fifo())
                    elif row == "a device where the file should be":
                        self.assertTrue(app.store_path.is_char_device())
                    elif row == "the folder is a file":
                        self.assertEqual(folder.read_bytes(), b"not a folder\n")
                    elif row == "a read-only folder":
                        self.assertEqual(app.store_path.read_bytes(), GOOD_2030)
                        self.assertEqual(sorted(p.name for p in folder.iterdir()), ["Quillmere.conf"])
                    self.assertEqual(app.store(), store_after)


if __name__ == "__main__":
    unittest.main(verbosity=2)
