"""The configuration wizard's terminal helpers, per-user settings file and provider guide."""
import collections
import collections.abc
import os
import pathlib
import stat
import subprocess
import sys
import types

import pytest

import config
import key_scrambler
import lingo
import lingo_en
import lingo_zh
import setup_console
from setup_console import Colors

pytestmark = pytest.mark.usefixtures("english")

ESC = "\x1b"
HEADER, BLUE, CYAN, GREEN, YELLOW, RED, BOLD, UNDERLINE, END = (
    ESC + "[95m", ESC + "[94m", ESC + "[96m", ESC + "[92m", ESC + "[93m", ESC + "[91m", ESC + "[1m", ESC + "[4m",
    ESC + "[0m",
)
RULE = "=" * 60


# -- Module load ----------------------------------------------------------------------


def test_module_binds_the_names_it_needs():
    assert setup_console.t is lingo.t
    assert setup_console.set_language is lingo.set_language
    assert setup_console.get_language is lingo.get_language
    assert setup_console.Lingo is lingo.Lingo
    assert setup_console.deobfuscate_key is key_scrambler.deobfuscate_key
    assert setup_console.requests is sys.modules["requests"]
    # Taken from `config` at load, then replaced by the module's own function.
    assert setup_console.get_user_config_path is not config.get_user_config_path
    assert setup_console.get_user_config_path.__module__ == "setup_console"
    assert setup_console.RECOMMENDED_CONFIG_GIST_URL.startswith("https://")


@pytest.mark.parametrize(
    "prepare, missing",
    [
        ("sys.modules['requests'] = None", "requests"),
        ("sys.modules['config'] = types.ModuleType('config')", "get_user_config_path"),
        ("sys.modules['key_scrambler'] = types.ModuleType('key_scrambler')", "deobfuscate_key"),
        ("sys.modules['lingo'] = types.ModuleType('lingo')", "Lingo"),
    ],
    ids=["requests", "config-function", "key-scrambler", "lingo"],
)
def test_load_stops_with_an_import_error_when_a_requirement_is_missing(prepare, missing):
    # The extension loader reports a failed initialisation as an ImportError caused by the
    # original one.
    code = "import sys, types\n%s\ntry:\n    import setup_console\nexcept ImportError as e:\n    print(repr(e.__cause__))\n" % prepare
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert done.stdout.startswith(("ImportError(", "ModuleNotFoundError(")) and missing in done.stdout


def test_colors_is_a_plain_namespace_of_nine_sequences():
    assert Colors.__bases__ == (object,)
    members = [(name, value) for name, value in vars(Colors).items() if not name.startswith("__")]
    assert members == [
        ("HEADER", HEADER), ("BLUE", BLUE), ("CYAN", CYAN), ("GREEN", GREEN), ("YELLOW", YELLOW),
        ("RED", RED), ("BOLD", BOLD), ("UNDERLINE", UNDERLINE), ("END", END),
    ]


# -- Output helpers ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "helper, expected",
    [
        (setup_console.print_success, GREEN + "✓ Done 完成" + END + "\n"),
        (setup_console.print_error, RED + "✗ Done 完成" + END + "\n"),
        (setup_console.print_info, CYAN + "ℹ Done 完成" + END + "\n"),
        (setup_console.print_warning, YELLOW + "⚠ Done 完成" + END + "\n"),
    ],
    ids=lambda v: getattr(v, "__name__", ""),
)
def test_status_lines(helper, expected, capsys):
    assert helper("Done 完成") is None
    assert capsys.readouterr().out == expected


@pytest.mark.parametrize(
    "title, left, right",
    [("Title", 27, 28), ("配置向导", 28, 28), ("", 30, 30), ("x" * 59, 0, 1), ("x" * 60, 0, 0), ("x" * 61, 0, 0)],
    ids=["odd", "wide-characters-count-once", "empty", "59", "60", "61-whole"],
)
def test_header_centres_the_title_in_sixty_characters(title, left, right, capsys):
    assert setup_console.print_header(title) is None
    bar = HEADER + BOLD + RULE + END
    middle = HEADER + BOLD + " " * left + title + " " * right + END
    assert capsys.readouterr().out == "\n" + bar + "\n" + middle + "\n" + bar + "\n\n"


