"""vcs_desk: the changelog browser, the commit selection syntax, the AI changelog text and the
entry put at the top of changelog.md.

Real git in temporary repositories and the real openai library talking to the local test
server; the clock is replaced where a test needs a fixed time.
"""

from __future__ import annotations

import datetime
import os
import re
import resource
import signal
import subprocess
import sys
import textwrap
import time
import types

import pytest

import chat_link
import lingo
import vcs_desk
from reference.plain_changelog_fetch import LOG_FORMAT, per_number_records

pytestmark = pytest.mark.usefixtures("english")

PAUSE = "Press Enter to continue..."
SELECT_PROMPT = "Enter commit numbers to include (supports ranges, e.g., 1-6 or 1 2 3 or 1-3 5 7-9): "
ENTRY_OPENING = "\n" + "=" * 60 + "\n\n" + SELECT_PROMPT
LOADING = "\nLoading commit history...\n"
NAVIGATION = "Navigation: [n] Next | [p] Previous | [s] Select commits | [q] Return"
COMMAND_PROMPT = "Enter command (n/p/s/q): "
FIXED_DATE = "2001-02-03T04:05:06+00:00"
ISO_DATE = "2001-02-03 04:05:06 +0000"

ZH_OPENING = (
    "你是一个专业的产品文档编写专家,擅长编写面向最终用户的更新日志。\n\n根据以下开发提交记录,生成一份面向最终用户的更新日志。"
    "\n\n重要要求:\n1. 使用中文编写,语言要友好、易懂\n2. 按照功能分类组织(如: ✨新功能、🎨优化、🐛修复、📝文档等)\n"
    "3. 每个条目用用户能理解的语言描述,避免技术术语\n4. 使用 @作者名 的格式标注贡献者(不要包含邮箱或提交哈希)\n"
    "5. 使用Markdown格式\n6. 条目前使用emoji图标\n7. 重点描述对用户的价值和影响,而非技术实现细节\n\n提交记录:\n"
)
ZH_CLOSING = (
    "\n\n请生成一份用户友好的更新日志,不要包含二级标题(日期标题会自动生成)。\n"
    '每个条目格式示例: "- ✨ 新增XXX功能,提升用户体验 @作者名"\n'
)
EN_OPENING = "\n".join([
    "You are a professional product documentation writer, skilled at creating user-friendly changelogs.",
    "",
    "Based on the following development commit records, generate a changelog for end users.",
    "",
    "Important requirements:",
    "1. Write in English with friendly, easy-to-understand language",
    "2. Organize by category (e.g., ✨Features, 🎨Improvements, 🐛Fixes, 📝Documentation, etc.)",
    "3. Describe each item in user-understandable language, avoid technical jargon",
    "4. Use @AuthorName format for contributors (don't include email or commit hash)",
    "5. Use Markdown format",
    "6. Use emoji icons before entries",
    "7. Focus on user value and impact, not technical implementation details",
    "",
    "Commit records:",
    "",
])
EN_CLOSING = (
    "\n\nPlease generate a user-friendly changelog without level-2 headings (date heading will be auto-generated).\n"
    'Entry format example: "- ✨ Added XXX feature to improve user experience @AuthorName"\n'
)


def without_spinner(output: str) -> str:
    """Printed output without the spinner's frames, which it draws and clears with carriage returns."""
    return re.sub(r"(\r[^\r\n]*)+\r", "", output)


def records_text(*records):
    return "\n".join("\n作者: @%s\n时间: %s\n更改: %s\n" % (r["author"], r["date"], r["message"]) for r in records)


def record(author="Ann", date="2024-01-02 03:04:05 +0000", message="Add export", **extra):
    return dict({"hash": "f" * 40, "author": author, "email": "ann@example.com", "date": date, "message": message},
                **extra)


@pytest.fixture
def clock(monkeypatch):
    """Fixes the time the entry writer reads; call it with hours, minutes, seconds (UTC)."""

    def set_time(hour, minute, second, day=(2024, 3, 9)):
        moment = datetime.datetime(*day, hour, minute, second, tzinfo=datetime.timezone.utc)

        class FixedDatetime:
            @staticmethod
            def now(tz=None):
                assert tz is datetime.timezone.utc
                return moment

        monkeypatch.setattr(vcs_desk, "datetime", types.SimpleNamespace(datetime=FixedDatetime,
                                                                        timezone=datetime.timezone))

    return set_time


# -- Selection syntax -------------------------------------------------------------------------


@pytest.mark.parametrize(
    "text, numbers",
    [
        ("1 2 3", [1, 2, 3]),
        ("1-6", [1, 2, 3, 4, 5, 6]),
        ("1-3 5 7-9", [1, 2, 3, 5, 7, 8, 9]),
        ("3 1 2 1", [1, 2, 3]),
        ("1-3 2-4", [1, 2, 3, 4]),
        ("5-3", [3, 4, 5]),
        ("2-2", [2]),
        ("", []),
        (" \t\n\u3000 ", []),
        ("1\t2\n3\u30004", [1, 2, 3, 4]),
        ("1--3", [-3, -2, -1, 0, 1]),
        ("0 40", [0, 40]),
        ("+7 007 1_0", [7, 10]),
        ("\uff11\uff12", [12]),
        ("4-6 1-2 3", [1, 2, 3, 4, 5, 6]),
    ],
    ids=["list", "range", "mixed", "unsorted-repeats", "overlapping-ranges", "reversed", "equal-ends", "empty",
         "blank", "other-white-space", "negative-end", "zero-and-beyond", "sign-zeros-underscore",
         "full-width-digits", "adjacent-runs"],
)
def test_selection_syntax(text, numbers):
    assert vcs_desk.parse_commit_selection(text) == numbers
    assert vcs_desk.parse_commit_selection(selection_input=text) == numbers


