"""The chat client against the test server, through the real openai library."""
import gzip
import json
import os
import subprocess
import sys
import types

import openai
import pytest

import chat_link
import lingo
import lingo_en
import lingo_zh
from helpers.ai_server import NOT_API_REPLIES, EndlessReply, OversizedReply, RawReply

pytestmark = pytest.mark.usefixtures("english")

EN = lingo_en.translations
ZH = lingo_zh.translations
QUESTION = [{"role": "user", "content": "Describe this diff ✓"}]
EXPECTED_HEADERS = {"User-Agent": "chat-link/1.0.0", "Accept": "application/json", "Content-Type": "application/json"}


class NoDefaultModel:
    """A Config whose DEFAULT_MODEL must not be read."""


class DefaultModel:
    DEFAULT_MODEL = "config-default-model"


# -- Construction -----------------------------------------------------------------------


def test_create_chat_link_takes_settings_from_environment(ai_server):
    link = chat_link.create_chat_link()

    assert type(link) is chat_link.ChatLink
    assert list(vars(link)) == ["api_key", "base_url", "model", "client"]
    assert (link.api_key, link.base_url, link.model) == ("sk-test-key", ai_server.url, "test-model")
    assert isinstance(link.client, openai.OpenAI)


def test_client_is_built_with_exactly_key_url_the_three_headers_and_its_http_client(monkeypatch):
    calls = []
    monkeypatch.setattr(chat_link, "OpenAI", lambda *args, **kwargs: calls.append((args, kwargs)) or "client")

    link = chat_link.ChatLink("key", "http://127.0.0.1:9/v1", "m")

    assert link.client == "client"
    [(args, kwargs)] = calls
    assert args == ()
    assert list(kwargs) == ["api_key", "base_url", "default_headers", "http_client"]
    assert kwargs["api_key"] == "key" and kwargs["base_url"] == "http://127.0.0.1:9/v1"
    # The library's own kind of client, whose transport keeps a request to its time limit.
    assert isinstance(kwargs["http_client"], openai.DefaultHttpxClient)
    assert list(kwargs["default_headers"].items()) == list(EXPECTED_HEADERS.items())


@pytest.mark.parametrize(
    "arguments, environment, expected_model",
    [
        ({}, {"AI_MODEL": "env-model"}, "env-model"),
        ({}, {"AI_MODEL": ""}, "config-default-model"),
        ({}, {}, "config-default-model"),
        ({"model": ""}, {"AI_MODEL": "env-model"}, "env-model"),
        ({"model": "x"}, {"AI_MODEL": "env-model"}, "x"),
    ],
    ids=["environment", "empty-environment", "unset-environment", "empty-argument", "argument-wins"],
)
def test_model_resolution(ai_server, monkeypatch, fake_config, arguments, environment, expected_model):
    monkeypatch.delenv("AI_MODEL")
    for name, value in environment.items():
        monkeypatch.setenv(name, value)
    fake_config(DefaultModel)
    assert chat_link.ChatLink(**arguments).model == expected_model


def test_default_model_is_not_read_when_a_model_is_given(ai_server, monkeypatch, fake_config):
    fake_config(NoDefaultModel)
    assert chat_link.ChatLink(model="x").model == "x"
    assert chat_link.ChatLink().model == "test-model"  # from AI_MODEL
    monkeypatch.delenv("AI_MODEL")
    with pytest.raises(AttributeError):
        chat_link.ChatLink()


def test_config_is_imported_on_every_construction(monkeypatch, fake_config):
    fake_config(None)
    with pytest.raises(ImportError):
        chat_link.ChatLink("key", "http://127.0.0.1:9/v1", "m")
    monkeypatch.setitem(sys.modules, "config", types.ModuleType("config"))  # without Config
    with pytest.raises(ImportError, match="cannot import name 'Config'"):
        chat_link.ChatLink("key", "http://127.0.0.1:9/v1", "m")