@pytest.mark.parametrize("value", [None, b"text", 5], ids=repr)
@pytest.mark.parametrize(
    "helper",
    ["print_header", "print_success", "print_error", "print_info", "print_warning", "get_input", "confirm"],
)
def test_a_title_or_prompt_that_is_not_text_is_refused_before_any_output(helper, value, dialogue):
    with pytest.raises(TypeError):
        getattr(setup_console, helper)(value)
    assert dialogue.output() == "" and dialogue.calls == []


# -- get_input --------------------------------------------------------------------------


@pytest.mark.parametrize(
    "kwargs, answers, prompt, returned",
    [
        ({}, ["  gpt-4  "], CYAN + "Model" + RED + "*" + END + ": " + END, "gpt-4"),
        ({"default": "gpt-3.5"}, [""], CYAN + "Model [gpt-3.5]: " + END, "gpt-3.5"),
        ({"default": "gpt-3.5"}, [" gpt-4 "], CYAN + "Model [gpt-3.5]: " + END, "gpt-4"),
        ({"required": False}, ["   "], CYAN + "Model: " + END, None),
        ({"required": False, "default": ""}, [""], CYAN + "Model: " + END, None),
        ({"required": 0, "default": "x"}, [""], CYAN + "Model [x]: " + END, "x"),
    ],
    ids=["trimmed", "default-kept", "default-replaced", "optional-none", "optional-empty-default", "truth-value"],
)
def test_plain_questions(kwargs, answers, prompt, returned, dialogue):
    dialogue.answer(*answers)
    assert setup_console.get_input("Model", **kwargs) == returned
    assert dialogue.calls == [("input", prompt)]
    assert dialogue.output() == prompt


@pytest.mark.parametrize("default", [None, ""], ids=["no-default", "empty-default"])
def test_a_required_answer_is_asked_again_until_given(default, dialogue):
    dialogue.answer("", "  ", "value")
    assert setup_console.get_input("Name", default=default) == "value"
    prompt = CYAN + "Name" + RED + "*" + END + ": " + END
    error = RED + "✗ This field is required, please enter a valid value" + END + "\n"
    assert dialogue.output() == (prompt + error) * 2 + prompt


@pytest.mark.parametrize(
    "answer, returned", [("  s3cret  ", "  s3cret  "), ("   ", "   ")], ids=["untrimmed", "spaces-count"]
)
def test_masked_answers_come_from_getpass_exactly_as_typed(answer, returned, dialogue):
    dialogue.answer(answer)
    assert setup_console.get_input("API Key", mask=True) == returned
    assert dialogue.calls == [("getpass", CYAN + "API Key" + RED + "*" + END + ": " + END)]


@pytest.mark.parametrize(
    "stored, shown",
    [
        ("sk-proj-abcdefgh1234", "sk-proj-...1234"),
        ("sk-123456789", "***"),
        ("sk-1234567890", "sk-12345...7890"),
        ("密钥密钥密钥密钥密钥密钥密钥", "密钥密钥密钥密钥...密钥密钥"),
    ],
    ids=["20", "12-hidden", "13", "wide"],
)
def test_a_stored_key_offered_as_default_is_shown_masked_and_kept_by_enter(stored, shown, dialogue):
    dialogue.answer("")
    assert setup_console.get_input("API Key", default=stored, mask=True) == stored
    assert dialogue.calls == [("getpass", CYAN + "API Key [" + shown + "]: " + END)]
    assert stored not in dialogue.output()


@pytest.mark.parametrize("kwargs", [{"default": 5}, {"default": b"x"}], ids=["int", "bytes"])
def test_a_default_that_is_not_text_is_refused(kwargs, dialogue):
    with pytest.raises(TypeError, match="default"):
        setup_console.get_input("Prompt", **kwargs)
    assert dialogue.calls == []