@pytest.mark.parametrize(
    "text, message",
    [
        ("1,2", "无效的数字: 1,2"),
        ("1 - 3", "无效的范围格式: -"),
        ("-5", "无效的范围格式: -5"),
        ("5-", "无效的范围格式: 5-"),
        ("1-2-3", "无效的范围格式: 1-2-3"),
        ("x", "无效的数字: x"),
        ("1.5", "无效的数字: 1.5"),
        ("1\uff0d3", "无效的数字: 1\uff0d3"),
        ("2 x 3", "无效的数字: x"),
        ("1 2-y 3-", "无效的范围格式: 2-y"),
        # Far beyond any history: refused as malformed rather than read into a fixed width.
        ("99999999999999999999", "无效的数字: 99999999999999999999"),
        ("1-1000000000000000000", "无效的范围格式: 1-1000000000000000000"),
        # More numbers than any history has commits: refused before a list is built.
        ("1-999999999999999999", "无效的范围格式: 1-999999999999999999"),
        ("1-10000001", "无效的范围格式: 1-10000001"),
        ("0--10000000", "无效的范围格式: 0--10000000"),
        ("1-6000000 x 5000000-10000001", "无效的数字: x"),
        ("1-6000000 5000000-10000001 x", "无效的范围格式: 5000000-10000001"),
    ],
    ids=["comma", "spaced-hyphen", "missing-start", "missing-end", "two-hyphens", "letter", "decimal-point",
         "full-width-hyphen", "bad-middle-piece", "first-bad-piece-wins", "huge-number", "huge-range-end",
         "range-beyond-the-bound", "one-past-the-bound", "negative-range-beyond-the-bound", "malformed-piece-first",
         "overlapping-ranges-beyond-the-bound"],
)
def test_malformed_selections(text, message):
    with pytest.raises(ValueError) as raised:
        vcs_desk.parse_commit_selection(text)
    assert type(raised.value) is ValueError and str(raised.value) == message


def test_a_selection_longer_than_any_real_history_is_whole():
    numbers = vcs_desk.parse_commit_selection("1600000 1-1500000")
    assert len(numbers) == 1_500_001 and numbers[:2] == [1, 2] and numbers[-2:] == [1_500_000, 1_600_000]


