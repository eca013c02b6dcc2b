"""vcs_desk: the commit whose message the AI writes with project context.

A real repository, the real prompt engine and the real openai library against the loopback
server: the first chat request is the engine's file choice, the next ones ask for the message.
"""

from __future__ import annotations

import collections
import json
import re
import sys

import pytest

import query_booster
import vcs_desk

pytestmark = pytest.mark.usefixtures("english")

PAUSE = "Press Enter to continue..."
BANNER = "\n%s\nCommit Changes (Enhanced)\n%s\n" % ("=" * 60, "=" * 60)
PLAIN_BANNER = "\n%s\nCommit Changes\n%s\n" % ("=" * 60, "=" * 60)
MESSAGE_RULE = "-" * 40
STAGE_QUESTION = "Do you want to stage and commit all these changes? [Y/n]: "
ACCEPT_QUESTION = "Accept this message and commit? [Y/n/R (regenerate)]: "
PUSH_QUESTION = "Commit successful! Do you want to push to remote repository? [Y/n]: "
SPINNER = ("enter", "ing...", "dots")
MESSAGE_SPINNER = ("enter", "Generating commit message with AI...", "dots")

SELECTION_QUESTION = (
    "请分析这个git diff，并从项目文件列表中选择与这些修改最相关的文件。\n        \n这些文件应该包含：\n"
    "1. 被修改文件的相关依赖\n2. 受影响的调用方\n3. 相关的配置或测试文件\n\nGit Diff:\n"
)
SYSTEM_INSTRUCTION = (
    "你是一个专业的Git提交信息生成专家。用户会提供：\n1. Git diff（代码修改）\n2. 相关的代码文件内容作为上下文\n"
    "3. 项目结构\n\n你的任务是基于提供的git diff和代码上下文，生成高质量的conventional commit message。\n\n"
    "生成的提交信息应该：\n1. 遵循conventional commits格式\n2. 准确描述修改的内容和目的\n"
    "3. 考虑修改对相关文件和模块的影响\n4. 指出潜在的影响范围或需要注意的地方\n"
    "5. 生成英文和中文两个版本，英文在上，中文在下，用换行分隔\n\n"
)
ENGLISH_LINE = "Please generate commit message in English."
CHINESE_LINE = "请用中文生成提交信息。"
CLOSING = (
    "\n\n请基于以上信息生成conventional commit message。\n\n格式要求：\n"
    "1. 使用conventional commits格式（type(scope): description）\n2. 英文版本在前，中文版本在后\n"
    "3. 每个版本不超过50字符的标题\n4. 可以包含简要的变更说明\n5. 带上修改可能会导致的问题和需要检查的地方\n\n"
    "必须生成英文和中文两个版本，换行隔开每个语言的版本，提交信息要简洁，英文在上中文在下"
)


def without_spinner(output: str) -> str:
    return re.sub(r"(\r[^\r\n]*)+\r", "", output)


def assert_in_order(output: str, *pieces: str) -> None:
    at = 0
    for piece in pieces:
        found = output.find(piece, at)
        assert found >= 0, "%r not found after position %d in:\n%s" % (piece, at, output)
        at = found + len(piece)


def user_message(tree: str, diff: str, files: "dict[str, str]") -> str:
    sections = "\n".join("## %s\n```\n%s\n```" % (path, text) for path, text in files.items())
    return ("项目结构：\n```\n" + tree + "\n```\n\n" + "Git Diff（代码修改）：\n```diff\n" + diff + "\n```\n\n"
            + "相关代码文件（作为上下文）：\n" + sections + CLOSING)


def choose(*files: str) -> str:
    return json.dumps({"files": list(files), "reason": "related"})


@pytest.fixture
def project_repo(git_repo):
    """A committed project: two code files, one of exactly 1000 characters, one longer."""
    git_repo.write("app.py", "import util\n" + "x = 1\n" * 200)
    git_repo.write("util.py", "u" * 999 + "\n")
    git_repo.write("README.md", "# shop\n")
    git_repo.commit_all("init")
    return git_repo