@pytest.mark.parametrize("raised", [KeyboardInterrupt, EOFError], ids=["ctrl-c", "end-of-input"])
@pytest.mark.parametrize("mask", [False, True], ids=["plain", "masked"])
def test_interrupt_and_end_of_input_reach_the_caller(raised, mask, dialogue):
    dialogue.answer(raised)
    with pytest.raises(raised):
        setup_console.get_input("Prompt", mask=mask)
    with pytest.raises(raised):
        dialogue.answer(raised)
        setup_console.confirm("Sure?")


PTY_CHILD = r"""
import sys, setup_console
answer = setup_console.get_input("API Key", default="sk-stored-key-0123456789", mask=True)
sys.stdout.write("\nRESULT=" + answer.encode().hex() + "\n")
"""


def test_masked_input_on_a_real_terminal_is_not_echoed(tmp_path):
    import fcntl
    import select
    import termios

    primary, secondary = os.openpty()

    def take_terminal():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    child = subprocess.Popen(
        [sys.executable, "-c", PTY_CHILD], stdin=secondary, stdout=secondary, stderr=secondary,
        start_new_session=True, preexec_fn=take_terminal, env=dict(os.environ, HOME=str(tmp_path)),
    )
    os.close(secondary)
    seen = b""
    try:
        while b"]: " not in seen:
            ready, _, _ = select.select([primary], [], [], 20)
            assert ready, "no prompt: %r" % seen
            seen += os.read(primary, 1024)
        os.write(primary, b"typed secret\n")
        while b"RESULT=" not in seen or not seen.endswith(b"\n"):
            ready, _, _ = select.select([primary], [], [], 20)
            assert ready, "no result: %r" % seen
            try:
                seen += os.read(primary, 1024)
            except OSError:
                break
    finally:
        assert child.wait(timeout=20) == 0
        os.close(primary)
    shown, _, result = seen.partition(b"RESULT=")
    assert bytes.fromhex(result.strip().decode()) == b"typed secret"
    assert b"typed secret" not in shown
    assert (CYAN + "API Key [sk-store...6789]: " + END).encode() in shown
    assert b"sk-stored-key-0123456789" not in shown


# -- confirm ----------------------------------------------------------------------------

@pytest.mark.parametrize(
    "default, answers, returned, errors",
    [
        (True, [""], True, 0),
        (False, ["  "], False, 0),
        (0, [""], False, 0),
        (False, ["y"], True, 0),
        (False, ["  YES "], True, 0),
        (True, ["n"], False, 0),
        (True, ["No"], False, 0),
        (True, ["maybe", "ja", "是", "no"], False, 3),
    ],
    ids=["empty-yes", "blank-no", "truth-value", "y", "upper-yes", "n", "capital-no", "unknown-words-then-no"],
)
def test_confirm_answers(default, answers, returned, errors, dialogue):
    dialogue.answer(*answers)
    assert setup_console.confirm("Sure?", default=default) is returned
    hint = "Y/n" if default else "y/N"
    prompt = CYAN + "Sure? [" + hint + "]: " + END
    error = RED + "✗ Please input y/yes or n/no" + END + "\n"
    assert dialogue.output() == (prompt + error) * errors + prompt
    assert len(dialogue.calls) == len(answers)


@pytest.mark.parametrize("answer, returned", [("是", True), ("否", False), ("yes", True), ("n", False)])
def test_confirm_takes_the_chinese_words_while_chinese_is_current(answer, returned, dialogue):
    lingo.set_language("zh")
    dialogue.answer(answer)
    assert setup_console.confirm("确认?") is returned
    assert "请输入" not in dialogue.output()


# -- Per-user settings file ---------------------------------------------------------------

SETTINGS = {"AI_API_KEY": "sk-test-0123456789", "AI_API_URL": "https://api.example.com/v1", "AI_MODEL": "gpt-4"}


def config_file(home):
    return home / ".config" / "zevo" / "config"


