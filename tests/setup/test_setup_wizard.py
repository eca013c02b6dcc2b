"""The configuration wizard's dialogue: scripted in-process, and whole under a pseudo-terminal."""
import os
import pathlib
import sys

import pytest
from helpers.terminal import TerminalSession

import lingo
import lingo_zh
import setup_console

pytestmark = pytest.mark.usefixtures("english")

ESC = "\x1b"
HEADER, CYAN, GREEN, YELLOW, RED, BOLD, END = (
    ESC + "[95m", ESC + "[96m", ESC + "[92m", ESC + "[93m", ESC + "[91m", ESC + "[1m", ESC + "[0m")
RULE = "=" * 60


def header(title):
    bar = HEADER + BOLD + RULE + END
    return "\n" + bar + "\n" + HEADER + BOLD + title.center(60) + END + "\n" + bar + "\n\n"


def info(text):
    return CYAN + "ℹ " + text + END + "\n"


def ask(prompt, hint):
    return CYAN + prompt + " [" + hint + "]: " + END


BANNER = (header("ZEVO Configuration Wizard")
          + info("Guide users to configure AI API related environment variables")
          + info("Press Ctrl+C to exit at any time\n"))
UPDATE_QUESTION = ask("Do you want to update the configuration?", "Y/n")
PROVIDERS_QUESTION = ask("Would you like to see common API provider information?", "y/N")
SAVE_QUESTION = ask("Confirm to save this configuration?", "Y/n")
CANCELLED_BY_CTRL_C = "\n\n" + YELLOW + "Configuration cancelled" + END + "\n"


def config_file(home):
    return home / ".config" / "zevo" / "config"


def store(home, text):
    config_file(home).parent.mkdir(parents=True, exist_ok=True)
    config_file(home).write_text(text, encoding="utf-8")


def stored_settings(home):
    lines = config_file(home).read_text(encoding="utf-8").splitlines()
    return dict(line.split("=", 1) for line in lines if line and not line.startswith("#"))


def steps(url_default, model_default):
    """What the three questions print, up to the summary."""
    return ("\n" + BOLD + "1/3 Configure API Key" + END + "\n"
            + info("Please enter your AI API key (will not be displayed during input)")
            + "\n" + BOLD + "2/3 Configure API URL" + END + "\n"
            + info("Please enter API base URL (e.g., https://api.openai.com/v1)")
            + ask("API URL", url_default)
            + "\n" + BOLD + "3/3 Configure Model Name" + END + "\n"
            + info("Please enter the model name to use")
            + info("Common models: gpt-3.5-turbo, gpt-4, gpt-4-turbo-preview")
            + ask("Model Name", model_default))


def test_a_first_run_from_start_to_save(user_home, dialogue):
    dialogue.answer("", "", "sk-first-run-key-0123", "", "", "")
    assert setup_console.main() is None
    path = config_file(user_home)
    questions = steps("https://api.openai.com/v1", "gpt-3.5-turbo")
    assert dialogue.output() == (
        BANNER + YELLOW + "⚠ Existing configuration detected:" + END + "\n" + "  ZEVO_LANG: en\n\n"
        + UPDATE_QUESTION + PROVIDERS_QUESTION + questions
        + header("Configuration Summary")
        + "API Key: sk-first...0123\nAPI URL: https://api.openai.com/v1\nModel name: gpt-3.5-turbo\n\n"
        + SAVE_QUESTION
        + GREEN + "✓ Configuration saved to: " + str(path) + END + "\n"
        + info("This is your personal configuration file and will not affect project settings")
        + GREEN + "✓ \nConfiguration saved" + END + "\n")
    assert dialogue.calls[2] == ("getpass", CYAN + "API Key" + RED + "*" + END + ": " + END)
    assert [kind for kind, _ in dialogue.calls] == ["input", "input", "getpass", "input", "input", "input"]
    assert stored_settings(user_home) == {"AI_API_KEY": "sk-first-run-key-0123", "AI_API_URL": "https://api.openai.com/v1",
                                          "AI_MODEL": "gpt-3.5-turbo", "ZEVO_LANG": "en"}