@pytest.mark.parametrize(
    "arguments, environment, key",
    [
        ({"api_key": ""}, {"AI_API_KEY": None}, "api_key_not_set"),
        ({}, {"AI_API_KEY": ""}, "api_key_not_set"),
        ({}, {"AI_API_URL": None, "AI_API_KEY": None}, "api_key_not_set"),
        ({}, {"AI_API_URL": None}, "api_url_not_set"),
        ({"base_url": ""}, {"AI_API_URL": ""}, "api_url_not_set"),
    ],
    ids=["empty-key-argument", "empty-key-variable", "key-and-url-missing", "url-unset", "url-empty"],
)
def test_missing_key_or_url(ai_server, monkeypatch, arguments, environment, key):
    for name, value in environment.items():
        if value is None:
            monkeypatch.delenv(name)
        else:
            monkeypatch.setenv(name, value)
    with pytest.raises(ValueError) as raised:
        chat_link.ChatLink(**arguments)
    assert str(raised.value) == EN[key]

    lingo.set_language("zh")
    with pytest.raises(ValueError, match="^" + ZH[key] + "$"):
        chat_link.create_chat_link()


class Text(str):
    pass


@pytest.mark.parametrize("name", ["api_key", "base_url", "model"])
@pytest.mark.parametrize("value", [b"bytes", Text("subclass"), 5], ids=["bytes", "str-subclass", "int"])
def test_constructor_refuses_other_types_before_importing_config(fake_config, name, value):
    fake_config(None)
    with pytest.raises(TypeError, match=name):
        chat_link.ChatLink(**{name: value})


# -- Chat requests ----------------------------------------------------------------------


def test_request_as_the_server_receives_it(ai_server):
    chat_link.create_chat_link().chat_completion(QUESTION)

    [request] = ai_server.requests
    assert (request.method, request.path) == ("POST", "/v1/chat/completions")
    for name, value in EXPECTED_HEADERS.items():
        assert request.header(name) == value
    assert request.header("Authorization") == "Bearer sk-test-key"
    assert request.json == {
        "model": "test-model",
        "messages": QUESTION,
        "temperature": 0.7,
        "max_tokens": None,
        "stream": False,
    }
    # The library announces the request's time-out.
    assert float(request.header("x-stainless-read-timeout")) == 30.0


@pytest.mark.parametrize(
    "arguments, sent",
    [
        ({"model": ""}, {"model": "test-model"}),
        ({"model": "other-model"}, {"model": "other-model"}),
        ({"temperature": 1}, {"temperature": 1.0}),
        ({"temperature": 0.3}, {"temperature": 0.3}),
        ({"max_tokens": 100.0}, {"max_tokens": 100}),
        ({"max_tokens": 99.9}, {"max_tokens": 99}),
        ({"max_tokens": True}, {"max_tokens": 1}),
        ({"stream": 0}, {"stream": False}),
    ],
    ids=repr,
)
def test_request_arguments(ai_server, arguments, sent):
    chat_link.create_chat_link().chat_completion(QUESTION, **arguments)

    body = ai_server.last_request.json
    for name, value in sent.items():
        assert body[name] == value
        assert type(body[name]) is type(value)


@pytest.mark.parametrize(
    "arguments",
    [
        {"messages": tuple(QUESTION)},
        {"messages": None},
        {"messages": QUESTION, "model": b"m"},
        {"messages": QUESTION, "temperature": "0.5"},
        {"messages": QUESTION, "temperature": None},
        {"messages": QUESTION, "max_tokens": "100"},
    ],
    ids=["tuple", "no-messages", "bytes-model", "text-temperature", "no-temperature", "text-max-tokens"],
)
def test_wrong_argument_types_raise_type_error_and_send_nothing(ai_server, arguments):
    link = chat_link.create_chat_link()
    with pytest.raises(TypeError):
        link.chat_completion(**arguments)
    assert ai_server.requests == []


