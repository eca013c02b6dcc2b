"""vcs_desk: change capture, the AI commit message, and the commit, push and reset dialogues.

Everything runs the real git in temporary repositories; a fake git first on PATH stands in only
for failure texts a real repository cannot produce.
"""

from __future__ import annotations

import contextlib
import json
import os
import pathlib
import re
import subprocess
import sys

import pytest

import chat_link
import lingo
import spinner_kit
import vcs_desk

pytestmark = pytest.mark.usefixtures("english")

PAUSE = "Press Enter to continue..."
BANNER_RULE = "=" * 60
MESSAGE_RULE = "-" * 40
UNTRACKED_HEADING = "# 未跟踪的新文件列表:"
GIT_NOT_FOUND = "Git command not found. Please ensure Git is installed."
NOT_A_REPOSITORY = "fatal: not a git repository (or any of the parent directories): .git"


def without_spinner(output: str) -> str:
    """Printed output without the spinner's frames, which it draws and clears with carriage returns."""
    return re.sub(r"(\r[^\r\n]*)+\r", "", output)


def short_blob(content: bytes) -> str:
    """The abbreviated object name git shows for a file with this content."""
    done = subprocess.run(["git", "hash-object", "--stdin"], input=content, capture_output=True, check=True)
    return done.stdout.decode().strip()[:7]


def new_file_diff(name: str, content: bytes, to_name: str = "") -> str:
    """git's own diff of a new one-line text file."""
    quoted = name.startswith('"')
    a_name = '"a/%s' % name[1:] if quoted else "a/" + name
    b_name = '"b/%s' % name[1:] if quoted else "b/" + name
    return "\n".join(
        [
            "diff --git %s %s" % (a_name, b_name),
            "new file mode 100644",
            "index 0000000..%s" % short_blob(content),
            "--- /dev/null",
            "+++ " + (to_name or b_name),
            "@@ -0,0 +1 @@",
            "+" + content.decode().rstrip("\n"),
        ]
    )


# -- Module set-up --------------------------------------------------------------------------


def test_module_binds_the_names_it_takes_from_other_modules():
    assert vcs_desk.t is lingo.t
    assert vcs_desk.get_language is lingo.get_language
    assert vcs_desk.create_chat_link is chat_link.create_chat_link
    assert vcs_desk.loading_context is spinner_kit.loading_context
    assert vcs_desk.__doc__ == "\nGit 操作模块\n包含所有Git相关的功能实现\n"
    assert vcs_desk.get_unstaged_changes.__doc__ == "获取未暂存的更改内容（包括新文件和修改的文件）"


@pytest.mark.parametrize(
    "operation",
    ["is_git_repository", "get_staged_changes", "get_unstaged_changes", "stage_all_changes", "get_git_diff",
     "commit_changes", "push_to_remote", "reset_to_last_commit"],
)
def test_operations_take_no_arguments(operation):
    with pytest.raises(TypeError):
        getattr(vcs_desk, operation)("extra")


def test_commit_message_needs_its_one_argument(capsys):
    with pytest.raises(TypeError):
        vcs_desk.generate_commit_message()
    with pytest.raises(TypeError):
        vcs_desk.generate_commit_message("a", "b")
    assert capsys.readouterr().out == ""


# -- Repository detection -----------------------------------------------------------------


def test_repository_is_detected_only_by_a_git_directory_here(git_repo, tmp_path, monkeypatch):
    assert vcs_desk.is_git_repository() is True

    (git_repo.path / "sub").mkdir()
    monkeypatch.chdir(git_repo.path / "sub")
    assert vcs_desk.is_git_repository() is False

    linked = tmp_path / "linked"
    linked.mkdir()
    (linked / ".git").write_text("gitdir: %s\n" % (git_repo.path / ".git"))
    monkeypatch.chdir(linked)
    assert vcs_desk.is_git_repository() is False


# -- Change capture -------------------------------------------------------------------------


def test_clean_repository_has_empty_diffs(git_repo, capsys):
    git_repo.write("a.txt", "a\n")
    git_repo.commit_all("init")

    assert vcs_desk.get_staged_changes() == ""
    assert vcs_desk.get_unstaged_changes() == ""
    assert vcs_desk.get_git_diff() == ""
    assert capsys.readouterr().out == ""


def test_unstaged_changes_show_every_kind_of_untracked_file(git_repo, tmp_path):
    git_repo.write("tracked.txt", "one\n")
    git_repo.commit_all("init")
    git_repo.write("tracked.txt", "one\ntwo\n")
    git_repo.write(" lead.txt", "leading blank\n")
    git_repo.write("big.txt", b"a" * 1048577)
    git_repo.write("binary.dat", b"ab\0cd")
    git_repo.write("café.txt", "bonjour\n")
    git_repo.write("latin1.txt", b"caf\xe9\r\nna\xefve")
    secret = tmp_path / "outside-secret.txt"
    secret.write_text("TOP SECRET\n")
    os.symlink(str(secret), str(git_repo.path / "link"))
    git_repo.write("notes.md", "hello\n")

    text = vcs_desk.get_unstaged_changes()

    expected = "\n".join(
        [
            "diff --git a/tracked.txt b/tracked.txt",
            "index %s..%s 100644" % (short_blob(b"one\n"), short_blob(b"one\ntwo\n")),
            "--- a/tracked.txt",
            "+++ b/tracked.txt",
            "@@ -1 +1,2 @@",
            " one",
            "+two",
            "",
            UNTRACKED_HEADING,
            "#    lead.txt",
            "#   big.txt",
            "#   binary.dat",
            '#   "caf\\303\\251.txt"',
            "#   latin1.txt",
            "#   link",
            "#   notes.md",
            new_file_diff(" lead.txt", b"leading blank\n", to_name="b/ lead.txt\t"),
            "# 新文件(过大，跳过diff): big.txt",
            "# 新文件(二进制，跳过diff): binary.dat",
            new_file_diff('"caf\\303\\251.txt"', b"bonjour\n"),
            "diff --git a/latin1.txt b/latin1.txt",
            "new file mode 100644",
            "--- /dev/null",
            "+++ latin1.txt",
            "@@ -0,0 +1,2 @@",
            "+caf\\xe9",
            "+na\\xefve",
            "diff --git a/link b/link",
            "new file mode 120000",
            "--- /dev/null",
            "+++ b/link",
            "@@ -0,0 +1 @@",
            "+" + str(secret),
            "\\ No newline at end of file",
            new_file_diff("notes.md", b"hello\n"),
        ]
    )
    assert text == expected
    assert "TOP SECRET" not in text
    # Files are named relative to the working tree, never by where the repository lies.
    assert str(git_repo.path) not in text


@pytest.mark.parametrize(
    "name, listed",
    [
        ("tab\there.txt", '"tab\\there.txt"'),
        ('quote"d.txt', '"quote\\"d.txt"'),
        ("back\\slash.txt", '"back\\\\slash.txt"'),
        ("new\nline.txt", '"new\\nline.txt"'),
        ("日本.txt", '"\\346\\227\\245\\346\\234\\254.txt"'),
    ],
    ids=["tab", "quote", "backslash", "line-feed", "non-ascii"],
)
def test_quoted_names_keep_their_content(git_repo, name, listed):
    git_repo.write(name, "content of the file\n")

    lines = vcs_desk.get_unstaged_changes().split("\n")

    assert lines[:2] == [UNTRACKED_HEADING, "#   " + listed]
    assert lines[-1] == "+content of the file"


@pytest.mark.parametrize(
    "content, kind",
    [
        (b"a" * 1048576, "shown"),
        (b"a" * 1048577, "too large"),
        (b"a" * 4095 + b"\0", "binary"),
        (b"a" * 4096 + b"\0", "shown"),
    ],
    ids=["exactly-1MiB", "one-byte-over", "zero-at-4095", "zero-at-4096"],
)
def test_size_and_binary_limits(git_repo, content, kind):
    git_repo.write("f", content)

    entry = vcs_desk.get_unstaged_changes().split("\n", 2)[2]

    if kind == "too large":
        assert entry == "# 新文件(过大，跳过diff): f"
    elif kind == "binary":
        assert entry == "# 新文件(二进制，跳过diff): f"
    else:
        assert entry.startswith("diff --git a/f b/f\nnew file mode 100644\n")


