"""What the wizard saves is what the AI features use: the default `config` and the chat client read
the per-user settings file, the environment winning setting by setting, the project's `.env` never."""
import json
import os
import socket
import subprocess
import sys

import pytest

import config
import setup_console
import vcs_desk

pytestmark = pytest.mark.usefixtures("english")

SAVED_KEY = "sk-saved-by-the-wizard-0123"


def refused_url():
    """A loopback address where nothing listens."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return "http://127.0.0.1:%d/v1" % probe.getsockname()[1]


@pytest.fixture
def nothing_exported(ai_server, monkeypatch):
    for name in ("AI_API_KEY", "AI_API_URL", "AI_MODEL"):
        monkeypatch.delenv(name, raising=False)
    return ai_server


@pytest.fixture
def wizard_saved(nothing_exported, user_home, dialogue):
    """The wizard run to its end: key, the test server's URL and a model saved."""
    dialogue.answer("", "n", SAVED_KEY, nothing_exported.url, "saved-model", "y")
    setup_console.main()
    assert "Configuration saved" in dialogue.output()
    return nothing_exported


def chat_link_in_new_process(project, **environment):
    env = dict(os.environ, ZEVO_LANG="en", **environment)
    script = os.path.join(os.path.dirname(sys.executable), "chat_link")
    return subprocess.run([script], env=env, cwd=str(project), stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, encoding="utf-8", timeout=120)


@pytest.mark.parametrize(
    "exported, dotenv, model",
    [
        ({}, None, "saved-model"),
        ({"AI_MODEL": "exported-model"}, None, "exported-model"),
        ({}, "AI_API_KEY=sk-from-the-project\nAI_API_URL=%s\nAI_MODEL=project-model\n", "saved-model"),
    ],
    ids=["nothing-exported", "model-exported", "project-env-ignored"],
)
def test_a_new_process_uses_what_the_wizard_saved(wizard_saved, project, exported, dotenv, model):
    if dotenv:
        (project / ".env").write_text(dotenv % refused_url(), encoding="utf-8")

    done = chat_link_in_new_process(project, **exported)

    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.endswith("API response: OK\n")
    chat = wizard_saved.requests_to("chat")
    assert [request.header("Authorization") for request in chat] == ["Bearer " + SAVED_KEY]
    assert json.loads(chat[0].body)["model"] == model


@pytest.mark.parametrize("variable", ["AI_API_KEY", "AI_API_URL"])
def test_an_exported_setting_wins_over_the_saved_one(wizard_saved, project, variable):
    other = {"AI_API_KEY": "sk-exported", "AI_API_URL": refused_url()}[variable]

    done = chat_link_in_new_process(project, **{variable: other})

    if variable == "AI_API_KEY":
        assert done.returncode == 0
        assert wizard_saved.requests_to("chat")[0].header("Authorization") == "Bearer sk-exported"
    else:
        assert done.returncode == 1  # the exported URL leads nowhere, the saved one is not tried
        assert wizard_saved.requests == []


def test_the_project_env_alone_configures_nothing(nothing_exported, user_home, project):
    (project / ".env").write_text("AI_API_KEY=sk-from-the-project\nAI_API_URL=%s\n" % nothing_exported.url,
                                  encoding="utf-8")

    done = chat_link_in_new_process(project)

    assert done.returncode == 1
    assert done.stdout == "Error: API key not set, please set AI_API_KEY environment variable or provide " \
                          "api_key parameter\n"
    assert nothing_exported.requests == []
    assert not config.Config.validate_ai_config()


def test_config_follows_the_file_as_soon_as_it_is_saved(nothing_exported, user_home, monkeypatch):
    assert (config.Config.AI_API_KEY, config.Config.AI_API_URL) == ("", "")
    assert config.Config.DEFAULT_MODEL == "gpt-4o-mini" and not config.Config.validate_ai_config()

    setup_console.save_config({"AI_API_KEY": SAVED_KEY, "AI_API_URL": "https://saved/v1", "AI_MODEL": "m"})

    assert (config.Config.AI_API_KEY, config.Config.AI_API_URL, config.Config.DEFAULT_MODEL) == (
        SAVED_KEY, "https://saved/v1", "m")
    assert config.Config.validate_ai_config()
    monkeypatch.setenv("AI_API_URL", "https://exported/v1")
    assert config.Config.AI_API_URL == "https://exported/v1" and config.Config.AI_API_KEY == SAVED_KEY


# Blanks alone, as a launcher or a shell profile may export them: no value, so the file's is taken.
BLANKS = {"spaces": "   ", "tab": "\t", "mixed": " \t\n ", "ideographic-space": "\u3000"}


@pytest.mark.parametrize("blanked", [("AI_API_KEY",), ("AI_API_KEY", "AI_API_URL", "AI_MODEL")],
                         ids=["key", "key-url-model"])
@pytest.mark.parametrize("blank", list(BLANKS.values()), ids=list(BLANKS))
def test_a_setting_exported_as_blanks_is_taken_from_the_file(nothing_exported, user_home, monkeypatch, blank,
                                                             blanked):
    server = nothing_exported
    setup_console.save_config({"AI_API_KEY": SAVED_KEY, "AI_API_URL": server.url, "AI_MODEL": "saved-model"})
    monkeypatch.setenv("AI_API_URL", server.url)
    monkeypatch.setenv("AI_MODEL", "exported-model")
    for name in blanked:
        monkeypatch.setenv(name, blank)
    server.reply_chat("feat: one")

    assert vcs_desk.generate_commit_message("diff --git a/a b/a\n+one\n") == "feat: one"

    (request,) = server.requests_to("chat")
    assert request.header("Authorization") == "Bearer " + SAVED_KEY
    assert json.loads(request.body)["model"] == ("saved-model" if "AI_MODEL" in blanked else "exported-model")
    assert config.Config.AI_API_KEY == SAVED_KEY and config.Config.validate_ai_config()


# Each `Config` setting whose variable is exported as blanks alone, and what it gives then.
CONFIG_BLANK_SETTINGS = [
    ("AI_API_KEY", SAVED_KEY),
    ("AI_API_URL", "https://saved/v1"),
    ("EMBEDDING_API_KEY", ""),
    ("EMBEDDING_API_URL", ""),
    ("EMBEDDING_MODEL", "text-embedding-3-small"),
]


@pytest.mark.parametrize("name, value", CONFIG_BLANK_SETTINGS, ids=[name for name, _ in CONFIG_BLANK_SETTINGS])
@pytest.mark.parametrize("blank", list(BLANKS.values()), ids=list(BLANKS))
def test_config_takes_a_variable_of_blanks_for_unset(nothing_exported, user_home, monkeypatch, blank, name, value):
    setup_console.save_config({"AI_API_KEY": SAVED_KEY, "AI_API_URL": "https://saved/v1", "AI_MODEL": "m"})
    monkeypatch.setenv(name, blank)

    assert getattr(config.Config, name) == value
    # Blanks around a value keep it exported, as it was.
    monkeypatch.setenv(name, " https://exported/v1 ")
    assert getattr(config.Config, name) == " https://exported/v1 "


def test_a_key_of_blanks_with_none_saved_is_no_key(nothing_exported, user_home, monkeypatch):
    monkeypatch.setenv("AI_API_KEY", " \t ")
    monkeypatch.setenv("AI_API_URL", nothing_exported.url)

    assert config.Config.AI_API_KEY == "" and not config.Config.validate_ai_config()
    assert vcs_desk.generate_commit_message("diff --git a/a b/a\n+one\n") is None
    assert nothing_exported.requests == []
