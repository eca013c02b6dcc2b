"""A program run under a pseudo-terminal, as a user at a real terminal runs it.

The child is the leader of a new session with the terminal as its controlling one, so that
`getpass` reads from it with echo off, Ctrl-C (``\\x03``) is a SIGINT from the terminal driver and
Ctrl-D (``\\x04``) at the start of a line is the end of input.
"""

from __future__ import annotations

import fcntl
import os
import select
import subprocess
import termios
import time
import typing

TIMEOUT = 20.0


class TerminalSession:
    def __init__(self, command: typing.Sequence[str], env: typing.Mapping[str, str], cwd: str) -> None:
        self._primary, secondary = os.openpty()

        def take_terminal() -> None:
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self._child = subprocess.Popen(
            list(command), stdin=secondary, stdout=secondary, stderr=secondary, env=dict(env), cwd=cwd,
            start_new_session=True, preexec_fn=take_terminal,
        )
        os.close(secondary)
        self._seen = b""
        self._cursor = 0  # where the next expect() starts looking
        self._closed = False

    @property
    def text(self) -> str:
        """Everything the terminal showed, with its line ends as "\\n"."""
        return self._seen.decode("utf-8", "replace").replace("\r\n", "\n")

    def _read(self, deadline: float) -> bool:
        """Reads what is there; false once the child has closed the terminal."""
        ready, _, _ = select.select([self._primary], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            raise AssertionError("the program showed nothing more; so far:\n%s" % self.text)
        try:
            chunk = os.read(self._primary, 4096)
        except OSError:  # EIO: every holder of the terminal's other side has gone
            return False
        self._seen += chunk
        return bool(chunk)

    def expect(self, shown: str) -> None:
        """Waits until ``shown`` appears after what earlier calls waited for."""
        wanted = shown.encode("utf-8")
        deadline = time.monotonic() + TIMEOUT
        while self._seen.find(wanted, self._cursor) < 0:
            if not self._read(deadline):
                raise AssertionError("the program ended before showing %r:\n%s" % (shown, self.text))
        self._cursor = self._seen.find(wanted, self._cursor) + len(wanted)

    def type(self, keys: str) -> None:
        os.write(self._primary, keys.encode("utf-8"))

    def answer(self, prompt: str, line: str) -> None:
        """Waits for ``prompt``, then types ``line`` and Enter."""
        self.expect(prompt)
        self.type(line + "\r")

    def interrupt(self) -> None:
        self.type("\x03")

    def end_input(self) -> None:
        self.type("\x04")

    def wait(self) -> int:
        """Reads the rest of the output; the program's exit status."""
        deadline = time.monotonic() + TIMEOUT
        while self._read(deadline):
            pass
        return self._child.wait(timeout=TIMEOUT)

    def close(self) -> None:
        if self._closed:
            return
        self._closed = True
        if self._child.poll() is None:
            self._child.kill()
            self._child.wait()
        os.close(self._primary)