def test_enhanced_commit_chooses_files_then_commits_the_trimmed_message(project_repo, ai_server, dialogue,
                                                                        spinner_log):
    # A diff longer than the choice request takes.
    project_repo.write("app.py", "import util\n" + "y = 2 # changed line\n" * 300)
    project_repo.git("add", "app.py")
    staged = project_repo.git("diff", "--cached")
    assert len(staged) > 5000
    ai_server.reply_chat("```json\n%s\n```" % choose("app.py", "util.py", "missing.py"))
    ai_server.reply_chat("\n  feat(app): change y\n\n修改 y  \n")
    dialogue.answer("", "n", "")

    assert vcs_desk.commit_changes_enhanced() is None

    assert project_repo.git("log", "-1", "--format=%B").rstrip("\n") == "feat(app): change y\n\n修改 y"
    selection, message = ai_server.requests
    assert selection.json["temperature"] == 0.3
    assert selection.json["messages"][1]["content"].startswith(
        "用户任务提示词：\n" + SELECTION_QUESTION + staged[:2000] + "\n" + "\n\n项目文件列表（包含定义和注释信息）：\n")
    tree = query_booster.QueryBooster()._generate_project_tree()
    app_text = (project_repo.path / "app.py").read_text()
    files = {"app.py": app_text[:1000], "util.py": "u" * 999 + "\n"}
    assert message.json["messages"] == [
        {"role": "system", "content": SYSTEM_INSTRUCTION + ENGLISH_LINE},
        {"role": "user", "content": user_message(tree, staged, files)},
    ]
    assert message.json["temperature"] == 0.5
    assert dialogue.prompts == [ACCEPT_QUESTION, PUSH_QUESTION, PAUSE]
    output = without_spinner(dialogue.output())
    assert output.count(PAUSE) == 1 and output.endswith(PAUSE)
    assert staged not in output
    assert_in_order(
        output,
        BANNER,
        "\nAI-generated commit message:\n%s\nfeat(app): change y\n\n修改 y\n%s\n" % (MESSAGE_RULE, MESSAGE_RULE),
        ACCEPT_QUESTION + "\nChanges committed successfully!\nGit output: [main ",
        " 1 file changed, 300 insertions(+), 200 deletions(-)\n\n" + PUSH_QUESTION + PAUSE,
    )
    assert spinner_log == [SPINNER, "exit", SPINNER, "exit", MESSAGE_SPINNER, "exit"]


def test_enhanced_commit_stages_everything_and_regenerates_from_the_same_files(project_repo, ai_server, dialogue,
                                                                              spinner_log, monkeypatch):
    project_repo.write("util.py", "def helper():\n    return 2\n")
    project_repo.write('say "hi".py', "print('hi')\n")
    unstaged = vcs_desk.get_unstaged_changes()
    assert '"say \\"hi\\".py"' in unstaged
    trees = []
    draw_tree = query_booster.QueryBooster._generate_project_tree

    def counted_tree(self):
        trees.append(self)
        return draw_tree(self)

    monkeypatch.setattr(query_booster.QueryBooster, "_generate_project_tree", counted_tree)
    ai_server.reply_chat(choose("util.py"))
    ai_server.reply_chat("feat: first")
    ai_server.reply_chat("feat: second")
    dialogue.answer("  YES ", "是", "R", "y", "nope", "")

    vcs_desk.commit_changes_enhanced()

    assert project_repo.git("log", "-1", "--format=%s") == "feat: second\n"
    assert project_repo.git("status", "--porcelain") == ""
    selection, first, second = ai_server.requests
    assert first.json["messages"] == second.json["messages"]
    assert "## util.py\n```\ndef helper():\n    return 2\n\n```" + CLOSING in first.json["messages"][1]["content"]
    # The tree is drawn anew for each message, by the one engine of the run.
    assert len(trees) == 2 and trees[0] is trees[1]
    assert dialogue.prompts == [STAGE_QUESTION, ACCEPT_QUESTION, ACCEPT_QUESTION, ACCEPT_QUESTION, PUSH_QUESTION,
                                PAUSE]
    output = without_spinner(dialogue.output())
    assert output.count(PAUSE) == 1
    assert_in_order(
        output,
        BANNER + "No staged changes found.\nFound the following unstaged changes:\n" + unstaged + "\n"
        + STAGE_QUESTION + "\nAI-generated commit message:\n",
        "feat: first\n",
        ACCEPT_QUESTION + "Invalid choice. Please try again.\n" + ACCEPT_QUESTION
        + "Commit message regenerated.\n\nAI-generated commit message:\n",
        "feat: second\n",
        PUSH_QUESTION + PAUSE,
    )
    assert spinner_log == [SPINNER, "exit", SPINNER, "exit", MESSAGE_SPINNER, "exit", MESSAGE_SPINNER, "exit"]


