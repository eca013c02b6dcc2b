"""A git that gives no answer, whatever the way: it dies (a signal, "out of memory"), fails without a
word, cannot be started, or ends well with an answer that leaves a path it was asked about out.
The repository is then one git could not answer for: nothing in it is listed or read, the listing
names it from the start on a line of its own, and every reading of a file there names why.
"""

import json
import os
import shutil
import subprocess
import sys

import pytest

from helpers import feature_runs
from helpers.walking_steps import listed
import docs_writer
import docset_planner
import query_booster

pytestmark = [
    pytest.mark.usefixtures("english"),
    pytest.mark.filterwarnings("ignore:GitWildMatchPattern:DeprecationWarning"),
]

ORDINARY = "ORDINARY-LIBRARY"
IGNORED = "IGNORED-BY-ITS-OWN-RULES"
BESIDE = "NOTES-BESIDE"
REAL_GIT = shutil.which("git")


def git(cwd, *args):
    subprocess.run([REAL_GIT, *map(str, args)], cwd=str(cwd), check=True, capture_output=True,
                   stdin=subprocess.DEVNULL)


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def make_repository(repository):
    """An ordinary file, one its own rules ignore, and a filter named for other files, so that both
    questions are asked."""
    repository.parent.mkdir(parents=True, exist_ok=True)
    git(repository.parent, "init", "--quiet", repository.name)
    write(repository / "lib.py", "# library\ndef lib():\n    return %r\n" % ORDINARY)
    write(repository / "secret.py", "SECRET = %r\n" % IGNORED)
    write(repository / ".gitignore", "secret.py\n")
    write(repository / ".gitattributes", "*.dat filter=crafted\n")


@pytest.fixture
def found(git_repo, tmp_path, monkeypatch):
    """A plain start folder holding `notes.txt` and a repository found below it, `proj`."""
    start = tmp_path / "downloads"
    make_repository(start / "proj")
    write(start / "notes.txt", BESIDE + "\n")
    monkeypatch.chdir(start)
    return start, "proj"


@pytest.fixture
def own(git_repo, monkeypatch):
    """The user's own repository, the start folder."""
    make_repository(git_repo.path)
    monkeypatch.chdir(git_repo.path)
    return git_repo.path, "."


# What a git does instead of answering one question. `{real}`: the real git; `{fields}`: how many
# fields the question writes for each path.
BEHAVIOURS = {
    "killed": "kill -9 $$",
    "out-of-memory": 'echo "fatal: Out of memory, malloc failed (tried to allocate 4294967296 bytes)" >&2\n'
                     "    exit 128",
    "silent": "exit 3",
    "no-answer": "cat > /dev/null\n    exit 0",
    # The first path's answer alone, as a wrapper that stops reading early would give it.
    "half-answer": '"{real}" "$@" | head -z -n {fields}\n    exit 0',
}
FIELDS = {"check-attr": 3, "check-ignore": 4, "ls-files": 1}


def wrapper_git(folder, monkeypatch, question, behaviour, where):
    """A `git` first on PATH that does `behaviour` for `question` run in `where` or below it, and
    is the real git otherwise. Returns the file each such run adds a line to."""
    folder.mkdir()
    asked = folder / "asked"
    program = folder / "git"
    program.write_text('#!/bin/sh\ncase "$(pwd -P)/" in "%s/"*)\n  case " $* " in *" %s "*)\n'
                       '    echo >> "%s"\n    %s;;\n  esac;;\nesac\nexec "%s" "$@"\n'
                       % (where.resolve(), question, asked,
                          BEHAVIOURS[behaviour].format(real=REAL_GIT, fields=FIELDS[question]), REAL_GIT))
    program.chmod(0o755)
    monkeypatch.setenv("PATH", "%s%s%s" % (folder, os.pathsep, os.environ["PATH"]))
    return asked


def asked_count(asked):
    return len(asked.read_text().splitlines()) if asked.exists() else 0


