"""Hostile values for the binding boundary: texts whose own Python code empties the containers
that hold them, run in a child interpreter whose allocator poisons freed memory, so that a
native loop reading an item it does not hold crashes instead of passing by luck."""

import os
import subprocess
import sys
import textwrap

EMPTYING = textwrap.dedent('''
    import gc

    class Emptying(str):
        """A text that empties `victims` whenever Python code asks for its length, its text,
        its format or its path, then collects what only they held."""

        victims = ()

        def _empty(self):
            for victim in self.victims:
                victim.clear()
            gc.collect()

        def __len__(self):
            self._empty()
            return str.__len__(self)

        def __str__(self):
            self._empty()
            return str.__str__(self)

        def __format__(self, spec):
            self._empty()
            return str.__format__(self, spec)

        def __fspath__(self):
            self._empty()
            return str.__str__(self)

        __hash__ = str.__hash__
        __eq__ = str.__eq__
''')


def run_hostile(code: str, cwd) -> str:
    """Runs `code` after the definition of `Emptying` in a child interpreter with a debugging
    allocator and returns what it printed; a crash fails the calling test."""
    env = dict(os.environ, PYTHONMALLOC="debug", PYTHONFAULTHANDLER="1")
    done = subprocess.run([sys.executable, "-c", EMPTYING + textwrap.dedent(code)], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout
