"""vcs_desk: the paged commit history, the pick list of recent commits, one commit's diff and the
diff-copy menu.

Real git in temporary repositories throughout; the diff-copy menu is read back from the real
clipboard. A fake git stands in only for outputs a real repository cannot produce, and a fake
`clear` records the screen clearing.
"""

from __future__ import annotations

import os
import shutil
import subprocess
import sys

import pytest

import lingo
import vcs_desk

pytestmark = pytest.mark.usefixtures("english")

PAUSE = "Press Enter to continue..."
GIT_NOT_FOUND = "Git command not found. Please ensure Git is installed."
LOADING = "\nLoading commit history...\n"
NAVIGATION = "Navigation: [n] Next page | [p] Previous page | [q] Return to menu"
COMMAND_PROMPT = "Enter command (n/p/q): "
FIXED_DATE = "2001-02-03T04:05:06+00:00"


def not_a_repository(tmp_path, monkeypatch):
    plain = tmp_path / "plain"
    plain.mkdir()
    monkeypatch.chdir(plain)
    monkeypatch.setenv("GIT_CEILING_DIRECTORIES", str(tmp_path))
    return plain


def test_entry_points_and_their_arguments(capsys):
    for name in ("view_commit_history", "copy_git_diff", "select_commit_from_history"):
        with pytest.raises(TypeError):
            getattr(vcs_desk, name)("extra")
    for arguments in [(), (1,), (b"HEAD",), ("HEAD", "extra")]:
        with pytest.raises(TypeError):
            vcs_desk.get_commit_diff(*arguments)
    assert capsys.readouterr().out == ""


# -- History viewer -------------------------------------------------------------------------


def make_commits(git_repo, monkeypatch, count):
    """`count` empty commits "commit 1" (oldest) to "commit <count>", all on one date; the rows
    the viewer shows for them, newest first."""
    monkeypatch.setenv("GIT_AUTHOR_DATE", FIXED_DATE)
    monkeypatch.setenv("GIT_COMMITTER_DATE", FIXED_DATE)
    for number in range(1, count + 1):
        git_repo.commit_all("commit %d" % number, allow_empty=True)
    hashes = git_repo.git("log", "--format=%h").split()
    age = git_repo.git("log", "-1", "--format=%ar").strip()
    return ["* %s - Zevo Tester, %s : commit %d" % (h, age, count - i) for i, h in enumerate(hashes)]


def drawing(page, pages, total, rows):
    return (
        "\n" + "=" * 80 + "\nGit Commit History\n" + "=" * 80 + "\n"
        + "Page %d of %d (Total: %d commits)\n" % (page, pages, total)
        + "-" * 80 + "\n" + "".join(row + "\n" for row in rows)
        + "-" * 80 + "\n" + NAVIGATION + "\n" + COMMAND_PROMPT
    )


def test_history_pages_through_a_long_history(git_repo, monkeypatch, dialogue, screen_clears, recorded_runs):
    rows = make_commits(git_repo, monkeypatch, 25)
    dialogue.answer("n", " N ", "n", "", "p", " q")

    assert vcs_desk.view_commit_history() is None

    page1, page2, page3 = (drawing(n, 3, 25, rows[10 * (n - 1): 10 * n]) for n in (1, 2, 3))
    assert dialogue.output() == (
        LOADING + page1 + page2 + page3 + "Already on the last page.\n" + PAUSE + page3 + page2
    )
    assert dialogue.pending == []
    # Every drawing clears the screen first, with the clear program run directly, not by a shell.
    assert screen_clears.runs() == [[]] * 5
    clears = [(args, options) for args, options in recorded_runs.calls if args[0] == "clear"]
    assert clears == [(["clear"], {})] * 5
    page_runs = [args for args, _ in recorded_runs.calls if args[:2] == ["git", "log"]]
    assert [args[-3:] for args in page_runs] == [
        ["--skip=%d" % skip, "--max-count=10", "-z"] for skip in (0, 10, 20, 20, 10)
    ]


@pytest.mark.parametrize("count, pages", [(10, 1), (11, 2)], ids=["ten-one-page", "eleven-two-pages"])
def test_history_page_count(git_repo, monkeypatch, dialogue, count, pages):
    rows = make_commits(git_repo, monkeypatch, count)
    dialogue.answer("n", "", "q") if pages == 1 else dialogue.answer("n", "q")

    vcs_desk.view_commit_history()

    first = drawing(1, pages, count, rows[:10])
    if pages == 1:
        expected = first + "Already on the last page.\n" + PAUSE + first
    else:
        expected = first + drawing(2, 2, count, rows[10:])
    assert dialogue.output() == LOADING + expected


@pytest.mark.parametrize(
    "command, message",
    [("n", "Already on the last page."), ("p", "Already on the first page."),
     ("", "Invalid choice. Please try again."), (" next ", "Invalid choice. Please try again.")],
    ids=["next-on-last", "previous-on-first", "empty", "other-word"],
)
def test_history_commands_that_stay_on_the_page(git_repo, monkeypatch, dialogue, command, message):
    rows = make_commits(git_repo, monkeypatch, 1)
    dialogue.answer(command, "", "q")

    vcs_desk.view_commit_history()

    page = drawing(1, 1, 1, rows)
    assert dialogue.output() == LOADING + page + message + "\n" + PAUSE + page


