"""vcs_desk: the unstaged changes of many or large untracked files, byte for byte as one git run per
file shows them, and within a bound on memory.

Everything runs the real git in temporary repositories; the reference is the plain-Python capture
(tests/reference/plain_unstaged.py).
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
import textwrap

import pytest

import vcs_desk
from reference import plain_unstaged


def _write_mixed_tree(repo) -> None:
    """Files of every shape a new-file diff takes, each next to files written natively."""
    repo.write("tracked.txt", "one\n")
    repo.commit_all("init")
    repo.write("tracked.txt", "one\ntwo\n")
    repo.write("empty.txt", "")
    repo.write("no-final-line-feed.txt", "last line")
    repo.write("crlf.txt", b"a\r\nb\rc\r\n")
    repo.write("trailing-blanks.txt", "x  \n \t\n")
    repo.write("trailing-wide-blank.txt", "x\u3000")
    repo.write("only-blank-lines.txt", "\n\n\n")
    repo.write("with space.txt", "spaced\n")
    repo.write("caf\u00e9 \u65e5\u672c.txt", "\u00e9t\u00e9 \u2028 \U0001f600\n")
    repo.write("latin1.txt", b"caf\xe9\r\n")
    repo.write("late-zero.bin", b"a" * 5000 + b"\0")
    repo.write("zero.bin", b"\0\1")
    (repo.write("run.sh", "#!/bin/sh\n")).chmod(0o755)
    os.symlink("tracked.txt", str(repo.path / "link"))
    for number in range(30):
        repo.write("many/file_%02d.py" % number, "".join("line %d of %d\n" % (line, number) for line in range(number)))


@pytest.mark.parametrize(
    "prepare",
    [
        pytest.param(lambda repo, request: None, id="default-settings"),
        pytest.param(lambda repo, request: repo.git("config", "core.abbrev", "12"), id="longer-abbreviations"),
        pytest.param(lambda repo, request: repo.write(".gitattributes", "*.py text eol=crlf\n"), id="attributes"),
        pytest.param(lambda repo, request: repo.git("config", "diff.noprefix", "true"), id="git-shows-all"),
        pytest.param(lambda repo, request: request.getfixturevalue("fake_git").answer("cat-file", status=128),
                     id="abbreviations-refused"),
    ],
)
def test_untracked_files_match_one_git_run_per_file(git_repo, request, prepare):
    _write_mixed_tree(git_repo)
    prepare(git_repo, request)

    text = vcs_desk.get_unstaged_changes()

    assert text == plain_unstaged.unstaged_changes()


_MiB = 1 << 20


@pytest.mark.parametrize(
    "tracked, untracked",
    [
        pytest.param(b"ascii line\n" * 200000, {}, id="ascii"),
        pytest.param("\u00e9t\u00e9 \u00e0 la plage\n".encode() * 150000, {}, id="latin-1"),
        pytest.param("\u0436\u0438\u0437\u043d\u044c\n".encode() * 250000, {}, id="two-byte-form"),
        pytest.param(b"", {"wide-%d.txt" % n: "\u65e5\u672c\u8a9e\n" * (90000 - n) for n in range(3)},
                     id="three-byte-form"),
        pytest.param(b"", {"astral-%d.txt" % n: "\U0001f600" * (250000 - n) + "\n" for n in range(3)},
                     id="four-byte-form"),
        pytest.param("\u00e9\n".encode() * 800000, {"x.txt": "\U0001f600\n" * 1000}, id="mixed"),
    ],
)
def test_large_texts_are_the_interpreters_decoding(git_repo, tracked, untracked):
    # Texts beyond a mebibyte are decoded piece by piece; characters of every width cross the pieces'
    # borders, and the result must be the very text (a text in a wider form than needed compares unequal).
    git_repo.write("tracked.txt", b"first\n")
    git_repo.commit_all("init")
    if tracked:
        git_repo.write("tracked.txt", tracked)
    for name, content in untracked.items():
        git_repo.write(name, content)

    text = vcs_desk.get_unstaged_changes()

    expected = plain_unstaged.unstaged_changes()
    assert len(expected.encode("utf-8")) > 2 * _MiB
    assert text == expected


_PEAK_PROGRAM = textwrap.dedent(
    """
    import json, os, resource, subprocess, sys

    def repository(root, files, size):
        os.makedirs(root)
        subprocess.run(["git", "init", "--quiet", root], check=True)
        line = "x = 'a line of generated source text'  # %d\\n"
        for number in range(files):
            folder = os.path.join(root, "package_%02d" % (number % 20))
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "module_%05d.py" % number), "w") as f:
                f.write("".join(line % i for i in range(size // len(line % 0))))
        return root

    import vcs_desk
    base = sys.argv[1]
    warm = repository(os.path.join(base, "warm-up"), 20, 10000)
    large = repository(os.path.join(base, "large"), 2000, 10000)
    os.chdir(warm)
    vcs_desk.get_unstaged_changes()
    os.chdir(large)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    text = vcs_desk.get_unstaged_changes()
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"peak_kib": after - before, "rendered": len(text.encode("utf-8")),
                      "files": text.count("diff --git ")}))
    """
)


def test_capture_of_many_untracked_files_holds_one_copy_of_the_text(git_repo, tmp_path):
    done = subprocess.run([sys.executable, "-c", _PEAK_PROGRAM, str(tmp_path / "trees")], capture_output=True,
                          text=True, check=True, env=os.environ)

    measured = json.loads(done.stdout)
    assert measured["files"] == 2000
    # The Python text alone takes twice the bytes here (its heading is not Latin-1); any further
    # whole copy of the text alive beside it, however briefly, adds one more.
    assert measured["peak_kib"] * 1024 <= 2.5 * measured["rendered"], measured


# -- An untracked entry swapped for a link while the capture reads it ------------------------------

# Swaps untracked entries between what they are and a link to a secret outside the repository, one
# after the other, until the stop file appears; writes the ready file after its first round. Each
# swap is a rename, so an entry is never missing long. Separate processes, so that they race the
# capture's native reading, which holds the interpreter's lock.
_SWAPPER = r'''
import os, sys
kind, secret, plain, stop, ready, spare = sys.argv[1:7]
entries = sys.argv[7:]
link, kept = os.path.join(spare, "link"), os.path.join(spare, "kept")
first = True
while not os.path.exists(stop):
    for entry in entries:
        os.symlink(secret, link)
        if kind == "file":
            os.replace(link, entry)
            os.link(plain, kept)
            os.replace(kept, entry)
        else:
            os.rename(entry, kept)
            os.replace(link, entry)
            os.unlink(entry)
            os.rename(kept, entry)
    if first:
        open(ready, "w").close()
        first = False
'''


@pytest.mark.parametrize("kind", ["file", "folder"], ids=["file-for-link", "folder-for-link"])
def test_an_entry_swapped_for_a_link_never_sends_what_the_link_leads_to(git_repo, tmp_path, kind):
    git_repo.write("tracked.txt", "one\n")
    git_repo.commit_all("init")
    secrets = tmp_path / "secrets"
    secrets.mkdir()
    (secrets / "note.txt").write_text("TOP-SECRET key\n", encoding="utf-8")
    plain = tmp_path / "plain.txt"
    plain.write_text("plain note\n", encoding="utf-8")
    stop = tmp_path / "stop"
    swappers, readies = [], []
    for number in range(3):
        entries = [git_repo.path / ("entry%d-%d" % (number, index)) for index in range(10)]
        for entry in entries:
            if kind == "file":
                os.link(str(plain), str(entry))
            else:
                entry.mkdir()
                (entry / "note.txt").write_text("plain note\n", encoding="utf-8")
        spare = tmp_path / ("spare%d" % number)
        spare.mkdir()
        readies.append(tmp_path / ("ready%d" % number))
        swappers.append(subprocess.Popen(
            [sys.executable, "-c", _SWAPPER, kind, str(secrets if kind == "folder" else secrets / "note.txt"),
             str(plain), str(stop), str(readies[-1]), str(spare)] + [str(entry) for entry in entries]))
    try:
        for swapper, ready in zip(swappers, readies):
            while not ready.exists():  # the swapper is under way
                assert swapper.poll() is None
                os.sched_yield()
        leaks = 0
        for _ in range(200):
            # Each entry's own text or its link's (the target's path), never the secret.
            leaks += vcs_desk.get_unstaged_changes().count("TOP-SECRET")
    finally:
        stop.write_text("", encoding="utf-8")
        for swapper in swappers:
            swapper.wait()
    assert [swapper.returncode for swapper in swappers] == [0, 0, 0]
    assert leaks == 0
