"""Under a given desktop (KWin without Plasma's shell, openbox, KDE Plasma, Plank over
openbox), the program starts minimized with the figure in its title, several starts in a
row on one display.

    test_iconic_start.py KWin|Openbox|Plasma|Plank
"""

import sys
import unittest

import shells

STARTS = 5
PRESENT, MODE, FIGURE = "2024-03-15 09:45:30", "0", "-8,840"
NEEDS = {"KWin": ["kwin_x11"], "Openbox": ["openbox"],
         "Plasma": ["kwin_x11", "plasmashell", "kbuildsycoca5"], "Plank": ["openbox", "plank"]}


class IconicStart(unittest.TestCase):
    shell = None

    def test_every_start_is_iconic_with_the_figure(self):
        with self.shell() as desk:
            self.assertEqual(shells.iconic_starts(desk, STARTS, PRESENT, MODE, FIGURE), [])


if __name__ == "__main__":
    name = sys.argv.pop(1)
    shells.require("Xvfb", "dbus-daemon", "gdbus", *NEEDS[name])
    IconicStart.shell = getattr(shells, name)
    unittest.main(verbosity=2)
