"""The prompt assistant's dialogue: task text, mode menu, diff input, result actions, saving
as Markdown, retry, the hand-over to the documentation generator and the interrupt key."""

import os
import subprocess
import sys

import pytest

import lingo
import query_booster
from helpers.held_output import output_on_a_pipe
from helpers.terminal import TerminalSession
from query_booster import QueryBooster

pytestmark = [
    pytest.mark.usefixtures("english", "spinner"),
    pytest.mark.filterwarnings("ignore:GitWildMatchPattern:DeprecationWarning"),
]

RULE = "=" * 60
BANNER = ("\n" + RULE + "\nAI Prompt Assistant\n" + RULE
          + "\nDescribe your task and the AI will pick the relevant project files as context.\n")
TASK_PROMPT = "\nYour task: "
MENU = (
    "\nSelect a mode:\n"
    "1. Detailed - Include implementation suggestions and code examples\n"
    "2. Concise - Let AI decide implementation details\n"
    "3. Question Mode - Answer user questions based on project context\n"
    "4. Question (Concise) - Get brief answers based on project context\n"
    "5. Diff Review - Review git staged/unstaged changes with AI\n"
    "6. Diff Review (Concise) - Quick review of git changes\n"
    "7. Code Search - Find relevant code snippets in project\n"
    "8. Generate Project Documentation (README/API/Structure)\n"
)
MODE_PROMPT = "\nChoose mode [1/2/3/4/5/6/7/8]: "
INVALID = "Invalid choice. Please enter 1 or 2.\n"
ACTION_PROMPT = "\nY-Confirm & Copy to Clipboard | N-Cancel | R-Retry | T-Save to MD file [Y/n/t/r]: "
CANCELLED = "Operation cancelled.\n"
FOLLOW_UP = ("\nWhat would you like to do next?\n1. I've read it, delete the file\n"
             "2. Keep the file and return to main menu\n")
FOLLOW_UP_PROMPT = "\nChoose an option [1/2]: "
SELECTION = '{"files": ["a.py"], "reason": "core"}'


def block(answer):
    return "\n%s\nEnhanced Prompt Result\n%s\n%s\n\n%s\n" % (RULE, RULE, answer, RULE)


@pytest.fixture
def workspace(git_repo):
    """A repository with one committed source file and a clean working tree."""
    git_repo.write("a.py", "def f():\n    pass\n")
    git_repo.commit_all("first")
    return git_repo


@pytest.fixture
def engine_calls(monkeypatch):
    """What the dialogue asks of the engine and of git: ("generate", task, files, mode, diff),
    ("staged",) and ("unstaged",), in order; the real engine and git functions do the work."""
    calls = []

    class Recording(QueryBooster):
        def _generate_enhanced_prompt(self, user_prompt, file_contents, mode="detailed", git_diff=""):
            calls.append(("generate", user_prompt, sorted(file_contents), mode, git_diff))
            return super()._generate_enhanced_prompt(user_prompt, file_contents, mode, git_diff)

    def recording(name, function):
        def call():
            calls.append((name,))
            return function()
        return call

    monkeypatch.setattr(query_booster, "QueryBooster", Recording)
    monkeypatch.setattr(query_booster, "get_staged_changes", recording("staged", query_booster.get_staged_changes))
    monkeypatch.setattr(query_booster, "get_unstaged_changes",
                        recording("unstaged", query_booster.get_unstaged_changes))
    return calls


@pytest.fixture
def docs_writer_calls(monkeypatch):
    calls = []
    monkeypatch.setattr(query_booster, "run_docs_writer", lambda: calls.append("run_docs_writer"))
    return calls


def replies(ai_server, *contents):
    for content in contents:
        ai_server.reply_chat(content)


# ---------------------------------------------------------------------------------------------
# Start, mode menu and first answer


def test_whole_first_pass_in_english(workspace, ai_server, dialogue):
    replies(ai_server, SELECTION, "  The answer.\n")
    dialogue.answer("  Fix the login  ", "", "n")

    assert query_booster.run_query_booster() is None

    assert dialogue.output() == (BANNER + TASK_PROMPT + MENU + MODE_PROMPT + block("The answer.")
                                 + ACTION_PROMPT + CANCELLED)
    assert "Fix the login" in ai_server.requests[0].json["messages"][1]["content"]
    assert dialogue.pending == []


