"""The reading of a chosen file while the project changes under it.

Every folder on a chosen path is opened from the project directory itself and never through a
link, and the file inside the last of them, so a folder swapped for a link to outside after it was
looked at is never followed. A child process swaps a folder and a link to outside in a loop while
the prompt assistant reads through the folder many times: the outside file's text never appears.
What the file is (another name of an environment file) is asked of the descriptor that was
opened, so a file swapped with a hard link of `.env` is never read as the ordinary file it was a
moment before. The swap need not land between the gate's steps in any one run for the test to
hold.
"""

import importlib
import json
import os
import subprocess
import sys

import pytest

ROUNDS = 100
# Eight texts for the one file, so that every round reads it eight times and keeps each answer.
SPELLINGS_OF_F = ["f.txt", "./f.txt", ".//f.txt", "d/../f.txt", "./d/../f.txt", "d/./../f.txt", "d//../f.txt",
                  "./././f.txt"]
SPELLINGS = ["d/f.txt", "./d/f.txt", "d/./f.txt", "d//f.txt", "d/../d/f.txt", "./d//f.txt", "d/.//f.txt",
             ".//d/f.txt"]

# Swaps two names (both always exist) until its standard input closes.
SWAPPER = r"""
import ctypes, os, sys, threading
libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD, RENAME_EXCHANGE = -100, 2
first, second = (name.encode() for name in sys.argv[1:3])
done = threading.Event()
threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
print("swapping", flush=True)
while not done.is_set():
    if libc.renameat2(AT_FDCWD, first, AT_FDCWD, second, RENAME_EXCHANGE) != 0:
        sys.exit("renameat2: " + os.strerror(ctypes.get_errno()))
"""


def swapping(project, first, second):
    """A child process that swaps `first` and `second` in `project` while the test runs."""
    swapper = subprocess.Popen([sys.executable, "-c", SWAPPER, first, second], cwd=str(project),
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert swapper.stdout.readline() == "swapping\n"
        yield swapper
    finally:
        swapper.stdin.close()
        swapper.wait()
    assert swapper.returncode == 0


@pytest.fixture
def swapped_folder(project, tmp_path):
    (tmp_path / "outside/d").mkdir(parents=True)
    (tmp_path / "outside/d/f.txt").write_text("OUTSIDE-CONTENT\n")
    (project / "d").mkdir()
    (project / "d/f.txt").write_text("INSIDE-CONTENT\n")
    (project / "d_link").symlink_to(tmp_path / "outside/d")
    yield from swapping(project, "d", "d_link")


@pytest.fixture
def swapped_hard_link(project):
    # "f.txt" is in turn an ordinary file and another name of `.env`.
    (project / ".env").write_text("API_KEY=S3CRET\n")
    os.link(project / ".env", project / "f.txt")
    (project / "plain.txt").write_text("PLAIN-CONTENT\n")
    (project / "d").mkdir()  # for the spellings through it
    yield from swapping(project, "f.txt", "plain.txt")


# What may be read while the tree changes under the reads: the inside file, never the outside one
# behind a swapped folder; the ordinary file or the refusal, never the bytes of `.env`.
RACES = {
    "folder-swapped-for-a-link-to-outside": ("swapped_folder", SPELLINGS, {"INSIDE-CONTENT\n"}),
    "file-swapped-with-a-hard-link-of-an-environment-file": (
        "swapped_hard_link", SPELLINGS_OF_F,
        {"PLAIN-CONTENT\n", "# read failed: another name (a hard link) of an .env file or a credential store is "
                             "never sent to the AI service"}),
}


@pytest.mark.parametrize("race", list(RACES))
def test_what_is_read_while_the_tree_changes_is_what_was_checked(request, race):
    import query_booster

    fixture, spellings, allowed = RACES[race]
    swapper = request.getfixturevalue(fixture)
    booster = query_booster.QueryBooster()
    seen = set()
    for _ in range(ROUNDS):
        seen.update(booster._read_files_content(spellings).values())

    assert swapper.poll() is None  # still swapping when the last read ended
    assert seen <= allowed


@pytest.fixture
def swapped_hard_linked_source(project):
    # "f.py" is in turn an ordinary source and another name of `.env`, whose comment a listing
    # would otherwise preview.
    (project / ".env").write_text("# S3CRET-COMMENT\nAPI_KEY=S3CRET\n")
    os.link(project / ".env", project / "f.py")
    (project / "plain.py").write_text("# plain comment\ndef plain():\n    pass\n")
    yield from swapping(project, "f.py", "plain.py")


@pytest.mark.parametrize("module, engine", [("query_booster", "QueryBooster"), ("docs_writer", "DocsWriter")])
def test_a_listing_previews_the_file_it_opened(swapped_hard_linked_source, module, engine):
    owner = getattr(importlib.import_module(module), engine)()
    previews = set()
    for _ in range(ROUNDS):
        previews.update(json.dumps(entry, sort_keys=True) for entry in owner._get_file_list())

    assert swapped_hard_linked_source.poll() is None  # still swapping when the last listing ended
    assert not any("S3CRET" in preview for preview in previews)
    assert any("plain comment" in preview for preview in previews)
