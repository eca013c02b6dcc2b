"""Whether a call leaves its process's output streams held open by another process.

A program the call starts in the background (the clipboard's owner) that inherited the output
keeps a reader of it (``| tail``) waiting after the process itself has ended.
"""

from __future__ import annotations

import contextlib
import os
import typing


class HeldOutput:
    """Filled in when the ``output_on_a_pipe`` block ends."""

    def __init__(self) -> None:
        self.holders: typing.List[str] = []


@contextlib.contextmanager
def output_on_a_pipe() -> typing.Iterator[HeldOutput]:
    """Runs the block with the process's descriptors 1 and 2 on pipes of their own, and then
    notes in the result each one that some other process still holds open once this process has
    let go of it."""
    held = HeldOutput()
    pipes = []
    for descriptor in (1, 2):
        reader, writer = os.pipe()
        saved = os.dup(descriptor)
        os.dup2(writer, descriptor)
        os.close(writer)
        pipes.append((descriptor, reader, saved))
    try:
        yield held
    finally:
        for descriptor, reader, saved in pipes:
            os.dup2(saved, descriptor)
            os.close(saved)
            os.set_blocking(reader, False)
            try:
                while os.read(reader, 65536):
                    pass
            except BlockingIOError:
                held.holders.append("stdout" if descriptor == 1 else "stderr")
            finally:
                os.close(reader)