# The listing's line and a reading's reason, for each behaviour (`%s`: the repository).
LINES = {
    "killed": ("Git in the repository %s was ended by signal 9 (SIGKILL), so nothing in it is listed or read",
               "git was ended by signal 9 (SIGKILL) in the repository that holds it"),
    "out-of-memory": ("Git refused the repository %s, so nothing in it is listed or read: fatal: Out of memory, "
                      "malloc failed (tried to allocate 4294967296 bytes)",
                      "git refused the repository that holds it: fatal: Out of memory, malloc failed (tried to "
                      "allocate 4294967296 bytes)"),
    "silent": ("Git failed in the repository %s with exit status 3 and said nothing, so nothing in it is listed "
               "or read",
               "git failed in the repository that holds it with exit status 3 and said nothing"),
    "no-answer": ("Git did not answer for every path it was asked about in the repository %s, so nothing in it "
                  "is listed or read",
                  "git did not answer for every path it was asked about in the repository that holds it"),
}
LINES["half-answer"] = LINES["no-answer"]

READINGS = {
    "prompt-assistant": (lambda paths: query_booster.QueryBooster()._read_files_content(paths), "# read failed: "),
    "docs-writer": (lambda paths: docs_writer.DocsWriter()._read_files_content(paths), "# read failed: "),
    "docset": (lambda paths: docset_planner.DocsetPlanner()._read_files(paths), "# Read failed: "),
}


def in_repository(below, name):
    return name if below == "." else below + "/" + name


# ---------------------------------------------------------------------------------------------
# Any failure is no answer, named on a line of its own

# The listing's two questions; the whole tree's asks about no path, so an empty answer is one.
LISTING_FAILURES = [(question, behaviour) for question in ("check-attr", "ls-files") for behaviour in BEHAVIOURS
                    if question == "check-attr" or behaviour not in ("no-answer", "half-answer")]


@pytest.mark.parametrize("question, behaviour", LISTING_FAILURES, ids=["-".join(case) for case in LISTING_FAILURES])
@pytest.mark.parametrize("listing", ["prompt-assistant", "docs-writer"])
def test_a_found_repository_whose_listing_question_fails_is_named_and_left_out(found, tmp_path, monkeypatch,
                                                                               capsys, behaviour, question, listing):
    start, below = found
    asked = wrapper_git(tmp_path / "wrapper", monkeypatch, question, behaviour, start / below)
    entries = (query_booster.QueryBooster() if listing == "prompt-assistant" else docs_writer.DocsWriter())

    shown = listed(entries._get_file_list())

    assert shown == ["notes.txt"]
    assert asked_count(asked) == 1
    assert capsys.readouterr().out == LINES[behaviour][0] % below + "\n"


@pytest.mark.parametrize("behaviour", list(BEHAVIOURS))
@pytest.mark.parametrize("question", ["check-attr", "check-ignore"])
@pytest.mark.parametrize("reading", list(READINGS))
def test_a_reading_in_a_found_repository_whose_question_fails_names_why(found, tmp_path, monkeypatch, capsys,
                                                                         behaviour, question, reading):
    """A reading with no listing before it asks about its paths; whatever git does instead of
    answering, each chosen file there gets the reason, in every feature, and nothing of it is read."""
    start, below = found
    asked = wrapper_git(tmp_path / "wrapper", monkeypatch, question, behaviour, start / below)
    read, prefix = READINGS[reading]
    chosen = [below + "/lib.py", below + "/secret.py", "notes.txt"]

    contents = read(chosen)

    reason = LINES[behaviour][1]
    assert contents == {below + "/lib.py": prefix + reason, below + "/secret.py": prefix + reason,
                        "notes.txt": BESIDE + "\n"}
    assert asked_count(asked) == 1
    out = capsys.readouterr().out
    assert out == "Failed to read file %s/lib.py: %s\nFailed to read file %s/secret.py: %s\n" % (
        below, reason, below, reason)