def test_whole_first_pass_in_chinese(workspace, ai_server, dialogue):
    lingo.set_language("zh")
    t = lingo.t
    replies(ai_server, SELECTION, "答案")
    dialogue.answer("任务", "9", "3", "x", "N")

    query_booster.run_query_booster()

    menu = "\n" + t("query_booster_mode_selection") + "\n" + "".join(
        "%d. %s\n" % (number, t(key)) for number, key in enumerate(
            ["query_booster_mode_detailed", "query_booster_mode_concise", "query_booster_mode_question",
             "query_booster_mode_question_concise", "query_booster_mode_diff_review",
             "query_booster_mode_diff_review_concise", "query_booster_mode_code_search",
             "query_booster_mode_docs_writer"], start=1))
    mode_prompt = "\n" + t("query_booster_mode_prompt") + " [1/2/3/4/5/6/7/8]: "
    result = "\n%s\n%s\n%s\n答案\n\n%s\n" % (RULE, t("query_booster_result"), RULE, RULE)
    action = "\n" + t("query_booster_action_prompt") + " [Y/n/t/r]: "
    assert dialogue.output() == (
        "\n" + RULE + "\nAI提示词助手\n" + RULE + "\n" + t("query_booster_input_prompt") + "\n"
        + "\n您的任务： " + menu + mode_prompt + t("invalid_choice") + "\n" + mode_prompt
        + result + action + t("invalid_choice") + "\n" + result + action
        + t("query_booster_cancelled") + "\n")
    assert "请用中文" in ai_server.requests[1].json["messages"][0]["content"]


@pytest.mark.parametrize(
    "answers, mode",
    [
        (["1"], "detailed"), ([""], "detailed"), (["  1 "], "detailed"), (["2"], "concise"),
        (["3"], "question"), (["4"], "question_concise"), (["7"], "code_search"),
        (["9", "0", "01", "1.", "two", "2"], "concise"),
    ],
    ids=["one", "empty", "spaced", "two", "three", "four", "seven", "invalid-then-two"],
)
def test_mode_answers_choose_the_mode_and_never_fetch_a_diff(
        workspace, ai_server, dialogue, engine_calls, answers, mode):
    workspace.write("a.py", "changed\n")  # pending changes are not looked at outside the reviews
    replies(ai_server, SELECTION, "answer")
    dialogue.answer("task", *answers, "n")

    query_booster.run_query_booster()

    assert engine_calls == [("generate", "task", ["a.py"], mode, "")]
    output = dialogue.output()
    assert output.count(MENU) == 1 and output.count(INVALID) == len(answers) - 1
    assert output.count(MODE_PROMPT) == len(answers)


def test_blank_task_text_ends_before_the_menu(workspace, ai_server, dialogue):
    dialogue.answer("   ")
    query_booster.run_query_booster()
    assert dialogue.output() == BANNER + TASK_PROMPT + "The task description cannot be empty.\n"
    assert ai_server.requests == []


def test_entry_eight_hands_over_to_the_documentation_generator(
        workspace, ai_server, dialogue, docs_writer_calls, engine_calls):
    dialogue.answer("task", "8")
    query_booster.run_query_booster()
    assert docs_writer_calls == ["run_docs_writer"]
    assert dialogue.output() == BANNER + TASK_PROMPT + MENU + MODE_PROMPT
    assert ai_server.requests == [] and engine_calls == []


def test_called_with_an_argument_is_a_type_error(dialogue):
    with pytest.raises(TypeError):
        query_booster.run_query_booster("task")
    assert dialogue.output() == ""


def stage(repo, staged=None, unstaged=None):
    if staged is not None:
        repo.write("a.py", staged)
        repo.git("add", "a.py")
    if unstaged is not None:
        repo.write("b.py", unstaged)