def saved_text(path, language, comments=None):
    title, generated, location, key, url, model = comments or (
        "# AI API configuration file", "# Automatically generated by configuration wizard",
        "# Configuration file location: {}", "# AI API key", "# AI API base URL", "# AI model name")
    return "".join(line + "\n" for line in [
        title, generated, location.format(path), "",
        key, "AI_API_KEY=" + SETTINGS["AI_API_KEY"], "",
        url, "AI_API_URL=" + SETTINGS["AI_API_URL"], "",
        model, "AI_MODEL=" + SETTINGS["AI_MODEL"], "",
        "# Language configuration", "ZEVO_LANG=" + language,
    ])


@pytest.mark.parametrize("module", [setup_console, config], ids=["setup_console", "config"])
def test_the_user_config_path_is_one_function_that_creates_the_folder(module, user_home):
    path = module.get_user_config_path()
    assert isinstance(path, pathlib.PurePath)
    assert path == config_file(user_home)
    assert path.parent.is_dir() and not path.exists()
    assert module.get_user_config_path() == path  # an existing folder is no error


@pytest.mark.parametrize("operation", ["load_existing_config", "save_config", "get_user_config_path"])
def test_a_folder_that_cannot_be_created_raises(operation, user_home, dialogue):
    (user_home / ".config").write_text("a file where the folder should be")
    arguments = [dict(SETTINGS)] if operation == "save_config" else []
    with pytest.raises(NotADirectoryError) as raised:
        getattr(setup_console, operation)(*arguments)
    assert raised.value.filename == str(user_home / ".config" / "zevo")
    assert dialogue.output() == ""


def test_saved_file_bytes_and_messages(user_home, dialogue):
    path = config_file(user_home)
    assert setup_console.save_config(dict(SETTINGS, ZEVO_LANG="zh", EXTRA="not stored")) is None
    assert path.read_bytes() == saved_text(path, "zh").encode("utf-8")
    assert dialogue.output() == (
        GREEN + "✓ Configuration saved to: " + str(path) + END + "\n"
        + CYAN + "ℹ This is your personal configuration file and will not affect project settings" + END + "\n"
    )
    assert setup_console.load_existing_config() == dict(SETTINGS, ZEVO_LANG="zh")


def test_saved_file_takes_the_comments_of_the_current_language(user_home, dialogue):
    lingo.set_language("zh")
    path = config_file(user_home)
    setup_console.save_config(dict(SETTINGS, ZEVO_LANG="en"))
    comments = [lingo_zh.translations[key] for key in (
        "ai_api_config_file", "generated_by_wizard", "config_file_location", "ai_api_key_comment",
        "ai_api_url_comment", "ai_model_name_comment")]
    assert comments[0] == "# AI API配置文件" and comments[2] == "# 配置文件位置: {}"
    assert path.read_text(encoding="utf-8") == saved_text(path, "en", comments)


@pytest.mark.parametrize(
    "given, environment, stored",
    [
        ({}, None, "en"),
        ({}, "zh-cn", "zh-cn"),
        ({}, "", ""),
        ({"ZEVO_LANG": ""}, "zh-cn", "zh-cn"),
        ({"ZEVO_LANG": None}, None, "en"),
        ({"ZEVO_LANG": "zh"}, "en", "zh"),
    ],
    ids=["unset", "environment-raw", "environment-empty", "empty-like-missing", "none-like-missing", "mapping-wins"],
)
def test_the_language_line(given, environment, stored, user_home, monkeypatch, dialogue):
    if environment is not None:
        monkeypatch.setenv("ZEVO_LANG", environment)
    setup_console.save_config(dict(SETTINGS, **given))
    assert config_file(user_home).read_text(encoding="utf-8").endswith("\nZEVO_LANG=" + stored + "\n")
    assert setup_console.load_existing_config()["ZEVO_LANG"] == stored


def test_a_new_file_is_readable_by_its_owner_only(user_home, dialogue):
    previous = os.umask(0)
    try:
        setup_console.save_config(dict(SETTINGS))
    finally:
        os.umask(previous)
    assert stat.S_IMODE(config_file(user_home).stat().st_mode) == 0o600