@pytest.mark.parametrize(
    "prepare, answers, replies, expected",
    [
        ("clean", [], [], BANNER + "No staged changes found.\nNo staged changes found to commit.\n" + PAUSE),
        ("unstaged", ["no thanks"], [], STAGE_QUESTION + "Commit cancelled.\n" + PAUSE),
        ("staged", ["n"], [choose("app.py"), "feat: nope"], ACCEPT_QUESTION + "Commit cancelled.\n" + PAUSE),
        ("staged", [""], [choose("app.py"), "  "],
         "%s\n\n%s\n%sError during commit: Aborting commit due to empty commit message.\n\n%s"
         % (MESSAGE_RULE, MESSAGE_RULE, ACCEPT_QUESTION, PAUSE)),
        ("staged", [], [choose("app.py"), {"id": "x", "object": "chat.completion", "created": 1, "model": "m",
                                           "choices": []}],
         "✗ AI response error\nCommit cancelled.\n" + PAUSE),
        ("staged", [], [choose("app.py"), "<!DOCTYPE html><html></html>"],
         "✗ AI service temporarily unavailable\nCommit cancelled.\n" + PAUSE),
    ],
    ids=["nothing-at-all", "stage-declined", "message-declined", "empty-message", "no-choices", "web-page"],
)
def test_enhanced_commit_outcomes_end_with_one_pause(project_repo, ai_server, dialogue, prepare, answers, replies,
                                                     expected):
    if prepare != "clean":
        project_repo.write("app.py", "changed\n")
    if prepare == "staged":
        project_repo.git("add", "app.py")
    for reply in replies:
        if isinstance(reply, dict):
            ai_server.reply_json("chat", reply)
        else:
            ai_server.reply_chat(reply)
    dialogue.answer(*answers, "")
    head = project_repo.head()

    vcs_desk.commit_changes_enhanced()

    output = without_spinner(dialogue.output())
    assert output.endswith(expected) and output.count(PAUSE) == 1
    assert len(ai_server.requests) == len(replies)
    assert dialogue.pending == []
    assert project_repo.head() == head


def test_a_failed_configuration_check_comes_after_the_file_choice(project_repo, ai_server, dialogue, fake_config,
                                                                  spinner_log):
    project_repo.write("app.py", "changed\n")
    project_repo.git("add", "app.py")
    fake_config.validating(False)
    ai_server.reply_chat(choose("app.py"))
    dialogue.answer("")

    vcs_desk.commit_changes_enhanced()

    # The engine's choice does not check the settings; the message writer does, before any client.
    assert len(ai_server.requests) == 1
    assert without_spinner(dialogue.output()).endswith(
        "Please configure AI settings first to generate commit messages.\nCommit cancelled.\n" + PAUSE)
    assert spinner_log == [SPINNER, "exit", SPINNER, "exit"]


@pytest.mark.parametrize("failure", ["nothing-chosen", "no-client"])
def test_without_chosen_files_the_plain_commit_takes_over(project_repo, ai_server, dialogue, monkeypatch, failure):
    project_repo.write("app.py", "changed\n")
    project_repo.git("add", "app.py")
    if failure == "nothing-chosen":
        ai_server.reply_chat(choose())
        engine_line = "No files were selected. Operation cancelled."
    else:
        # Only the engine's client is refused; the plain dialogue's own request still goes through.
        monkeypatch.setattr(query_booster, "create_chat_link", lambda: 1 / 0)
        engine_line = "division by zero"
    ai_server.reply_chat("fix: plain")
    dialogue.answer("n", "")

    vcs_desk.commit_changes_enhanced()

    output = without_spinner(dialogue.output())
    at = output.index(PLAIN_BANNER)
    assert BANNER in output[:at] and engine_line in output[:at]
    assert output[at:].startswith(PLAIN_BANNER + "正在检查更改...\n")
    assert output.endswith(ACCEPT_QUESTION + "Commit cancelled.\n" + PAUSE) and output.count(PAUSE) == 1
    assert ai_server.requests[-1].json["messages"][0]["role"] == "user"


