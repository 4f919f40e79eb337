"""An activation token from a Wayland compositor, asked for as a launcher asks for one before
it starts a program: over the xdg-activation protocol, spoken here on the compositor's
socket directly (Wayland's wire format is small, and no Wayland binding for Python is
installed here).

    token = activation_token(env, app_id="io.github.pellorin.Pellorin")
    python3 xdg_activation.py APP_ID      prints one, from the compositor of the environment

While another window is active, KWin grants a token only to the client whose window that
is, or to a program whose desktop entry asks for the window management protocol of
Plasma's shell (X-KDE-Wayland-Interfaces=org_kde_plasma_window_management, as the shell's
own does); to any other it answers with a token it will never honour. KWin offers that
protocol to such programs alone, so with `as_shell` a compositor that does not offer it is
an error here, and the protocol is bound as the shell binds it.
"""

from __future__ import annotations

import os
import select
import socket
import struct
import sys
import time
from pathlib import Path

_DISPLAY = 1  # wl_display is object 1 on every connection


class WaylandError(RuntimeError):
    pass


class _Connection:
    def __init__(self, path: Path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(str(path))
        self.next_id = 2
        self.buffer = b""

    def close(self):
        self.sock.close()

    def new_id(self) -> int:
        self.next_id += 1
        return self.next_id - 1

    def send(self, target: int, opcode: int, payload: bytes):
        size = 8 + len(payload)
        self.sock.sendall(struct.pack("<II", target, (size << 16) | opcode) + payload)

    def events(self, deadline: float):
        """(object, opcode, payload) of each event as it arrives, until `deadline`."""
        while True:
            while len(self.buffer) >= 8:
                target, word = struct.unpack_from("<II", self.buffer)
                size = word >> 16
                if size < 8:
                    raise WaylandError(f"a message of {size} bytes")
                if len(self.buffer) < size:
                    break
                payload = self.buffer[8:size]
                self.buffer = self.buffer[size:]
                if target == _DISPLAY and (word & 0xFFFF) == 0:
                    obj, code = struct.unpack_from("<II", payload)
                    raise WaylandError(f"protocol error {code} on object {obj}: {_string(payload, 8)[0]}")
                yield target, word & 0xFFFF, payload
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.sock], [], [], left)[0]:
                raise WaylandError("no answer from the compositor in time")
            chunk = self.sock.recv(65536)
            if not chunk:
                raise WaylandError("the compositor closed the connection")
            self.buffer += chunk


def _pack_string(text: str) -> bytes:
    raw = text.encode() + b"\0"
    return struct.pack("<I", len(raw)) + raw + b"\0" * (-len(raw) % 4)


def _string(payload: bytes, at: int) -> tuple[str, int]:
    (length,) = struct.unpack_from("<I", payload, at)
    text = payload[at + 4:at + 4 + length - 1].decode(errors="replace")
    return text, at + 4 + length + (-length % 4)


def activation_token(env: dict, app_id: str, as_shell: bool = True, timeout: float = 10.0) -> str:
    """A token from the compositor of `env` (its XDG_RUNTIME_DIR and WAYLAND_DISPLAY) for
    starting or raising `app_id`; `as_shell` asks, as Plasma's shell does, for the window
    management protocol first."""
    path = Path(env["WAYLAND_DISPLAY"])
    if not path.is_absolute():
        path = Path(env["XDG_RUNTIME_DIR"]) / path
    conn = _Connection(path)
    deadline = time.monotonic() + timeout
    try:
        registry, sync = conn.new_id(), conn.new_id()
        conn.send(_DISPLAY, 1, struct.pack("<I", registry))  # get_registry
        conn.send(_DISPLAY, 0, struct.pack("<I", sync))  # sync: its done ends the globals
        globals_: dict[str, tuple[int, int]] = {}
        for target, opcode, payload in conn.events(deadline):
            if target == registry and opcode == 0:  # global(name, interface, version)
                (name,) = struct.unpack_from("<I", payload)
                interface, at = _string(payload, 4)
                (version,) = struct.unpack_from("<I", payload, at)
                globals_[interface] = (name, version)
            elif target == sync and opcode == 0:
                break
        wanted = ["xdg_activation_v1"] + (["org_kde_plasma_window_management"] if as_shell else [])
        missing = [w for w in wanted if w not in globals_]
        if missing:
            raise WaylandError(f"the compositor offers no {', '.join(missing)}")
        bound = {}
        for interface in reversed(wanted):
            name, version = globals_[interface]
            bound[interface] = conn.new_id()
            conn.send(registry, 0, struct.pack("<I", name) + _pack_string(interface) +
                      struct.pack("<II", 1, bound[interface]))
        token_object = conn.new_id()
        conn.send(bound["xdg_activation_v1"], 1, struct.pack("<I", token_object))  # get_activation_token
        conn.send(token_object, 1, _pack_string(app_id))  # set_app_id
        conn.send(token_object, 3, b"")  # commit
        for target, opcode, payload in conn.events(deadline):
            if target == token_object and opcode == 0:  # done(token)
                return _string(payload, 0)[0]
        raise WaylandError("unreachable")
    finally:
        conn.close()


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} APP_ID")
    print(activation_token(dict(os.environ), sys.argv[1]))