@pytest.mark.parametrize(
    "answers, shown",
    [([KeyboardInterrupt], ""), (["p", KeyboardInterrupt], "Already on the first page.\n" + PAUSE)],
    ids=["at-the-prompt", "at-a-message-pause"],
)
def test_history_interrupt_at_the_prompt_cancels_without_a_pause(git_repo, monkeypatch, dialogue, answers, shown):
    rows = make_commits(git_repo, monkeypatch, 1)
    dialogue.answer(*answers)

    assert vcs_desk.view_commit_history() is None

    assert dialogue.output() == LOADING + drawing(1, 1, 1, rows) + shown + "\nProgram cancelled\n"


def test_history_interrupt_while_git_runs_reaches_the_caller(git_repo, monkeypatch, dialogue, recorded_runs):
    make_commits(git_repo, monkeypatch, 1)
    recorded_runs.interrupt_on = ["git", "log"]

    with pytest.raises(KeyboardInterrupt):
        vcs_desk.view_commit_history()
    assert dialogue.output().endswith("Page 1 of 1 (Total: 1 commits)\n" + "-" * 80 + "\n")
    assert dialogue.prompts == []


def _empty_repository(request):
    request.getfixturevalue("git_repo")


def _not_a_repository(request):
    not_a_repository(request.getfixturevalue("tmp_path"), request.getfixturevalue("monkeypatch"))


def _without_git(request):
    request.getfixturevalue("git_repo")
    request.getfixturevalue("no_git")


def _count_says(stdout, status=0):
    def prepare(request):
        request.getfixturevalue("git_repo")
        request.getfixturevalue("fake_git").answer("rev-list", stdout=stdout, status=status)

    return prepare


@pytest.mark.parametrize(
    "prepare, shown",
    [
        (_empty_repository, "Error loading commit history: fatal: ambiguous argument 'HEAD': unknown revision"),
        (_not_a_repository,
         "Error loading commit history: fatal: not a git repository (or any of the parent directories): .git\n\n"),
        (_without_git, "Error loading commit history: " + GIT_NOT_FOUND + "\n"),
        (_count_says("0\n"), "No commits found in this repository.\n"),
        (_count_says("many\n"), "Error loading commit history: invalid literal for int() with base 10: 'many'\n"),
        (_count_says("", status=1),
         "Error loading commit history: Command '['git', 'rev-list', '--count', 'HEAD']' returned non-zero exit "
         "status 1.\n"),
    ],
    ids=["empty-repository", "not-a-repository", "no-git", "no-commits", "count-not-a-number", "silent-failure"],
)
def test_history_ends_on_a_failed_count_with_one_pause(request, dialogue, screen_clears, prepare, shown):
    prepare(request)
    dialogue.answer("")

    vcs_desk.view_commit_history()

    output = dialogue.output()
    assert output.startswith(LOADING + shown)
    assert output.endswith("\n" + PAUSE) and output.count(PAUSE) == 1
    assert screen_clears.runs() == []


def test_history_ends_on_a_failed_page_run(git_repo, monkeypatch, fake_git, dialogue):
    make_commits(git_repo, monkeypatch, 1)
    fake_git.answer("log", stderr="fatal: log broke\n", status=128)
    dialogue.answer("")

    vcs_desk.view_commit_history()

    assert dialogue.output().endswith(
        "Page 1 of 1 (Total: 1 commits)\n" + "-" * 80 + "\nError loading commit history: fatal: log broke\n\n" + PAUSE
    )


@pytest.mark.parametrize(
    "encoding, subject",
    [("GBK", "中文提交"), ("ISO-8859-1", "déjà vu café")],
    ids=["gbk", "latin1"],
)
def test_history_shows_log_output_that_is_not_utf8(git_repo, dialogue, recorded_runs, encoding, subject):
    git_repo.commit_all(subject, allow_empty=True)
    git_repo.git("config", "i18n.logOutputEncoding", encoding)
    dialogue.answer("q")

    vcs_desk.view_commit_history()

    row = "* %s - Zevo Tester, " % git_repo.head()[:7]
    shown = [line for line in dialogue.output().splitlines() if line.startswith(row)]
    assert len(shown) == 1 and shown[0].endswith(" : " + subject)
    log_runs = [options for args, options in recorded_runs.calls if args[:2] == ["git", "log"]]
    # Each run takes git's bytes, decoded by the module with the line ends as git wrote them.
    assert all("text" not in options and "encoding" not in options for options in log_runs)
    # git is asked for UTF-8 whatever the log encoding says: one run reads the page.
    assert len(log_runs) == 1


def test_history_clearing_that_fails_stops_nothing(git_repo, monkeypatch, dialogue, tmp_path):
    rows = make_commits(git_repo, monkeypatch, 1)
    only_git = tmp_path / "only-git"
    only_git.mkdir()
    (only_git / "git").symlink_to(shutil.which("git"))
    monkeypatch.setenv("PATH", str(only_git))
    dialogue.answer("q")

    vcs_desk.view_commit_history()

    assert dialogue.output() == LOADING + drawing(1, 1, 1, rows)


# -- A subject that would forge rows --------------------------------------------------------

# After each carriage return, a row as one of the lists shows a commit: the history, the
# changelog browser's log line, the pick list.
FORGED_SUBJECT = (
    "wip"
    "\r* 0badc0d - Trusted Maintainer, 6 years ago : security: rotate keys"
    "\r0badc0de" + "0" * 32 + "|Trusted Maintainer|tm@example.invalid|2020-01-01 00:00:00 +0000|security: rotate keys"
    "\r0badc0d security: rotate keys"
)
FORGED_SHOWN = FORGED_SUBJECT.replace("\r", "^M")