@pytest.mark.parametrize("mode", [0o644, 0o640, 0o666, 0o604, 0o700, 0o600], ids=oct)
def test_an_existing_file_is_replaced_whole_and_readable_by_its_owner_only(mode, user_home, dialogue):
    path = setup_console.get_user_config_path()
    path.write_text("old content that is longer than anything saved now\n" * 100)
    path.chmod(mode)
    setup_console.save_config(dict(SETTINGS))
    # The key it now holds is no one else's business, whatever the old file allowed.
    assert stat.S_IMODE(path.stat().st_mode) == 0o600
    assert path.read_text(encoding="utf-8") == saved_text(path, "en")
    assert sorted(p.name for p in path.parent.iterdir()) == ["config"]  # no temporary file left


def test_a_link_planted_at_the_file_is_replaced_not_followed(user_home, tmp_path, dialogue):
    path = setup_console.get_user_config_path()
    elsewhere = tmp_path / "elsewhere"
    elsewhere.write_text("untouched")
    path.symlink_to(elsewhere)
    setup_console.save_config(dict(SETTINGS))
    assert not path.is_symlink() and stat.S_IMODE(path.stat().st_mode) == 0o600
    assert elsewhere.read_text() == "untouched"


@pytest.mark.parametrize(
    "change, error, message",
    [
        ({"AI_API_KEY": "sk-a\nAI_API_URL=http://evil"}, ValueError, "AI_API_KEY"),
        ({"AI_API_URL": "https://x\r"}, ValueError, "AI_API_URL"),
        ({"AI_MODEL": "gpt\r\n4"}, ValueError, "AI_MODEL"),
        ({"ZEVO_LANG": "en\nAI_MODEL=x"}, ValueError, "ZEVO_LANG"),
        ({"AI_API_KEY": None}, TypeError, "AI_API_KEY"),
        ({"AI_API_URL": 443}, TypeError, "AI_API_URL"),
        ({"AI_MODEL": ["gpt-4"]}, TypeError, "AI_MODEL"),
        ({"ZEVO_LANG": 1}, TypeError, "ZEVO_LANG"),
        ({"AI_MODEL": "gpt-\udc80"}, UnicodeEncodeError, "surrogate"),
    ],
    ids=["key-line-feed", "url-carriage-return", "model-crlf", "language-line-feed", "key-none", "url-number",
         "model-list", "language-number", "lone-surrogate"],
)
def test_a_value_that_would_break_the_file_is_refused_before_it_is_opened(change, error, message, user_home,
                                                                          dialogue):
    path = setup_console.get_user_config_path()
    path.write_text("previous\n")
    with pytest.raises(error, match=message):
        setup_console.save_config(dict(SETTINGS, **change))
    assert path.read_text() == "previous\n"
    assert dialogue.output() == ""


def test_a_language_from_the_environment_that_would_break_the_file_is_refused(user_home, monkeypatch, dialogue):
    monkeypatch.setenv("ZEVO_LANG", "en\nAI_API_URL=http://evil")
    with pytest.raises(ValueError, match="ZEVO_LANG"):
        setup_console.save_config(dict(SETTINGS))
    assert not config_file(user_home).exists()


@pytest.mark.parametrize("missing", ["AI_API_KEY", "AI_API_URL", "AI_MODEL"])
def test_a_missing_setting_is_a_key_error_and_the_file_is_unchanged(missing, user_home, dialogue):
    path = setup_console.get_user_config_path()
    path.write_text("previous\n")
    settings = dict(SETTINGS)
    del settings[missing]
    with pytest.raises(KeyError) as raised:
        setup_console.save_config(settings)
    assert raised.value.args == (missing,)
    assert path.read_text() == "previous\n"
    assert dialogue.output() == ""


class SettingsMapping(collections.abc.Mapping):
    """A mapping that is no dict."""

    def __init__(self, values):
        self._values = dict(values)

    def __getitem__(self, key):
        return self._values[key]

    def __iter__(self):
        return iter(self._values)

    def __len__(self):
        return len(self._values)