@pytest.mark.parametrize(
    "changes, mode, messages, fetched",
    [
        ({"staged": "x = 1\n", "unstaged": "y\n"}, "diff_review",
         ["Found staged changes."], [("staged",)]),
        ({"unstaged": "y = 2\n"}, "diff_review_concise",
         ["No staged changes found, checking unstaged changes...", "Found unstaged changes."],
         [("staged",), ("unstaged",)]),
    ],
    ids=["staged-wins", "unstaged-when-nothing-staged"],
)
def test_review_modes_review_the_pending_diff(workspace, ai_server, dialogue, engine_calls, changes, mode,
                                              messages, fetched):
    stage(workspace, **changes)
    diff = workspace.git("diff", "--cached") if "staged" in changes else None
    replies(ai_server, SELECTION, "review")
    dialogue.answer("review it", "5" if mode == "diff_review" else "6", "n")

    query_booster.run_query_booster()

    [generate] = [call for call in engine_calls if call[0] == "generate"]
    review_diff = generate[4]
    if diff is not None:
        assert review_diff == diff
    else:
        assert "+y = 2" in review_diff
    assert [call for call in engine_calls if call[0] != "generate"] == fetched and generate[3] == mode
    pieces = len(review_diff.split("\n"))
    assert (MODE_PROMPT + "\nGetting git changes...\n" + "".join(m + "\n" for m in messages)
            + "\nThe diff has %d lines\n" % pieces) in dialogue.output()
    # Stage one never sees the diff; stage two does.
    assert review_diff.strip() not in ai_server.requests[0].json["messages"][1]["content"]
    assert review_diff.strip() in ai_server.requests[1].json["messages"][1]["content"]


def test_review_without_changes_ends_without_asking_the_service(workspace, ai_server, dialogue):
    dialogue.answer("review", "5")
    query_booster.run_query_booster()
    assert dialogue.output().endswith(
        MODE_PROMPT + "\nGetting git changes...\nNo staged changes found, checking unstaged changes...\n"
        "No git changes found. Nothing to review.\n")
    assert ai_server.requests == []


@pytest.mark.parametrize(
    "mode, selection, answer",
    [("5", '{"files": []}', None), ("1", SELECTION, ""), ("6", SELECTION, "")],
    ids=["review-chooses-nothing", "empty-answer", "review-empty-answer"],
)
def test_no_answer_ends_with_the_failure_line(workspace, ai_server, dialogue, mode, selection, answer):
    stage(workspace, unstaged="z\n")
    replies(ai_server, selection, *([answer] if answer is not None else []))
    dialogue.answer("task", mode)
    query_booster.run_query_booster()
    assert dialogue.output().endswith("\nFailed to generate a result.\n")
    assert len(ai_server.requests) == (1 if answer is None else 2)


# ---------------------------------------------------------------------------------------------
# Result actions: copy, dismiss, invalid answers


@pytest.mark.parametrize("answer", ["", "y", " YES "], ids=["empty", "y", "yes-spaced"])
def test_copy_puts_the_raw_answer_on_the_clipboard(workspace, ai_server, dialogue, clipboard, answer):
    raw = "line one\n\x1b]0;pwned\x07\x1b[2Jline two\x9b"
    replies(ai_server, SELECTION, raw)
    dialogue.answer("task", "1", "what", answer)

    query_booster.run_query_booster()

    shown = block("line one\n^[]0;pwned^G^[[2Jline twoM-^[")
    assert dialogue.output().endswith(
        shown + ACTION_PROMPT + INVALID + shown + ACTION_PROMPT
        + "Enhanced prompt has been copied to clipboard!\n")
    assert clipboard.read(expect=raw) == raw


def test_copy_leaves_no_other_process_holding_the_output(workspace, ai_server, dialogue, clipboard):
    replies(ai_server, SELECTION, "the answer")
    dialogue.answer("task", "1", "y")

    with output_on_a_pipe() as held:
        query_booster.run_query_booster()

    assert clipboard.read(expect="the answer") == "the answer"
    assert held.holders == []