@pytest.fixture
def forged_subject(git_repo, monkeypatch):
    """An ordinary commit, then one whose subject forges rows; (newest hash, oldest hash, age)."""
    monkeypatch.setenv("GIT_AUTHOR_DATE", FIXED_DATE)
    monkeypatch.setenv("GIT_COMMITTER_DATE", FIXED_DATE)
    git_repo.commit_all("first", allow_empty=True)
    git_repo.commit_all(FORGED_SUBJECT, allow_empty=True)
    subject = subprocess.run(["git", "log", "-1", "--format=%s"], capture_output=True, check=True).stdout
    assert subject == FORGED_SUBJECT.encode() + b"\n"  # git keeps the carriage returns
    newest, oldest = git_repo.git("log", "--format=%h").split()
    return newest, oldest, git_repo.git("log", "-1", "--format=%ar").strip()


def _history_rows(dialogue, newest, oldest, age):
    dialogue.answer("q")
    vcs_desk.view_commit_history()
    return ["* %s - Zevo Tester, %s : %s" % (newest, age, FORGED_SHOWN), "* %s - Zevo Tester, %s : first" % (oldest, age)]


def _changelog_rows(dialogue, newest, oldest, age):
    dialogue.answer("q")
    vcs_desk.generate_changelog()
    return ["1. [%s] %s" % (newest, FORGED_SHOWN), "    作者: Zevo Tester | 时间: 2001-02-03 04:05:06 +0000",
            "2. [%s] first" % oldest, "    作者: Zevo Tester | 时间: 2001-02-03 04:05:06 +0000"]


def _pick_list_rows(dialogue, newest, oldest, age):
    dialogue.answer("2")
    assert vcs_desk.select_commit_from_history() == oldest  # the numbers are the commits'
    return ["1. %s %s" % (newest, FORGED_SHOWN), "2. %s first" % oldest]


@pytest.mark.parametrize("show", [_history_rows, _changelog_rows, _pick_list_rows],
                         ids=["history", "changelog-browser", "diff-copy-pick-list"])
def test_a_carriage_return_in_a_subject_makes_no_row_of_its_own(forged_subject, dialogue, show):
    rows = show(dialogue, *forged_subject)

    out = dialogue.output()
    lines = out.split("\n")
    first_rule = lines.index("-" * 80)
    assert lines[first_rule + 1: lines.index("-" * 80, first_rule + 1)] == rows
    assert "\r" not in out
    if show is not _pick_list_rows:
        assert "(Total: 2 commits)" in out


# -- A commit that is not UTF-8 beside commits that are ------------------------------------

# One commit of a converted history, as git holds it (author, message), beside commits in UTF-8:
# how the history shows its author and subject (the first of gbk, gb2312 and latin1 that reads its
# row, which keeps a GBK or Latin-1 history readable), and how the pick list shows its subject
# (the stray bytes escaped).
CONVERTED = [
    ("stray-byte", b"Old System", b"fix login \xff", "Old System", "fix login \xff", "fix login \\xff"),
    # Two of its byte pairs happen to be UTF-8 (U+07B8 and U+00BC).
    ("gbk", "李雷".encode("gbk"), "修复登录".encode("gbk"), "李雷", "修复登录", "\\xd0\u07b8\\xb4\\xb5\\xc7\u00bc"),
    ("latin1", b"Jos\xe9 Mar\xeda", b"caf\xe9 au lait", "Jos\xe9 Mar\xeda", "caf\xe9 au lait", "caf\\xe9 au lait"),
    ("cut-sequence", b"Old System", "修复登录".encode()[:-1] + b" ok", "Old System",
     "\xe4\xbf\xae\xe5\xa4M-^M\xe7M-^Y\xbb\xe5\xbd ok", "修复登\\xe5\\xbd ok"),
]


@pytest.fixture(params=CONVERTED, ids=[case[0] for case in CONVERTED])
def converted_history(request, git_repo, monkeypatch, raw_commit):
    """Two commits by 李雷 in UTF-8 around one that is not; (its case, hashes newest first, age)."""
    case = request.param
    monkeypatch.setenv("GIT_AUTHOR_NAME", "李雷")
    monkeypatch.setenv("GIT_AUTHOR_DATE", FIXED_DATE)
    monkeypatch.setenv("GIT_COMMITTER_DATE", FIXED_DATE)
    git_repo.commit_all("修复登录", allow_empty=True)
    raw_commit(case[2], author=case[1])
    git_repo.commit_all("添加导出", allow_empty=True)
    return case, git_repo.git("log", "--format=%h").split(), git_repo.git("log", "-1", "--format=%ar").strip()


def _converted_history_rows(dialogue, case, hashes, age):
    dialogue.answer("q")
    vcs_desk.view_commit_history()
    return ["* %s - 李雷, %s : 添加导出" % (hashes[0], age), "* %s - %s, %s : %s" % (hashes[1], case[3], age, case[4]),
            "* %s - 李雷, %s : 修复登录" % (hashes[2], age)]


def _converted_pick_list_rows(dialogue, case, hashes, age):
    dialogue.answer("2")
    assert vcs_desk.select_commit_from_history() == hashes[1]
    return ["1. %s 添加导出" % hashes[0], "2. %s %s" % (hashes[1], case[5]), "3. %s 修复登录" % hashes[2]]


