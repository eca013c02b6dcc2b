"""A program run under a pseudo-terminal, as a user at a real terminal runs it.

The child is the leader of a new session with the terminal as its controlling one, so that
`getpass` reads from it with echo off, Ctrl-C (``\\x03``) is a SIGINT from the terminal driver and
Ctrl-D (``\\x04``) at the start of a line is the end of input.
"""

from __future__ import annotations

import fcntl
import os
import platform
import select
import subprocess
import termios
import time
import typing

TIMEOUT = 20.0

# The number of the read() system call, as /proc/<pid>/syscall shows it.
_READ_SYSCALL = {"x86_64": 0, "aarch64": 63, "riscv64": 63, "i386": 3, "i686": 3, "armv7l": 3, "ppc64le": 3,
                 "s390x": 3}.get(platform.machine())


def waits_for_terminal_input(pid: int) -> bool:
    """True while process ``pid`` sleeps in a read() of a terminal.

    Ctrl-C is a signal: one that arrives after a program has shown its prompt but before it has
    started to read only sets a flag, and the read that follows then waits for a key like any
    other (the interpreter's input() tests the flag only when a read is interrupted). A user
    would press Ctrl-C again; a test types it once the program is really waiting.
    """
    if _READ_SYSCALL is None:  # no way to tell here: hope for the best
        return True
    try:
        with open("/proc/%d/syscall" % pid, encoding="ascii") as state:
            fields = state.read().split()
        if len(fields) < 2 or fields[0] != str(_READ_SYSCALL):
            return False
        target = os.readlink("/proc/%d/fd/%d" % (pid, int(fields[1], 16)))
    except (OSError, ValueError):  # the process is gone, or the descriptor closed meanwhile
        return False
    return target.startswith("/dev/pts/") or target == "/dev/tty"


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
        """Types Ctrl-C once the program waits for input (see waits_for_terminal_input)."""
        deadline = time.monotonic() + TIMEOUT
        while not waits_for_terminal_input(self._child.pid):
            if time.monotonic() > deadline:
                raise AssertionError("the program never waited for input; so far:\n%s" % self.text)
            # Keep reading what it shows, so a full terminal buffer cannot hold it up.
            if select.select([self._primary], [], [], 0.01)[0] and not self._read(deadline):
                raise AssertionError("the program ended before Ctrl-C:\n%s" % self.text)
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