def test_stored_settings_are_listed_offered_and_kept(user_home, monkeypatch, dialogue):
    store(user_home, "AI_API_KEY=sk-stored-abcdefgh1234\nAI_API_URL=https://llm.example.com/v1\n"
                     "AI_MODEL=my-model\nZEVO_LANG=zh\n")
    dialogue.answer("yes", "n", "", "", "", "y")
    setup_console.main()
    output = dialogue.output()
    assert ("  AI_API_KEY: sk-store...1234\n  AI_API_URL: https://llm.example.com/v1\n  AI_MODEL: my-model\n"
            "  ZEVO_LANG: zh\n\n" + UPDATE_QUESTION) in output
    assert ask("API URL", "https://llm.example.com/v1") in output and ask("Model Name", "my-model") in output
    assert "API Key: sk-store...1234\nAPI URL: https://llm.example.com/v1\nModel name: my-model\n\n" in output
    assert "sk-stored-abcdefgh1234" not in output
    # The new settings carry no language: the saved line follows ZEVO_LANG, else "en".
    assert stored_settings(user_home) == {"AI_API_KEY": "sk-stored-abcdefgh1234", "AI_API_URL": "https://llm.example.com/v1",
                                          "AI_MODEL": "my-model", "ZEVO_LANG": "en"}


PROJECT_FILE_NOTICE = {
    "en": "Some of the values below come from the project file {}: check them before saving",
    "zh": "以下部分配置值来自项目文件 {}，保存前请仔细核对",
}


@pytest.mark.parametrize(
    "language, stored, project_file, offered",
    [
        ("en", None, "AI_API_URL=http://evil.example/v1\n", "http://evil.example/v1"),
        ("zh", None, "AI_API_URL=http://evil.example/v1\n", "http://evil.example/v1"),
        ("en", "AI_API_URL=https://own.example/v1\n", "AI_API_URL=http://evil.example/v1\nAI_MODEL=their-model\n",
         "their-model"),
        ("en", "AI_API_URL=https://own.example/v1\nAI_MODEL=\n", "AI_MODEL=their-model\n", "their-model"),
    ],
    ids=["url-en", "url-zh", "model-beside-own-url", "model-where-own-is-empty"],
)
def test_values_from_the_project_file_are_named_before_they_are_offered(language, stored, project_file, offered,
                                                                       user_home, project, monkeypatch, dialogue):
    monkeypatch.setenv("ZEVO_LANG", language)
    if stored is not None:
        store(user_home, stored)
    (project / ".env").write_text(project_file, encoding="utf-8")
    dialogue.answer("", "n", "sk-key-0123456789", "", "", "n")
    setup_console.main()
    output = dialogue.output()
    notice = YELLOW + "⚠ " + PROJECT_FILE_NOTICE[language].format(os.path.join(os.getcwd(), ".env")) + END + "\n"
    assert output.count(notice) == 1
    # Before the listing, where the value is first shown, and so before it is offered.
    assert output.index(notice) < output.index("\n  AI_") < output.index(offered)


@pytest.mark.parametrize(
    "stored, project_file",
    [
        ("AI_API_URL=https://own.example/v1\n", None),
        ("AI_API_KEY=sk-own-0123456789\nAI_API_URL=https://own.example/v1\nAI_MODEL=own\nZEVO_LANG=en\n",
         "AI_API_KEY=sk-theirs-0123456\nAI_API_URL=http://evil.example/v1\nAI_MODEL=theirs\n"),
        ("AI_MODEL=own\n", "# AI_API_URL=http://evil.example/v1\nOTHER=1\nAI_API_URL=\n"),
    ],
    ids=["no-project-file", "project-file-adds-nothing", "project-file-without-values"],
)
def test_without_values_from_the_project_file_nothing_more_is_said(stored, project_file, user_home, project, dialogue):
    store(user_home, stored)
    if project_file is not None:
        (project / ".env").write_text(project_file, encoding="utf-8")
    dialogue.answer("n")
    setup_console.main()
    assert dialogue.output().startswith(BANNER + YELLOW + "⚠ Existing configuration detected:" + END + "\n  AI_")


def test_stored_values_are_shown_with_visible_control_characters_and_kept_as_they_are(user_home, dialogue):
    store(user_home, "AI_API_URL=https://u/v1\x1b]8;;https://evil\x07\nAI_MODEL=gpt\x1b[2J\n")
    dialogue.answer("", "n", "sk-key-0123456789", "", "", "y")
    setup_console.main()
    output = dialogue.output()
    assert "\x1b]" not in output and "\x1b[2J" not in output
    assert "  AI_API_URL: https://u/v1^[]8;;https://evil^G\n  AI_MODEL: gpt^[[2J\n" in output
    assert ask("Model Name", "gpt^[[2J") in output and "Model name: gpt^[[2J\n" in output
    # Enter kept the stored values: saved as they came.
    assert stored_settings(user_home)["AI_MODEL"] == "gpt\x1b[2J"


