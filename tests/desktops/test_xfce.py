"""Under Xfce (xfwm4 and xfce4-panel), the program starts minimized, several starts in a
row, and the panel's button for it shows the figure, as a person reads it."""

import unittest

from shells import DesktopTestCase, Xfce, frozen, iconic_starts, require, wait_for

STARTS = 5
PRESENT, MODE, FIGURE = "2024-03-15 09:45:30", "0", "-8,840"


class XfceStart(DesktopTestCase):
    desktop = Xfce

    def test_every_start_is_iconic_with_the_figure(self):
        self.assertEqual(iconic_starts(self.desk, STARTS, PRESENT, MODE, FIGURE), [])

    def test_the_task_button_shows_the_figure(self):
        desk = self.desk
        self.assertNotIn("8,840", desk.panel_text(), "the figure on the panel before the start")
        app = desk.launch(clock=frozen(PRESENT), settings={"CountIn": MODE})
        win = app.main_window(20)
        wait_for(lambda: desk.is_iconic(win) and desk.title(win) == FIGURE, 3, "the iconic window")
        # OCR may drop the minus sign of so short a text; the digits and the group
        # separator are what tell the figure from the program's name.
        def panel_with_figure():
            text = desk.panel_text()
            return text if "8,840" in text else None
        text = wait_for(panel_with_figure, 5, "the figure on the task button")
        self.assertNotIn("Pellorin", text)
        app.stop()
        wait_for(lambda: "8,840" not in desk.panel_text(), 5, "the button gone with the program")


if __name__ == "__main__":
    require("Xvfb", "dbus-daemon", "gdbus", "xfwm4", "xfce4-panel", "tesseract", "convert")
    unittest.main(verbosity=2)
