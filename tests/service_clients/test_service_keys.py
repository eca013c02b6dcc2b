"""The key each client sends, from every place it is looked up: without the white space around it,
so a key exported with a trailing blank or tab still opens the service, and the server sees exactly
`Bearer <key>`."""
import sys
import types

import pytest

import chat_link
import vector_link
from helpers.files import write

KEY = "sk-proj-7fQ2xLm9Kd4Rt8Wz1Bn6Yc3V"


def launcher_config(monkeypatch, **settings):
    """A launcher's own `config` module whose `Config` holds `settings` (empty texts for the other
    keys), read by the chat client at each construction and by the embeddings client as bound."""
    values = dict(AI_API_KEY="", EMBEDDING_API_KEY="", EMBEDDING_API_URL="", EMBEDDING_MODEL="test-embedding",
                  DEFAULT_MODEL="test-model")
    values.update(settings)
    config = type("Config", (), values)
    module = types.ModuleType("config")
    module.Config = config
    monkeypatch.setitem(sys.modules, "config", module)
    monkeypatch.setattr(vector_link, "Config", config)


def chat_request(server):
    chat_link.create_chat_link().chat_completion([{"role": "user", "content": "hello"}])
    return server.requests_to("chat")


def embedding_request(server):
    vector_link.VectorLink().generate_embedding("hello")
    return server.requests_to("embeddings")


# Where the key is looked up, and how it is written there. The test server's own key stays in
# AI_API_KEY unless the case sets or removes it.
CASES = [
    ("environment-trailing-blank", chat_request, {"AI_API_KEY": KEY + " "}, None, None),
    ("environment-trailing-tab", chat_request, {"AI_API_KEY": KEY + "\t"}, None, None),
    ("environment-leading-blank", chat_request, {"AI_API_KEY": " " + KEY}, None, None),
    # White space as the interpreter's `str.strip` knows it, not only ASCII blanks.
    ("environment-unicode-space", chat_request, {"AI_API_KEY": "\u3000" + KEY + "\u2003"}, None, None),
    ("launcher-config", chat_request, {"AI_API_KEY": None}, {"AI_API_KEY": "\t" + KEY + " \n"}, None),
    # Blanks alone are no key: the next place is asked.
    ("blank-environment-then-config", chat_request, {"AI_API_KEY": "  "}, {"AI_API_KEY": KEY + " "}, None),
    ("settings-file", chat_request, {"AI_API_KEY": None}, None, "AI_API_KEY=  %s\t\n" % KEY),
    ("blank-environment-then-settings-file", chat_request, {"AI_API_KEY": " \t "}, None, "AI_API_KEY=%s\n" % KEY),
    ("embedding-environment", embedding_request, {"EMBEDDING_API_KEY": KEY + " "}, None, None),
    ("embedding-fallback-environment", embedding_request, {"AI_API_KEY": KEY + "\t"}, None, None),
    ("embedding-launcher-config", embedding_request, {}, {"EMBEDDING_API_KEY": " " + KEY}, None),
    ("embedding-launcher-fallback", embedding_request, {}, {"AI_API_KEY": KEY + "\t"}, None),
    ("embedding-blank-then-fallback", embedding_request, {},
     {"EMBEDDING_API_KEY": " \t", "AI_API_KEY": " " + KEY}, None),
    ("embedding-settings-file", embedding_request, {"AI_API_KEY": None}, None, "AI_API_KEY= %s \n" % KEY),
    ("embedding-blank-environment-then-settings-file", embedding_request,
     {"EMBEDDING_API_KEY": "  ", "AI_API_KEY": "\t"}, None, "AI_API_KEY=%s\n" % KEY),
]


@pytest.mark.parametrize("request_of, environment, config, settings_file", [case[1:] for case in CASES],
                         ids=[case[0] for case in CASES])
def test_the_key_goes_out_without_its_surrounding_blanks(ai_server, empty_home, monkeypatch, request_of,
                                                         environment, config, settings_file):
    for name in ("EMBEDDING_API_KEY", "EMBEDDING_API_URL", "EMBEDDING_MODEL"):
        monkeypatch.delenv(name, raising=False)
    for name, value in environment.items():
        if value is None:
            monkeypatch.delenv(name, raising=False)
        else:
            monkeypatch.setenv(name, value)
    if config is not None:
        launcher_config(monkeypatch, AI_API_URL=ai_server.url, **config)
    if settings_file is not None:
        write(empty_home / ".config/zevo/config", settings_file)

    (request,) = request_of(ai_server)

    assert request.header("Authorization") == "Bearer " + KEY


@pytest.mark.parametrize("blank", ["  ", "\t", "\u3000"], ids=["spaces", "tab", "ideographic-space"])
def test_embedding_settings_of_blanks_take_their_fallbacks(ai_server, empty_home, monkeypatch, blank):
    """Each EMBEDDING_* variable exported as blanks alone is unset: the key and the URL are the chat
    client's, the model the default one."""
    for name in ("EMBEDDING_API_KEY", "EMBEDDING_API_URL", "EMBEDDING_MODEL"):
        monkeypatch.setenv(name, blank)
    monkeypatch.setenv("AI_API_KEY", KEY)

    (request,) = embedding_request(ai_server)

    assert request.header("Authorization") == "Bearer " + KEY
    assert request.json["model"] == "text-embedding-3-small"
