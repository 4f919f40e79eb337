"""The restored window: typing a target, Minimize/Esc, Exit, the window manager's buttons,
and the signals that end the program. Every save clamps the fields; only the program's own
Minimize and the closes save."""

import signal
import unittest

from harness import DesktopTestCase, frozen, wait_for

PRESENT = frozen("2024-03-15 09:45:30")
DEFAULTS = {"CountIn": "2", "Day": "1", "Month": "1", "Year": "2000", "Hours": "0", "Min": "0"}


def ocr_digits(text: str) -> str:
    """OCR reads a minus sign as one dash or another."""
    return text.replace("\u2014", "-").replace("\u2013", "-")


class SettingsWindow(DesktopTestCase):
    def start(self, **kwargs):
        app = self.desk.launch(clock=PRESENT, tz="UTC", **kwargs)
        self.addCleanup(app.stop)
        win = app.main_window()
        wait_for(lambda: self.desk.is_iconic(win) and self.desk.title(win) != "Pellorin", 3,
                 "the first figure in the minimized window's title")
        return app, win

    def restore(self, win):
        self.desk.activate(win)
        wait_for(lambda: self.desk.is_normal(win), 3, "the window restored")
        wait_for(lambda: self.desk.title(win) == "Pellorin Settings", 1.8,
                 "the settings title at the next run of the update")

    def screen_showing(self, win, figure):
        """The window's text (OCR) once it shows the figure."""
        def text_with_figure():
            text = ocr_digits(self.desk.read_text(win))
            return text if figure in text else None
        return wait_for(text_with_figure, 4, f"{figure} in the window", interval=0.2)

    def test_restore_type_a_year_and_escape(self):
        desk = self.desk
        app, win = self.start()
        self.assertEqual(desk.title(win), "-212,169")
        self.restore(win)
        screen = self.screen_showing(win, "-212,169")
        self.assertIn("Preview", screen)

        # Focus into the year field selects its text, so typing replaces it.
        desk.keys("Tab", "Tab", "Tab")
        desk.type("2030")
        self.screen_showing(win, "50,822")
        desk.keys("Escape")
        wait_for(lambda: desk.is_iconic(win), 3, "the window minimized by Esc")
        self.assertEqual(app.store(), dict(DEFAULTS, Year="2030"))
        wait_for(lambda: desk.title(win) == "50,822", 1.8, "the new figure in the title")

        # Alt+M does the same from the restored window.
        self.restore(win)
        desk.keys("alt+m")
        wait_for(lambda: desk.is_iconic(win), 3, "the window minimized by Alt+M")
        wait_for(lambda: desk.title(win) == "50,822", 1.8, "the figure back in the title")
        self.assertTrue(app.running())

    def test_the_keyboard_alone_sets_mode_and_target(self):
        # The mode group is one stop in the tab order, and the stop is the selected mode:
        # the arrow keys change the mode as soon as the window is restored.
        desk = self.desk
        app, win = self.start()
        self.restore(win)
        desk.keys("Down")
        self.screen_showing(win, "-212,169:45:30")
        for text in ("15", "6", "2024", "23", "59"):
            desk.keys("Tab")
            desk.type(text)
        desk.keys("Tab", "space")  # the Minimize button comes after the minutes
        wait_for(lambda: desk.is_iconic(win), 3, "the window minimized by its button")
        self.assertEqual(app.store(), {"CountIn": "3", "Day": "15", "Month": "6", "Year": "2024",
                                       "Hours": "23", "Min": "59"})
        wait_for(lambda: desk.title(win) == "2,222:13:30", 1.8, "the new figure in the title")

        # Back from the button, over the five fields, to the selected mode.
        self.restore(win)
        desk.keys(*["shift+Tab"] * 6, "Up", "Escape")
        wait_for(lambda: desk.is_iconic(win), 3, "the window minimized by Esc")
        self.assertEqual(app.store()["CountIn"], "2")
        wait_for(lambda: desk.title(win) == "2,222", 1.8, "the figure in hours")

    def test_alt_x_after_typing_40_into_the_day(self):
        desk = self.desk
        app, win = self.start()
        self.restore(win)
        desk.keys("Tab")
        desk.type("40")
        desk.keys("alt+x")
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(app.store(), dict(DEFAULTS, Day="31"))

    def test_the_window_managers_close_saves(self):
        desk = self.desk
        app, win = self.start(settings={"CountIn": "4"})
        self.restore(win)
        desk.keys("Tab", "Tab")
        desk.type("13")
        desk.close(win)
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(app.store(), dict(DEFAULTS, CountIn="4", Month="12"))

    def test_a_close_while_minimized_saves(self):
        app, win = self.start()
        self.desk.close(win)
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(app.store(), DEFAULTS)

    def test_termination_signals_quit_and_save(self):
        started = [(sig, *self.start(settings={"CountIn": "3", "Day": "45"}))
                   for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)]
        for sig, app, _ in started:
            app.signal(sig)
        for sig, app, _ in started:
            with self.subTest(signal=sig.name):
                self.assertEqual(app.wait_exit(), 0)
                self.assertEqual(app.store(), dict(DEFAULTS, CountIn="3", Day="31"))

    def test_the_window_managers_minimize_saves_nothing(self):
        desk = self.desk
        app, win = self.start()
        self.restore(win)
        desk.keys("Tab")
        desk.type("15")
        desk.minimize(win)
        wait_for(lambda: desk.is_iconic(win), 3, "the window minimized by the window manager")
        # The typed day counts in the figure (the target is 15 January 2000) ...
        wait_for(lambda: desk.title(win) == "-211,833", 1.8, "the figure of the typed target")
        # ... but it was not saved.
        self.assertIsNone(app.store())
        self.assertTrue(app.running())


if __name__ == "__main__":
    unittest.main(verbosity=2)