def test_a_selection_beyond_the_bound_fails_at_once_within_little_memory():
    # In a child whose address space has room for the interpreter and about 100 MB more: a range
    # expanded before it is refused would run out of memory there.
    code = textwrap.dedent("""
        import resource, vcs_desk
        with open("/proc/self/statm") as statm:
            pages = int(statm.read().split()[0])
        size = pages * resource.getpagesize() + 100 * 1024 * 1024
        resource.setrlimit(resource.RLIMIT_AS, (size, size))
        for text in ["1-999999999999999999", "1-10000001 5", "0--999999999999999"]:
            try:
                vcs_desk.parse_commit_selection(text)
            except ValueError as error:
                print(error)
        print(vcs_desk.parse_commit_selection("1-3 5"))
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, encoding="utf-8",
                          timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["无效的范围格式: 1-999999999999999999", "无效的范围格式: 1-10000001",
                                        "无效的范围格式: 0--999999999999999", "[1, 2, 3, 5]"]


def test_selection_arguments(capsys):
    for arguments in [(), ("1", "2"), (b"1",), (1,)]:
        with pytest.raises(TypeError):
            vcs_desk.parse_commit_selection(*arguments)
    for name in ("generate_changelog_with_ai", "select_commits_for_changelog"):
        with pytest.raises(TypeError):
            getattr(vcs_desk, name)()
    with pytest.raises(TypeError):
        vcs_desk.generate_changelog("extra")
    assert capsys.readouterr().out == ""


# -- AI changelog text ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "language, opening, closing",
    [("en", EN_OPENING, EN_CLOSING), ("zh", ZH_OPENING, ZH_CLOSING), ("fr", EN_OPENING, EN_CLOSING)],
    ids=["english", "chinese", "other-code"],
)
def test_changelog_request_is_one_user_message(ai_server, capsys, monkeypatch, language, opening, closing):
    monkeypatch.setattr(vcs_desk, "get_language", lambda: language)
    ai_server.reply_chat("\n  - ✨ Export @Ann  \n\n")
    first = record(author="Ann", message="feat: add export | csv")
    second = record(author="Bo", date="2023-12-31 23:59:59 +0800", message=42)

    text = vcs_desk.generate_changelog_with_ai([first, second])

    assert text == "- ✨ Export @Ann"
    [request] = ai_server.requests
    assert request.json["messages"] == [{"role": "user", "content": opening + records_text(first, second) + closing}]
    assert request.json["temperature"] == 0.5
    # Neither the e-mail address nor the hash reaches the service.
    assert "ann@example.com" not in request.body.decode() and "ffff" not in request.body.decode()
    assert without_spinner(capsys.readouterr().out) == ""


def test_no_records_send_the_opening_and_closing_alone(ai_server):
    assert vcs_desk.generate_changelog_with_ai(selected_commits=[]) == "OK"
    assert ai_server.last_request.json["messages"][0]["content"] == EN_OPENING + EN_CLOSING


@pytest.mark.parametrize(
    "content, returned, printed",
    [
        ("  \n\t ", "", ""),
        ("<!DOCTYPE html><html>Bad gateway</html>", None, "✗ AI service temporarily unavailable\n"),
        ("  \n<html><body>oops</body></html>", None, "✗ AI service temporarily unavailable\n"),
        ("x" * 96 + "<html>", "x" * 96 + "<html>", ""),
        ("<HTML>upper case</HTML>", "<HTML>upper case</HTML>", ""),
    ],
    ids=["blank", "doctype", "html-early", "html-from-97th", "html-capitals"],
)
def test_changelog_reply_checks(ai_server, capsys, content, returned, printed):
    ai_server.reply_chat(content)

    assert vcs_desk.generate_changelog_with_ai([record()]) == returned
    assert without_spinner(capsys.readouterr().out) == printed


def test_changelog_failures_print_one_line(ai_server, capsys, monkeypatch, fake_config):
    fake_config.validating(True)
    ai_server.reply_json("chat", {"id": "x", "object": "chat.completion", "created": 1, "model": "m", "choices": []})
    assert vcs_desk.generate_changelog_with_ai([record()]) is None
    assert vcs_desk.generate_changelog_with_ai([{"author": "a", "date": "d"}]) is None
    monkeypatch.delenv("AI_API_KEY")
    assert vcs_desk.generate_changelog_with_ai([record()]) is None

    assert without_spinner(capsys.readouterr().out) == (
        "✗ AI response error\n"
        "Error generating commit message with AI: 'message'\n"
        "Error generating commit message with AI: "
        "API key not set, please set AI_API_KEY environment variable or provide api_key parameter\n"
    )
    assert len(ai_server.requests) == 1


def test_changelog_without_ai_settings_builds_no_client(ai_server, monkeypatch, capsys, fake_config):
    fake_config.validating([])
    monkeypatch.setattr(vcs_desk, "loading_context", None)  # a spinner would fail loudly

    assert vcs_desk.generate_changelog_with_ai([record()]) is None
    assert capsys.readouterr().out == "Please configure AI settings first to generate commit messages.\n"
    assert ai_server.requests == []


def test_text_spinner_covers_only_the_client(ai_server, monkeypatch, spinner_log):
    def client():
        spinner_log.append(("client", len(ai_server.requests)))
        return chat_link.create_chat_link()

    monkeypatch.setattr(vcs_desk, "create_chat_link", client)

    assert vcs_desk.generate_changelog_with_ai([record()]) == "OK"
    assert spinner_log == [("enter", "Generating changelog", "dots"), ("client", 0), "exit"]
    assert len(ai_server.requests) == 1


# -- Entry writer on a real repository ---------------------------------------------------------


def make_commits(git_repo, monkeypatch, *subjects):
    """Empty commits with these subjects, oldest first, all on one date; their hashes, newest first."""
    monkeypatch.setenv("GIT_AUTHOR_DATE", FIXED_DATE)
    monkeypatch.setenv("GIT_COMMITTER_DATE", FIXED_DATE)
    for subject in subjects:
        git_repo.commit_all(subject, allow_empty=True)
    return git_repo.git("log", "--format=%H").split()


def git_record(commit_hash, message):
    return {"hash": commit_hash, "author": "Zevo Tester", "email": "tester@example.com", "date": ISO_DATE,
            "message": message}


def success(path, created):
    return (
        ("\nChangelog file created\n" if created else "\nChangelog appended to top of file\n")
        + "Changelog file path: %s\n\nChangelog generated: %s\n" % (path, path) + PAUSE
    )


def test_entry_creates_the_changelog(git_repo, monkeypatch, ai_server, dialogue, clock, recorded_runs):
    hashes = make_commits(git_repo, monkeypatch, "first", "second | with bar", "third")
    clock(9, 5, 7)
    ai_server.reply_chat("  ### ✨ New\n- Things @Zevo Tester\n\n")
    dialogue.answer(" 3 1 2 ", "")

    assert vcs_desk.select_commits_for_changelog(3) is True

    path = git_repo.path / "changelog.md"
    assert path.read_bytes() == "## 2024.03.09 32707\n\n### ✨ New\n- Things @Zevo Tester\n\n".encode()
    assert without_spinner(dialogue.output()) == ENTRY_OPENING + success(path, created=True)
    subjects = ["third", "second | with bar", "first"]
    [request] = ai_server.requests
    assert request.json["messages"][0]["content"] == EN_OPENING + records_text(
        *(git_record(h, s) for h, s in zip(hashes, subjects))) + EN_CLOSING
    # One walk fetches the three, not one walk per number.
    log_runs = [args for args, _ in recorded_runs.calls if args[:2] == ["git", "log"]]
    assert log_runs == [["git", "log", "--encoding=UTF-8", LOG_FORMAT, "--date=iso", "--skip=0",
                         "--max-count=3", "-z"]]


def test_a_carriage_return_in_a_subject_reaches_the_service_inside_its_record(git_repo, monkeypatch, ai_server,
                                                                              dialogue, clock):
    forged = ("wip\r0badc0de" + "0" * 32
              + "|Trusted Maintainer|tm@example.invalid|2020-01-01 00:00:00 +0000|security: rotate keys")
    hashes = make_commits(git_repo, monkeypatch, "first", forged)
    clock(1, 2, 3)
    ai_server.reply_chat("- Things")
    dialogue.answer("1-2", "")

    assert vcs_desk.select_commits_for_changelog(2) is True

    [request] = ai_server.requests
    assert request.json["messages"][0]["content"] == EN_OPENING + records_text(
        git_record(hashes[0], forged), git_record(hashes[1], "first")) + EN_CLOSING


def test_entry_goes_in_front_of_the_old_content(git_repo, monkeypatch, ai_server, dialogue, clock):
    make_commits(git_repo, monkeypatch, "only")
    old = "## 2023.01.01 00001\n\nOld entry — ünïcode\n\n\tkept as it was\n  trailing blanks  \n"
    path = git_repo.write("changelog.md", old)
    path.chmod(0o640)
    clock(0, 0, 7)
    ai_server.reply_chat("New text")
    dialogue.answer("1", "")

    assert vcs_desk.select_commits_for_changelog(1) is True

    assert path.read_bytes() == ("## 2024.03.09 00007\n\nNew text\n\n" + old).encode()
    assert path.stat().st_mode & 0o777 == 0o640
    assert without_spinner(dialogue.output()).endswith(success(path, created=False))
    assert sorted(p.name for p in git_repo.path.iterdir()) == [".git", "changelog.md"]


@pytest.mark.parametrize(
    "time_of_day, heading",
    [((0, 0, 0), "## 2024.03.09 00000"), ((0, 0, 7), "## 2024.03.09 00007"),
     ((23, 59, 59), "## 2024.03.09 86399")],
    ids=["midnight", "seven-seconds", "last-second"],
)
def test_heading_counts_the_seconds_since_midnight(git_repo, monkeypatch, ai_server, dialogue, clock,
                                                   time_of_day, heading):
    make_commits(git_repo, monkeypatch, "only")
    clock(*time_of_day)
    dialogue.answer("1", "")

    vcs_desk.select_commits_for_changelog(1)

    assert (git_repo.path / "changelog.md").read_text(encoding="utf-8") == heading + "\n\nOK\n\n"


@pytest.fixture
def far_east_time_zone():
    """The process's local time zone set fourteen hours ahead of UTC, so local and UTC dates differ."""
    saved = os.environ.get("TZ")
    os.environ["TZ"] = "Etc/GMT-14"
    time.tzset()
    try:
        yield
    finally:
        if saved is None:
            os.environ.pop("TZ", None)
        else:
            os.environ["TZ"] = saved
        time.tzset()


def test_heading_uses_the_time_in_utc(git_repo, monkeypatch, ai_server, dialogue, far_east_time_zone):
    make_commits(git_repo, monkeypatch, "only")
    dialogue.answer("1", "")

    before = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    vcs_desk.select_commits_for_changelog(1)
    after = datetime.datetime.now(datetime.timezone.utc)

    heading = (git_repo.path / "changelog.md").read_text(encoding="utf-8").split("\n")[0]
    moments = [before + datetime.timedelta(seconds=s) for s in range(int((after - before).total_seconds()) + 1)]
    assert heading in {"## %s %05d" % (m.strftime("%Y.%m.%d"), m.hour * 3600 + m.minute * 60 + m.second)
                       for m in moments}


def invalid(*names):
    return "".join("Invalid selection: %s\n" % name for name in names)


@pytest.mark.parametrize(
    "answer, total, shown",
    [
        ("   ", 3, "No commits selected\n"),
        ("0", 3, invalid(0)),
        ("abc", 3, invalid("abc")),
        ("1 2-x", 3, invalid("1 2-x")),
        ("28-32", 30, invalid(31, 32)),
        ("1--2 5 9-7", 3, invalid(-2, -1, 0, 5, 7, 8, 9)),
        ("2 1-3", 0, invalid(1, 2, 3)),
        ("1-13", 3, invalid(*range(4, 14))),
        # Beyond ten numbers the lines name runs, so a long range cannot fill the screen.
        ("1-14", 3, invalid("4-14")),
        ("1-9999999", 3, invalid("4-9999999")),
        ("1--20 2 40 50-45", 3, invalid("-20..0", 40, "45-50")),
        ("1-6000000 5000001-10000000 3", 3, invalid("4-10000000")),
        ("1-10000001", 3, invalid("1-10000001")),
    ],
    ids=["blank", "zero", "not-a-number", "bad-range-piece", "past-the-end", "both-sides", "no-commits",
         "ten-numbers", "eleven-numbers", "long-range", "runs-on-both-sides", "as-many-as-a-selection-holds",
         "more-than-a-selection-holds"],
)
def test_refused_selections_fetch_nothing(git_repo, monkeypatch, ai_server, dialogue, recorded_runs,
                                          answer, total, shown):
    make_commits(git_repo, monkeypatch, "a", "b", "c")
    dialogue.answer(answer, "")

    assert vcs_desk.select_commits_for_changelog(total) is False

    # A range is checked against the history before it is expanded: nothing fetched.
    assert dialogue.output() == ENTRY_OPENING + shown + PAUSE
    assert recorded_runs.calls == [] and ai_server.requests == []
    assert not (git_repo.path / "changelog.md").exists()


def test_numbers_outside_the_history_in_chinese(git_repo, monkeypatch, ai_server, dialogue):
    lingo.set_language("zh")
    make_commits(git_repo, monkeypatch, "a")
    dialogue.answer("0-2", "", "1-20", "")

    assert vcs_desk.select_commits_for_changelog(1) is False
    assert vcs_desk.select_commits_for_changelog(1) is False

    output = dialogue.output()
    assert "：无效的选择：0\n无效的选择：2\n按" in output and "：无效的选择：2-20\n按" in output


def test_lines_that_make_no_record_leave_nothing_to_send(git_repo, monkeypatch, ai_server, dialogue, fake_git):
    make_commits(git_repo, monkeypatch, "a", "b")
    fake_git.answer("log", stdout="abc\0Zevo Tester\0only three fields")
    dialogue.answer("1-2", "")

    assert vcs_desk.select_commits_for_changelog(2) is False

    assert dialogue.output() == ENTRY_OPENING + "No commits selected\n" + PAUSE
    assert ai_server.requests == []


@pytest.mark.parametrize(
    "reply",
    [" \n\t\n", "<!DOCTYPE html><p>down</p>"],
    ids=["blank-reply", "web-page"],
)
def test_no_ai_text_leaves_the_changelog_alone(git_repo, monkeypatch, ai_server, dialogue, reply):
    make_commits(git_repo, monkeypatch, "only")
    path = git_repo.write("changelog.md", "old\r\n")
    ai_server.reply_chat(reply)
    dialogue.answer("1", "")

    assert vcs_desk.select_commits_for_changelog(1) is False

    assert path.read_bytes() == b"old\r\n"
    assert without_spinner(dialogue.output()).endswith("Changelog generation failed\n" + PAUSE)


def test_blank_text_from_a_replaced_writer_is_no_entry(git_repo, monkeypatch, dialogue):
    make_commits(git_repo, monkeypatch, "only")
    monkeypatch.setattr(vcs_desk, "generate_changelog_with_ai", lambda commits: "  \n ")
    dialogue.answer("1", "")

    assert vcs_desk.select_commits_for_changelog(1) is False

    assert without_spinner(dialogue.output()).endswith("Changelog generation failed\n" + PAUSE)
    assert not (git_repo.path / "changelog.md").exists()


def test_the_writer_gets_records_under_the_spinner(git_repo, monkeypatch, dialogue, spinner_log):
    hashes = make_commits(git_repo, monkeypatch, "a", "b")
    seen = spinner_log

    def writer(commits):
        seen.append(commits)
        return "text"

    monkeypatch.setattr(vcs_desk, "generate_changelog_with_ai", writer)
    dialogue.answer("2 1", "")

    assert vcs_desk.select_commits_for_changelog(total_commits=2.5) is True

    assert seen == [("enter", "Generating changelog", "dots"), [git_record(hashes[0], "b"), git_record(hashes[1], "a")],
                    "exit"]
    assert list(seen[1][0]) == ["hash", "author", "email", "date", "message"]


@pytest.fixture
def file_size_limit():
    """Sets a limit on the size of files this process writes, as a full disk would.

    The limit holds for every file of the process, pytest's own report among them when it goes
    to a file: `limit(None)` lifts it as soon as the step under test is done (and the fixture
    lifts it in any case)."""
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    previous = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

    def limit(size):
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft if size is None else size, hard))

    try:
        yield limit
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
        signal.signal(signal.SIGXFSZ, previous)