@pytest.mark.parametrize("question", ["check-attr", "check-ignore"])
@pytest.mark.parametrize("behaviour", ["no-answer", "half-answer", "killed"])
def test_in_the_users_own_repository_an_unanswered_question_leaves_nothing_listed_or_read(
        own, tmp_path, monkeypatch, capsys, behaviour, question):
    start, below = own
    wrapper_git(tmp_path / "wrapper", monkeypatch, question, behaviour, start)

    contents = query_booster.QueryBooster()._read_files_content(["lib.py", "secret.py"])
    shown = listed(query_booster.QueryBooster()._get_file_list())

    reason = LINES[behaviour][1]
    assert contents == {"lib.py": "# read failed: " + reason, "secret.py": "# read failed: " + reason}
    out = capsys.readouterr().out
    if question == "check-attr":
        # The listing asks the filter question of its files, and gets no answer either.
        assert shown == []
        assert out.endswith(LINES[behaviour][0] % "." + "\n")
    else:
        # The listing asks git about the whole tree, which it answers.
        assert "lib.py" in shown and "secret.py" not in shown


def test_a_repository_git_could_not_answer_for_is_asked_once_in_a_whole_feature(found, tmp_path, monkeypatch,
                                                                                  ai_server, capsys):
    start, below = found
    asked = wrapper_git(tmp_path / "wrapper", monkeypatch, "check-attr", "killed", start / below)
    feature_runs.script_prompt_assistant(ai_server, [below + "/lib.py", "notes.txt"])

    query_booster.QueryBooster().enhance_prompt("task")

    assert asked_count(asked) == 1
    assert capsys.readouterr().out.count(LINES["killed"][0] % below + "\n") == 1
    bodies = [request.body.decode("utf-8") for request in ai_server.requests if request.route == "chat"]
    assert not any(ORDINARY in body for body in bodies) and BESIDE in bodies[-1]


def test_an_ordinary_tree_is_answered_as_before(found, own, capsys):
    """Every question answered: both repositories listed with their previews, the ignored file
    nowhere, nothing said."""
    os.chdir(str(found[0]))

    entries = query_booster.QueryBooster()._get_file_list()
    contents = query_booster.QueryBooster()._read_files_content(["proj/lib.py", "proj/secret.py"])

    assert {"path": "proj/lib.py", "comments": ["library"], "definitions": ["lib"]} in entries
    assert "proj/secret.py" not in listed(entries)
    assert contents == {"proj/lib.py": "# library\ndef lib():\n    return %r\n" % ORDINARY}
    assert capsys.readouterr().out == ""


# ---------------------------------------------------------------------------------------------
# Every line names its repository from the start; a git that cannot be started says so

def broken_settings(repository):
    with open(str(repository / ".git/config"), "a") as settings:
        settings.write("[core\n")


@pytest.fixture
def no_git(tmp_path, monkeypatch):
    """No `git` on PATH at all."""
    empty = tmp_path / "no-programs"
    empty.mkdir()
    monkeypatch.setenv("PATH", str(empty))


@pytest.fixture
def unstartable_git(tmp_path, monkeypatch):
    """A `git` first on PATH whose interpreter is missing: found, but it cannot be started."""
    folder = tmp_path / "unstartable"
    folder.mkdir()
    (folder / "git").write_text("#!/nowhere/at/all/sh\n")
    (folder / "git").chmod(0o755)
    monkeypatch.setenv("PATH", "%s%s%s" % (folder, os.pathsep, os.environ["PATH"]))


NOT_FOUND = ("No git program was found to ask about the repository %s, so nothing in it is listed or read",
             "no git program was found to ask about the repository that holds it")
NOT_STARTED = ("The git program could not be started for the repository %s, so nothing in it is listed or read: "
               "[Errno 2] No such file or directory",
               "the git program could not be started for the repository that holds it: [Errno 2] No such file or "
               "directory")
BAD_CONFIG = ("Git refused the repository %s, so nothing in it is listed or read: fatal: bad config line 6 in "
              "file .git/config",
              "git refused the repository that holds it: fatal: bad config line 6 in file .git/config")

# (fixtures, start folder below the repository's top or None for the found one, the texts).
NAMED_CASES = {
    "no-git-found-repository": ("no_git", None, NOT_FOUND),
    "no-git-own-repository": ("no_git", "", NOT_FOUND),
    "no-git-own-from-a-subfolder": ("no_git", "src/deep", NOT_FOUND),
    "unstartable-found-repository": ("unstartable_git", None, NOT_STARTED),
    "unstartable-own-from-a-subfolder": ("unstartable_git", "src", NOT_STARTED),
    "refused-found-repository": ("broken", None, BAD_CONFIG),
    "refused-own-from-a-subfolder": ("broken", "src", BAD_CONFIG),
}


