"""The program's end when the session bus falls silent just as the status item connects.

The status item's connecting thread asks the bus first on a socket of its own, then has
Qt connect, and Qt waits on its bus thread for the bus's greeting (libdbus for up to 25 s).
A bus that answers the probe and then says nothing leaves the thread inside Qt. The program
must still end promptly on SIGTERM, with its settings saved: it waits for the thread no
longer than the probe's limit (1 s) and then ends without static destructors, QtDBus's
among them, which would wait for the bus.

The bus here is the desktop's private dbus-daemon behind a relay that passes every
connection through until the second probe (the first is the program's start-up check, the
second the connecting thread's), and then lets each new connection in and says nothing on
it. Qt's own connections (the accessibility bridge's, made as the window first shows) come
before that and are served.
"""

import signal
import socket
import tempfile
import threading
import time
import unittest
from pathlib import Path

from harness import Desktop, wait_for

PROBE_LIMIT = 1.0  # kBusProbeLimit
PROBE_GREETING = b"\0AUTH\r\n"  # the probe's: AUTH with no mechanism


def socket_address(bus_address: str):
    """The socket of a unix:path= or unix:abstract= D-Bus address, as socket.connect takes it."""
    kind, _, rest = bus_address.partition(":")
    assert kind == "unix", bus_address
    values = dict(pair.split("=", 1) for pair in rest.split(","))
    if "path" in values:
        return values["path"]
    return "\0" + values["abstract"]


class StallingRelay:
    """A socket in front of a bus: passes connections through until it has seen `probes`
    probes, then holds each new one open and silent (`held`)."""

    def __init__(self, upstream: str, folder: Path, probes: int = 2):
        self.upstream = socket_address(upstream)
        self.path = folder / "bus"
        self.probes_left = probes
        self.held: list[socket.socket] = []
        self._lock = threading.Lock()
        self._open: list[socket.socket] = []
        self._stop = False
        self._listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._listener.bind(str(self.path))
        self._listener.listen(16)
        self._listener.settimeout(0.1)
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    @property
    def address(self) -> str:
        return f"unix:path={self.path}"

    def _accept(self):
        while not self._stop:
            try:
                client, _ = self._listener.accept()
            except (socket.timeout, OSError):
                continue
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _first_line(self, client: socket.socket) -> bytes:
        client.settimeout(5)
        line = b""
        try:
            while not line.endswith(b"\r\n") and len(line) < 512:
                chunk = client.recv(1)
                if not chunk:
                    break
                line += chunk
        except OSError:
            pass
        client.settimeout(None)
        return line

    def _serve(self, client: socket.socket):
        line = self._first_line(client)
        with self._lock:
            self._open.append(client)
            if line == PROBE_GREETING:
                self.probes_left -= 1
            elif self.probes_left <= 0:
                self.held.append(client)  # let in, never answered
                return
        upstream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            upstream.connect(self.upstream)
        except OSError:
            client.close()
            return
        with self._lock:
            self._open.append(upstream)
        upstream.sendall(line)
        threading.Thread(target=self._pump, args=(upstream, client), daemon=True).start()
        self._pump(client, upstream)

    @staticmethod
    def _pump(source: socket.socket, sink: socket.socket):
        try:
            while chunk := source.recv(65536):
                sink.sendall(chunk)
        except OSError:
            pass
        for end in (source, sink):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        self._stop = True
        self._thread.join()
        self._listener.close()
        with self._lock:
            for each in self._open:
                each.close()


class BusSilentAsTheProgramConnects(unittest.TestCase):
    def test_sigterm_ends_the_program_within_the_probes_limit_and_saves(self):
        with Desktop(session_bus=True) as desk:
            relay = StallingRelay(desk.bus_address, Path(tempfile.mkdtemp(prefix="relay-", dir=desk.tmp)))
            try:
                app = desk.launch(clock=None, settings={"CountIn": "4", "Year": "2030"},
                                  extra_env={"DBUS_SESSION_BUS_ADDRESS": relay.address})
                win = app.main_window(20)
                wait_for(lambda: desk.is_iconic(win) and desk.title(win).replace(",", "").isdigit(), 5,
                         "the iconic window with the figure")
                wait_for(lambda: relay.held, 10, "the status item's connection, let in and held silent")
                time.sleep(0.5)  # Qt waits for the greeting now
                changes = desk.watch_titles(win, 2.0)
                self.assertGreaterEqual(len(changes), 1, "the title stalled while Qt waited")

                started = time.monotonic()
                app.signal(signal.SIGTERM)
                code = app.wait_exit(30)
                took = time.monotonic() - started
                print(f"ended {took:.2f} s after SIGTERM, with {len(relay.held)} connection(s) held silent",
                      flush=True)
                self.assertEqual(code, 0, app.log_text())
                self.assertLess(took, PROBE_LIMIT + 1.0, "the end waited for the silent bus")
                store = app.store()
                self.assertEqual((store or {}).get("Year"), "2030", store)
                self.assertIn("Day", store or {}, "the settings were not saved at the end")
                self.assertEqual(app.log_text().strip(), "", "the program said something")
            finally:
                relay.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