@pytest.mark.parametrize(
    "answer, shown",
    [("a\r\nb\tc", "a\nb\tc"), ("a\rb", "a^Mb"), ("\x00\x7f", "^@^?"), ("中文\u2028", "中文<U+2028>"),
     ("a\u202eb\u200d", "a<U+202E>b\u200d")],
    ids=["crlf-tab", "lone-cr", "nul-del", "non-ascii", "bidi-and-joiner"],
)
def test_answer_is_shown_without_terminal_controls(workspace, ai_server, dialogue, answer, shown):
    replies(ai_server, SELECTION, "x" + answer + "x")
    dialogue.answer("task", "1", "n")
    query_booster.run_query_booster()
    assert block("x" + shown + "x") in dialogue.output()


def test_copy_without_the_clipboard_library(workspace, ai_server, dialogue, monkeypatch):
    monkeypatch.setitem(sys.modules, "pyperclip", None)
    replies(ai_server, SELECTION, "answer")
    dialogue.answer("task", "1", "y")
    query_booster.run_query_booster()
    assert dialogue.output().endswith(
        ACTION_PROMPT + "pyperclip is not installed. Cannot copy to clipboard automatically.\n"
        "Please copy the above prompt manually.\n")
    assert dialogue.pending == []


# ---------------------------------------------------------------------------------------------
# Retry


def test_retries_use_the_new_text_or_the_first_one(workspace, ai_server, dialogue, engine_calls, clipboard):
    replies(ai_server, SELECTION, "first", SELECTION, "second", SELECTION, "third")
    dialogue.answer("first task", "3", "r", " other task ", "", "R", "", "9", "x", "4", "y")

    query_booster.run_query_booster()

    assert [call[1:4:2] for call in engine_calls] == [
        ("first task", "question"), ("other task", "detailed"), ("first task", "question_concise")]
    retry = ("\nEnter a new prompt (press Enter to keep the original one).\nNew prompt " + MENU + MODE_PROMPT)
    assert dialogue.output().endswith(
        block("first") + ACTION_PROMPT + retry + "\nRetrying with new prompt...\n"
        + block("second") + ACTION_PROMPT + retry + INVALID + MODE_PROMPT + INVALID + MODE_PROMPT
        + "\nRetrying with new prompt...\n" + block("third") + ACTION_PROMPT
        + "Enhanced prompt has been copied to clipboard!\n")
    assert clipboard.read(expect="third") == "third"
    assert ("staged",) not in engine_calls


@pytest.mark.parametrize(
    "selection, answer", [('{"files": []}', None), ('{"files": ["gone.py"]}', None), (SELECTION, "")],
    ids=["nothing-chosen", "nothing-read", "empty-answer"])
def test_failed_retry_ends_the_dialogue(workspace, ai_server, dialogue, selection, answer):
    replies(ai_server, SELECTION, "first", selection, *([answer] if answer is not None else []))
    dialogue.answer("task", "1", "r", "", "2")
    query_booster.run_query_booster()
    assert dialogue.output().endswith("\nRetrying with new prompt...\n" + (
        "No files were selected. Operation cancelled.\n" if selection == '{"files": []}' else "")
        + "Retry failed.\n")


def test_retry_review_without_changes_reviews_an_empty_diff_silently(workspace, ai_server, dialogue,
                                                                     engine_calls):
    replies(ai_server, SELECTION, "first", SELECTION, "review")
    dialogue.answer("task", "1", "r", "", "6", "n")
    query_booster.run_query_booster()
    assert engine_calls[-3:] == [("staged",), ("unstaged",), ("generate", "task", ["a.py"], "diff_review_concise", "")]
    assert dialogue.output().endswith("\nRetrying with new prompt...\n" + block("review") + ACTION_PROMPT + CANCELLED)


def test_retry_entry_eight_hands_over_and_ends(workspace, ai_server, dialogue, docs_writer_calls):
    replies(ai_server, SELECTION, "first")
    dialogue.answer("task", "1", "r", "", "8")
    query_booster.run_query_booster()
    assert docs_writer_calls == ["run_docs_writer"]
    assert dialogue.output().endswith(MENU + MODE_PROMPT) and len(ai_server.requests) == 2


# ---------------------------------------------------------------------------------------------
# Saving as Markdown