def test_stream_returns_the_library_stream_unconverted(ai_server):
    ai_server.reply_stream("Hello", " world")

    stream = chat_link.create_chat_link().chat_completion(QUESTION, stream="yes")

    assert isinstance(stream, openai.Stream)
    assert ai_server.last_request.json["stream"] is True
    pieces = [chunk.choices[0].delta.content for chunk in stream if chunk.choices]
    assert "".join(p for p in pieces if p) == "Hello world"


# -- Reply conversion -------------------------------------------------------------------

FULL_REPLY = {
    "id": "chatcmpl-1",
    "object": "chat.completion",
    "created": 1700000001,
    "model": "served-model",
    "choices": [
        {"index": 0, "message": {"role": "assistant", "content": "first"}, "finish_reason": "stop"},
        {"index": 1, "message": {"role": "assistant", "content": "second"}, "finish_reason": "length"},
    ],
    "usage": {"prompt_tokens": 3, "completion_tokens": 4, "total_tokens": 7},
}


def with_fields(**changes):
    reply = {key: value for key, value in FULL_REPLY.items() if key not in changes}
    reply.update({key: value for key, value in changes.items() if value is not ...})
    return reply


def choice(**fields):
    return {"index": 0, "message": {"role": "assistant", "content": "x"}, "finish_reason": "stop", **fields}


def test_result_keys_values_and_order(ai_server):
    ai_server.reply_json("chat", FULL_REPLY)

    result = chat_link.create_chat_link().chat_completion(QUESTION)

    assert result == FULL_REPLY
    assert list(result) == ["id", "object", "created", "model", "choices", "usage"]
    assert [list(c) for c in result["choices"]] == [["index", "message", "finish_reason"]] * 2
    assert [list(c["message"]) for c in result["choices"]] == [["role", "content"]] * 2
    assert list(result["usage"]) == ["prompt_tokens", "completion_tokens", "total_tokens"]


@pytest.mark.parametrize(
    "reply, expected",
    [
        (with_fields(id=..., object=..., created=..., model=...), {"id": "", "object": "", "created": 0, "model": ""}),
        (with_fields(usage=...), {"usage": {"prompt_tokens": 0, "completion_tokens": 0, "total_tokens": 0}}),
        (with_fields(usage=None), {"usage": {"prompt_tokens": 0, "completion_tokens": 0, "total_tokens": 0}}),
        (
            with_fields(usage={"total_tokens": 5}),
            {"usage": {"prompt_tokens": 0, "completion_tokens": 0, "total_tokens": 5}},
        ),
        (with_fields(choices=[]), {"choices": []}),
        (
            with_fields(choices=[choice(message={"role": "assistant"})]),
            {"choices": [{"index": 0, "message": {"role": "assistant", "content": ""}, "finish_reason": "stop"}]},
        ),
        (
            with_fields(choices=[choice(message={"role": "assistant", "content": None})]),
            {"choices": [{"index": 0, "message": {"role": "assistant", "content": None}, "finish_reason": "stop"}]},
        ),
        (
            with_fields(choices=[{"index": 0, "message": {"role": "assistant", "content": "x"}}]),
            {"choices": [{"index": 0, "message": {"role": "assistant", "content": "x"}, "finish_reason": None}]},
        ),
    ],
    ids=["no-header-fields", "no-usage", "null-usage", "partial-usage", "empty-choices", "no-content",
         "null-content", "no-finish-reason"],
)
def test_defaults_for_fields_the_reply_lacks(ai_server, reply, expected):
    ai_server.reply_json("chat", reply)

    result = chat_link.create_chat_link().chat_completion(QUESTION)

    assert list(result) == ["id", "object", "created", "model", "choices", "usage"]
    for key, value in expected.items():
        assert result[key] == value