@pytest.mark.parametrize("case", list(NAMED_CASES))
def test_every_line_names_its_repository_from_the_start(git_repo, tmp_path, monkeypatch, capsys, request, case):
    kind, below_top, (line, reason) = NAMED_CASES[case]
    if below_top is None:
        top = tmp_path / "downloads/proj"
        start, name = top.parent, "proj"
        write(start / "notes.txt", BESIDE + "\n")
    else:
        top = tmp_path / "mine"
        start = top / below_top if below_top else top
        name = "/".join([".."] * len(below_top.split("/"))) if below_top else "."
    make_repository(top)
    if below_top is not None:
        write(start / "here.py", "# here\nHERE = 1\n")
    chosen = "here.py" if below_top is not None else "proj/lib.py"
    if kind == "broken":
        broken_settings(top)
    else:
        request.getfixturevalue(kind)
    monkeypatch.chdir(start)

    shown = listed(docs_writer.DocsWriter()._get_file_list())
    contents = query_booster.QueryBooster()._read_files_content([chosen])

    assert shown == (["notes.txt"] if below_top is None else [])
    assert contents == {chosen: "# read failed: " + reason}
    assert capsys.readouterr().out == "%s\nFailed to read file %s: %s\n" % (line % name, chosen, reason)


def test_a_traced_git_still_names_the_repository(git_repo, tmp_path, monkeypatch, capsys):
    """Whatever git writes on its error output first (a trace of the user's own repository's git),
    the line names the repository it speaks of."""
    make_repository(git_repo.path)
    broken_settings(git_repo.path)
    (git_repo.path / "src").mkdir()
    monkeypatch.chdir(git_repo.path / "src")
    monkeypatch.setenv("GIT_TRACE", "1")

    assert query_booster.QueryBooster()._get_file_list() == []

    out = capsys.readouterr().out
    assert out.startswith("Git refused the repository .., so nothing in it is listed or read: ")
    assert out.count("\n") == 1


CHINESE = {
    "killed": ("仓库 %s 中的 Git 被信号 9 (SIGKILL) 终止，其中的文件不会被列出或读取",
               "Git 在包含它的仓库中被信号 9 (SIGKILL) 终止"),
    "no-answer": ("Git 没有回答在仓库 %s 中问到的每个路径，其中的文件不会被列出或读取",
                  "Git 没有回答在包含它的仓库中问到的每个路径"),
    "silent": ("Git 在仓库 %s 中失败（退出状态 3），没有给出任何信息，其中的文件不会被列出或读取",
               "Git 在包含它的仓库中失败（退出状态 3），没有给出任何信息"),
}


@pytest.mark.parametrize("behaviour", list(CHINESE))
def test_the_lines_and_reasons_in_chinese(found, tmp_path, monkeypatch, capsys, behaviour):
    start, below = found
    wrapper_git(tmp_path / "wrapper", monkeypatch, "check-attr", behaviour, start / below)
    import lingo
    lingo.set_language("zh")

    shown = listed(query_booster.QueryBooster()._get_file_list())
    contents = query_booster.QueryBooster()._read_files_content([below + "/lib.py"])

    line, reason = CHINESE[behaviour]
    assert shown == ["notes.txt"]
    assert contents == {below + "/lib.py": "# 读取失败: " + reason}
    assert capsys.readouterr().out == "%s\n读取文件 %s/lib.py 失败: %s\n" % (line % below, below, reason)