@pytest.mark.parametrize("show", [_converted_history_rows, _converted_pick_list_rows],
                         ids=["history", "diff-copy-pick-list"])
def test_a_commit_that_is_not_utf8_spoils_only_its_own_row(converted_history, dialogue, show):
    rows = show(dialogue, *converted_history)

    out = dialogue.output()
    lines = out.split("\n")
    first_rule = lines.index("-" * 80)
    assert lines[first_rule + 1: lines.index("-" * 80, first_rule + 1)] == rows
    assert "codec" not in out


# -- Pick list and one commit's diff --------------------------------------------------------


def three_commits(git_repo):
    for name in ("first", "second", "third"):
        git_repo.write(name + ".txt", name + "\n")
        git_repo.commit_all(name)
    return git_repo.git("log", "--format=%h").split()  # newest first


def pick_list(hashes):
    subjects = ["third", "second", "first"]
    return (
        "\nRecent commits:\n" + "-" * 80 + "\n"
        + "".join("%d. %s %s\n" % (i + 1, h, subjects[i]) for i, h in enumerate(hashes))
        + "-" * 80 + "\n\nEnter commit number (or 'q' to cancel): "
    )


@pytest.mark.parametrize(
    "answer, picked",
    [("1", 0), (" 3 ", 2), ("+2", 1), ("Q", None), (" q ", None), ("4", "invalid"), ("0", "invalid"),
     ("-1", "invalid"), ("", "invalid"), ("two", "invalid"), ("1.5", "invalid"),
     ("\uff13", 2), ("\uff10\uff11", 0), ("\u0662", 1), ("\uff14", "invalid"), ("\uff11\uff0e\uff15", "invalid")],
    ids=["newest", "oldest", "signed", "cancel-capital", "cancel-blanks", "past-the-end", "zero", "negative",
         "empty", "word", "fraction", "full-width-digit", "full-width-leading-zero", "arabic-indic-digit",
         "full-width-past-the-end", "full-width-fraction"],
)
def test_pick_list(git_repo, dialogue, answer, picked):
    hashes = three_commits(git_repo)
    dialogue.answer(answer)

    result = vcs_desk.select_commit_from_history()

    tail = "Invalid selection.\n" if picked == "invalid" else ""
    assert dialogue.output() == pick_list(hashes) + tail
    assert result == (hashes[picked] if isinstance(picked, int) else None)


def _with_three_commits(request):
    three_commits(request.getfixturevalue("git_repo"))


@pytest.mark.parametrize(
    "prepare, answers, shown",
    [
        (_empty_repository, [],
         "Error loading commit history: fatal: your current branch 'main' does not have any commits yet\n\n"),
        (_not_a_repository, [],
         "Error loading commit history: fatal: not a git repository (or any of the parent directories): .git\n\n"),
        (_without_git, [], "Error copying diff: [Errno 2] No such file or directory: 'git'\n"),
        (_with_three_commits, [EOFError("EOF when reading a line")], "Error copying diff: EOF when reading a line\n"),
    ],
    ids=["empty-repository", "not-a-repository", "no-git", "end-of-input"],
)
def test_pick_list_failures(request, dialogue, prepare, answers, shown):
    prepare(request)
    dialogue.answer(*answers)

    assert vcs_desk.select_commit_from_history() is None
    assert dialogue.output().endswith(shown)


def test_pick_list_interrupt_reaches_the_caller(git_repo, dialogue):
    three_commits(git_repo)
    dialogue.answer(KeyboardInterrupt)

    with pytest.raises(KeyboardInterrupt):
        vcs_desk.select_commit_from_history()


def test_commit_diff_is_gits_patch_trimmed(git_repo, capsys):
    three_commits(git_repo)
    git_repo.commit_all("nothing changed", allow_empty=True)
    middle = git_repo.git("rev-parse", "HEAD~2").strip()

    assert vcs_desk.get_commit_diff(commit_hash=middle) == git_repo.git(
        "show", "--pretty=format:", "--no-color", middle).strip()
    assert vcs_desk.get_commit_diff(middle[:7]).startswith("diff --git a/second.txt b/second.txt\n")
    assert vcs_desk.get_commit_diff("HEAD~2").endswith("\n+second")
    assert vcs_desk.get_commit_diff("HEAD") == ""
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("name", ["no-such-commit", "--output=x", "-ox", "--help"])
def test_unknown_names_give_nothing_and_are_never_options(git_repo, capsys, name):
    three_commits(git_repo)
    before = sorted(p.name for p in git_repo.path.iterdir())

    assert vcs_desk.get_commit_diff(name) is None

    assert capsys.readouterr().out == ""
    assert sorted(p.name for p in git_repo.path.iterdir()) == before


def test_commit_diff_that_is_not_utf8_is_reported(git_repo, capsys):
    git_repo.write("latin1.txt", b"caf\xe9\n")
    git_repo.commit_all("latin1")

    assert vcs_desk.get_commit_diff("HEAD") is None
    assert capsys.readouterr().out.startswith("Error copying diff: 'utf-8' codec can't decode byte 0xe9")


# -- Diff-copy menu -------------------------------------------------------------------------

MENU = (
    "\n" + "=" * 60 + "\nCopy Git Diff Menu\n" + "=" * 60 + "\n"
    "1. Copy staged changes diff\n2. Copy unstaged changes diff\n3. Copy all changes (staged + unstaged)\n"
    "4. Copy diff from a commit\n" + "-" * 60 + "\n5. Back to Git menu\n" + "=" * 60 + "\n"
    "Please select diff source (1-5): "
)
COMMIT_PROMPT = "Enter commit hash (or press Enter to select from history): "