def save(ai_server, dialogue, answer, name_reply, follow_up=("2",)):
    replies(ai_server, SELECTION, answer)
    if name_reply is not None:
        ai_server.reply_chat(name_reply)
    dialogue.answer("task", "1", "t", *follow_up)
    query_booster.run_query_booster()


def saved_files(directory):
    return sorted(name for name in os.listdir(directory) if name.endswith(".md"))


@pytest.mark.parametrize(
    "reply, name",
    [
        ("```text\nlogin-fix\n```", "login-fix.md"),
        ("notes.md", "notes.md"),
        ("NOTES.MD", "NOTES.MD.md"),
        ("", "ai-answer.md"),
        ("```", "ai-answer.md"),
        (".md", "ai-answer.md"),
        ("/", "ai-answer.md"),
        ("  ", "ai-answer.md"),
        (" / ", "ai-answer.md"),
        ("../.md", "ai-answer.md"),
        ("\x1b\x07", "ai-answer.md"),
        ("../x", "x.md"),
        ("/etc/../passwd", "etc-passwd.md"),
        ("a\\b/./c", "a-b-c.md"),
        ("ti\x1b[2Jtle\x85", "ti[2Jtle.md"),
        ("长" * 100, "长" * 65 + ".md"),
        ("..md", "..md"),
        ("x\u202e\u200bdm.exe", "xdm.exe.md"),
        ("x\u2060\u00ad\u115f\U000E0041dm.exe", "xdm.exe.md"),
    ],
    ids=["fenced", "with-suffix", "capital-suffix", "empty", "fence-only", "suffix-only", "separator-only",
         "blank", "blank-parts", "parent-suffix", "controls-only", "parent", "absolute", "separators", "controls",
         "too-long", "dot-before-suffix", "hidden-format", "format-filler-and-tag"],
)
def test_saved_under_one_safe_name_in_the_working_directory(workspace, ai_server, dialogue, reply, name):
    save(ai_server, dialogue, "The answer", reply)

    assert saved_files(workspace.path) == [name]
    assert (workspace.path / name).read_bytes() == b"# AI Answer\n\nThe answer\n"
    assert not (workspace.path.parent / "x.md").exists()
    assert dialogue.output().endswith(
        ACTION_PROMPT + "Answer has been saved to %s file!\n" % name + FOLLOW_UP + FOLLOW_UP_PROMPT)


@pytest.mark.parametrize(
    "reply, taken, name",
    [("README", ["README.md"], "README-1.md"), ("plan", ["plan.md", "plan-1.md"], "plan-2.md")],
    ids=["readme", "two-taken"],
)
def test_an_existing_file_is_never_overwritten(workspace, ai_server, dialogue, reply, taken, name):
    for existing in taken:
        workspace.write(existing, "mine " + existing)
    save(ai_server, dialogue, "The answer", reply)
    for existing in taken:
        assert (workspace.path / existing).read_text() == "mine " + existing
    assert (workspace.path / name).read_text() == "# AI Answer\n\nThe answer\n"
    assert "Answer has been saved to %s file!" % name in dialogue.output()


def test_a_link_at_the_name_is_not_followed(workspace, ai_server, dialogue, tmp_path):
    outside = tmp_path / "outside.txt"
    os.symlink(outside, workspace.path / "notes.md")
    save(ai_server, dialogue, "The answer", "notes")
    assert not outside.exists() and os.path.islink(workspace.path / "notes.md")
    assert (workspace.path / "notes-1.md").read_text() == "# AI Answer\n\nThe answer\n"