def test_a_commit_git_refuses_hides_credentials_and_asks_no_push(project_repo, ai_server, dialogue):
    hook = project_repo.path / ".git" / "hooks" / "pre-commit"
    hook.write_text("#!/bin/sh\necho 'mirror https://bot:s3cret@example.com/shop.git is locked' >&2\nexit 1\n")
    hook.chmod(0o755)
    project_repo.write("app.py", "changed\n")
    project_repo.git("add", "app.py")
    ai_server.reply_chat(choose("app.py"))
    ai_server.reply_chat("fix: x")
    dialogue.answer("", "")

    vcs_desk.commit_changes_enhanced()

    output = dialogue.output()
    assert output.endswith(ACCEPT_QUESTION + "Error during commit: mirror https://***@example.com/shop.git is locked\n\n"
                           + PAUSE)
    assert "s3cret" not in output and PUSH_QUESTION not in output


def test_a_made_commit_with_undecodable_output_is_reported_as_made(project_repo, ai_server, dialogue):
    project_repo.git("config", "i18n.logOutputEncoding", "ISO-8859-1")
    project_repo.write("app.py", "changed\n")
    project_repo.git("add", "app.py")
    ai_server.reply_chat(choose("app.py"))
    ai_server.reply_chat("feat: café")
    dialogue.answer("", "n", "")

    vcs_desk.commit_changes_enhanced()

    output = without_spinner(dialogue.output())
    assert_in_order(output, "Changes committed successfully!\nGit output: [main ", "feat: caf\ufffd\n", PUSH_QUESTION)
    assert "Error" not in output
    assert project_repo.git("log", "-1", "--format=%s", "--encoding=UTF-8") == "feat: café\n"


def test_errors_are_reported_but_interrupts_and_a_missing_engine_pass(project_repo, ai_server, dialogue, monkeypatch,
                                                                      spinner_log):
    project_repo.write("app.py", "changed\n")
    project_repo.git("add", "app.py")

    def broken_listing(self):
        raise OSError("disk on fire")

    with monkeypatch.context() as patch:
        patch.setattr(query_booster.QueryBooster, "_get_file_list", broken_listing)
        dialogue.answer("")
        vcs_desk.commit_changes_enhanced()
    assert without_spinner(dialogue.output()).endswith(BANNER + "Error during commit: disk on fire\n" + PAUSE)
    assert spinner_log == [SPINNER]  # the recording spinner notes normal exits only

    monkeypatch.setattr(vcs_desk, "_generate_enhanced_commit_message", lambda *args: "feat: x")
    ai_server.reply_chat(choose("app.py"))
    dialogue.answer(KeyboardInterrupt)
    shown = len(dialogue.output())
    with pytest.raises(KeyboardInterrupt):
        vcs_desk.commit_changes_enhanced()
    assert dialogue.output()[shown:].endswith(ACCEPT_QUESTION)

    monkeypatch.setitem(sys.modules, "query_booster", None)
    shown = len(dialogue.output())
    with pytest.raises(ImportError):
        vcs_desk.commit_changes_enhanced()
    assert dialogue.output()[shown:] == ""


# -- The message request --------------------------------------------------------------------


class Engine:
    """Draws a fixed tree and counts the drawings."""

    def __init__(self, tree: object = "shop/\n└── app.py") -> None:
        self.tree = tree
        self.drawn = 0

    def _generate_project_tree(self) -> object:
        self.drawn += 1
        if isinstance(self.tree, Exception):
            raise self.tree
        return self.tree


class Text(str):
    pass


