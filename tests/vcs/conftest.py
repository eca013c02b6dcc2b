"""Fixtures of the git features' tests: a scripted git, no git at all, a recording clear, the
module's git runs recorded."""

from __future__ import annotations

import contextlib
import json
import os
import pathlib
import shutil
import subprocess
import sys
import types
import typing

import pytest

import vcs_desk

_FAKE_GIT = '''#!{python}
"""git, except for the command lines a test scripted (matched by their leading arguments)."""
import json, os, sys

def emit(stream, output):
    if isinstance(output, list):  # bytes, as their values
        stream.flush()
        stream.buffer.write(bytes(output))
    else:
        stream.write(output)
    stream.flush()

arguments = sys.argv[1:]
with open({rules!r}, encoding="utf-8") as rules:
    for rule in json.load(rules):
        if arguments[: len(rule["args"])] == rule["args"]:
            emit(sys.stdout, rule["stdout"])
            emit(sys.stderr, rule["stderr"])
            sys.exit(rule["status"])
os.execv({git!r}, ["git"] + arguments)
'''


def _as_json(output: typing.Union[str, bytes]) -> typing.Union[str, typing.List[int]]:
    return list(output) if isinstance(output, bytes) else output


class FakeGit:
    """A `git` first on PATH that answers scripted command lines and hands the rest to git."""

    def __init__(self, folder: pathlib.Path) -> None:
        self._rules_path = folder / "rules.json"
        self._rules: typing.List[typing.Dict[str, typing.Any]] = []
        self._rules_path.write_text("[]", encoding="utf-8")

    def answer(self, *args: str, stdout: typing.Union[str, bytes] = "", stderr: typing.Union[str, bytes] = "",
               status: int = 0) -> None:
        """Make ``git <args> ...`` print these texts (or bytes, as they are) and end with ``status``."""
        self._rules.append({"args": list(args), "stdout": _as_json(stdout), "stderr": _as_json(stderr),
                            "status": status})
        self._rules_path.write_text(json.dumps(self._rules), encoding="utf-8")


@pytest.fixture
def fake_git(tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch) -> FakeGit:
    real_git = shutil.which("git")
    assert real_git is not None, "git is not installed"
    folder = tmp_path / "fake-git"
    folder.mkdir()
    fake = FakeGit(folder)
    script = folder / "git"
    script.write_text(
        _FAKE_GIT.format(python=sys.executable, rules=str(folder / "rules.json"), git=real_git), encoding="utf-8"
    )
    script.chmod(0o755)
    monkeypatch.setenv("PATH", str(folder) + os.pathsep + os.environ.get("PATH", ""))
    return fake


@pytest.fixture
def no_git(tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch) -> None:
    """A search path on which there is no git program."""
    empty = tmp_path / "empty-path"
    empty.mkdir()
    monkeypatch.setenv("PATH", str(empty))


_FAKE_CLEAR = '''#!{python}
"""clear, recording each run instead of clearing the terminal."""
import json, sys

with open({log!r}, "a", encoding="utf-8") as log:
    log.write(json.dumps(sys.argv[1:]) + "\\n")
'''


class ScreenClears:
    """A `clear` program first on PATH that records its runs."""

    def __init__(self, log: pathlib.Path) -> None:
        self._log = log

    def runs(self) -> typing.List[typing.List[str]]:
        """The arguments of every run so far, in order."""
        if not self._log.exists():
            return []
        return [json.loads(line) for line in self._log.read_text(encoding="utf-8").splitlines()]


@pytest.fixture
def screen_clears(tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch) -> ScreenClears:
    folder = tmp_path / "fake-clear"
    folder.mkdir()
    script = folder / "clear"
    script.write_text(_FAKE_CLEAR.format(python=sys.executable, log=str(folder / "runs.log")), encoding="utf-8")
    script.chmod(0o755)
    monkeypatch.setenv("PATH", str(folder) + os.pathsep + os.environ.get("PATH", ""))
    return ScreenClears(folder / "runs.log")


class RecordingSubprocess(types.SimpleNamespace):
    """Stands in for the module's `subprocess`: records every run, then makes it (or, for runs
    whose arguments start with `interrupt_on`, raises KeyboardInterrupt instead)."""

    def __init__(self, interrupt_on=None):
        super().__init__(calls=[], interrupt_on=interrupt_on)

    def __getattr__(self, name):
        return getattr(subprocess, name)

    def run(self, args, **options):
        self.calls.append((list(args), options))
        if self.interrupt_on and list(args[: len(self.interrupt_on)]) == self.interrupt_on:
            raise KeyboardInterrupt
        return subprocess.run(args, **options)


@pytest.fixture
def recorded_runs(monkeypatch):
    recorder = RecordingSubprocess()
    monkeypatch.setattr(vcs_desk, "subprocess", recorder)
    return recorder


@pytest.fixture
def spinner_log(monkeypatch):
    """The module's spinner replaced by one that records ("enter", message, style) and "exit"."""
    seen = []

    @contextlib.contextmanager
    def spinner(message, style):
        seen.append(("enter", message, style))
        yield
        seen.append("exit")

    monkeypatch.setattr(vcs_desk, "loading_context", spinner)
    return seen


@pytest.fixture
def raw_commit():
    """Writes a commit on top of HEAD whose author name and message are the bytes given, with no
    encoding header, as histories converted from older systems hold them; returns its hash. Its
    dates are those of `stamp` (seconds since the epoch, UTC)."""

    def write(message: bytes, author: bytes = b"Old System", stamp: int = 981173106) -> str:
        def git(*args: str, data: bytes = b"") -> str:
            return subprocess.run(["git", *args], input=data, capture_output=True, check=True).stdout.decode().strip()

        ident = b"%s <old@example.com> %d +0000" % (author, stamp)
        data = b"tree %s\nparent %s\nauthor %s\ncommitter %s\n\n%s\n" % (
            git("rev-parse", "HEAD^{tree}").encode(), git("rev-parse", "HEAD").encode(), ident, ident, message)
        commit = git("hash-object", "-t", "commit", "-w", "--literally", "--stdin", data=data)
        git("update-ref", "HEAD", commit)
        return commit

    return write