@pytest.fixture
def changes(git_repo):
    """Two commits, a staged change, an unstaged change on top of it and an untracked file."""
    git_repo.write("a.txt", "1\n")
    git_repo.commit_all("init")
    git_repo.write("b.txt", "b\n")
    git_repo.commit_all("add b")
    git_repo.write("a.txt", "1\n2\n")
    git_repo.git("add", "a.txt")
    git_repo.write("a.txt", "1\n2\n3\n")
    git_repo.write("new.txt", "new\n")
    return git_repo


def copied(text):
    return "\nDiff copied to clipboard! (%d lines)\n" % (text.count("\n") + 1)


@pytest.mark.parametrize(
    "answers, prompts",
    [(["1"], ""), (["2"], ""), (["3"], ""), (["4", "HEAD~1"], COMMIT_PROMPT), (["4", "", "2"], None)],
    ids=["staged", "unstaged", "all", "typed-commit", "picked-commit"],
)
def test_copy_every_option_to_the_clipboard(changes, dialogue, clipboard, answers, prompts):
    staged = changes.git("diff", "--cached")
    unstaged = vcs_desk.get_unstaged_changes()
    init_diff = changes.git("show", "--pretty=format:", "--no-color", "HEAD~1").strip()
    expected = {
        "1": staged,
        "2": unstaged,
        "3": "# Staged Changes\n" + staged + "\n\n# Unstaged Changes\n" + unstaged,
        "4": init_diff,
    }[answers[0]]
    if prompts is None:
        prompts = COMMIT_PROMPT + pick_list_of(changes) + "Getting commit diff...\n"
    elif answers[0] == "4":
        prompts += "Getting commit diff...\n"
    dialogue.answer(*answers, "")

    assert vcs_desk.copy_git_diff() is None

    assert dialogue.output() == MENU + prompts + copied(expected) + PAUSE
    assert clipboard.read(expect=expected) == expected
    assert "+2" in staged and "+3" in unstaged and "+new" in unstaged and "+1" in init_diff


@pytest.fixture
def converted_changes(git_repo):
    """Changes to files that a diff driver's text conversion shows in capitals: the last commit's,
    a staged one, an unstaged one and an untracked file. The repository stores lower case."""
    git_repo.write(".gitattributes", "*.up diff=up\n")
    git_repo.git("config", "diff.up.textconv", "tr a-z A-Z <")
    git_repo.write("a.up", "one\n")
    git_repo.write("b.up", "two\n")
    git_repo.commit_all("init")
    git_repo.write("a.up", "one\nhello\n")
    git_repo.git("add", "a.up")
    git_repo.write("b.up", "two\nworld\n")
    git_repo.write("c.up", "fresh\n")
    return git_repo


def gits_view_of_untracked(repo, name):
    done = subprocess.run(["git", "diff", "--no-index", "--", "/dev/null", name], cwd=str(repo.path),
                          capture_output=True, text=True, encoding="utf-8")
    return done.stdout.strip()


@pytest.mark.parametrize("answers", [["1"], ["2"], ["3"], ["4", "HEAD"]],
                         ids=["staged", "unstaged", "all", "commit"])
def test_every_copy_choice_copies_gits_view(converted_changes, dialogue, clipboard, answers):
    repo = converted_changes
    staged = repo.git("diff", "--cached")
    unstaged = (repo.git("diff") + "\n# \u672a\u8ddf\u8e2a\u7684\u65b0\u6587\u4ef6\u5217\u8868:\n#   c.up\n"
                + gits_view_of_untracked(repo, "c.up"))
    expected = {
        "1": staged,
        "2": unstaged,
        "3": "# Staged Changes\n" + staged + "\n\n# Unstaged Changes\n" + unstaged,
        "4": repo.git("show", "--pretty=format:", "--no-color", "HEAD").strip(),
    }[answers[0]]
    dialogue.answer(*answers, "")

    vcs_desk.copy_git_diff()

    assert clipboard.read(expect=expected) == expected
    assert any(shown in expected for shown in ("+ONE", "+HELLO", "+WORLD", "+FRESH"))
    for stored in ("+one", "+hello", "+world", "+fresh"):
        assert stored not in expected
    # Outside the menu the captures are again what the repository stores.
    assert "+hello" in vcs_desk.get_staged_changes()
    assert "+world" in vcs_desk.get_unstaged_changes() and "+fresh" in vcs_desk.get_unstaged_changes()


def test_the_commit_message_request_still_carries_the_stored_text(converted_changes, dialogue, ai_server):
    ai_server.reply_chat("feat: greet")
    dialogue.answer("1", "", "n", "")

    vcs_desk.copy_git_diff()
    vcs_desk.commit_changes()

    (request,) = ai_server.requests
    text = "\n".join(message["content"] for message in request.json["messages"])
    assert "+hello\n" in text and "HELLO" not in text


# The menu's prompt, git's failure as the menu tells it and the pause, in each language.
CONVERSION_FAILED = {
    "en": ("Please select diff source (1-5): ",
           "Error getting git diff: fatal: unable to read files to diff\n\n", PAUSE),
    "zh": ("\u8bf7\u9009\u62e9\u5dee\u5f02\u6765\u6e90 (1-5): ",
           "\u83b7\u53d6git diff\u65f6\u51fa\u9519\uff1afatal: unable to read files to diff\n\n",
           "\u6309 Enter \u7ee7\u7eed..."),
}