@pytest.mark.parametrize(
    "reply, missing",
    [
        (with_fields(choices=...), "'ChatCompletion' object has no attribute 'choices'"),
        (with_fields(choices=[{"message": {"role": "assistant", "content": "x"}}]), "object has no attribute 'index'"),
        (with_fields(choices=[{"index": 0, "message": {"content": "x"}}]), "object has no attribute 'role'"),
    ],
    ids=["no-choices", "choice-without-index", "message-without-role"],
)
def test_reply_that_cannot_be_converted(ai_server, reply, missing):
    ai_server.reply_json("chat", reply)
    link = chat_link.create_chat_link()

    with pytest.raises(RuntimeError) as raised:
        link.chat_completion(QUESTION)

    text = str(raised.value)
    prefix = "API call failed: Failed to parse API response: "
    assert text.startswith(prefix)
    error_text, _, reply_text = text[len(prefix):].partition(", Original response: ")
    assert missing in error_text
    assert reply_text.startswith("ChatCompletion(")
    assert len(reply_text) == 200
    # The inner failure is what the outer one was raised while handling.
    inner = raised.value.__context__
    assert type(inner) is RuntimeError and str(inner) == text[len("API call failed: "):]
    assert raised.value.__cause__ is None


@pytest.mark.parametrize("status", [400, 401, 404, 422])
def test_error_status_is_wrapped_with_the_library_text(ai_server, status):
    ai_server.reply_error("chat", status, "model not allowed")
    link = chat_link.create_chat_link()

    with pytest.raises(RuntimeError) as raised:
        link.chat_completion(QUESTION)

    assert str(raised.value) == "API call failed: " + str(raised.value.__context__)
    assert isinstance(raised.value.__context__, openai.APIStatusError)
    assert "Error code: %d" % status in str(raised.value)
    assert "model not allowed" in str(raised.value)
    assert len(ai_server.requests_to("chat")) == 1


def test_error_text_follows_the_current_language(ai_server):
    ai_server.reply_error("chat", 400, "bad")
    link = chat_link.create_chat_link()
    lingo.set_language("zh")
    with pytest.raises(RuntimeError, match="^API调用失败: Error code: 400"):
        link.chat_completion(QUESTION)


WEB_PAGE = "The service answered with a web page instead of the API: its base URL (AI_API_URL) usually ends in /v1"


@pytest.mark.parametrize("reply", list(NOT_API_REPLIES.values()), ids=list(NOT_API_REPLIES))
def test_a_web_page_in_place_of_the_api_is_named_as_such(ai_server, reply):
    ai_server.reply_raw("chat", **reply)
    ai_server.reply_raw("models", **reply)
    link = chat_link.create_chat_link()

    with pytest.raises(RuntimeError) as chat:
        link.chat_completion(QUESTION)
    with pytest.raises(RuntimeError) as models:
        link.get_models()

    chat_text, models_text = str(chat.value), str(models.value)
    assert chat_text.startswith("API call failed: ") and WEB_PAGE in chat_text
    assert models_text.startswith("Failed to get model list: ") and models_text.endswith(WEB_PAGE)
    if reply.get("status") == 404:
        assert "Error code: 404 - " + WEB_PAGE in chat_text and "Error code: 404 - " in models_text
    assert "'str' object" not in chat_text + models_text


class Interrupting:
    """A client whose every call raises the given exception."""

    def __init__(self, error):
        self.error = error
        self.chat = self.completions = self.models = self

    def create(self, **kwargs):
        raise self.error

    def list(self):
        raise self.error


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit])
def test_only_ordinary_errors_are_wrapped(ai_server, error):
    link = chat_link.create_chat_link()
    link.client = Interrupting(error)
    with pytest.raises(error):
        link.chat_completion(QUESTION)
    with pytest.raises(error):
        link.get_models()


# -- Size of a reply --------------------------------------------------------------------

REPLY_LIMIT = 8 << 20
TOO_LARGE = "the reply is larger than 8 MiB"
OVER_THE_BOUND = {
    # Announced one byte over the bound, then silent: only a refusal from the headers ends it
    # before the time limit.
    "announced-over-the-bound": lambda: OversizedReply(REPLY_LIMIT + 1),
    "announced-1-GiB": lambda: OversizedReply(1 << 30),
    "endless-chunked-body": EndlessReply,
    # A few kilobytes on the network that decode to more than the bound.
    "compressed-over-the-bound": lambda: RawReply(gzip.compress(b" " * (REPLY_LIMIT + 1)), 200, "application/json",
                                                  {"Content-Encoding": "gzip"}),
}