def test_name_request(workspace, ai_server, dialogue):
    lingo.set_language("zh")
    answer = "é" * 499 + "ab"
    save(ai_server, dialogue, answer, "name")
    request = ai_server.requests[2].json
    pad = " " * 20
    assert request["temperature"] == 0.3 and len(ai_server.requests) == 3
    assert request["messages"][0] == {"role": "system", "content": (
        "你是一个文件名生成助手。用户要求将AI的回答保存为Markdown文件。\n"
        + pad + "请根据回答的内容，生成一个简洁、描述性的Markdown文件名（不包含.md后缀）。\n"
        + pad + "文件名要求：\n" + pad + "1. 简洁明了，反映内容主题\n"
        + pad + "2. 使用连字符（-）连接单词，不要空格\n" + pad + "3. 全部使用小写字母\n"
        + pad + "4. 不超过4-5个单词\n" + pad + "5. 只返回文件名，不要其他任何内容\n"
        + pad + "\n" + pad + "请用中文生成一个简洁的文件名。")}
    assert request["messages"][1] == {"role": "user", "content": (
        "请将以下AI回答内容生成一个合适的文件名：\n" + pad + "\n" + pad + "é" * 499 + "a"
        + "\n" + pad + "\n" + pad + "只返回文件名（不包含.md后缀）。")}
    assert (workspace.path / "name.md").read_text(encoding="utf-8") == "# AI Answer\n\n" + answer + "\n"


def test_name_request_in_english_ends_with_the_english_line(workspace, ai_server, dialogue):
    save(ai_server, dialogue, "answer", "name")
    assert ai_server.requests[2].json["messages"][0]["content"].endswith(
        " " * 20 + "Please generate a concise filename in English.")


@pytest.mark.parametrize(
    "script",
    [
        lambda server: server.reply_json("chat", {"id": "x", "object": "chat.completion", "created": 1,
                                                  "model": "m", "choices": []}),
        lambda server: server.reply_error("chat", 500, "boom", times=3),
        lambda server: server.reply_chat(None),
    ],
    ids=["no-choices", "service-error", "null-content"],
)
def test_without_a_name_the_answer_is_saved_under_the_default_name(workspace, ai_server, dialogue, script):
    workspace.write("ai-answer.md", "older answer")
    replies(ai_server, SELECTION, "The answer")
    script(ai_server)
    dialogue.answer("task", "1", "t", "")

    query_booster.run_query_booster()

    assert dialogue.output().endswith(
        ACTION_PROMPT + "生成文件名失败，使用默认文件名...\nAnswer has been saved to ai-answer-1.md file!\n"
        + FOLLOW_UP + FOLLOW_UP_PROMPT)
    assert (workspace.path / "ai-answer.md").read_text() == "older answer"
    assert (workspace.path / "ai-answer-1.md").read_text() == "# AI Answer\n\nThe answer\n"


def test_a_name_the_file_system_refuses_falls_back_to_the_default(workspace, ai_server, dialogue):
    # Every numbered variant of the proposed name is taken.
    for number in range(1000):
        (workspace.path / ("busy-%d.md" % number if number else "busy.md")).mkdir()
    save(ai_server, dialogue, "The answer", "busy", follow_up=("",))
    output = dialogue.output()
    assert "生成文件名失败，使用默认文件名...\nAnswer has been saved to ai-answer.md file!\n" in output
    assert (workspace.path / "ai-answer.md").read_text() == "# AI Answer\n\nThe answer\n"


@pytest.mark.parametrize(
    "follow_up, kept, printed",
    [
        (["1"], False, "File notes.md has been deleted\n"),
        ([" 1 "], False, "File notes.md has been deleted\n"),
        (["yes", "3", ""], True, INVALID + FOLLOW_UP_PROMPT + INVALID + FOLLOW_UP_PROMPT),
        (["2"], True, ""),
    ],
    ids=["delete", "delete-spaced", "invalid-then-keep", "keep"],
)
def test_keep_or_delete(workspace, ai_server, dialogue, follow_up, kept, printed):
    save(ai_server, dialogue, "The answer", "notes", follow_up=follow_up)
    assert (workspace.path / "notes.md").exists() == kept
    assert dialogue.output().endswith(FOLLOW_UP + FOLLOW_UP_PROMPT + printed)
    assert dialogue.pending == []