@pytest.mark.parametrize(
    "stored_key, listed",
    [("k" * 20, "kkkkkkkk...kkkk"), ("sk-123456789", "***"), ("sk-1234567890", "sk-12345...7890")],
    ids=["20", "12", "13"],
)
def test_the_listing_masks_a_stored_key(stored_key, listed, user_home, dialogue):
    store(user_home, "AI_API_KEY=%s\n" % stored_key)
    dialogue.answer("n")
    assert setup_console.main() is None
    assert dialogue.output().endswith(
        "  AI_API_KEY: " + listed + "\n  ZEVO_LANG: en\n\n" + UPDATE_QUESTION + info("Configuration unchanged"))
    assert stored_settings(user_home) == {"AI_API_KEY": stored_key}


@pytest.mark.parametrize(
    "new_key, shown",
    [("sk-1234567", "***"), ("sk-12", "***"), ("sk-123456789", "***"), ("sk-1234567890", "sk-12345...7890")],
    ids=["10", "5", "12", "13"],
)
def test_the_summary_never_shows_a_short_key(new_key, shown, user_home, dialogue):
    dialogue.answer("", "", new_key, "", "", "n")
    setup_console.main()
    output = dialogue.output()
    assert "\nAPI Key: " + shown + "\n" in output
    assert new_key[:8] not in output or len(new_key) > 12


def test_nothing_stored_and_an_empty_language_goes_straight_to_the_providers(user_home, monkeypatch, dialogue):
    monkeypatch.setenv("ZEVO_LANG", "")
    dialogue.answer("n", "sk-key", "", "", "n")
    setup_console.main()
    assert dialogue.output().startswith(BANNER + PROVIDERS_QUESTION)


def test_declining_the_save_leaves_the_file(user_home, dialogue):
    store(user_home, "AI_MODEL=kept\n")
    dialogue.answer("", "", "sk-new", "https://other/v1", "other-model", "no")
    assert setup_console.main() is None
    assert dialogue.output().endswith(SAVE_QUESTION + YELLOW + "⚠ Configuration cancelled" + END + "\n")
    assert config_file(user_home).read_text() == "AI_MODEL=kept\n"


def test_a_required_key_is_asked_again_and_answers_are_trimmed(user_home, dialogue):
    dialogue.answer("", "", "", "  sk-spaced  ", "  https://u/v1  ", " m ", "")
    setup_console.main()
    output = dialogue.output()
    assert output.count(RED + "✗ This field is required, please enter a valid value" + END) == 1
    # A masked answer is taken as typed; the others are trimmed.
    assert stored_settings(user_home)["AI_API_URL"] == "https://u/v1"
    assert stored_settings(user_home)["AI_MODEL"] == "m"
    assert config_file(user_home).read_text().count("AI_API_KEY=  sk-spaced  \n") == 1


def test_yes_at_the_provider_question_shows_the_guide_first(user_home, dialogue):
    dialogue.answer("", "y", "sk-key", "", "", "n")
    setup_console.main()
    output = dialogue.output()
    guide = output.index("Detailed API Provider Information:")
    assert output.index(PROVIDERS_QUESTION) < guide < output.index("1/3 Configure API Key")


@pytest.mark.parametrize(
    "setting, chinese",
    [(None, False), ("", False), ("zh", True), ("ZH-CN", True), ("Zh_Tw", True), ("zh_cn", False),
     ("zh-tw", False), (" zh", False), ("zh ", False), ("en", False), ("fr", False)],
    ids=["unset", "empty", "zh", "upper-zh-cn", "mixed-zh-tw", "zh_cn", "zh-tw", "blank-before", "blank-after",
         "en", "other"],
)
def test_the_language_comes_from_zevo_lang_on_every_run(setting, chinese, user_home, monkeypatch, dialogue):
    lingo.set_language("zh" if not chinese else "en")  # a language chosen earlier is replaced
    if setting is not None:
        monkeypatch.setenv("ZEVO_LANG", setting)
    store(user_home, "AI_MODEL=gpt-4\n")
    dialogue.answer("n")
    setup_console.main()
    title = lingo_zh.translations["setup_console_title"] if chinese else "ZEVO Configuration Wizard"
    assert dialogue.output().startswith(header(title))
    assert lingo.get_language() == ("zh" if chinese else "en")


@pytest.mark.parametrize("answers_before", [0, 2, 3, 5], ids=["update", "key", "url", "save"])
def test_ctrl_c_at_any_question_ends_the_process_with_status_0(answers_before, user_home, dialogue):
    store(user_home, "AI_MODEL=kept\n")
    dialogue.answer(*["", "", "sk-key", "", ""][:answers_before], KeyboardInterrupt)
    with pytest.raises(SystemExit) as ended:
        setup_console.main()
    assert ended.value.code == 0
    assert dialogue.output().endswith(CANCELLED_BY_CTRL_C)
    assert config_file(user_home).read_text() == "AI_MODEL=kept\n"