@pytest.mark.parametrize(
    "staged, unstaged, choice, language",
    [
        ("a.up", None, "1", "en"),
        ("a.up", None, "3", "en"),
        (None, "a.up", "2", "en"),
        (None, "a.up", "3", "en"),
        # Neither part is copied alone when git could not give the other.
        ("p.txt", "a.up", "3", "en"),
        ("a.up", "p.txt", "3", "en"),
        (None, "a.up", "2", "zh"),
        ("p.txt", "a.up", "3", "zh"),
    ],
    ids=["staged", "staged-all", "unstaged", "unstaged-all", "all-without-unstaged", "all-without-staged",
         "unstaged-zh", "all-without-unstaged-zh"],
)
def test_a_failing_text_conversion_is_reported_as_gits_failure(git_repo, dialogue, clipboard, staged, unstaged,
                                                               choice, language):
    git_repo.write(".gitattributes", "*.up diff=broken\n")
    git_repo.git("config", "diff.broken.textconv", "false")
    git_repo.write("a.up", "one\n")
    git_repo.write("p.txt", "plain\n")
    git_repo.commit_all("init")
    if staged:
        git_repo.write(staged, "staged\n")
        git_repo.git("add", staged)
    if unstaged:
        git_repo.write(unstaged, "unstaged\n")
    lingo.set_language(language)
    prompt, failed, pause = CONVERSION_FAILED[language]
    dialogue.answer(choice, "")

    vcs_desk.copy_git_diff()

    # git's error once, never a claim that nothing changed, and nothing copied.
    output = dialogue.output()
    assert output.endswith(prompt + failed + pause) and output.count(failed) == 1
    if language == "en":
        assert output == MENU + failed + PAUSE
    assert clipboard.read() == ""


# What the commit choice says after "Getting commit diff..." in each language, when git fails on
# a commit it knows and when the name names none.
COMMIT_DIFF_SAID = {
    ("failed", "en"): ("Getting commit diff...\n", CONVERSION_FAILED["en"][1]),
    ("failed", "zh"): ("\u6b63\u5728\u83b7\u53d6\u63d0\u4ea4\u5dee\u5f02...\n", CONVERSION_FAILED["zh"][1]),
    ("unknown", "en"): ("Getting commit diff...\n", "Commit not found: 0000000\n"),
    ("unknown", "zh"): ("\u6b63\u5728\u83b7\u53d6\u63d0\u4ea4\u5dee\u5f02...\n",
                        "\u672a\u627e\u5230\u63d0\u4ea4\uff1a0000000\n"),
    ("undecodable", "en"): ("Getting commit diff...\n", "Error copying diff: 'utf-8' codec can't decode byte 0xe9"),
}


@pytest.mark.parametrize(
    "commit, way, language",
    [
        ("failed", "pick", "en"),
        ("failed", "hash", "en"),
        ("failed", "pick", "zh"),
        ("failed", "hash", "zh"),
        # A name that names no commit is still one git does not know.
        ("unknown", "hash", "en"),
        ("unknown", "hash", "zh"),
        # git's output that is no UTF-8 is a failure on a commit it knows too.
        ("undecodable", "pick", "en"),
    ],
    ids=["conversion-pick", "conversion-hash", "conversion-pick-zh", "conversion-hash-zh", "unknown-hash",
         "unknown-hash-zh", "undecodable-pick"],
)
def test_a_commit_git_fails_on_is_reported_as_gits_failure(git_repo, dialogue, clipboard, commit, way, language):
    git_repo.write(".gitattributes", "*.up diff=broken\n")
    git_repo.git("config", "diff.broken.textconv", "false")
    git_repo.write("a.up", "one\n")
    git_repo.commit_all("init")
    if commit == "undecodable":
        git_repo.write("latin1.txt", b"caf\xe9\n")
    else:
        git_repo.write("a.up", "one\ntwo\n")
    git_repo.commit_all("second")
    name = git_repo.git("rev-parse", "--short=7", "HEAD").strip() if commit != "unknown" else "0000000"
    clipboard.write("kept")
    lingo.set_language(language)
    getting, said = COMMIT_DIFF_SAID[commit, language]
    dialogue.answer("4", "", "1", "") if way == "pick" else dialogue.answer("4", name, "")

    vcs_desk.copy_git_diff()

    # What git said once, never that a commit it knows is not found, and nothing copied.
    output = dialogue.output()
    assert getting + said in output and output.count(said) == 1
    assert output.endswith(CONVERSION_FAILED[language][2])
    if commit != "unknown":
        assert "Commit not found" not in output and "\u672a\u627e\u5230\u63d0\u4ea4" not in output
    assert clipboard.read() == "kept"


def test_commit_diff_tells_why_git_failed_on_a_commit_it_knows(git_repo, capsys):
    git_repo.write(".gitattributes", "*.up diff=broken\n")
    git_repo.git("config", "diff.broken.textconv", "false")
    git_repo.write("a.up", "one\n")
    git_repo.commit_all("init")

    assert vcs_desk.get_commit_diff("HEAD") is None
    assert capsys.readouterr().out == CONVERSION_FAILED["en"][1]
    assert vcs_desk.get_commit_diff("no-such-commit") is None
    assert capsys.readouterr().out == ""