def test_files_git_cannot_show_are_rendered_from_their_text(git_repo, fake_git):
    # A setting that can change how git shows a file: git's own diff shows each one.
    git_repo.git("config", "core.bigFileThreshold", "512m")
    fake_git.answer("-c", "core.autocrlf=false", "diff", "--no-index", status=1)
    git_repo.write("empty.txt", "")
    git_repo.write("one.txt", "only line\n")
    git_repo.write("breaks.txt", "a\r\nb\rc\x0cd\u2028e\n\n")

    text = vcs_desk.get_unstaged_changes()

    assert text == "\n".join(
        [
            UNTRACKED_HEADING,
            "#   breaks.txt",
            "#   empty.txt",
            "#   one.txt",
            "diff --git a/breaks.txt b/breaks.txt",
            "new file mode 100644",
            "--- /dev/null",
            "+++ breaks.txt",
            "@@ -0,0 +1,6 @@",
            "+a", "+b", "+c", "+d", "+e", "+",
            "diff --git a/empty.txt b/empty.txt",
            "--- /dev/null",
            "+++ b/empty.txt",
            "",
            "diff --git a/one.txt b/one.txt",
            "new file mode 100644",
            "--- /dev/null",
            "+++ one.txt",
            "@@ -0,0 +1 @@",
            "+only line",
        ]
    )


@pytest.mark.parametrize(
    "raw",
    [b"\xc0\xaf", b"\xe0\x80\xaf", b"\xed\xa0\x80", b"\xf0\x9f\x98", b"\xf4\x90\x80\x80", b"\xe2\x82",
     b"\xff\xfe", b"a\xe2\x82\xacb\xe2\x82", b"\x80\xbf\xc2"],
    ids=["overlong-2", "overlong-3", "surrogate", "cut-4", "above-max", "cut-3", "never-valid", "mixed",
         "lone-continuations"],
)
def test_invalid_utf8_is_escaped_as_the_interpreter_does(git_repo, raw):
    git_repo.write("odd.txt", b"x" + raw + b"y")

    last_line = vcs_desk.get_unstaged_changes().rsplit("\n", 1)[1]

    assert last_line == "+" + (b"x" + raw + b"y").decode("utf-8", "backslashreplace")


def test_untracked_directory_and_missing_file_entries(git_repo, fake_git):
    fake_git.answer("ls-files", stdout="gone.txt\nnested/\n")
    (git_repo.path / "nested").mkdir()

    text = vcs_desk.get_unstaged_changes()

    assert text.split("\n") == [
        UNTRACKED_HEADING,
        "#   gone.txt",
        "#   nested/",
        "# 新文件: nested/ (生成diff失败: [Errno 21] Is a directory: 'nested/')",
    ]


def test_staged_changes_and_the_combined_diff(git_repo):
    git_repo.write("a.txt", "a\n")
    git_repo.commit_all("init")
    git_repo.write("a.txt", "a\nb\n")
    unstaged_only = vcs_desk.get_git_diff()
    git_repo.git("add", "a.txt")

    staged = vcs_desk.get_staged_changes()

    assert unstaged_only == ""
    assert staged.startswith("diff --git a/a.txt b/a.txt\n") and staged.endswith("+b\n")
    assert vcs_desk.get_git_diff() == staged
    assert vcs_desk.get_unstaged_changes() == ""