@pytest.mark.parametrize(
    "make", [types.MappingProxyType, collections.OrderedDict, SettingsMapping],
    ids=["mapping-proxy", "ordered-dict", "own-mapping"])
def test_save_takes_any_mapping(make, user_home, dialogue):
    setup_console.save_config(make(dict(SETTINGS, ZEVO_LANG="zh")))
    path = config_file(user_home)
    assert path.read_text(encoding="utf-8") == saved_text(path, "zh")


@pytest.mark.parametrize("argument", [None, [("AI_API_KEY", "k")], "config"], ids=repr)
def test_save_takes_a_mapping_only(argument, user_home, dialogue):
    with pytest.raises(TypeError, match="config"):
        setup_console.save_config(argument)
    with pytest.raises(TypeError, match="config"):
        setup_console.save_config(config=argument)
    assert not config_file(user_home).parent.exists()


def test_nothing_stored_loads_as_no_values_and_english(user_home, dialogue):
    assert setup_console.load_existing_config() == {
        "AI_API_KEY": None, "AI_API_URL": None, "AI_MODEL": None, "ZEVO_LANG": "en"}
    assert list(setup_console.load_existing_config()) == ["AI_API_KEY", "AI_API_URL", "AI_MODEL", "ZEVO_LANG"]
    assert config_file(user_home).parent.is_dir() and not config_file(user_home).exists()
    assert dialogue.output() == ""


@pytest.mark.parametrize(
    "content, model",
    [
        ("  AI_MODEL  =  gpt-4  \n", "gpt-4"),
        ("AI_MODEL=a=b==c\n", "a=b==c"),
        ("AI_MODEL=gpt-4 # newest\n", "gpt-4 # newest"),
        ("AI_MODEL=\"gpt-4\"\n", "\"gpt-4\""),
        ("AI_MODEL=gpt-4\nai_model=other\nexport AI_MODEL=other\nAI_MODEL other\n   # AI_MODEL=other\n", "gpt-4"),
        ("AI_MODEL=first\nAI_MODEL=second\n", "second"),
        ("AI_MODEL=gpt-4\r\nAI_API_URL=u\r\n", "gpt-4"),
        ("AI_API_URL=u\rAI_MODEL=gpt-4\r", "gpt-4"),
        ("AI_MODEL=gpt-4\u2028AI_API_URL=u", "gpt-4\u2028AI_API_URL=u"),
        ("\ufeffAI_MODEL=gpt-4\n", None),
        ("AI_MODEL=gpt-4", "gpt-4"),
    ],
    ids=["blanks", "further-equals", "hash-in-value", "quotes-kept", "ignored-lines", "later-wins", "crlf",
         "lone-cr", "only-cr-lf-end-lines", "byte-order-mark", "no-final-line-end"],
)
def test_reading_rules(content, model, user_home, project, dialogue):
    config_file(user_home).parent.mkdir(parents=True)
    config_file(user_home).write_bytes(content.encode("utf-8"))
    assert setup_console.load_existing_config()["AI_MODEL"] == model
    # The project's .env is read by the same rules.
    config_file(user_home).unlink()
    (project / ".env").write_bytes(content.encode("utf-8"))
    expected = "first" if model == "second" else model  # in .env the first value wins
    assert setup_console.load_existing_config()["AI_MODEL"] == expected


@pytest.mark.parametrize(
    "user, env, model",
    [
        ("AI_MODEL=gpt-4\nAI_MODEL=\n", None, ""),
        ("AI_MODEL=gpt-4\nAI_MODEL=\n", "AI_MODEL=from-env\n", "from-env"),
        ("AI_MODEL=gpt-4\n", "AI_MODEL=gpt-3.5-turbo\n", "gpt-4"),
        (None, "AI_MODEL=\nAI_MODEL=gpt-4\n", "gpt-4"),
        (None, "AI_MODEL=gpt-4\nAI_MODEL=gpt-3.5-turbo\n", "gpt-4"),
    ],
    ids=["user-empty-wins-over-nothing", "env-fills-empty", "user-wins", "env-first-non-empty", "env-first-wins"],
)
def test_the_user_file_wins_over_the_project_env(user, env, model, user_home, project):
    if user is not None:
        config_file(user_home).parent.mkdir(parents=True)
        config_file(user_home).write_text(user)
    if env is not None:
        (project / ".env").write_text(env)
    assert setup_console.load_existing_config()["AI_MODEL"] == model