@pytest.mark.parametrize("make_reply", list(OVER_THE_BOUND.values()), ids=list(OVER_THE_BOUND))
def test_a_reply_over_the_bound_ends_the_request_naming_the_bound(ai_server, make_reply):
    ai_server.push("chat", make_reply())
    # A client library that retries a failed model list gets the same reply each time.
    ai_server.push("models", make_reply(), times=3)
    link = chat_link.create_chat_link()

    with pytest.raises(RuntimeError) as chat:
        link.chat_completion(QUESTION)
    with pytest.raises(RuntimeError) as models:
        link.get_models()

    assert str(chat.value) == "API call failed: " + TOO_LARGE
    assert str(models.value) == "Failed to get model list: " + TOO_LARGE
    # The same reply would come again: the request is not retried.
    assert len(ai_server.requests_to("chat")) == 1


def completion_saying(content):
    return {"id": "c", "object": "chat.completion", "created": 1, "model": "m",
            "choices": [{"index": 0, "message": {"role": "assistant", "content": content}, "finish_reason": "stop"}]}


@pytest.mark.parametrize("compressed", [False, True], ids=["plain", "compressed"])
def test_a_large_reply_under_the_bound_is_read_whole(ai_server, compressed):
    content = "x" * (REPLY_LIMIT - (64 << 10))
    body = json.dumps(completion_saying(content)).encode()
    if compressed:
        ai_server.push("chat", RawReply(gzip.compress(body), 200, "application/json", {"Content-Encoding": "gzip"}))
    else:
        ai_server.push("chat", RawReply(body, 200, "application/json"))
    ai_server.reply_chat("the next one")
    link = chat_link.create_chat_link()

    assert link.chat_completion(QUESTION)["choices"][0]["message"]["content"] == content
    # The count starts anew with every request.
    assert link.chat_completion(QUESTION)["choices"][0]["message"]["content"] == "the next one"


ENDLESS_REPLY_CHILD = """
import resource, chat_link
with open("/proc/self/status") as status:
    size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
limit = size + (512 << 20)
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
try:
    chat_link.create_chat_link().chat_completion([{"role": "user", "content": "hi"}])
except RuntimeError as failure:
    print(failure)
"""


def test_an_endless_reply_ends_within_a_memory_limit(ai_server):
    # Read whole, the reply would pass the child's limit long before the request's time limit.
    ai_server.push("chat", EndlessReply())
    child = subprocess.run([sys.executable, "-c", ENDLESS_REPLY_CHILD], capture_output=True, text=True)
    assert child.returncode == 0, child.stderr
    assert child.stdout == "API call failed: " + TOO_LARGE + "\n"


# -- Model list -------------------------------------------------------------------------


def test_get_models(ai_server):
    ai_server.push("models", {"object": "list", "data": [
        {"id": "b-model", "object": "model", "created": 2, "owned_by": "them"},
        {"id": "a-model", "object": "model", "created": 1, "owned_by": "us"},
    ]})

    models = chat_link.create_chat_link().get_models()

    assert models == [
        {"id": "b-model", "object": "model", "created": 2, "owned_by": "them"},
        {"id": "a-model", "object": "model", "created": 1, "owned_by": "us"},
    ]
    assert all(list(m) == ["id", "object", "created", "owned_by"] for m in models)
    request = ai_server.last_request
    assert (request.method, request.path) == ("GET", "/v1/models")
    for name, value in EXPECTED_HEADERS.items():
        if name != "Content-Type":  # a GET has no body to describe
            assert request.header(name) == value