def test_outside_a_repository(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("GIT_CEILING_DIRECTORIES", str(tmp_path.parent))

    assert vcs_desk.is_git_repository() is False
    assert vcs_desk.get_unstaged_changes() == ""
    assert vcs_desk.get_git_diff() == ""
    assert capsys.readouterr().out == ""
    # A failing staged diff is reported, never passed off as "nothing staged": outside a repository
    # git refuses `--cached` and lists its whole usage, so the line says why it refused instead.
    assert vcs_desk.get_staged_changes() is None
    assert capsys.readouterr().out == "Error getting git diff: " + NOT_A_REPOSITORY + "\n\n"


USAGE_LISTING = "usage: git diff [<options>] [<commit>] [--] [<path>...]\n   or: git diff --cached\n\n" + "".join(
    "    --option-%d          does something\n" % number for number in range(130))


@pytest.mark.parametrize(
    "error_output, shown",
    [
        ("error: unknown option `cached'\n" + USAGE_LISTING, "error: unknown option `cached'\n"),
        ("fatal: bad flag\nerror: see above\n" + USAGE_LISTING, "fatal: bad flag\nerror: see above\n"),
        (USAGE_LISTING, "usage: git diff [<options>] [<commit>] [--] [<path>...]\n"),
        ("error: no listing here\nusage is fine\n", "error: no listing here\nusage is fine\n"),
    ],
    ids=["error-line", "several-error-lines", "listing-only", "no-listing"],
)
def test_git_errors_are_shown_without_the_usage_listing(git_repo, fake_git, capsys, error_output, shown):
    fake_git.answer("diff", "--cached", stderr=error_output, status=129)
    fake_git.answer("add", stderr=error_output, status=129)

    assert vcs_desk.get_staged_changes() is None
    assert vcs_desk.stage_all_changes() is False

    assert capsys.readouterr().out == "Error getting git diff: %s\nError during commit: %s\n" % (shown, shown)


def test_a_change_that_is_not_utf8_is_captured_with_its_stray_bytes_escaped(git_repo, fake_git, capsys):
    git_repo.write("a.txt", "a\n")
    git_repo.write("b.txt", "b\r\n")
    git_repo.commit_all("init")
    git_repo.write("a.txt", b"caf\xe9\n")
    git_repo.git("add", "a.txt")
    git_repo.write("b.txt", b"na\xefve\r\n")

    staged = vcs_desk.get_staged_changes()
    unstaged = vcs_desk.get_unstaged_changes()

    assert staged.endswith("@@ -1 +1 @@\n-a\n+caf\\xe9\n")
    # Windows line ends become line feeds as in any diff; the stray byte stays visible.
    assert unstaged.endswith("@@ -1 +1 @@\n-b\n+na\\xefve\n")
    # The plain diff reads the same way, and so does its fallback to the unstaged diff.
    assert vcs_desk.get_git_diff() == staged
    fake_git.answer("diff", "--cached", stderr="fatal: index unreadable\n", status=128)
    assert vcs_desk.get_git_diff().endswith("@@ -1 +1 @@\n-b\n+na\\xefve\n")
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize(
    "output, error_output, status, returned, shown",
    [
        # Stray bytes of the output are written "\xNN" (a file kept in another encoding).
        (b"+caf\xe9\n", b"", 0, "+caf\\xe9\n", ""),
        (b"+\xe2\x82", b"", 0, "+\\xe2\\x82", ""),
        # The exit status still counts when the output is not UTF-8.
        (b"+caf\xe9\n", b"fatal: broken\n", 1, None, "Error getting git diff: fatal: broken\n\n"),
        (b"+ok\n", b"warning: caf\xe9\n", 0, None,
         "Error getting git diff: 'utf-8' codec can't decode byte 0xe9 in position 12: invalid continuation byte\n"),
        # git's error output keeps being read with every carriage return as a line end.
        (b"+a\rb\n", b"fatal: one\rtwo\r\n", 128, None, "Error getting git diff: fatal: one\ntwo\n\n"),
    ],
    ids=["output-not-utf8", "output-cut-short", "output-not-utf8-and-git-failed", "error-output-not-utf8",
         "failure-with-carriage-returns"],
)
def test_a_diff_is_decoded_with_the_errors_text_mode_gives(git_repo, fake_git, capsys, output, error_output,
                                                            status, returned, shown):
    fake_git.answer("diff", "--cached", stdout=output, stderr=error_output, status=status)

    assert vcs_desk.get_staged_changes() == returned

    assert capsys.readouterr().out == shown


# The file's new content after a first line "zero"; True where it holds no lone carriage return,
# so the diff reads as it always did with every line end translated.
LINE_ENDS = [
    (b"one\r\ntwo\r\n", True),
    (b"one\rtwo\r\n", False),
    (b"one\r\r\ntwo\r", False),
]


@pytest.mark.parametrize("where", ["staged", "unstaged"])
@pytest.mark.parametrize("content, as_before", LINE_ENDS,
                         ids=["windows", "old-mac-beside-windows", "carriage-return-before-windows"])
def test_a_diff_keeps_gits_lines_with_windows_line_ends_read_as_line_feeds(git_repo, content, as_before, where):
    git_repo.write("a.txt", "zero\n")
    git_repo.commit_all("init")
    git_repo.write("a.txt", b"zero\n" + content)
    arguments = ["diff", "--cached"] if where == "staged" else ["diff"]
    if where == "staged":
        git_repo.git("add", "a.txt")
        shown = vcs_desk.get_staged_changes()
    else:
        shown = vcs_desk.get_unstaged_changes()

    raw = subprocess.run(["git", *arguments], capture_output=True, check=True).stdout
    assert shown == raw.decode("utf-8").replace("\r\n", "\n")
    assert shown.count("\n") == raw.count(b"\n")  # the lines git's hunk counts count
    assert (shown == git_repo.git(*arguments)) == as_before


def test_without_git_the_capture_reports_the_system_error(git_repo, no_git, capsys):
    assert vcs_desk.get_staged_changes() is None
    assert vcs_desk.get_unstaged_changes() is None
    assert vcs_desk.get_git_diff() is None
    assert vcs_desk.stage_all_changes() is False
    assert vcs_desk.is_git_repository() is True
    assert capsys.readouterr().out.splitlines() == [
        "Error getting git diff: [Errno 2] No such file or directory: 'git'",
    ] * 3 + ["Error during commit: [Errno 2] No such file or directory: 'git'"]


def test_staging(git_repo, fake_git, capsys):
    git_repo.write("a.txt", "a\n")
    assert vcs_desk.stage_all_changes() is True
    assert git_repo.git("diff", "--cached", "--name-only") == "a.txt\n"

    fake_git.answer("add", stderr="fatal: Unable to create 'https://me:hunter2@example.com/index.lock'\n", status=128)
    assert vcs_desk.stage_all_changes() is False
    # git's error text is printed whole, its line break included, with the credential hidden.
    assert capsys.readouterr().out == (
        "Error during commit: fatal: Unable to create 'https://***@example.com/index.lock'\n\n"
    )


# -- AI commit message ----------------------------------------------------------------------

HEAD = [
    "# Conventional Commit Message Generator",
    "## System Instructions",
    "You are an expert Git commit message generator that creates conventional commit messages based on staged "
    "changes. Analyze the provided git diff output and generate appropriate conventional commit messages following "
    "the specification.",
    "",
    "",
]
CUSTOM = [
    "",
    "自定义指令：生成中文和英文两个版本的提交信息，每个版本都要简洁明了，英文在上中文在下，用换行分隔。",
    "格式要求：",
    "1. 使用conventional commits格式",
    "2. 英文版本在前，中文版本在后",
    "3. 每个版本不超过50字符的标题",
    "4. 可以包含简要的变更说明",
    "",
    "请分析以下git diff内容并生成合适的提交信息：",
]
OUTPUT_RULES = [
    "",
    "",
    "## CRITICAL: Commit Message Output Rules",
    '- DO NOT include any memory bank status indicators like "[Memory Bank: Active]" or "[Memory Bank: Missing]"',
    "- DO NOT include any task-specific formatting or artifacts from other rules",
    "- ONLY Generate a clean conventional commit message as specified below",
    "",
    "## Git Context",
    "The following git diff shows the changes to be committed:",
    "",
    "",
]
FORMAT_RULES = [
    "",
    "",
    "## Conventional Commits Format",
    "Generate commit messages following this exact structure:",
    "```",
    "<type>[optional scope]: <description>",
    "[optional body]",
    "[optional footer(s)]",
    "```",
    "",
    "### Core Types (Required)",
    "- **feat**: New feature or functionality (MINOR version bump)",
    "- **fix**: Bug fix or error correction (PATCH version bump)",
    "",
    "### Additional Types (Extended)",
    "- **docs**: Documentation changes only",
    "- **style**: Code style changes (whitespace, formatting, semicolons, etc.)",
    "- **refactor**: Code refactoring without feature changes or bug fixes",
    "- **perf**: Performance improvements",
    "- **test**: Adding or fixing tests",
    "- **build**: Build system or external dependency changes",
    "- **ci**: CI/CD configuration changes",
    "- **chore**: Maintenance tasks, tooling changes",
    "- **revert**: Reverting previous commits",
    "",
    "### Scope Guidelines",
    "- Use parentheses: `feat(api):`, `fix(ui):`",
    "- Common scopes: `api`, `ui`, `auth`, `db`, `config`, `deps`, `docs`",
    "- For monorepos: package or module names",
    "- Keep scope concise and lowercase",
    "",
    "### Description Rules",
    '- Use imperative mood ("add" not "added" or "adds")',
    "- Start with lowercase letter",
    "- No period at the end",
    "- Maximum 50 characters",
    "- Be concise but descriptive",
    "",
    "### Body Guidelines (Optional)",
    "- Start one blank line after description",
    '- Explain the "what" and "why", not the "how"',
    "- Wrap at 72 characters per line",
    "- Use for complex changes requiring explanation",
    "",
    "### Footer Guidelines (Optional)",
    "- Start one blank line after body",
    "- **Breaking Changes**: `BREAKING CHANGE: description`",
    "",
    "## Analysis Instructions",
    "When analyzing staged changes:",
    "1. Determine Primary Type based on the nature of changes",
    "2. Identify Scope from modified directories or modules",
    "3. Craft Description focusing on the most significant change",
    "4. Determine if there are Breaking Changes",
    "5. For complex changes, include a detailed body explaining what and why",
    "6. Add appropriate footers for issue references or breaking changes",
    "",
    "For significant changes, include a detailed body explaining the changes.",
    "",
    "Return ONLY the commit message in the conventional format, nothing else.",
    "",
    "带上修改可能会导致的问题和需要检查的地方",
    "",
    "必须生成英文和中文两个版本,换行隔开每个语言的版本,提交信息要简洁,英文在上中文在下",
]
PIECES = ["\n".join(HEAD), "\n".join(CUSTOM), "\n".join(OUTPUT_RULES), "\n".join(FORMAT_RULES)]


# A diff as git writes it: only such a text is sent as it is.
GIT_DIFF = "diff --git a/x b/x\nindex 1111111..2222222 100644\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-w\n+x\n"


def instruction_for(diff: str) -> str:
    return PIECES[0] + PIECES[1] + PIECES[2] + diff + PIECES[3]


def test_instruction_pieces_have_their_stated_lengths():
    assert [len(piece) for piece in PIECES] == [298, 162, 373, 2136]


@pytest.mark.parametrize("language", ["en", "zh"])
@pytest.mark.parametrize("diff", [GIT_DIFF, "", GIT_DIFF.rstrip("\n")], ids=["diff", "empty", "no-lf"])
def test_commit_message_request_is_one_user_message(ai_server, capsys, language, diff):
    lingo.set_language(language)
    ai_server.reply_chat("\n\n  feat: add x\n添加 x  \n\n")

    message = vcs_desk.generate_commit_message(diff)

    assert message == "feat: add x\n添加 x"
    [request] = ai_server.requests
    assert request.json["messages"] == [{"role": "user", "content": instruction_for(diff)}]
    assert request.json["temperature"] == 0.7
    assert request.json["model"] == "test-model"
    assert without_spinner(capsys.readouterr().out) == ""


class FormatsAsDiff:
    def __format__(self, spec: str) -> str:
        return GIT_DIFF


@pytest.mark.parametrize("value, sent", [(12345, "# (content withheld: not a diff in git's format)"),
                                         (FormatsAsDiff(), GIT_DIFF)], ids=["number", "diff-object"])
def test_a_value_that_is_not_text_is_formatted_into_the_instruction(ai_server, value, sent):
    vcs_desk.generate_commit_message(diff_content=value)

    assert ai_server.last_request.json["messages"][0]["content"] == instruction_for(sent)


@pytest.mark.parametrize(
    "content, returned, printed",
    [
        ("  \n \n", "", ""),
        ("<!DOCTYPE html><html><body>Bad gateway</body></html>", None, "✗ AI service temporarily unavailable\n"),
        ("   \n<html><body>oops</body></html>", None, "✗ AI service temporarily unavailable\n"),
        ("x" * 100 + "<html>", "x" * 100 + "<html>", ""),
        ("<!doctype html><p>lower case</p>", "<!doctype html><p>lower case</p>", ""),
    ],
    ids=["blank", "doctype", "html-early", "html-after-100", "doctype-lower-case"],
)
def test_commit_message_reply_checks(ai_server, capsys, content, returned, printed):
    ai_server.reply_chat(content)

    assert vcs_desk.generate_commit_message("diff") == returned
    assert without_spinner(capsys.readouterr().out) == printed


@pytest.mark.parametrize(
    "reply, printed",
    [
        ({"id": "x", "object": "chat.completion", "created": 1, "model": "m", "choices": []},
         "✗ AI response error\n"),
        ({"id": "x", "object": "chat.completion", "created": 1, "model": "m",
          "choices": [{"index": 0, "message": {"role": "assistant", "content": None}, "finish_reason": "stop"}]},
         "Error generating commit message with AI: 'NoneType' object has no attribute 'startswith'\n"),
    ],
    ids=["no-choices", "null-content"],
)
def test_commit_message_unusable_replies(ai_server, capsys, reply, printed):
    ai_server.reply_json("chat", reply)

    assert vcs_desk.generate_commit_message("diff") is None
    assert without_spinner(capsys.readouterr().out) == printed


def test_commit_message_from_a_web_page_in_place_of_the_api(ai_server, capsys):
    ai_server.reply_raw("chat", "<!DOCTYPE html><html><body>Welcome</body></html>")

    assert vcs_desk.generate_commit_message("diff") is None
    assert without_spinner(capsys.readouterr().out).startswith(
        "Error generating commit message with AI: API call failed: Failed to parse API response: The service "
        "answered with a web page instead of the API: its base URL (AI_API_URL) usually ends in /v1, ")


def test_commit_message_without_ai_settings(ai_server, monkeypatch, capsys, fake_config):
    fake_config.validating(0)
    monkeypatch.setattr(vcs_desk, "loading_context", None)  # a spinner would fail loudly

    assert vcs_desk.generate_commit_message("diff") is None
    assert without_spinner(capsys.readouterr().out) == "Please configure AI settings first to generate commit messages.\n"
    assert ai_server.requests == []


def test_commit_message_client_errors_are_reported(ai_server, monkeypatch, capsys, fake_config):
    fake_config.validating(True)
    monkeypatch.delenv("AI_API_KEY")

    assert vcs_desk.generate_commit_message("diff") is None
    assert without_spinner(capsys.readouterr().out) == (
        "Error generating commit message with AI: "
        "API key not set, please set AI_API_KEY environment variable or provide api_key parameter\n"
    )
    assert ai_server.requests == []


def test_spinner_runs_only_while_the_client_is_built(ai_server, monkeypatch, spinner_log):
    def client():
        spinner_log.append(("client", len(ai_server.requests)))
        return chat_link.create_chat_link()

    monkeypatch.setattr(vcs_desk, "create_chat_link", client)

    assert vcs_desk.generate_commit_message("diff") == "OK"
    # Nothing was sent while the spinner ran.
    assert spinner_log == [("enter", "Generating commit message with AI...", "dots"), ("client", 0), "exit"]
    assert len(ai_server.requests) == 1


def test_interrupt_while_the_client_is_built_passes_and_stops_the_spinner(ai_server, monkeypatch):
    exits = []

    @contextlib.contextmanager
    def spinner(message, style):
        try:
            yield
        finally:
            exits.append(sys.exc_info()[0])

    def interrupted():
        raise KeyboardInterrupt

    monkeypatch.setattr(vcs_desk, "loading_context", spinner)
    monkeypatch.setattr(vcs_desk, "create_chat_link", interrupted)

    with pytest.raises(KeyboardInterrupt):
        vcs_desk.generate_commit_message("diff")
    assert exits == [KeyboardInterrupt]


# -- Dialogues ------------------------------------------------------------------------------

STAGE_QUESTION = "Do you want to stage and commit all these changes? [Y/n]: "
ACCEPT_QUESTION = "Accept this message and commit? [Y/n/R (regenerate)]: "
PUSH_AFTER_COMMIT = "Commit successful! Do you want to push to remote repository? [Y/n]: "
PUSH_QUESTION = "Do you want to push to remote repository? [Y/n]: "
RESET_QUESTION = "Are you sure you want to reset to the last commit? [y/N]: "


def banner(title: str) -> str:
    return "\n%s\n%s\n%s\n" % (BANNER_RULE, title, BANNER_RULE)


def assert_in_order(output: str, *pieces: str) -> None:
    """Each piece occurs in the output, after the one before it."""
    at = 0
    for piece in pieces:
        found = output.find(piece, at)
        assert found >= 0, "%r not found after position %d in:\n%s" % (piece, at, output)
        at = found + len(piece)


def committed_repo(git_repo):
    git_repo.write("a.txt", "a\n")
    git_repo.commit_all("init")
    return git_repo


def test_commit_dialogue_stages_regenerates_and_commits(git_repo, ai_server, dialogue):
    committed_repo(git_repo)
    git_repo.write("a.txt", "a\nb\n")
    git_repo.write("new.txt", "new\n")
    unstaged = vcs_desk.get_unstaged_changes()
    ai_server.reply_chat("feat: first try")
    ai_server.reply_chat("\n  feat: add b and a new file\n\n添加 b 和新文件  \n")
    dialogue.answer("", "maybe", "R", "y", "n", "")

    assert vcs_desk.commit_changes() is None

    assert git_repo.git("log", "-1", "--format=%B").rstrip("\n") == "feat: add b and a new file\n\n添加 b 和新文件"
    assert git_repo.git("status", "--porcelain") == ""
    staged = git_repo.git("diff", "--cached", "HEAD~1")
    assert [r.json["messages"] for r in ai_server.requests] == [[{"role": "user", "content": instruction_for(staged)}]] * 2
    assert dialogue.prompts == [STAGE_QUESTION, ACCEPT_QUESTION, ACCEPT_QUESTION, ACCEPT_QUESTION,
                                PUSH_AFTER_COMMIT, PAUSE]
    output = without_spinner(dialogue.output())
    assert output.count(PAUSE) == 1
    assert_in_order(
        output,
        banner("Commit Changes"),
        "正在检查更改...\nNo staged changes found.\nFound the following unstaged changes:\n",
        unstaged + "\n" + STAGE_QUESTION,
        "正在暂存所有更改...\n发现以下更改：\n" + staged + "\n\n",
        "\nAI-generated commit message:\n%s\nfeat: first try\n%s\n" % (MESSAGE_RULE, MESSAGE_RULE),
        ACCEPT_QUESTION + "Invalid choice. Please try again.\n",
        ACCEPT_QUESTION + "Commit message regenerated.\n",
        "%s\nfeat: add b and a new file\n\n添加 b 和新文件\n%s\n" % (MESSAGE_RULE, MESSAGE_RULE),
        ACCEPT_QUESTION + "\nChanges committed successfully!\nGit output: [main ",
        "create mode 100644 new.txt\n\n" + PUSH_AFTER_COMMIT + PAUSE,
    )


def test_commit_dialogue_hands_over_to_the_push(git_repo, git_origin, ai_server, dialogue):
    committed_repo(git_repo)
    git_repo.git("push", "--quiet", "-u", "origin", "main")
    git_repo.write("a.txt", "changed\n")
    git_repo.git("add", "a.txt")
    ai_server.reply_chat("fix: change a")
    dialogue.answer("", "", "", "")

    vcs_desk.commit_changes()

    assert dialogue.prompts == [ACCEPT_QUESTION, PUSH_AFTER_COMMIT, PUSH_QUESTION, PAUSE]
    assert_in_order(without_spinner(dialogue.output()), banner("Push to Remote Repository"),
                    "Successfully pushed to remote repository!\n" + PAUSE)
    assert subprocess.run(["git", "--git-dir", str(git_origin), "rev-parse", "main"], capture_output=True,
                          text=True).stdout.strip() == git_repo.head()


@pytest.mark.parametrize(
    "prepare, answers, reply, expected",
    [
        ("clean", [], None, "正在检查更改...\nNo staged changes found.\nNo staged changes found to commit.\n"),
        ("unstaged", ["N"], None, STAGE_QUESTION + "Commit cancelled.\n"),
        ("unstaged", ["是", ""], "", "正在暂存所有更改...\n发现以下更改："),
        ("staged", ["no"], "feat: nope", ACCEPT_QUESTION + "Commit cancelled.\n"),
        ("staged", ["是", "n"], "feat: x", ACCEPT_QUESTION + "Invalid choice. Please try again.\n"),
        ("staged", [""], "   ", "%s\n\n%s\n%sError during commit: Aborting commit due to empty commit message.\n\n"
         % (MESSAGE_RULE, MESSAGE_RULE, ACCEPT_QUESTION)),
        ("staged", ["", "n"], "docs: note", "Changes committed successfully!\nGit output: [main"),
    ],
    ids=["nothing", "stage-declined", "stage-yes-in-chinese", "message-declined", "chinese-yes-is-invalid",
         "empty-message", "push-declined"],
)
def test_commit_dialogue_outcomes_end_with_one_pause(git_repo, ai_server, dialogue, prepare, answers, reply, expected):
    committed_repo(git_repo)
    if prepare != "clean":
        git_repo.write("a.txt", "a\nmore\n")
    if prepare == "staged":
        git_repo.git("add", "a.txt")
    if reply is not None:
        ai_server.reply_chat(reply)
    dialogue.answer(*answers, "")

    assert vcs_desk.commit_changes() is None

    output = without_spinner(dialogue.output())
    assert_in_order(output, banner("Commit Changes"), expected, PAUSE)
    assert output.endswith(PAUSE) and output.count(PAUSE) == 1
    assert dialogue.pending == []


def test_commit_dialogue_reports_a_broken_repository_as_such(tmp_path, monkeypatch, dialogue):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("GIT_CEILING_DIRECTORIES", str(tmp_path.parent))
    dialogue.answer("")

    vcs_desk.commit_changes()

    assert dialogue.output() == (banner("Commit Changes") + "正在检查更改...\nError getting git diff: "
                                 + NOT_A_REPOSITORY + "\n\n" + PAUSE)


def test_commit_dialogue_ends_on_a_failed_generation(git_repo, ai_server, dialogue, fake_config):
    committed_repo(git_repo)
    git_repo.write("a.txt", "b\n")
    git_repo.git("add", "a.txt")
    fake_config.validating(False)
    dialogue.answer("")

    vcs_desk.commit_changes()

    assert_in_order(dialogue.output(), "发现以下更改：",
                    "Please configure AI settings first to generate commit messages.\nCommit cancelled.\n" + PAUSE)
    assert ai_server.requests == []


def test_commit_dialogue_catches_ordinary_errors_but_not_interrupts(git_repo, dialogue, monkeypatch):
    def broken():
        raise RuntimeError("disk on fire")

    monkeypatch.setattr(vcs_desk, "get_staged_changes", broken)
    dialogue.answer("")
    vcs_desk.commit_changes()
    assert dialogue.output().endswith("正在检查更改...\nError during commit: disk on fire\n" + PAUSE)

    def interrupted():
        raise KeyboardInterrupt

    monkeypatch.setattr(vcs_desk, "get_staged_changes", interrupted)
    shown_before = len(dialogue.output())
    with pytest.raises(KeyboardInterrupt):
        vcs_desk.commit_changes()
    assert dialogue.output()[shown_before:].endswith("正在检查更改...\n")


def with_latin1_log_output(git_repo):
    """git then writes commit subjects in ISO-8859-1, which is not UTF-8."""
    git_repo.git("config", "i18n.logOutputEncoding", "ISO-8859-1")


def test_successful_commit_and_reset_with_undecodable_output(git_repo, ai_server, dialogue):
    committed_repo(git_repo)
    with_latin1_log_output(git_repo)
    git_repo.write("a.txt", "b\n")
    git_repo.git("add", "a.txt")
    ai_server.reply_chat("feat: café")
    dialogue.answer("", "n", "")
    vcs_desk.commit_changes()
    git_repo.write("a.txt", "c\n")
    dialogue.answer("y", "")
    vcs_desk.reset_to_last_commit()

    output = without_spinner(dialogue.output())
    assert_in_order(output, "Changes committed successfully!\nGit output: [main ", "feat: caf\ufffd\n",
                    "Successfully reset to the last commit.\nGit output: HEAD is now at ", "feat: caf\ufffd\n")
    assert "Error" not in output
    assert (git_repo.path / "a.txt").read_text() == "b\n"


# -- Push -----------------------------------------------------------------------------------


def test_push_to_a_bare_origin(git_repo, git_origin, dialogue):
    committed_repo(git_repo)
    git_repo.git("push", "--quiet", "-u", "origin", "main")
    git_repo.write("a.txt", "two\n")
    git_repo.commit_all("second")
    dialogue.answer("", "")

    assert vcs_desk.push_to_remote() is None

    remotes = "origin\t%s (fetch)\norigin\t%s (push)\n" % (git_origin, git_origin)
    assert dialogue.output() == (
        banner("Push to Remote Repository")
        + "正在检查远程仓库配置...\nFound remote repositories:\n" + remotes + "\n"
        + PUSH_QUESTION + "Pushing to remote repository...\nSuccessfully pushed to remote repository!\n" + PAUSE
    )
    assert run_in(git_origin, "rev-parse", "main") == git_repo.head()

    # Nothing new: git says "Everything up-to-date" on its error stream and succeeds.
    dialogue.answer("y", "")
    vcs_desk.push_to_remote()
    assert dialogue.output().endswith("Successfully pushed to remote repository!\n" + PAUSE)


def run_in(git_dir: pathlib.Path, *args: str) -> str:
    return subprocess.run(["git", "--git-dir", str(git_dir), *args], capture_output=True, text=True,
                          check=True).stdout.strip()


def test_push_without_upstream_shows_gits_error(git_repo, git_origin, dialogue):
    committed_repo(git_repo)
    dialogue.answer("", "")

    vcs_desk.push_to_remote()

    assert_in_order(dialogue.output(), "Pushing to remote repository...\n",
                    "Error pushing to remote: fatal: The current branch main has no upstream branch.",
                    "git push --set-upstream origin main\n", "\n\n" + PAUSE)
    assert "Successfully" not in dialogue.output()


def test_push_without_a_remote(git_repo, dialogue):
    dialogue.answer("")

    vcs_desk.push_to_remote()

    assert dialogue.output().endswith("正在检查远程仓库配置...\nNo remote repository configured.\n" + PAUSE)
    assert dialogue.prompts == [PAUSE]


@pytest.mark.parametrize(
    "answer, pushed",
    [("", True), (" YES ", True), ("Y", True), ("是", True), ("n", False), ("No", False), ("later", False)],
)
def test_push_confirmation(git_repo, git_origin, dialogue, answer, pushed):
    committed_repo(git_repo)
    git_repo.git("push", "--quiet", "-u", "origin", "main")
    pushed_before = git_repo.head()
    git_repo.commit_all("second", allow_empty=True)
    dialogue.answer(answer, "")

    vcs_desk.push_to_remote()

    tail = ("Pushing to remote repository...\nSuccessfully pushed to remote repository!\n" if pushed
            else "Push cancelled.\n")
    assert dialogue.output().endswith(PUSH_QUESTION + tail + PAUSE)
    assert run_in(git_origin, "rev-parse", "main") == (git_repo.head() if pushed else pushed_before)


@pytest.mark.parametrize(
    "error, hint",
    [
        ("error: nothing to push\n", "Nothing to push - everything is up to date."),
        ("fatal: Authentication failed for 'https://example.com/r.git/'\n",
         "Authentication failed. Please check your credentials."),
        ("git@example.com: PERMISSION DENIED (publickey).\n", "Authentication failed. Please check your credentials."),
        ("error: no such branch 'topic'\n", "Branch error. The branch may not exist on remote."),
        ("Permission denied, and nothing to push either\n", "Nothing to push - everything is up to date."),
        ("fatal: unable to access remote\n", None),
    ],
    ids=["nothing-to-push", "authentication", "permission-denied-capitals", "no-such-branch", "first-match-wins",
         "no-hint"],
)
def test_push_failure_hints(git_repo, fake_git, dialogue, error, hint):
    git_repo.git("remote", "add", "origin", "https://example.com/r.git")
    fake_git.answer("push", stderr=error, status=1)
    dialogue.answer("", "")

    vcs_desk.push_to_remote()

    expected = "Error pushing to remote: " + error + "\n" + (hint + "\n" if hint else "") + PAUSE
    assert dialogue.output().endswith("Pushing to remote repository...\n" + expected)


@pytest.mark.parametrize("credentials", ["alice:s3cret-token", "alice:pa#ss", "alice:S3cr3t/Pass",
                                         "alice:s3cret?x=1", "alice:p@ss/w#rd?s3cret:x", "alice:12/s3cret"])
def test_push_never_shows_credentials_of_remote_urls(git_repo, fake_git, dialogue, credentials):
    git_repo.git("remote", "add", "origin", "https://%s@example.com/r.git" % credentials)
    fake_git.answer("push", stderr="fatal: Authentication failed for 'https://%s@example.com/r.git/'\n" % credentials,
                    status=128)
    dialogue.answer("", "")

    vcs_desk.push_to_remote()

    output = dialogue.output()
    assert "s3cret" not in output and "alice" not in output and "Pass" not in output
    assert_in_order(output, "origin\thttps://***@example.com/r.git (fetch)\n",
                    "Error pushing to remote: fatal: Authentication failed for 'https://***@example.com/r.git/'\n",
                    "Authentication failed. Please check your credentials.\n" + PAUSE)


def test_push_outside_a_repository(tmp_path, monkeypatch, dialogue):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("GIT_CEILING_DIRECTORIES", str(tmp_path.parent))
    dialogue.answer("")

    vcs_desk.push_to_remote()

    assert dialogue.output().endswith(
        "正在检查远程仓库配置...\n"
        "Error pushing to remote: " + NOT_A_REPOSITORY + "\n\n" + PAUSE)


def test_push_reports_the_end_of_input_at_its_question(git_repo, fake_git, dialogue):
    git_repo.git("remote", "add", "origin", "https://example.com/r.git")
    dialogue.answer(EOFError("EOF when reading a line"), "")

    vcs_desk.push_to_remote()

    assert dialogue.output().endswith(PUSH_QUESTION + "Error pushing to remote: EOF when reading a line\n" + PAUSE)


# -- Reset ----------------------------------------------------------------------------------


@pytest.mark.parametrize("answer", ["", "n", "no", "sure"], ids=["enter", "n", "no", "other"])
def test_reset_defaults_to_no(git_repo, dialogue, answer):
    committed_repo(git_repo)
    git_repo.write("a.txt", "local work\n")
    dialogue.answer(answer, "")

    assert vcs_desk.reset_to_last_commit() is None

    assert dialogue.output() == (banner("WARNING: This will reset all uncommitted changes!") + RESET_QUESTION
                                 + "Operation cancelled.\n" + PAUSE)
    assert (git_repo.path / "a.txt").read_text() == "local work\n"


@pytest.mark.parametrize("answer", ["y", " YES ", "是"])
def test_reset_throws_away_local_changes(git_repo, dialogue, answer):
    committed_repo(git_repo)
    git_repo.write("a.txt", "local work\n")
    dialogue.answer(answer, "")

    vcs_desk.reset_to_last_commit()

    assert dialogue.output().endswith(
        RESET_QUESTION + "Successfully reset to the last commit.\nGit output: HEAD is now at %s init\n%s"
        % (git_repo.head()[:7], PAUSE))
    assert (git_repo.path / "a.txt").read_text() == "a\n"


def test_reset_outside_a_repository(tmp_path, monkeypatch, dialogue):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("GIT_CEILING_DIRECTORIES", str(tmp_path.parent))
    dialogue.answer("y", "")

    vcs_desk.reset_to_last_commit()

    assert dialogue.output().endswith(
        "Error resetting to last commit: " + NOT_A_REPOSITORY + "\n\n" + PAUSE)


# -- All dialogues --------------------------------------------------------------------------


@pytest.mark.parametrize(
    "dialogue_function, answers, error_line",
    [
        (vcs_desk.push_to_remote, [""], "Error pushing to remote: " + GIT_NOT_FOUND),
        (vcs_desk.reset_to_last_commit, ["y", ""], "Error resetting to last commit: " + GIT_NOT_FOUND),
        (vcs_desk.commit_changes, [""], "Error getting git diff: [Errno 2] No such file or directory: 'git'"),
    ],
    ids=["push", "reset", "commit"],
)
def test_dialogues_without_git(git_repo, no_git, dialogue, dialogue_function, answers, error_line):
    dialogue.answer(*answers)

    dialogue_function()

    assert dialogue.output().endswith(error_line + "\n" + PAUSE)
    assert dialogue.output().count(PAUSE) == 1


@pytest.mark.parametrize("interrupt", [KeyboardInterrupt, EOFError], ids=["ctrl-c", "end-of-input"])
def test_reset_question_errors_reach_the_caller(git_repo, dialogue, interrupt):
    dialogue.answer(interrupt)

    with pytest.raises(interrupt):
        vcs_desk.reset_to_last_commit()
    assert PAUSE not in dialogue.output()


def test_interrupt_at_the_push_question_ends_at_once(git_repo, dialogue):
    git_repo.git("remote", "add", "origin", "https://example.com/r.git")
    dialogue.answer(KeyboardInterrupt)

    with pytest.raises(KeyboardInterrupt):
        vcs_desk.push_to_remote()
    assert dialogue.output().endswith(PUSH_QUESTION)


# -- Untracked files, natively rendered as git renders them ---------------------------------

from reference import plain_unstaged  # noqa: E402


def every_kind_of_untracked_file(repo):
    """Untracked files of every kind git shows differently, beside one tracked change."""
    repo.write("tracked.txt", "one\n")
    repo.write("dir/tracked.txt", "nested\n")
    repo.commit_all("init")
    repo.write("tracked.txt", "one\ntwo\n")
    for name, content in [
        ("plain.txt", b"hello\nworld\n"),
        ("empty", b""),
        ("no-newline.txt", b"first\nlast"),
        ("caf\u00e9.txt", "bonjour \u00e9\n".encode()),
        ('quote"d', b"q\n"),
        ("back\\slash", b"b\n"),
        ("tab\tname", b"t\n"),
        ("new\nline", b"n\n"),
        (" lead and trail ", b"blanks around the name\n"),
        ("sp ace.txt", b"x\n"),
        ("crlf.txt", b"a\r\nb\r\n"),
        ("lone-cr.txt", b"a\rb\nc\r"),
        ("trailing-blanks.txt", b"x  \n\t\n"),
        ("unicode-blank-end.txt", "x\n\u3000\x1c\n".encode()),
        ("zero-after-probe.bin", b"a" * 5000 + b"\0tail\n"),
        ("zero-after-git-probe.txt", b"a\n" * 4100 + b"\0\n"),
        ("latin1.txt", b"caf\xe9\nna\xefve\n"),
        ("exactly-1MiB.txt", (b"0123456789abcde\n" * 65536)),
        ("copy-of-tracked.txt", b"one\n"),
        ("dir/inner.txt", b"inner\n"),
        ("dir/inner-run.sh", b"#!/bin/sh\necho inner\n"),
        ("run.sh", b"#!/bin/sh\necho hi\n"),
    ]:
        repo.write(name, content)
    os.chmod(str(repo.path / "run.sh"), 0o755)
    os.chmod(str(repo.path / "dir/inner-run.sh"), 0o744)
    os.symlink("plain.txt", str(repo.path / "link"))
    os.symlink("../plain.txt", str(repo.path / "dir" / "link-up"))


def blob_with_prefix_of(repo, content: bytes, digits: int) -> None:
    """Stores an object whose name shares `digits` leading hex digits with the blob of `content`."""
    import hashlib

    def name(data: bytes) -> str:
        return hashlib.sha1(b"blob %d\0" % len(data) + data).hexdigest()

    target = name(content)[:digits]
    number = 0
    while not name(b"filler %d\n" % number).startswith(target):
        number += 1
    subprocess.run(["git", "hash-object", "-w", "--stdin"], input=b"filler %d\n" % number, cwd=str(repo.path),
                   check=True, capture_output=True)


@pytest.mark.parametrize(
    "setting, folder",
    [
        ("default", "."),
        ("default", "dir"),
        ("abbreviation-collisions", "."),
        ("attributes", "."),
        ("attributes", "dir"),
        ("quote-path-off", "."),
        ("colours-always", "."),
    ],
    ids=["default", "from-subfolder", "abbreviation-collisions", "attributes", "attributes-from-subfolder",
         "quote-path-off", "colours-always"],
)
def test_untracked_files_read_as_one_git_run_per_file_shows_them(git_repo, monkeypatch, setting, folder):
    every_kind_of_untracked_file(git_repo)
    if setting == "abbreviation-collisions":
        # Four digits would be git's length: objects sharing four and five digits with two of the
        # files make git write those longer; a copy of a tracked file names a stored object.
        git_repo.git("config", "core.abbrev", "4")
        blob_with_prefix_of(git_repo, b"hello\nworld\n", 4)
        blob_with_prefix_of(git_repo, b"q\n", 5)
    elif setting == "attributes":
        (git_repo.path / ".git" / "info" / "attributes").write_text("*.txt text eol=crlf\n*.sh diff=shell\n")
    elif setting == "quote-path-off":
        git_repo.git("config", "core.quotePath", "false")
    elif setting == "colours-always":
        git_repo.git("config", "color.ui", "always")
    monkeypatch.chdir(git_repo.path / folder)

    shown = vcs_desk.get_unstaged_changes()

    assert shown == plain_unstaged.unstaged_changes()
    if setting == "abbreviation-collisions":
        abbreviations = re.findall(r"^index 0000\.\.([0-9a-f]+)$", shown, re.MULTILINE)
        assert sorted({len(a) for a in abbreviations}) == [4, 5, 6]


def test_untracked_files_cost_no_git_run_each(git_repo, recorded_runs):
    for number in range(40):
        git_repo.write("new/file-%02d.txt" % number, "line %d\n" % number)

    shown = vcs_desk.get_unstaged_changes()

    assert shown.count("\ndiff --git a/new/file-") == 40
    assert len(recorded_runs.calls) <= 6


# -- Environment files' lines never sent ------------------------------------------------------

SECRET = "sk-live-secret"
WITHHELD = "# (content withheld: environment file)"


def environment_file_change(repo, case: str) -> str:
    """Prepares one way an environment file's secret can reach a diff, beside a change of app.py;
    returns the part of the section's first line that names the file."""
    repo.write("app.py", "print('app')\n")
    repo.write("settings.txt", "AI_API_KEY=%s\nPORT=1\n" % SECRET)
    if case == "tracked-changed":
        repo.write(".env", "PORT=1\n")
    repo.commit_all("init")
    repo.write("app.py", "print('changed app')\n")
    if case == "untracked":
        repo.write(".env", "AI_API_KEY=%s\n" % SECRET)
        return "diff --git a/.env b/.env"
    if case == "untracked-not-utf8":
        repo.write("config/prod.env", b"AI_API_KEY=" + SECRET.encode() + b"\n\xff\n")
        return "diff --git a/config/prod.env b/config/prod.env"
    if case == "untracked-quoted-name":
        repo.write("caf\u00e9.env", "AI_API_KEY=%s\n" % SECRET)
        return 'diff --git "a/caf\\303\\251.env" "b/caf\\303\\251.env"'
    if case == "staged":
        repo.write(".env.local", "AI_API_KEY=%s\n" % SECRET)
        repo.git("add", ".env.local", "app.py")
        return "diff --git a/.env.local b/.env.local"
    if case == "tracked-changed":
        repo.write(".env", "PORT=1\nAI_API_KEY=%s\n" % SECRET)
        return "diff --git a/.env b/.env"
    assert case == "renamed-to-env"
    repo.git("mv", "settings.txt", ".env")
    repo.write(".env", "AI_API_KEY=%s\nPORT=1\nDEBUG=1\n" % SECRET)
    repo.git("add", ".env", "app.py")
    assert "rename to .env" in repo.git("diff", "--cached")
    return "diff --git a/settings.txt b/.env"


def staged_something(repo) -> bool:
    return repo.git("diff", "--cached") != ""


ENVIRONMENT_CASES = ["untracked", "untracked-not-utf8", "untracked-quoted-name", "staged", "tracked-changed",
                     "renamed-to-env"]


@pytest.mark.parametrize("case", ENVIRONMENT_CASES)
@pytest.mark.parametrize("kind", ["plain-commit", "enhanced-commit", "review", "review-concise"])
def test_environment_files_lines_are_never_sent(git_repo, ai_server, dialogue, case, kind):
    import query_booster

    first_line = environment_file_change(git_repo, case)
    answers = ["n", ""] if staged_something(git_repo) else ["", "n", ""]
    if kind == "plain-commit":
        ai_server.reply_chat("feat: change app")
        dialogue.answer(*answers)
        vcs_desk.commit_changes()
        sent = 1
    elif kind == "enhanced-commit":
        ai_server.reply_chat(json.dumps({"files": ["app.py"], "reason": "changed"}))
        ai_server.reply_chat("feat: change app")
        dialogue.answer(*answers)
        vcs_desk.commit_changes_enhanced()
        sent = 2
    else:
        # The diff the review takes: the staged one, else the unstaged one.
        diff = vcs_desk.get_staged_changes()
        if not diff.strip():
            diff = vcs_desk.get_unstaged_changes()
        assert SECRET in diff  # what git shows keeps it; only what is sent loses it
        ai_server.reply_chat("looks fine")
        mode = "diff_review" if kind == "review" else "diff_review_concise"
        assert query_booster.QueryBooster()._generate_enhanced_prompt("review", {}, mode, diff) == "looks fine"
        sent = 1

    requests = ai_server.requests
    assert len(requests) == sent
    for request in requests:
        body = request.body.decode("utf-8")
        assert SECRET not in body
        text = "\n".join(message["content"] for message in request.json["messages"])
        assert first_line + "\n" in text
        assert text.count(WITHHELD) == 1
        assert "print('changed app')" in text  # other files are sent as they are


def test_a_withheld_section_keeps_its_header_and_ends_where_the_next_begins(git_repo, ai_server):
    git_repo.write("a.txt", "a\n")
    git_repo.write(".env", "KEY=old\n")
    git_repo.commit_all("init")
    git_repo.write("a.txt", "a\nb\n")
    git_repo.write(".env", "KEY=%s\n" % SECRET)
    git_repo.write("z.txt", "z\n")
    git_repo.write(".envrc", "export KEY=%s" % SECRET)
    diff = vcs_desk.get_unstaged_changes()

    vcs_desk.generate_commit_message(diff)

    sent = ai_server.last_request.json["messages"][0]["content"]
    # Each keeps its names, loses its object names (the index line) and its lines.
    expected = re.sub(r"(diff --git a/\.env b/\.env\n)index \w+\.\.\w+ 100644\n(--- a/\.env\n\+\+\+ b/\.env\n)"
                      r"(?:[^\n]*\n)*?(?=diff --git a/a\.txt)", r"\1\2" + WITHHELD + "\n", diff)
    expected = re.sub(r"(diff --git a/\.envrc b/\.envrc\nnew file mode 100644\n)index 0+\.\.\w+\n(--- /dev/null\n"
                      r"\+\+\+ b/\.envrc\n)(?:[^\n]*\n)*?[^\n]*(?=\ndiff --git a/z\.txt)", r"\1\2" + WITHHELD,
                      expected)
    assert SECRET not in expected and expected.count(WITHHELD) == 2 and expected.count("\nindex ") == 2
    assert sent == instruction_for(expected)


# -- Staging everything from a subfolder ------------------------------------------------------


@pytest.mark.parametrize(
    "dialogue_function, relative",
    [("commit_changes", False), ("commit_changes_enhanced", False), ("commit_changes", True)],
    ids=["plain", "enhanced", "plain-diffs-of-the-folder-only"],
)
def test_commit_from_a_subfolder_commits_what_it_showed(git_repo, ai_server, dialogue, monkeypatch,
                                                        dialogue_function, relative):
    if relative:
        git_repo.git("config", "diff.relative", "true")
    git_repo.write("top.txt", "top\n")
    git_repo.write("gone.txt", "gone\n")
    git_repo.write("sub/inner.txt", "inner\n")
    git_repo.commit_all("init")
    git_repo.write("top.txt", "top changed\n")
    (git_repo.path / "gone.txt").unlink()
    git_repo.write("sub/inner.txt", "inner changed\n")
    git_repo.write("sub/new.txt", "new\n")
    git_repo.write("elsewhere.txt", "not listed from the subfolder\n")
    monkeypatch.chdir(git_repo.path / "sub")
    shown = vcs_desk.get_unstaged_changes()
    if dialogue_function == "commit_changes_enhanced":
        ai_server.reply_chat(json.dumps({"files": ["inner.txt"], "reason": "changed"}))
    ai_server.reply_chat("feat: everything shown")
    dialogue.answer("", "", "n", "")

    getattr(vcs_desk, dialogue_function)()

    committed = git_repo.git("show", "--name-status", "--no-relative", "--format=", "HEAD").split("\n")
    if relative:
        # Only this folder's changes are shown, and only they are committed.
        assert sorted(filter(None, committed)) == ["A\tsub/new.txt", "M\tsub/inner.txt"]
        assert "top.txt" not in shown and "gone.txt" not in shown
        assert git_repo.git("status", "--porcelain") == " D gone.txt\n M top.txt\n?? elsewhere.txt\n"
        return
    assert sorted(filter(None, committed)) == ["A\tsub/new.txt", "D\tgone.txt", "M\tsub/inner.txt", "M\ttop.txt"]
    for name in ("a/top.txt", "a/gone.txt", "a/sub/inner.txt", "#   new.txt"):
        assert name in shown
    assert "elsewhere" not in shown
    assert git_repo.git("status", "--porcelain") == "?? elsewhere.txt\n"


# -- Staging everything in a home folder kept as a repository ---------------------------------

HOME_UNTRACKED = {
    ".ssh/id_ed25519": "-----BEGIN OPENSSH PRIVATE KEY-----\nSSHKEYSECRET\n",
    "Documents/bank.txt": "IBAN BANKSECRET\n",
}


def home_git(*args: str) -> str:
    return subprocess.run(["git", *args], cwd=os.environ["HOME"], capture_output=True, check=True, text=True,
                          encoding="utf-8").stdout


@pytest.fixture
def dotfiles_home(git_repo, tmp_path, monkeypatch):
    """HOME kept as a repository, as dotfiles are, with a remote it pushes to and the working
    directory in it: `notes.txt` changed and `old.txt` deleted, a key and a bank document
    untracked."""
    home = pathlib.Path(os.environ["HOME"])
    remote = tmp_path / "dotfiles.git"
    home_git("init", "--quiet", "--bare", "-b", "main", str(remote))
    home_git("init", "--quiet", "-b", "main")
    home_git("config", "commit.gpgsign", "false")
    for name, text in ((".bashrc", "alias ll='ls -l'\n"), ("notes.txt", "first\n"), ("old.txt", "old\n")):
        (home / name).write_text(text, encoding="utf-8")
    home_git("add", ".bashrc", "notes.txt", "old.txt")
    home_git("commit", "--quiet", "-m", "dotfiles")
    home_git("remote", "add", "origin", str(remote))
    home_git("push", "--quiet", "-u", "origin", "main")
    (home / "notes.txt").write_text("first\nsecond\n", encoding="utf-8")
    (home / "old.txt").unlink()
    for path, content in HOME_UNTRACKED.items():
        (home / path).parent.mkdir(parents=True, exist_ok=True)
        (home / path).write_text(content, encoding="utf-8")
    monkeypatch.chdir(home)
    return home, remote


def staged_names() -> list:
    return sorted(home_git("diff", "--cached", "--name-only").splitlines())


@pytest.mark.parametrize("dialogue_function", ["commit_changes", "commit_changes_enhanced"])
@pytest.mark.parametrize("show_untracked", [None, "no"], ids=["untracked-shown", "untracked-not-shown"])
def test_enter_in_a_home_folder_commits_and_pushes_only_what_was_shown(dotfiles_home, ai_server, dialogue,
                                                                       dialogue_function, show_untracked):
    home, remote = dotfiles_home
    if show_untracked is not None:
        home_git("config", "status.showUntrackedFiles", show_untracked)
    if dialogue_function == "commit_changes_enhanced":
        ai_server.reply_chat(json.dumps({"files": ["notes.txt"], "reason": "changed"}))
    ai_server.reply_chat("chore: update dotfiles")
    dialogue.answer("", "", "", "", "")  # stage, accept, push, confirm the push, pause

    getattr(vcs_desk, dialogue_function)()

    assert dialogue.pending == []
    committed = sorted(filter(None, home_git("show", "--name-status", "--format=", "HEAD").split("\n")))
    assert home_git("rev-parse", "HEAD") == home_git("--git-dir", str(remote), "rev-parse", "main")
    sent = "\n".join(request.body.decode("utf-8") for request in ai_server.requests)
    output = dialogue.output()
    if show_untracked is None:
        # Untracked files shown: `git add .` as it always has.
        assert "#   Documents/bank.txt" in output and "#   .ssh/id_ed25519" in output
        assert committed == ["A\t.ssh/id_ed25519", "A\tDocuments/bank.txt", "D\told.txt", "M\tnotes.txt"]
        assert "BANKSECRET" in sent
        return
    # Not shown: the tracked changes shown are committed and pushed, nothing else.
    assert "Documents" not in output and ".ssh" not in output
    assert committed == ["D\told.txt", "M\tnotes.txt"]
    assert "BANKSECRET" not in sent and "SSHKEYSECRET" not in sent
    assert home_git("status", "--porcelain", "--untracked-files=all") == "?? .ssh/id_ed25519\n?? Documents/bank.txt\n"


# Each value git takes (any source, the last one winning) against whether git shows untracked
# files with it: "no", or a boolean spelling of false, hides them; a value git refuses
# (`git status` and `git commit` stop at once) shows none either.
SHOW_UNTRACKED_VALUES = [
    (None, "local", True), ("normal", "local", True), ("all", "local", True), ("true", "local", True),
    ("no", "local", False), ("NO", "local", False), ("false", "local", False), ("off", "local", False),
    ("0", "local", False), ("", "local", False), ("maybe", "local", False),
    ("no", "global", False), ("no", "command-line", False), ("normal", "command-line-over-local-no", True),
]


@pytest.mark.parametrize("folder", ["top", "subfolder", "subfolder-diff-relative"])
@pytest.mark.parametrize("value, source, shown", SHOW_UNTRACKED_VALUES,
                         ids=["%s-%s" % (value, source) for value, source, _ in SHOW_UNTRACKED_VALUES])
def test_staging_everything_in_a_home_folder_stages_what_the_changes_show(dotfiles_home, tmp_path, monkeypatch,
                                                                         value, source, shown, folder):
    home, _ = dotfiles_home
    if source == "local" and value is not None:
        home_git("config", "status.showUntrackedFiles", value)
    elif source == "global":
        global_config = tmp_path / "global-gitconfig"
        monkeypatch.setenv("GIT_CONFIG_GLOBAL", str(global_config))
        home_git("config", "--global", "status.showUntrackedFiles", value)
    elif source.startswith("command-line"):
        if source.endswith("over-local-no"):
            home_git("config", "status.showUntrackedFiles", "no")
        monkeypatch.setenv("GIT_CONFIG_COUNT", "1")
        monkeypatch.setenv("GIT_CONFIG_KEY_0", "status.showUntrackedFiles")
        monkeypatch.setenv("GIT_CONFIG_VALUE_0", value)
    if folder != "top":
        monkeypatch.chdir(home / "Documents")
    if folder.endswith("diff-relative"):
        home_git("config", "diff.relative", "true")

    changes = vcs_desk.get_unstaged_changes()
    assert vcs_desk.stage_all_changes() is True

    assert ("\n#   %sbank.txt\n" % ("Documents/" if folder == "top" else "") in changes) == shown
    if folder == "subfolder-diff-relative":
        # Only this folder's changes are shown, and only they are staged.
        assert "notes.txt" not in changes
        assert staged_names() == (["Documents/bank.txt"] if shown else [])
        return
    expected = ["notes.txt", "old.txt"]
    if shown:
        expected += ["Documents/bank.txt"] + ([".ssh/id_ed25519"] if folder == "top" else [])
    assert staged_names() == sorted(expected)


# -- Outside text on the terminal -------------------------------------------------------------

TITLE = "\x1b]0;owned\x07"
CLIPBOARD = "\x1b]52;c;ZXZpbA==\x07"
LINK = "\x1b]8;;https://example.com\x1b\\here\x1b]8;;\x1b\\"


@pytest.mark.parametrize("dialogue_function", ["commit_changes", "commit_changes_enhanced"])
def test_escape_sequences_reach_the_terminal_only_visibly_and_the_commit_raw(git_repo, ai_server, dialogue,
                                                                           dialogue_function):
    git_repo.write("a.txt", "a\n")
    git_repo.commit_all("init")
    git_repo.write("notes.txt", "title " + TITLE + "\nclipboard " + CLIPBOARD + "\nlink " + LINK + "\n")
    message = "feat: add notes " + TITLE + CLIPBOARD + LINK
    if dialogue_function == "commit_changes_enhanced":
        ai_server.reply_chat(json.dumps({"files": ["a.txt"], "reason": "related"}))
    ai_server.reply_chat(message)
    dialogue.answer("", "", "n", "")

    getattr(vcs_desk, dialogue_function)()

    output = dialogue.output()
    assert "\x1b" not in without_spinner(output).replace("\r\x1b[K", "") and "\x07" not in output
    assert "title ^[]0;owned^G" in output  # the untracked file's content, shown
    assert "feat: add notes ^[]0;owned^G^[]52;c;ZXZpbA==^G^[]8;;https://example.com^[\\here" in output
    assert git_repo.git("log", "-1", "--format=%B").rstrip("\n") == message
    assert git_repo.git("show", "HEAD:notes.txt") == (git_repo.path / "notes.txt").read_text()


def test_a_conflicted_environment_file_is_withheld_from_a_review(git_repo, ai_server):
    import query_booster

    git_repo.write(".env", "KEY=base\n")
    git_repo.commit_all("base")
    git_repo.git("checkout", "--quiet", "-b", "other")
    git_repo.write(".env", "KEY=%s-other\n" % SECRET)
    git_repo.commit_all("other")
    git_repo.git("checkout", "--quiet", "main")
    git_repo.write(".env", "KEY=%s-main\n" % SECRET)
    git_repo.commit_all("main")
    with pytest.raises(subprocess.CalledProcessError):
        git_repo.git("merge", "--quiet", "other")
    diff = vcs_desk.get_unstaged_changes()
    assert diff.startswith("diff --cc .env\n") and SECRET in diff
    ai_server.reply_chat("resolve it")

    query_booster.QueryBooster()._generate_enhanced_prompt("review", {}, "diff_review", diff)

    body = ai_server.last_request.body.decode("utf-8")
    assert SECRET not in body and "diff --cc .env\\n" in body and WITHHELD in body
