"""The git runs of a test, logged by a `git` first on PATH that notes where it runs and with which
arguments, then runs the real one."""

import os
import shutil


class GitRuns:
    """The git commands run since the last `clear()`, each as its argument list."""

    def __init__(self, log):
        self.log = log

    def clear(self):
        self.log.write_bytes(b"")

    def runs(self):
        """Each run as (the folder it ran in, its arguments)."""
        text = self.log.read_bytes() if self.log.exists() else b""
        runs = []
        for line in text.split(b"\n"):
            if line:
                folder, *arguments = line.split(b"\0")[:-1]
                runs.append((folder, arguments))
        return runs

    def commands(self):
        return [arguments for _, arguments in self.runs()]

    def folders(self, subcommand):
        """The folders `git <subcommand>` ran in (options before it passed over), in order."""
        return [os.fsdecode(folder) for folder, arguments in self.runs()
                if self.subcommand(arguments) == subcommand.encode()]

    @staticmethod
    def subcommand(arguments):
        """The first argument that is no option, a `-c` setting passed over with its value."""
        arguments = iter(arguments)
        for argument in arguments:
            if argument == b"-c":
                next(arguments, None)
            elif not argument.startswith(b"-"):
                return argument
        return None

    def count(self, subcommand):
        return len(self.folders(subcommand))


def logging_git(folder, monkeypatch):
    """Puts the logging `git` first on PATH, its log in `folder` (made here); returns its runs."""
    real = shutil.which("git")
    folder.mkdir()
    log = folder / "runs"
    wrapper = folder / "git"
    # Each run on a line of its own: the folder it runs in, then its arguments, each ended by a NUL.
    wrapper.write_text('#!/bin/sh\nprintf "%%s\\0" "$(pwd -P)" >> "%s"\n'
                       'for a in "$@"; do printf "%%s\\0" "$a"; done >> "%s"\necho >> "%s"\n'
                       'exec "%s" "$@"\n' % (log, log, log, real))
    wrapper.chmod(0o755)
    monkeypatch.setenv("PATH", "%s%s%s" % (folder, os.pathsep, os.environ["PATH"]))
    return GitRuns(log)
