"""The reading of a chosen file while the project changes under it.

Every folder on a chosen path is opened from the project directory itself and never through a
link, and the file inside the last of them, so a folder swapped for a link to outside after it was
looked at is never followed. A child process swaps a folder and a link to outside in a loop while
the prompt assistant reads through the folder many times: the outside file's text never appears.
What the file is (another name of an environment file) is asked of the descriptor that was
opened, so a file swapped with a hard link of `.env` is never read as the ordinary file it was a
moment before. The swap need not land between the gate's steps in any one run for the test to
hold. The same holds for a file whose second name is taken away between the open and the check:
its link count falls to one, and it is still compared with the environment files. A listing's
preview opens a walked file with no link followed on the way, so a file or folder swapped for a
link to outside between the walk and the read shows nothing of the outside file.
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


# Makes `linked` in turn another name of `target` and of `other` (each put over it by a rename,
# so the name always exists), until its standard input closes: while `linked` is `other`'s,
# `target`'s file has lost its second name.
RELINKER = r"""
import os, sys, threading
target, other, linked = sys.argv[1:4]
done = threading.Event()
threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
print("swapping", flush=True)
while not done.is_set():
    for source in (target, other):
        os.link(source, linked + ".next")
        os.rename(linked + ".next", linked)
"""


def swapping(project, *names, script=SWAPPER):
    """A child process that swaps `first` and `second` in `project` (or runs another `script`
    with `names`) while the test runs."""
    swapper = subprocess.Popen([sys.executable, "-c", script, *names], cwd=str(project),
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


@pytest.fixture
def relinked_environment_file(project):
    # "f.txt" is in turn another name of `.env` and of an ordinary file: `.env`'s file loses its
    # second name whenever the ordinary file is put in its place.
    (project / ".env").write_text("API_KEY=S3CRET\n")
    (project / "plain.txt").write_text("PLAIN-CONTENT\n")
    os.link(project / "plain.txt", project / "f.txt")
    (project / "d").mkdir()  # for the spellings through it
    yield from swapping(project, ".env", "plain.txt", "f.txt", script=RELINKER)


# What may be read while the tree changes under the reads: the inside file, never the outside one
# behind a swapped folder; the ordinary file or the refusal, never the bytes of `.env`.
RACES = {
    "folder-swapped-for-a-link-to-outside": ("swapped_folder", SPELLINGS, {"INSIDE-CONTENT\n"}),
    "file-swapped-with-a-hard-link-of-an-environment-file": (
        "swapped_hard_link", SPELLINGS_OF_F,
        {"PLAIN-CONTENT\n", "# read failed: another name (a hard link) of an .env file or a credential store is "
                             "never sent to the AI service"}),
    "second-name-of-an-environment-file-taken-away-after-the-open": (
        "relinked_environment_file", SPELLINGS_OF_F,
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


@pytest.fixture
def relinked_environment_source(project):
    # "f.py" is in turn another name of `.env` and of an ordinary source, so `.env`'s file loses
    # its second name whenever the source is put in its place.
    (project / ".env").write_text("# S3CRET-COMMENT\nAPI_KEY=S3CRET\n")
    (project / "plain.py").write_text("# plain comment\ndef plain():\n    pass\n")
    os.link(project / "plain.py", project / "f.py")
    yield from swapping(project, ".env", "plain.py", "f.py", script=RELINKER)


@pytest.fixture
def source_swapped_for_a_link_to_outside(project, tmp_path):
    # "f.py" is in turn the source and a link to a file outside the project.
    (tmp_path / "outside.py").write_text("# S3CRET-OUTSIDE-COMMENT\ndef outside():\n    pass\n")
    os.symlink(tmp_path / "outside.py", tmp_path / "parked.py")
    (project / "f.py").write_text("# inside comment\ndef inside():\n    pass\n")
    (project / "plain.py").write_text("# plain comment\ndef plain():\n    pass\n")
    yield from swapping(project, "f.py", str(tmp_path / "parked.py"))


@pytest.fixture
def folder_swapped_for_a_link_to_outside(project, tmp_path):
    # "d" is in turn a folder of the project and a link to a folder outside it.
    (tmp_path / "outside").mkdir()
    (tmp_path / "outside/f.py").write_text("# S3CRET-OUTSIDE-COMMENT\ndef outside():\n    pass\n")
    os.symlink(tmp_path / "outside", tmp_path / "parked")
    (project / "d").mkdir()
    (project / "d/f.py").write_text("# inside comment\ndef inside():\n    pass\n")
    (project / "plain.py").write_text("# plain comment\ndef plain():\n    pass\n")
    yield from swapping(project, "d", str(tmp_path / "parked"))


LISTING_RACES = ["swapped_hard_linked_source", "relinked_environment_source",
                 "source_swapped_for_a_link_to_outside", "folder_swapped_for_a_link_to_outside"]


@pytest.mark.parametrize("race", LISTING_RACES)
@pytest.mark.parametrize("module, engine", [("query_booster", "QueryBooster"), ("docs_writer", "DocsWriter")])
def test_a_listing_previews_the_file_it_opened(request, race, module, engine):
    swapper = request.getfixturevalue(race)
    owner = getattr(importlib.import_module(module), engine)()
    previews = set()
    for _ in range(ROUNDS):
        previews.update(json.dumps(entry, sort_keys=True) for entry in owner._get_file_list())

    assert swapper.poll() is None  # still swapping when the last listing ended
    assert not any("S3CRET" in preview for preview in previews)
    assert any("plain comment" in preview for preview in previews)