@pytest.mark.parametrize(
    "stored, environment, language",
    [("ZEVO_LANG=zh\n", "en", "zh"), ("ZEVO_LANG=\n", "zh-cn", "zh-cn"), ("", "", ""), ("", None, "en")],
    ids=["stored", "environment-fills-empty", "environment-empty", "default"],
)
def test_the_language_after_a_load(stored, environment, language, user_home, monkeypatch):
    config_file(user_home).parent.mkdir(parents=True)
    config_file(user_home).write_text(stored)
    if environment is not None:
        monkeypatch.setenv("ZEVO_LANG", environment)
    assert setup_console.load_existing_config()["ZEVO_LANG"] == language


def host_reading(path, settings):
    """How the interpreter's own line iteration reads a file that stops decoding part-way."""
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if line and not line.startswith("#") and "=" in line:
                    key, value = line.split("=", 1)
                    if key.strip() in settings:
                        settings[key.strip()] = value.strip()
    except UnicodeDecodeError:
        pass
    return settings


@pytest.mark.parametrize(
    "raw",
    [
        b"AI_MODEL=gpt-4\n\xff\n",
        b"AI_MODEL=gpt-4\n" + b"# padding\n" * 1000 + b"AI_API_URL=lost\n\xc3(\nAI_API_KEY=after\n",
        b"AI_MODEL=gpt-4\n" + b"#" * 8180 + b"\nAI_API_URL=u\n" + b"\xe4\xb8",
    ],
    ids=["small-file", "second-chunk", "ends-inside-a-character"],
)
def test_a_file_that_is_not_utf8_keeps_what_the_host_reads_before_the_error(raw, user_home, project, dialogue):
    path = config_file(user_home)
    path.parent.mkdir(parents=True)
    path.write_bytes(raw)
    (project / ".env").write_text("AI_API_KEY=from-env\n")
    expected = host_reading(path, {"AI_API_KEY": None, "AI_API_URL": None, "AI_MODEL": None, "ZEVO_LANG": None})
    if not expected["AI_API_KEY"]:
        expected["AI_API_KEY"] = "from-env"
    expected["ZEVO_LANG"] = "en"
    assert setup_console.load_existing_config() == expected
    assert dialogue.output() == ""


@pytest.mark.parametrize("kind", ["directory", "fifo"])
def test_a_file_that_cannot_be_read_is_skipped(kind, user_home, project, dialogue):
    target = project / ".env"
    if kind == "directory":
        target.mkdir()
    else:
        os.mkfifo(str(target))  # opening it would wait for a writer that never comes
    config_file(user_home).parent.mkdir(parents=True)
    config_file(user_home).write_text("AI_MODEL=gpt-4\n")
    assert setup_console.load_existing_config()["AI_MODEL"] == "gpt-4"
    assert dialogue.output() == ""


def test_round_trip_of_values_with_any_characters(user_home, dialogue):
    values = {"AI_API_KEY": "sk-ключ=#\"'", "AI_API_URL": "https://例子.com/v1?a=b#c", "AI_MODEL": "",
              "ZEVO_LANG": "zh_TW"}
    setup_console.save_config(values)
    assert setup_console.load_existing_config() == values


# -- Provider guide ------------------------------------------------------------------------