@pytest.mark.parametrize(
    "reply, text",
    [
        ({"object": "list", "data": [{"id": "m", "object": "model", "created": 1}]}, "no attribute 'owned_by'"),
        (None, "Error code: 404"),
    ],
    ids=["entry-without-owner", "status-404"],
)
def test_get_models_failure(ai_server, reply, text):
    if reply is None:
        ai_server.reply_error("models", 404, "no models here")
    else:
        ai_server.push("models", reply)
    with pytest.raises(RuntimeError, match="^Failed to get model list: .*" + text):
        chat_link.create_chat_link().get_models()


def test_get_models_empty(ai_server):
    ai_server.push("models", {"object": "list", "data": []})
    assert chat_link.create_chat_link().get_models() == []


# -- Module -----------------------------------------------------------------------------


def test_module_binds_its_names_at_load():
    import typing

    assert chat_link.os is os
    assert chat_link.OpenAI is openai.OpenAI
    assert (chat_link.Optional, chat_link.Dict, chat_link.Any, chat_link.List) == (
        typing.Optional, typing.Dict, typing.Any, typing.List)
    assert chat_link.t is lingo.t
    assert chat_link.ChatLink.__mro__ == (chat_link.ChatLink, object)


def test_module_level_t_is_used(ai_server, monkeypatch):
    monkeypatch.setattr(chat_link, "t", lambda key, *args: "<%s>" % key)
    monkeypatch.setenv("AI_API_KEY", "")
    with pytest.raises(ValueError, match="^<api_key_not_set>$"):
        chat_link.create_chat_link()


# -- Self-test console script -----------------------------------------------------------


def run_self_test(status=0, **environment):
    env = dict(os.environ, **environment)
    script = os.path.join(os.path.dirname(sys.executable), "chat_link")
    done = subprocess.run([script], env=env, capture_output=True, text=True, encoding="utf-8", timeout=120)
    assert done.returncode == status, done.stderr
    return done.stdout.splitlines()


def test_self_test_lists_five_models_and_asks(ai_server):
    ai_server.push("models", {"object": "list", "data": [
        {"id": "m%d" % i, "object": "model", "created": i, "owned_by": "x"} for i in range(7)
    ]})
    ai_server.reply_chat("I am a test.")

    lines = run_self_test(ZEVO_LANG="en")

    assert lines == ["Available models:"] + ["- m%d" % i for i in range(5)] + ["API response: I am a test."]
    chat = ai_server.requests_to("chat")[0].json
    assert chat["messages"] == [{"role": "user", "content": EN["hello_introduce"]}]
    assert chat["temperature"] == 0.7


def test_self_test_in_chinese(ai_server):
    ai_server.push("models", {"object": "list", "data": []})
    lines = run_self_test(ZEVO_LANG="ZH_TW")
    assert lines == ["可用模型:", "API响应: OK"]
    assert ai_server.requests_to("chat")[0].json["messages"][0]["content"] == ZH["hello_introduce"]


def test_self_test_without_key(ai_server):
    assert run_self_test(1, AI_API_KEY="", ZEVO_LANG="fr") == ["Error: " + EN["api_key_not_set"]]
    assert ai_server.requests == []


def test_self_test_with_failing_model_list(ai_server):
    ai_server.reply_error("models", 404, "gone")
    lines = run_self_test(1, ZEVO_LANG="en")
    assert lines[0] == "Available models:"
    assert lines[1].startswith("Error: Failed to get model list: Error code: 404")
    assert len(lines) == 2
    assert ai_server.requests_to("chat") == []


def test_self_test_shows_what_the_service_sent_with_visible_control_characters(ai_server):
    ai_server.push("models", {"object": "list", "data": [
        {"id": "m\x1b]0;title\x07", "object": "model", "created": 1, "owned_by": "x"}]})
    ai_server.reply_chat("I am\x1b[2J a test.")

    lines = run_self_test(ZEVO_LANG="en")

    assert lines == ["Available models:", "- m^[]0;title^G", "API response: I am^[[2J a test."]