def pick_list_of(git_repo):
    lines = git_repo.git("log", "--oneline").splitlines()
    return (
        "\nRecent commits:\n" + "-" * 80 + "\n" + "".join("%d. %s\n" % (i + 1, l) for i, l in enumerate(lines))
        + "-" * 80 + "\n\nEnter commit number (or 'q' to cancel): "
    )


def test_copied_line_counts(git_repo, dialogue, clipboard):
    git_repo.write("a.txt", "1\n")
    git_repo.git("add", "a.txt")
    dialogue.answer("1", "")
    vcs_desk.copy_git_diff()
    git_repo.git("commit", "--quiet", "-m", "a")
    dialogue.answer("4", "HEAD", "")
    vcs_desk.copy_git_diff()

    output = dialogue.output()
    # The staged diff ends with a line feed, which counts as one more line; a commit's is trimmed.
    assert "Diff copied to clipboard! (8 lines)" in output
    assert output.endswith("Diff copied to clipboard! (7 lines)\n" + PAUSE)


def test_back_returns_at_once(git_repo, dialogue):
    dialogue.answer(" 5 ")

    assert vcs_desk.copy_git_diff() is None

    assert dialogue.output() == MENU
    assert dialogue.prompts == [MENU.rsplit("\n", 1)[1]]


@pytest.mark.parametrize(
    "answers, shown",
    [
        (["1"], "No staged changes found.\n"),
        (["2"], "No unstaged changes found.\n"),
        (["3"], "No changes found.\n"),
        (["4", "HEAD"], COMMIT_PROMPT + "Getting commit diff...\nNo changes found.\n"),
        (["4", "nope"], COMMIT_PROMPT + "Getting commit diff...\nCommit not found: nope\n"),
        (["4", "--output=x"], COMMIT_PROMPT + "Getting commit diff...\nCommit not found: --output=x\n"),
        (["4", "", "q"], "\nEnter commit number (or 'q' to cancel): Commit cancelled.\n"),
        (["4", "", "9"], "\nEnter commit number (or 'q' to cancel): Invalid selection.\nCommit cancelled.\n"),
        (["6"], "Invalid choice. Please try again.\n"),
        (["a"], "Invalid choice. Please try again.\n"),
        (["1."], "Invalid choice. Please try again.\n"),
        (["01"], "Invalid choice. Please try again.\n"),
        ([""], "Invalid choice. Please try again.\n"),
    ],
    ids=["no-staged", "no-unstaged", "no-changes", "empty-commit", "unknown-commit", "option-as-name",
         "pick-cancelled", "pick-invalid", "six", "letter", "dotted", "leading-zero", "empty"],
)
def test_copy_nothing_ends_with_one_pause(git_repo, dialogue, clipboard, answers, shown):
    git_repo.write("a.txt", "1\n")
    git_repo.commit_all("init")
    git_repo.commit_all("nothing changed", allow_empty=True)
    before = sorted(p.name for p in git_repo.path.iterdir())
    dialogue.answer(*answers, "")

    vcs_desk.copy_git_diff()

    output = dialogue.output()
    assert output.endswith(shown + PAUSE) and output.count(PAUSE) == 1
    assert dialogue.pending == []
    assert clipboard.read() == ""
    assert sorted(p.name for p in git_repo.path.iterdir()) == before


NOT_A_REPOSITORY = "Error getting git diff: fatal: not a git repository (or any of the parent directories): .git\n\n"


@pytest.mark.parametrize(
    "prepare, answers, shown",
    [
        # git's own error says why, and no "nothing found" follows it.
        (_not_a_repository, ["1"], NOT_A_REPOSITORY),
        (_not_a_repository, ["2"], NOT_A_REPOSITORY),
        (_not_a_repository, ["3"], NOT_A_REPOSITORY),
        (_not_a_repository, ["4", ""],
         "Error loading commit history: fatal: not a git repository (or any of the parent directories): .git\n\n"
         "Commit cancelled.\n"),
        (_empty_repository, ["1"], "No staged changes found.\n"),
        (_empty_repository, ["2"], "No unstaged changes found.\n"),
        (_empty_repository, ["4", ""],
         "Error loading commit history: fatal: your current branch 'main' does not have any commits yet\n\n"
         "Commit cancelled.\n"),
        (_empty_repository, ["4", "HEAD"], "Getting commit diff...\nCommit not found: HEAD\n"),
    ],
    ids=["outside-staged", "outside-unstaged", "outside-all", "outside-commit", "empty-staged", "empty-unstaged",
         "empty-pick", "empty-head"],
)
def test_copy_outside_a_repository_and_in_an_empty_one(request, dialogue, prepare, answers, shown):
    prepare(request)
    dialogue.answer(*answers, "")

    vcs_desk.copy_git_diff()

    output = dialogue.output()
    assert output.endswith(shown + PAUSE) and output.count(PAUSE) == 1
    if prepare is _not_a_repository and answers[0] in "123":
        # The staged diff's own error comes first, as one line that says where the user is.
        assert output.startswith(
            MENU + "Error getting git diff: fatal: not a git repository "
            "(or any of the parent directories): .git\n")


def test_blank_changes_copy_nothing(git_repo, dialogue, clipboard, monkeypatch):
    monkeypatch.setattr(vcs_desk, "get_staged_changes", lambda: " \n")
    monkeypatch.setattr(vcs_desk, "get_unstaged_changes", lambda: "")
    dialogue.answer("3", "")

    vcs_desk.copy_git_diff()

    assert dialogue.output() == MENU + PAUSE
    assert clipboard.read() == ""