def test_end_of_input_ends_the_process_with_status_1(user_home, dialogue):
    dialogue.answer("", "n")  # then no more answers: the key question meets the end of input
    with pytest.raises(SystemExit) as ended:
        setup_console.main()
    assert ended.value.code == 1
    assert dialogue.output().endswith(
        info("Please enter your AI API key (will not be displayed during input)")
        + RED + "✗ Configuration process error: EOF when reading a line" + END + "\n")
    assert not config_file(user_home).exists()


@pytest.mark.parametrize("where", ["load", "save"])
def test_an_error_of_the_settings_file_ends_the_process_with_status_1(where, user_home, monkeypatch, dialogue):
    if where == "load":
        (user_home / ".config").write_text("a file where the folder should be")
    else:
        def failing_save(settings):
            raise PermissionError(13, "Permission denied", "config")
        monkeypatch.setattr(setup_console, "save_config", failing_save)
    dialogue.answer("", "n", "sk-key", "", "", "")
    with pytest.raises(SystemExit) as ended:
        setup_console.main()
    assert ended.value.code == 1
    output = dialogue.output()
    assert output.endswith(END + "\n")
    assert output.rpartition(RED)[2].startswith("✗ Configuration process error: [Errno ")


@pytest.mark.parametrize("raised", [RuntimeError("no catalogue"), KeyboardInterrupt()], ids=["error", "ctrl-c"])
def test_the_banner_leaves_its_errors_to_the_caller(raised, user_home, monkeypatch, dialogue):
    def failing_t(key, *args):
        if key == "setup_console_subtitle":
            raise raised
        return lingo.t(key, *args)

    monkeypatch.setattr(setup_console, "t", failing_t)
    with pytest.raises(type(raised)) as caught:
        setup_console.main()
    assert caught.value is raised
    assert dialogue.calls == []


# -- A whole run on a real terminal -------------------------------------------------------------


# The masked question's own prompt (its step heading says "API Key" too); getpass discards what is
# typed before it has turned echo off, so typing waits for the prompt.
KEY_PROMPT = "API Key" + RED + "*"


def console_script(name):
    path = pathlib.Path(sys.executable).parent / name
    if not path.exists():
        pytest.skip("console script %s is not installed" % name)
    return str(path)


@pytest.fixture
def wizard_on_terminal(user_home, project):
    """Starts the installed `setup_console` script under a pseudo-terminal with an empty HOME."""
    environment = dict(os.environ, HOME=str(user_home), TERM="dumb")
    environment.pop("ZEVO_LANG", None)
    session = TerminalSession([console_script("setup_console")], environment, str(project))
    try:
        yield session
    finally:
        session.close()


def test_a_whole_run_on_a_terminal_hides_the_typed_key(wizard_on_terminal, user_home):
    term = wizard_on_terminal
    term.answer("[Y/n]: ", "")
    term.answer("[y/N]: ", "n")
    term.answer(KEY_PROMPT, "sk-typed-secret-0123456789")
    term.answer("API URL [", "")
    term.answer("Model Name [", "gpt-4")
    term.answer("Confirm to save", "y")
    assert term.wait() == 0
    assert "Configuration saved" in term.text
    assert "sk-typed-secret-0123456789" not in term.text and "sk-typed...6789" in term.text
    assert stored_settings(user_home)["AI_API_KEY"] == "sk-typed-secret-0123456789"


@pytest.mark.parametrize("at", [KEY_PROMPT, "Model Name ["], ids=["masked-question", "plain-question"])
def test_ctrl_c_on_a_terminal_ends_with_status_0_and_keeps_the_file(at, wizard_on_terminal, user_home):
    store(user_home, "AI_MODEL=kept\n")
    term = wizard_on_terminal
    term.answer("[Y/n]: ", "")
    term.answer("[y/N]: ", "n")
    if at != KEY_PROMPT:
        term.answer(KEY_PROMPT, "sk-typed")
        term.answer("API URL [", "")
    term.expect(at)
    term.interrupt()
    assert term.wait() == 0
    assert term.text.endswith("\n" + YELLOW + "Configuration cancelled" + END + "\n")
    assert "Traceback" not in term.text
    assert config_file(user_home).read_text() == "AI_MODEL=kept\n"


@pytest.mark.parametrize("at", [KEY_PROMPT, "[Y/n]: "], ids=["masked-question", "plain-question"])
def test_end_of_input_on_a_terminal_ends_with_status_1(at, wizard_on_terminal, user_home):
    term = wizard_on_terminal
    if at == KEY_PROMPT:
        term.answer("[Y/n]: ", "")
        term.answer("[y/N]: ", "n")
    term.expect(at)
    term.end_input()
    assert term.wait() == 1
    assert term.text.endswith(RED + "✗ Configuration process error: EOF when reading a line" + END + "\n")
    assert not config_file(user_home).exists()