@pytest.mark.parametrize("change", ["removed", "replaced"])
def test_delete_removes_only_the_file_it_saved(workspace, ai_server, dialogue, monkeypatch, change):
    target = workspace.path / "notes.md"
    asked = dialogue.input

    def input_after_change(prompt=""):
        line = asked(prompt)
        if prompt == FOLLOW_UP_PROMPT:
            target.unlink()
            if change == "replaced":
                target.write_text("the user's own file")
        return line

    monkeypatch.setattr("builtins.input", input_after_change)
    save(ai_server, dialogue, "The answer", "notes", follow_up=("1",))

    output = dialogue.output()
    assert "Failed to delete file: " in output and "notes.md" in output.rsplit("Failed", 1)[1]
    assert "has been deleted" not in output
    if change == "replaced":
        assert target.read_text() == "the user's own file"


# ---------------------------------------------------------------------------------------------
# The interrupt key and errors


@pytest.mark.parametrize(
    "answers, requests",
    [
        ([KeyboardInterrupt], 0),
        (["task", KeyboardInterrupt], 0),
        (["task", "1", KeyboardInterrupt], 2),
        (["task", "1", "r", KeyboardInterrupt], 2),
        (["task", "1", "r", "", KeyboardInterrupt], 2),
        (["task", "1", "t", KeyboardInterrupt], 3),
    ],
    ids=["task", "mode", "action", "new-text", "retry-mode", "follow-up"],
)
def test_interrupt_at_each_question_cancels(workspace, ai_server, dialogue, answers, requests):
    replies(ai_server, SELECTION, "answer", "kept-name")
    dialogue.answer(*answers)
    assert query_booster.run_query_booster() is None
    assert dialogue.output().endswith(" \nProgram cancelled\n")  # after the question's prompt
    assert len(ai_server.requests) == requests
    assert saved_files(workspace.path) == (["kept-name.md"] if requests == 3 else [])


# What the error line says: the error's own text; an error without one (the end of input on a
# terminal has none) is told by what it is.
@pytest.mark.parametrize(
    "raised, told",
    [
        (EOFError, "EOF when reading a line"),
        (EOFError("EOF when reading a line"), "EOF when reading a line"),
        (ValueError(), "ValueError"),
        (subprocess.SubprocessError(), "subprocess.SubprocessError"),
        (ValueError(" "), " "),
        (OSError(5, "Input/output error"), "[Errno 5] Input/output error"),
    ],
    ids=["end-of-input-on-a-terminal", "end-of-input-otherwise", "bare-error", "bare-error-of-a-library",
         "blank-text", "text"],
)
def test_an_error_at_a_question_is_told_by_its_text_or_what_it_is(workspace, ai_server, dialogue, raised,
                                                                   told):
    replies(ai_server, SELECTION, "answer")
    dialogue.answer("task", "1", raised)
    assert query_booster.run_query_booster() is None
    assert dialogue.output().endswith(ACTION_PROMPT + "\nError: " + told + "\n")


def test_interrupt_while_the_engine_is_built_reaches_the_caller(workspace, dialogue, monkeypatch):
    def interrupted():
        raise KeyboardInterrupt

    monkeypatch.setattr(query_booster, "QueryBooster", interrupted)
    with pytest.raises(KeyboardInterrupt):
        query_booster.run_query_booster()
    assert dialogue.output() == ""


# ---------------------------------------------------------------------------------------------
# The console script


def terminal_env(ai_server, language):
    env = dict(os.environ, ZEVO_LANG=language, AI_API_URL=ai_server.url, AI_API_KEY="sk-test-key",
               AI_MODEL="test-model", PYTHONUNBUFFERED="1")
    env.pop("DISPLAY", None)
    return env


@pytest.mark.parametrize(
    "language, label, cancelled",
    [("ZH_TW", "您的任务： ", "程序已取消"), ("zh_cn", "Your task: ", "Program cancelled")],
    ids=["chinese", "english"])
def test_console_script_chooses_the_language_and_ctrl_c_cancels(workspace, ai_server, language, label,
                                                                  cancelled):
    script = os.path.join(os.path.dirname(sys.executable), "query_booster")
    session = TerminalSession([script], terminal_env(ai_server, language), str(workspace.path))
    try:
        session.answer(label, "task")
        session.expect("[1/2/3/4/5/6/7/8]: ")
        session.interrupt()
        session.expect(cancelled)
        assert session.wait() == 0
    finally:
        session.close()