@pytest.mark.parametrize("case", ["no-git", "unstartable"])
def test_a_git_that_cannot_be_started_in_chinese(found, request, capsys, case):
    request.getfixturevalue("no_git" if case == "no-git" else "unstartable_git")
    import lingo
    lingo.set_language("zh")

    assert listed(docs_writer.DocsWriter()._get_file_list()) == ["notes.txt"]
    contents = query_booster.QueryBooster()._read_files_content(["proj/lib.py"])

    line, reason = {
        "no-git": ("未找到可用于询问仓库 proj 的 git 程序，其中的文件不会被列出或读取",
                   "未找到可用于询问包含它的仓库的 git 程序"),
        "unstartable": ("无法为仓库 proj 启动 git 程序，其中的文件不会被列出或读取：[Errno 2] No such file or directory",
                        "无法为包含它的仓库启动 git 程序：[Errno 2] No such file or directory"),
    }[case]
    assert contents == {"proj/lib.py": "# 读取失败: " + reason}
    assert capsys.readouterr().out == "%s\n读取文件 proj/lib.py 失败: %s\n" % (line, reason)


# ---------------------------------------------------------------------------------------------
# The reading's reason is the one that held

@pytest.fixture
def short_deadline(monkeypatch):
    """The deadline of a git run in a found repository, shortened where the features read it."""
    monkeypatch.setattr(sys, "_zevo_stranger_git_deadline", 1.0, raising=False)


def fifo(path):
    path.parent.mkdir(parents=True, exist_ok=True)
    os.mkfifo(str(path))


def late_listing_question(repository, elsewhere):
    """The ignore questions read a FIFO as the excludes file: late."""
    fifo(elsewhere / "excludes")
    git(repository, "config", "core.excludesFile", elsewhere / "excludes")


def late_filter_question(repository, elsewhere):
    """The filter question alone reads a FIFO as the attributes file: late, no filter found."""
    fifo(elsewhere / "attributes")
    git(repository, "config", "core.attributesFile", elsewhere / "attributes")


def overflowing_filter_question(repository, elsewhere):
    git(repository, "config", "core.attributesFile", "/dev/urandom")


def attributes_fifo_on_the_way(repository, elsewhere):
    """The chosen file's folder holds a `.gitattributes` that is a FIFO: git is not asked."""
    write(repository / "sub/lib.py", "def lib():\n    return %r\n" % ORDINARY)
    fifo(repository / "sub/.gitattributes")


# (what the found repository holds, the chosen file there, the reading's reason).
REASONS = {
    "late-listing-question": (late_listing_question, "lib.py",
                              "git did not answer for the repository that holds it within 1 seconds"),
    "late-filter-question": (late_filter_question, "lib.py",
                             "git did not answer for the repository that holds it within 1 seconds"),
    "overflowing-filter-question": (overflowing_filter_question, "lib.py",
                                    "git's answer for the repository that holds it was too large"),
    "attributes-fifo-on-the-way": (attributes_fifo_on_the_way, "sub/lib.py",
                                   "git was not asked about the repository that holds it: proj/sub/.gitattributes "
                                   "is not a regular file"),
    "refused": (lambda repository, elsewhere: broken_settings(repository), "lib.py", BAD_CONFIG[1]),
}


@pytest.mark.parametrize("reading", list(READINGS))
@pytest.mark.parametrize("case", list(REASONS))
def test_every_reading_names_the_reason_that_held(found, tmp_path, short_deadline, capsys, case, reading):
    start, below = found
    prepare, name, reason = REASONS[case]
    prepare(start / below, tmp_path / "elsewhere")
    read, prefix = READINGS[reading]
    chosen = below + "/" + name

    contents = read([chosen, "notes.txt"])

    assert contents == {chosen: prefix + reason, "notes.txt": BESIDE + "\n"}
    assert capsys.readouterr().out == "Failed to read file %s: %s\n" % (chosen, reason)


def test_a_filter_rule_that_decided_is_still_the_reason(found, capsys):
    """Where git answered, a file it stores through a filter is refused for that rule."""
    start, below = found
    write(start / below / "blob.dat", "BLOB\n")

    contents = query_booster.QueryBooster()._read_files_content([below + "/blob.dat"])

    reason = "files git stores through a filter (encrypted or kept in Git LFS) are never sent to the AI service"
    assert contents == {below + "/blob.dat": "# read failed: " + reason}
    assert json.dumps(contents).count("BLOB") == 0