@pytest.mark.parametrize(
    "arguments, name",
    [
        ((None, {}, Engine()), "diff_content"),
        ((Text("d"), {}, Engine()), "diff_content"),
        ((b"d", {}, Engine()), "diff_content"),
        (("d", None, Engine()), "file_contents"),
        (("d", collections.OrderedDict(), Engine()), "file_contents"),
        (("d", [("a", "b")], Engine()), "file_contents"),
    ],
    ids=["diff-none", "diff-subclass", "diff-bytes", "files-none", "files-subclass", "files-list"],
)
def test_message_arguments_of_the_wrong_kind_are_refused(ai_server, capsys, arguments, name):
    with pytest.raises(TypeError, match=name):
        vcs_desk._generate_enhanced_commit_message(*arguments)
    assert capsys.readouterr().out == ""
    assert ai_server.requests == [] and arguments[2].drawn == 0


@pytest.mark.parametrize("language, line", [("en", ENGLISH_LINE), ("zh", CHINESE_LINE), ("ZH", ENGLISH_LINE)])
def test_message_request_sections_and_language_line(ai_server, monkeypatch, language, line):
    monkeypatch.setattr(vcs_desk, "get_language", lambda: language)
    files = {"a.py": "a" * 1000, "b.py": "b" * 1001, 7: None}
    ai_server.reply_chat("  feat: x\n")

    result = vcs_desk._generate_enhanced_commit_message(diff_content="diff --git a/x b/x\n", file_contents=files,
                                                        enhancer=Engine())

    assert result == "feat: x"
    system, user = ai_server.last_request.json["messages"]
    assert system == {"role": "system", "content": SYSTEM_INSTRUCTION + line}
    assert user["content"] == (
        "项目结构：\n```\nshop/\n└── app.py\n```\n\nGit Diff（代码修改）：\n```diff\ndiff --git a/x b/x\n\n```\n\n"
        "相关代码文件（作为上下文）：\n## a.py\n```\n" + "a" * 1000 + "\n```\n## b.py\n```\n" + "b" * 1000
        + "\n```\n## 7\n```\nNone\n```" + CLOSING)


def test_message_request_without_files(ai_server):
    vcs_desk._generate_enhanced_commit_message("d", {}, Engine())

    assert ai_server.last_request.json["messages"][1]["content"].endswith(
        "\n```\n\n相关代码文件（作为上下文）：\n" + CLOSING)


@pytest.mark.parametrize(
    "content, returned, printed",
    [
        (" \n ", "", ""),
        ("<!DOCTYPE html><p>gateway</p>", None, "✗ AI service temporarily unavailable\n"),
        ("  \n" + " " * 90 + "<html>", None, "✗ AI service temporarily unavailable\n"),
        ("x" * 96 + "<html>", "x" * 96 + "<html>", ""),
        ("<HTML><body>caps</body></HTML>", "<HTML><body>caps</body></HTML>", ""),
    ],
    ids=["blank", "doctype", "html-within-100", "html-at-97", "capitals"],
)
def test_message_reply_checks(ai_server, capsys, content, returned, printed):
    ai_server.reply_chat(content)

    assert vcs_desk._generate_enhanced_commit_message("d", {}, Engine()) == returned
    assert without_spinner(capsys.readouterr().out) == printed


def test_message_without_ai_settings_builds_and_draws_nothing(ai_server, monkeypatch, capsys, fake_config):
    fake_config.validating([])
    monkeypatch.setattr(vcs_desk, "loading_context", None)  # a spinner would fail loudly
    engine = Engine()

    assert vcs_desk._generate_enhanced_commit_message("d", {}, engine) is None
    assert capsys.readouterr().out == "Please configure AI settings first to generate commit messages.\n"
    assert ai_server.requests == [] and engine.drawn == 0


@pytest.mark.parametrize("failure", ["no-key", "tree", "no-config"])
def test_message_errors_are_reported_in_one_line(ai_server, monkeypatch, capsys, fake_config, failure):
    engine = Engine()
    fake_config.validating(True)
    if failure == "no-key":
        monkeypatch.delenv("AI_API_KEY")
        expected = ("API key not set, please set AI_API_KEY environment variable or provide api_key parameter")
    elif failure == "tree":
        engine = Engine(PermissionError("tree gone"))
        expected = "tree gone"
    else:
        fake_config(None)
        expected = "import of config halted; None in sys.modules"

    assert vcs_desk._generate_enhanced_commit_message("d", {"a": "b"}, engine) is None
    assert without_spinner(capsys.readouterr().out) == "Error generating commit message with AI: %s\n" % expected
    assert ai_server.requests == []