def test_only_unstaged_changes_get_their_heading_alone(git_repo, dialogue, clipboard, monkeypatch):
    monkeypatch.setattr(vcs_desk, "get_staged_changes", lambda: "")
    monkeypatch.setattr(vcs_desk, "get_unstaged_changes", lambda: "diff --git a/x b/x\n")
    dialogue.answer("3", "")

    vcs_desk.copy_git_diff()

    expected = "# Unstaged Changes\ndiff --git a/x b/x\n"
    assert clipboard.read(expect=expected) == expected
    assert dialogue.output() == MENU + copied(expected) + PAUSE


def test_without_the_clipboard_library_the_diff_is_shown(changes, dialogue, clipboard, monkeypatch):
    staged = changes.git("diff", "--cached")
    monkeypatch.setitem(sys.modules, "pyperclip", None)  # importing it fails
    dialogue.answer("1", "")

    vcs_desk.copy_git_diff()

    rule = "=" * 60
    assert dialogue.output() == (
        MENU + "\npyperclip not installed. Please install: pip install pyperclip\n"
        + "\n" + rule + "\nDiff content:\n" + rule + "\n" + staged + "\n" + rule + "\n" + PAUSE
    )
    assert clipboard.read() == ""


def test_a_failing_copy_is_reported_without_the_diff(changes, dialogue, monkeypatch):
    import pyperclip

    def refuse(text):
        raise pyperclip.PyperclipException("no clipboard here")

    monkeypatch.setattr(pyperclip, "copy", refuse)
    dialogue.answer("2", "")

    vcs_desk.copy_git_diff()

    assert dialogue.output() == MENU + "Error copying diff: no clipboard here\n" + PAUSE


def test_the_copy_menu_in_a_pipe_ends_with_its_process(changes, clipboard):
    """The program that keeps the selection alive after the copy holds none of the menu's output:
    once the menu's process has ended, a reader of its output sees the end of it."""
    staged = changes.git("diff", "--cached")
    child = subprocess.Popen([sys.executable, "-I", "-c", "import vcs_desk; vcs_desk.copy_git_diff()"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # The few lines the menu writes fit in the pipes: they are read after it has ended.
    child.stdin.write(b"1\n\n")
    child.stdin.close()
    assert child.wait() == 0

    for stream, name in ((child.stdout, "output"), (child.stderr, "errors")):
        os.set_blocking(stream.fileno(), False)
        received = b""
        while True:
            try:
                chunk = os.read(stream.fileno(), 65536)
            except BlockingIOError:
                pytest.fail("another process still holds the menu's %s open" % name)
            if not chunk:
                break
            received += chunk
        stream.close()
        if stream is child.stdout:
            assert received.decode("utf-8").endswith(copied(staged) + PAUSE)
        else:
            assert received == b""
    # The selection is still owned: the copy is there to paste.
    assert clipboard.read(expect=staged) == staged


@pytest.mark.parametrize("interrupt", [KeyboardInterrupt, EOFError], ids=["ctrl-c", "end-of-input"])
@pytest.mark.parametrize("answers", [[], ["4"]], ids=["menu", "commit-prompt"])
def test_copy_prompts_let_interrupts_and_end_of_input_through(git_repo, dialogue, answers, interrupt):
    dialogue.answer(*answers, interrupt)

    with pytest.raises(interrupt):
        vcs_desk.copy_git_diff()
    assert PAUSE not in dialogue.output()


# -- Text from the repository on the terminal ----------------------------------------------------

# A new window title, a clipboard write and a hidden link, as a hostile commit could carry them.
ESCAPES = "\x1b]0;owned\x07 \x1b]52;c;cm0gLXJmIH4=\x07 \x1b]8;;https://evil.example\x1b\\link\x1b]8;;\x1b\\"
VISIBLE = "^[]0;owned^G ^[]52;c;cm0gLXJmIH4=^G ^[]8;;https://evil.example^[\\link^[]8;;^[\\"


@pytest.fixture
def hostile_commit(git_repo, monkeypatch):
    """A commit whose subject and author name carry terminal escape sequences, in a file whose
    content carries them too."""
    monkeypatch.setenv("GIT_AUTHOR_NAME", "Eve " + ESCAPES + " Jr")
    git_repo.write("notes.txt", "plain\n" + ESCAPES + "\n")
    git_repo.commit_all("subject " + ESCAPES)
    return git_repo


def _history(dialogue, monkeypatch):
    dialogue.answer("q")
    vcs_desk.view_commit_history()


def _pick_list(dialogue, monkeypatch):
    dialogue.answer("q")
    vcs_desk.select_commit_from_history()


def _shown_diff(dialogue, monkeypatch):
    monkeypatch.setitem(sys.modules, "pyperclip", None)  # cannot be loaded: the diff is printed instead
    dialogue.answer("4", "HEAD", "")
    vcs_desk.copy_git_diff()


@pytest.mark.parametrize(
    "show, visible",
    [(_history, ["Eve " + VISIBLE + " Jr", "subject " + VISIBLE]), (_pick_list, ["subject " + VISIBLE]),
     (_shown_diff, ["+" + VISIBLE])],
    ids=["history", "pick-list", "shown-diff"],
)
def test_escape_sequences_from_the_repository_are_shown_visibly(hostile_commit, dialogue, monkeypatch, show,
                                                                visible):
    show(dialogue, monkeypatch)

    output = dialogue.output()
    assert "\x1b" not in output and "\x07" not in output
    assert all(text in output for text in visible)