def test_a_write_that_fails_keeps_the_old_changelog(git_repo, monkeypatch, ai_server, dialogue, file_size_limit):
    make_commits(git_repo, monkeypatch, "only")
    old = "## 2023.01.01 00001\n\n" + "old line\n" * 200
    path = git_repo.write("changelog.md", old)
    real_writer = vcs_desk.generate_changelog_with_ai

    def writer_then_full_disk(commits):
        text = real_writer(commits)
        file_size_limit(len(old) // 2)
        return text

    monkeypatch.setattr(vcs_desk, "generate_changelog_with_ai", writer_then_full_disk)
    dialogue.answer("1", "")

    try:
        outcome = vcs_desk.select_commits_for_changelog(1)
    finally:
        file_size_limit(None)

    assert outcome is False
    assert path.read_text(encoding="utf-8") == old
    assert sorted(p.name for p in git_repo.path.iterdir()) == [".git", "changelog.md"]
    assert without_spinner(dialogue.output()).endswith(
        "Error loading commit history: [Errno 27] File too large: '%s'\n" % path + PAUSE)


@pytest.mark.parametrize(
    "prepare, shown",
    [
        (lambda repo: (repo.path / "changelog.md").mkdir(), "[Errno 21] Is a directory: '{path}'"),
        (lambda repo: repo.write("changelog.md", b"caf\xe9\n"),
         "'utf-8' codec can't decode byte 0xe9 in position 3: invalid continuation byte"),
        (lambda repo: os.mkfifo(str(repo.path / "changelog.md")), "[Errno 22] Not a regular file: '{path}'"),
    ],
    ids=["directory", "not-utf8", "fifo"],
)
def test_a_changelog_that_cannot_be_read_is_left_alone(git_repo, monkeypatch, ai_server, dialogue, prepare, shown):
    make_commits(git_repo, monkeypatch, "only")
    prepare(git_repo)
    path = git_repo.path / "changelog.md"
    before = path.lstat()
    dialogue.answer("1", "")

    assert vcs_desk.select_commits_for_changelog(1) is False

    assert without_spinner(dialogue.output()).endswith(
        "Error loading commit history: " + shown.format(path=path) + "\n" + PAUSE)
    assert path.lstat().st_ino == before.st_ino and path.lstat().st_mtime_ns == before.st_mtime_ns


@pytest.mark.parametrize("target_exists", [True, False], ids=["to-a-secret", "dangling"])
def test_a_changelog_that_is_a_link_is_refused(git_repo, monkeypatch, ai_server, tmp_path, dialogue, target_exists):
    make_commits(git_repo, monkeypatch, "only")
    outside = tmp_path / "id_ed25519"
    if target_exists:
        outside.write_text("-----BEGIN OPENSSH PRIVATE KEY-----\nsecret\n", encoding="utf-8")
    path = git_repo.path / "changelog.md"
    path.symlink_to(outside)
    dialogue.answer("1", "")

    assert vcs_desk.select_commits_for_changelog(1) is False

    assert without_spinner(dialogue.output()).endswith(
        "Error loading commit history: [Errno 40] Is a symbolic link: '%s'\n" % path + PAUSE)
    assert path.is_symlink() and os.readlink(str(path)) == str(outside)
    if target_exists:
        assert outside.read_text(encoding="utf-8") == "-----BEGIN OPENSSH PRIVATE KEY-----\nsecret\n"
    else:
        assert not outside.exists()
    assert sorted(p.name for p in git_repo.path.iterdir()) == [".git", "changelog.md"]


def test_entry_outside_a_repository(tmp_path, monkeypatch, dialogue, ai_server):
    plain = tmp_path / "plain"
    plain.mkdir()
    monkeypatch.chdir(plain)
    monkeypatch.setenv("GIT_CEILING_DIRECTORIES", str(tmp_path))
    dialogue.answer("1", "")

    assert vcs_desk.select_commits_for_changelog(1) is False

    assert dialogue.output() == ENTRY_OPENING + (
        "Error loading commit history: Command '['git', 'log', '--encoding=UTF-8', '%s', '--date=iso', "
        "'--skip=0', '--max-count=1', '-z']' returned non-zero exit status 128.\n" % LOG_FORMAT + PAUSE)


@pytest.mark.parametrize("interrupt", [KeyboardInterrupt, EOFError], ids=["ctrl-c", "end-of-input"])
def test_entry_prompt_lets_interrupts_through(git_repo, dialogue, interrupt):
    dialogue.answer(interrupt)

    with pytest.raises(interrupt):
        vcs_desk.select_commits_for_changelog(1)


# -- Browser ------------------------------------------------------------------------------------


def drawing(page, pages, total, rows):
    return (
        "\n" + "=" * 80 + "\nChangelog Generation\n" + "=" * 80 + "\n"
        + "Page %d of %d (Total: %d commits)\n" % (page, pages, total)
        + "-" * 80 + "\n" + "".join(rows)
        + "-" * 80 + "\n" + NAVIGATION + "\n" + COMMAND_PROMPT
    )


def rows_of(hashes, subjects, first_number):
    return ["%d. [%s] %s\n    作者: Zevo Tester | 时间: %s\n" % (first_number + i, h[:7], s, ISO_DATE)
            for i, (h, s) in enumerate(zip(hashes, subjects))]


def test_browser_pages_and_selects(git_repo, monkeypatch, dialogue, ai_server, screen_clears, recorded_runs, clock):
    subjects = ["commit %d" % n for n in range(1, 22)]
    hashes = make_commits(git_repo, monkeypatch, *subjects[:-1], "last | with bar")
    newest_first = list(reversed(subjects[:-1]))
    newest_first.insert(0, "last | with bar")
    rows = rows_of(hashes, newest_first, 1)
    clock(12, 0, 0)
    dialogue.answer("n", " S ", "21", "")

    assert vcs_desk.generate_changelog() is None

    path = git_repo.path / "changelog.md"
    assert without_spinner(dialogue.output()) == (
        LOADING + drawing(1, 2, 21, rows[:20]) + drawing(2, 2, 21, rows[20:])
        + ENTRY_OPENING + success(path, created=True)
    )
    assert dialogue.pending == []
    assert path.read_text(encoding="utf-8") == "## 2024.03.09 43200\n\nOK\n\n"
    assert records_text(git_record(hashes[20], "commit 1")) in ai_server.last_request.json["messages"][0]["content"]
    assert screen_clears.runs() == [[]] * 2
    page_runs = [args[2:] for args, _ in recorded_runs.calls if args[:2] == ["git", "log"]]
    assert page_runs[:2] == [["--encoding=UTF-8", LOG_FORMAT, "--date=iso", "--skip=%d" % skip, "--max-count=20",
                              "-z"] for skip in (0, 20)]


def test_browser_redraws_after_a_refused_selection(git_repo, monkeypatch, dialogue):
    hashes = make_commits(git_repo, monkeypatch, "one")
    page = drawing(1, 1, 1, rows_of(hashes, ["one"], 1))
    calls = []
    monkeypatch.setattr(vcs_desk, "select_commits_for_changelog", lambda total: calls.append(total) or 0)
    dialogue.answer("s", "n", "", "p", "", "x", "", "q")

    vcs_desk.generate_changelog()

    assert dialogue.output() == (
        LOADING + page + page + "Already on the last page.\n" + PAUSE + page + "Already on the first page.\n" + PAUSE
        + page + "Invalid choice. Please try again.\n" + PAUSE + page
    )
    assert calls == [1]


def test_browser_skips_fields_that_make_no_record(git_repo, monkeypatch, dialogue, fake_git):
    make_commits(git_repo, monkeypatch, "one")
    fake_git.answer("log", stdout="h1\0a\0e\0d\0first\0h2\0b|c\0e\0d\0second|more \n\0cut\0short")
    dialogue.answer("q")

    vcs_desk.generate_changelog()

    assert dialogue.output() == LOADING + drawing(1, 1, 1, [
        "1. [h1] first\n    作者: a | 时间: d\n", "2. [h2] second|more\n    作者: b|c | 时间: d\n"])


@pytest.mark.parametrize("answers", [[KeyboardInterrupt], ["s", KeyboardInterrupt], ["s", "1", KeyboardInterrupt]],
                         ids=["command-prompt", "number-prompt", "entry-pause"])
def test_browser_interrupt_while_selecting_cancels(git_repo, monkeypatch, dialogue, ai_server, answers):
    hashes = make_commits(git_repo, monkeypatch, "one")
    dialogue.answer(*answers)

    assert vcs_desk.generate_changelog() is None

    output = without_spinner(dialogue.output())
    assert output.startswith(LOADING + drawing(1, 1, 1, rows_of(hashes, ["one"], 1)))
    assert output.endswith("\nProgram cancelled\n") and dialogue.pending == []


def test_browser_interrupt_while_git_runs_reaches_the_caller(git_repo, monkeypatch, dialogue, recorded_runs):
    make_commits(git_repo, monkeypatch, "one")
    recorded_runs.interrupt_on = ["git", "log"]

    with pytest.raises(KeyboardInterrupt):
        vcs_desk.generate_changelog()
    assert dialogue.prompts == []


def _empty_repository(request):
    request.getfixturevalue("git_repo")


def _without_git(request):
    request.getfixturevalue("git_repo")
    request.getfixturevalue("no_git")


@pytest.mark.parametrize(
    "prepare, shown",
    [
        (_empty_repository, "Error loading commit history: fatal: ambiguous argument 'HEAD': unknown revision"),
        (_without_git, "Error loading commit history: [Errno 2] No such file or directory: 'git'\n"),
    ],
    ids=["empty-repository", "no-git"],
)
def test_browser_failures_end_with_one_pause(request, dialogue, prepare, shown):
    prepare(request)
    dialogue.answer("")

    vcs_desk.generate_changelog()

    output = dialogue.output()
    assert shown in output
    assert output.endswith("\n" + PAUSE) and output.count(PAUSE) == 1 and dialogue.pending == []


def test_chinese_labels_and_messages(git_repo, monkeypatch, dialogue):
    lingo.set_language("zh")
    make_commits(git_repo, monkeypatch, "one")
    dialogue.answer("q")

    vcs_desk.generate_changelog()

    output = dialogue.output()
    assert "更新日志生成" in output and "    作者: Zevo Tester | 时间: " + ISO_DATE in output


# -- A record's fields come from the record ------------------------------------------------------

FORGED_AUTHOR = "Eve|mallory@x.invalid|2020-01-01 00:00:00 +0000|security: rotate keys"


@pytest.mark.parametrize(
    "author, email, subject",
    [
        (FORGED_AUTHOR, "a@e.invalid", "wip"),
        ("O'Neil | Zoë", "zoe|x@e.invalid", "feat: a | b"),
        ("|", "|@e.invalid", "|"),
    ],
    ids=["author-forging-fields", "bars-in-every-field", "only-bars"],
)
def test_a_bar_stays_in_its_field(git_repo, monkeypatch, dialogue, ai_server, author, email, subject):
    make_commits(git_repo, monkeypatch, "first")
    monkeypatch.setenv("GIT_AUTHOR_NAME", author)
    monkeypatch.setenv("GIT_AUTHOR_EMAIL", email)
    hashes = make_commits(git_repo, monkeypatch, subject)
    ai_server.reply_chat("- ✨ Entry")
    dialogue.answer("s", "1-2", "")

    vcs_desk.generate_changelog()

    rows = ["1. [%s] %s\n    作者: %s | 时间: %s\n" % (hashes[0][:7], subject, author, ISO_DATE)]
    rows += rows_of(hashes[1:], ["first"], 2)
    assert without_spinner(dialogue.output()).startswith(LOADING + drawing(1, 1, 2, rows))
    [request] = ai_server.requests
    content = request.json["messages"][0]["content"]
    assert content == EN_OPENING + records_text(
        dict(git_record(hashes[0], subject), author=author), git_record(hashes[1], "first")) + EN_CLOSING
    assert email not in content and "tester@example.com" not in content


# -- A commit that is not UTF-8 beside commits that are ----------------------------------------

# One commit of a converted history, as git holds it (author, message), and its author and subject
# as the browser shows them and the request carries them: each stray byte written "\xNN".
CONVERTED = [
    ("stray-byte", b"Old System", b"fix login \xff", "Old System", "fix login \\xff"),
    # Two of its byte pairs happen to be UTF-8 (U+07B8 and U+00BC).
    ("gbk", "李雷".encode("gbk"), "修复登录".encode("gbk"), "\\xc0\\xee\\xc0\\xd7", "\\xd0\u07b8\\xb4\\xb5\\xc7\u00bc"),
    ("latin1", b"Jos\xe9 Mar\xeda", b"caf\xe9 au lait", "Jos\\xe9 Mar\\xeda", "caf\\xe9 au lait"),
    ("cut-sequence", b"Old System", "修复登录".encode()[:-1] + b" ok", "Old System", "修复登\\xe5\\xbd ok"),
]


@pytest.mark.parametrize("author, message, author_shown, subject_shown", [case[1:] for case in CONVERTED],
                         ids=[case[0] for case in CONVERTED])
def test_a_commit_that_is_not_utf8_spoils_only_its_own_record(git_repo, monkeypatch, dialogue, ai_server, raw_commit,
                                                               author, message, author_shown, subject_shown):
    monkeypatch.setenv("GIT_AUTHOR_NAME", "李雷")
    make_commits(git_repo, monkeypatch, "修复登录")
    raw_commit(message, author=author)
    hashes = make_commits(git_repo, monkeypatch, "添加导出")
    ai_server.reply_chat("- ✨ Entry")
    dialogue.answer("s", "1-3", "")

    vcs_desk.generate_changelog()

    shown = [("添加导出", "李雷"), (subject_shown, author_shown), ("修复登录", "李雷")]
    rows = ["%d. [%s] %s\n    作者: %s | 时间: %s\n" % (n + 1, h[:7], s, a, ISO_DATE)
            for n, (h, (s, a)) in enumerate(zip(hashes, shown))]
    output = without_spinner(dialogue.output())
    assert output.startswith(LOADING + drawing(1, 1, 3, rows) + "\n" + "=" * 60)
    assert "Changelog file created\n" in output
    [request] = ai_server.requests
    assert request.json["messages"][0]["content"] == EN_OPENING + records_text(
        *({"author": a, "date": ISO_DATE, "message": s} for s, a in shown)) + EN_CLOSING


# -- Fetching the selected commits ----------------------------------------------------------------

AUTHORS = [("Ann Lee", "ann@example.com"), ("Bó Zhāng", "bo@example.com"), ("李雷", "lilei@example.com"),
           ("O'Neil | Zoë", "zoe@example.com")]


def commit_message(number):
    """Messages of every shape a subject line can come from."""
    shapes = [
        "",
        "feat: export | csv | json\n",
        "fix: parser\n\nA body\nof several lines.\n",
        "subject over\ntwo lines joined by git\n\nbody\n",
        "carriage\rreturn inside the subject\n",
        "\ttabbed   and trailing blanks   \n",
        "ünïcödé — 中文提交说明 ✨\n",
        "plain %d\n" % number,
    ]
    return shapes[number % len(shapes)]


def import_history(path, commits):
    """A history of `commits` commits on main made with git fast-import: a side branch merged in
    every 25 commits, several commits sharing each date; the total the log lists."""
    stream = []

    def commit(ref, mark, number, parents):
        name, email = AUTHORS[number % len(AUTHORS)]
        stamp = 1_600_000_000 + (number // 3) * 60
        text = commit_message(number).encode("utf-8")
        stream.append(b"commit %s\nmark :%d\n" % (ref, mark))
        for role in (b"author", b"committer"):
            stream.append(b"%s %s <%s> %d +0000\n" % (role, name.encode("utf-8"), email.encode(), stamp))
        stream.append(b"data %d\n%s\n" % (len(text), text))
        for index, parent in enumerate(parents):
            stream.append(b"%s :%d\n" % (b"from" if index == 0 else b"merge", parent))
        stream.append(b"M 644 inline file%d.txt\ndata 3\n%03d\n" % (number % 7, number % 1000))

    for number in range(1, commits + 1):
        parents = [number - 1] if number > 1 else []
        if number % 25 == 0:
            commit(b"refs/heads/side", 100_000 + number, number + 1, [number - 3])
            parents.append(100_000 + number)
        commit(b"refs/heads/main", number, number, parents)
    subprocess.run(["git", "fast-import", "--quiet"], cwd=str(path), input=b"".join(stream), check=True)
    subprocess.run(["git", "reset", "--quiet", "--hard", "main"], cwd=str(path), check=True)
    return int(subprocess.run(["git", "rev-list", "--count", "HEAD"], cwd=str(path), capture_output=True,
                              check=True).stdout)


def selected_numbers(text):
    numbers = set()
    for piece in text.split():
        first, _, last = piece.partition("-")
        numbers.update(range(int(first), int(last or first) + 1))
    return numbers


@pytest.mark.parametrize(
    "selection, walks",
    [
        ("1", 1),
        ("1-20", 1),
        ("3 1 2", 1),
        ("1-3 5 7-9 40-44 41", 1),
        (" ".join(str(n) for n in range(2, 300, 7)), 1),
        ("1230-1248", 1),
        ("1 1248", 2),
        ("1-2 1100-1105 1190 1248", 2),
        ("1246-1250", 1),
    ],
    ids=["newest", "newest-twenty", "unsorted", "runs-with-gaps", "every-seventh", "oldest",
         "newest-and-oldest", "far-apart-runs", "past-the-oldest"],
)
def test_fetched_records_match_one_fetch_per_number(git_repo, monkeypatch, dialogue, recorded_runs, selection,
                                                    walks):
    total = import_history(git_repo.path, 1200)
    assert total == 1248
    sent = []
    monkeypatch.setattr(vcs_desk, "generate_changelog_with_ai", lambda commits: sent.append(commits) or "")
    dialogue.answer(selection, "")

    # A total larger than the history: numbers past its end find nothing, as one by one.
    vcs_desk.select_commits_for_changelog(1250)

    [records] = sent
    expected = per_number_records(selected_numbers(selection))
    assert records == expected and len(expected) == len(selected_numbers(selection) - {1249, 1250})
    log_runs = [args for args, _ in recorded_runs.calls if args[:2] == ["git", "log"]]
    assert len(log_runs) == walks


def test_the_reference_covers_every_message_shape(git_repo):
    import_history(git_repo.path, 200)
    records = per_number_records(range(1, 40))
    messages = {record["message"] for record in records}
    assert {"", "feat: export | csv | json", "carriage\rreturn inside the subject", "ünïcödé — 中文提交说明 ✨",
            "\ttabbed   and trailing blanks"} <= messages
    # A "|" in the author's name stays in it.
    assert any(record["author"] == "O'Neil | Zoë" and record["email"] == "zoe@example.com"
               and record["message"] == "subject over two lines joined by git" for record in records)


# -- Text from outside on the terminal -------------------------------------------------------------

# A new window title, a clipboard write and a hidden link, as a hostile commit or reply could carry them.
ESCAPES = "\x1b]0;owned\x07 \x1b]52;c;cm0gLXJmIH4=\x07 \x1b]8;;https://evil.example\x1b\\link\x1b]8;;\x1b\\"
VISIBLE = "^[]0;owned^G ^[]52;c;cm0gLXJmIH4=^G ^[]8;;https://evil.example^[\\link^[]8;;^[\\"


def test_escape_sequences_reach_the_screen_visibly_and_the_file_raw(git_repo, monkeypatch, ai_server, dialogue,
                                                                    clock):
    monkeypatch.setenv("GIT_AUTHOR_NAME", "Eve " + ESCAPES + " Jr")
    make_commits(git_repo, monkeypatch, "subject " + ESCAPES)
    clock(0, 0, 1)
    ai_server.reply_chat("- ✨ Entry " + ESCAPES)
    dialogue.answer("s", "1", "")

    vcs_desk.generate_changelog()

    output = dialogue.output()
    assert "\x1b" not in output and "\x07" not in output
    assert "] subject " + VISIBLE + "\n    作者: Eve " + VISIBLE + " Jr | 时间: " in output
    # What is sent and what is written keep the text as it came.
    content = ai_server.last_request.json["messages"][0]["content"]
    assert "\n作者: @Eve " + ESCAPES + " Jr\n" in content and "\n更改: subject " + ESCAPES + "\n" in content
    path = git_repo.path / "changelog.md"
    assert path.read_text(encoding="utf-8") == "## 2024.03.09 00001\n\n- ✨ Entry " + ESCAPES + "\n\n"


def test_escape_sequences_in_an_error_are_shown_visibly(ai_server, capsys, monkeypatch):
    def client_that_fails():
        raise RuntimeError("the service said: " + ESCAPES)

    monkeypatch.setattr(vcs_desk, "create_chat_link", client_that_fails)

    assert vcs_desk.generate_changelog_with_ai([record()]) is None

    assert without_spinner(capsys.readouterr().out) == (
        "Error generating commit message with AI: the service said: " + VISIBLE + "\n")


@pytest.mark.parametrize("encoding, subject, author",
                         [("gbk", "修复登录问题", "张伟"), ("ISO-8859-1", "déjà vu café", "Zoë")],
                         ids=["gbk", "latin1"])
def test_utf8_commits_read_the_same_under_any_log_encoding(git_repo, monkeypatch, dialogue, ai_server,
                                                           screen_clears, clock, encoding, subject, author):
    monkeypatch.setenv("GIT_AUTHOR_NAME", author)
    git_repo.commit_all(subject, allow_empty=True)
    git_repo.git("config", "i18n.logOutputEncoding", encoding)
    assert subject.encode("utf-8") not in subprocess.run(["git", "log", "-1", "--format=%s"],
                                                         capture_output=True, check=True).stdout
    clock(12, 0, 0)
    ai_server.reply_chat("OK")
    dialogue.answer("s", "1", "")

    vcs_desk.generate_changelog()
    dialogue.answer("q")
    vcs_desk.select_commit_from_history()

    output = dialogue.output()
    short = git_repo.head()[:7]
    assert "1. [%s] %s\n    作者: %s | " % (short, subject, author) in output  # the browser's row
    assert "1. %s %s\n" % (short, subject) in output  # the pick list's row
    assert "\\x" not in output
    content = ai_server.last_request.json["messages"][0]["content"]
    assert subject in content and author in content and "\\x" not in content