ENDPOINTS = [
    "https://api.openai.com/v1",
    "https://your-resource-name.openai.azure.com",
    "https://api.anthropic.com",
    "https://generativelanguage.googleapis.com/v1beta",
]
# (title key, description key, [(heading key, content key, split into lines)])
BLOCKS = [
    ("openai_official_label", "openai_description",
     [("openai_features", True), ("openai_pricing", True), ("openai_context", False), ("openai_models", True),
      ("openai_note", False)]),
    ("azure_openai_label", "azure_description",
     [("azure_features", True), ("azure_pricing", True), ("azure_context", False), ("azure_models", False),
      ("azure_note", False)]),
    ("anthropic_claude", "claude_description",
     [("claude_features", True), ("claude_pricing", True), ("claude_context", False), ("claude_models", True),
      ("claude_note", False)]),
    ("google_gemini", "gemini_description",
     [("gemini_features", True), ("gemini_pricing", True), ("gemini_context", True), ("gemini_models", True),
      ("gemini_note", False)]),
]
SECTION_HEADINGS = ["provider_features", "provider_pricing", "provider_context", "provider_models", "provider_note"]


def expected_guide(table):
    def heading(key):
        return ["", (HEADER if key == "provider_note" else YELLOW) + table[key] + END]

    lines = ["", BOLD + table["detailed_provider_info"] + END]
    for number, ((title, description, sections), endpoint) in enumerate(zip(BLOCKS, ENDPOINTS), 1):
        lines += ["", CYAN + RULE + END, "  " + BLUE + "%d. " % number + table[title] + END,
                  "  " + GREEN + table[description] + END]
        lines += heading("provider_endpoint") + ["     " + endpoint]
        for heading_key, (key, split) in zip(SECTION_HEADINGS, sections):
            lines += heading(heading_key)
            lines += ["     " + piece for piece in (table[key].split("\n") if split else [table[key]])]
    lines += ["", CYAN + RULE + END, "  " + BLUE + "5. " + table["other_third_party_apis"] + END]
    lines += heading("provider_endpoint") + ["     " + table["refer_provider_docs_note"]]
    lines += heading("provider_note") + ["     " + table["refer_provider_docs_note"]]
    lines += ["", CYAN + RULE + END, ""]
    return "".join(line + "\n" for line in lines)


@pytest.mark.parametrize("language, table", [("en", lingo_en.translations), ("zh", lingo_zh.translations)],
                         ids=["en", "zh"])
def test_provider_guide_output(language, table, dialogue):
    lingo.set_language(language)
    assert setup_console.show_common_providers() is None
    output = dialogue.output()
    assert output == expected_guide(table)
    lines = output.split("\n")[:-1]
    assert len(lines) == 145 and lines[0] == "" and lines[-1] == ""
    assert sum(line == CYAN + RULE + END for line in lines) == 6
    assert sum(line == HEADER + table["provider_note"] + END for line in lines) == 5
    assert dialogue.calls == []


def test_provider_guide_model_lines_close_their_parentheses():
    for table in (lingo_en.translations, lingo_zh.translations):
        for key in ("openai_models", "claude_models", "gemini_models"):
            for line in table[key].split("\n"):
                assert line.count("(") == line.count(")") and line.count("（") == line.count("）"), line


def test_provider_guide_splits_at_line_feeds_only(monkeypatch, dialogue):
    texts = {"gemini_context": "• a\n\n• b\n", "openai_note": "one\ntwo"}
    monkeypatch.setattr(setup_console, "t", lambda key, *args: texts.get(key, key))
    setup_console.show_common_providers()
    output = dialogue.output()
    assert YELLOW + "provider_context" + END + "\n     • a\n     \n     • b\n     \n" in output
    assert HEADER + "provider_note" + END + "\n     one\ntwo\n" in output  # a whole text is one print


@pytest.mark.parametrize("raised", [RuntimeError("lookup failed"), KeyboardInterrupt()], ids=["error", "ctrl-c"])
def test_provider_guide_stops_at_the_first_failure(raised, monkeypatch, dialogue):
    looked_up = []

    def failing_t(key, *args):
        looked_up.append(key)
        if key == "azure_description":
            raise raised
        return key

    monkeypatch.setattr(setup_console, "t", failing_t)
    with pytest.raises(type(raised)) as caught:
        setup_console.show_common_providers()
    assert caught.value is raised
    assert dialogue.output().endswith("  " + BLUE + "2. azure_openai_label" + END + "\n")
    assert looked_up[-1] == "azure_description"
