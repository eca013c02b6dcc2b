"""Repositories of someone else's making, found below a start folder."""

import subprocess

from helpers.files import write

ORDINARY = "ORDINARY-LIBRARY"
IGNORED = "IGNORED-BY-ITS-OWN-RULES"


def make_found_repository(repository, git="git"):
    """Someone else's repository: an ordinary file and one its own rules ignore. `git`: the program
    that makes it, where a test puts another first on PATH."""
    repository.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run([git, "init", "--quiet", repository.name], cwd=str(repository.parent), check=True,
                   capture_output=True, stdin=subprocess.DEVNULL)
    write(repository / "lib.py", "def lib():\n    return %r\n" % ORDINARY)
    write(repository / "secret.py", "SECRET = %r\n" % IGNORED)
    write(repository / ".gitignore", "secret.py\n")
