"""The shared fixtures, exercised through the real parts they stand in front of."""

from __future__ import annotations

import getpass
import json
import os
import pathlib
import signal
import subprocess
import sys
import urllib.error
import urllib.request

import openai
import pytest

from helpers.ai_server import embedding_for


def make_client(**options):
    options.setdefault("api_key", os.environ["AI_API_KEY"])
    options.setdefault("base_url", os.environ["AI_API_URL"])
    return openai.OpenAI(**options)


def ask(client, text="Hi"):
    return client.chat.completions.create(model=os.environ["AI_MODEL"], messages=[{"role": "user", "content": text}])


def post(url, body: bytes, content_type="application/json"):
    """A plain HTTP POST; returns (status, content type, body) for any status."""
    request = urllib.request.Request(url, data=body, method="POST", headers={"Content-Type": content_type})
    try:
        with urllib.request.urlopen(request, timeout=30) as response:
            return response.status, response.headers["Content-Type"], response.read()
    except urllib.error.HTTPError as error:
        with error:
            return error.code, error.headers["Content-Type"], error.read()


# -- AI server ----------------------------------------------------------------------------


def test_chat_request_is_recorded_as_sent(ai_server):
    ai_server.reply_chat("Bonjour")
    client = make_client(default_headers={"X-Zevo-Session": "abc123"})
    messages = [{"role": "system", "content": "Be brief."}, {"role": "user", "content": "Say hello ✓"}]

    reply = client.chat.completions.create(model="test-model", messages=messages, temperature=0.25)

    assert reply.choices[0].message.content == "Bonjour"
    assert reply.choices[0].finish_reason == "stop"
    assert reply.model == "test-model"
    [request] = ai_server.requests
    assert (request.method, request.path, request.route) == ("POST", "/v1/chat/completions", "chat")
    assert request.header("authorization") == "Bearer sk-test-key"
    assert {k.lower(): v for k, v in request.headers.items()}["authorization"] == "Bearer sk-test-key"
    assert request.header("x-zevo-session") == "abc123"
    assert request.json == {"model": "test-model", "messages": messages, "temperature": 0.25}
    assert json.loads(request.body.decode("utf-8")) == request.json
    assert ai_server.pending("chat") == 0


@pytest.mark.parametrize(
    "script, max_retries, error, message, attempts",
    [
        pytest.param(lambda s: s.reply_error("chat", 400, "bad model"), 2, openai.BadRequestError, "bad model", 1,
                     id="400-not-retried"),
        pytest.param(lambda s: s.reply_error("chat", 401, "bad key"), 2, openai.AuthenticationError, "bad key", 1,
                     id="401-not-retried"),
        pytest.param(lambda s: s.reply_error("chat", 500, "boom", times=3), 2, openai.InternalServerError, "boom", 3,
                     id="500-each-retry-takes-one"),
        pytest.param(lambda s: s.reply_error("chat", 429, "slow down"), 0, openai.RateLimitError, "slow down", 1,
                     id="429-without-retries"),
        pytest.param(lambda s: s.reply_error("chat", 503, "busy"), 2, None, "OK", 2,
                     id="503-then-default-reply"),
    ],
)
def test_error_replies_reach_the_library(ai_server, script, max_retries, error, message, attempts):
    script(ai_server)
    client = make_client(max_retries=max_retries)

    if error is None:
        assert ask(client).choices[0].message.content == message
    else:
        with pytest.raises(error) as raised:
            ask(client)
        assert message in str(raised.value)
    assert len(ai_server.requests) == attempts
    assert ai_server.pending("chat") == 0


@pytest.mark.parametrize(
    "script, check",
    [
        pytest.param(
            lambda s: s.reply_chat(None),
            lambda r: r.choices[0].message.content is None,
            id="null-content",
        ),
        pytest.param(
            lambda s: s.reply_json("chat", {"id": "x", "object": "chat.completion", "created": 1, "model": "m",
                                            "choices": []}),
            lambda r: r.choices == [] and r.usage is None,
            id="empty-choices-no-usage",
        ),
        pytest.param(
            lambda s: s.reply_chat('```json\n{"title": "Fix"}\n```'),
            lambda r: json.loads(r.choices[0].message.content.split("\n", 1)[1].rsplit("```", 1)[0]) == {"title": "Fix"},
            id="fenced-json",
        ),
        pytest.param(
            lambda s: s.reply_slow("chat", 0.2, then="late but fine"),
            lambda r: r.choices[0].message.content == "late but fine",
            id="slow-then-reply",
        ),
    ],
)
def test_unusual_replies_are_parsed_by_the_library(ai_server, script, check):
    script(ai_server)
    assert check(ask(make_client()))


def test_slow_reply_times_out_the_client(ai_server):
    ai_server.reply_slow("chat", 30)
    client = make_client(timeout=0.3, max_retries=0)

    with pytest.raises(openai.APITimeoutError):
        ask(client)
    assert [r.route for r in ai_server.requests] == ["chat"]


@pytest.mark.parametrize(
    "script, expected_pieces",
    [
        pytest.param(lambda s: s.reply_chat("Hello streamed world"), ["Hello ", "streamed ", "world"],
                     id="chat-reply-follows-request"),
        pytest.param(lambda s: s.reply_stream("Hé", "llo", " ✓"), ["Hé", "llo", " ✓"], id="explicit-pieces"),
    ],
)
def test_streamed_reply_iterates(ai_server, script, expected_pieces):
    script(ai_server)
    stream = make_client().chat.completions.create(
        model="test-model", messages=[{"role": "user", "content": "go"}], stream=True
    )

    chunks = list(stream)

    assert [c.choices[0].delta.content for c in chunks if c.choices[0].delta.content] == expected_pieces
    assert chunks[-1].choices[0].finish_reason == "stop"
    assert ai_server.last_request.json["stream"] is True


def test_models_and_embeddings_defaults(ai_server):
    client = make_client()

    assert [m.id for m in client.models.list()] == ["test-model", "test-model-large"]
    as_floats = client.embeddings.create(model="embed", input=["alpha", "beta"], encoding_format="float")
    as_default = client.embeddings.create(model="embed", input=["alpha", "beta"])  # the library asks for base64

    for reply in (as_floats, as_default):
        assert [d.embedding for d in reply.data] == [embedding_for("alpha"), embedding_for("beta")]
        assert reply.usage.total_tokens == 2
    assert embedding_for("alpha") != embedding_for("beta")
    assert [(r.method, r.path) for r in ai_server.requests] == [
        ("GET", "/v1/models"), ("POST", "/v1/embeddings"), ("POST", "/v1/embeddings")]


@pytest.mark.parametrize(
    "script, path, status, content_type, body_check",
    [
        pytest.param(lambda s: s.reply_raw("chat", b"<html><body>Bad gateway</body></html>", 502), "/v1/chat/completions",
                     502, "text/html; charset=utf-8", lambda b: b == b"<html><body>Bad gateway</body></html>",
                     id="html-page"),
        pytest.param(lambda s: None, "/v1/nowhere?x=1", 404, "application/json",
                     lambda b: "/v1/nowhere" in json.loads(b)["error"]["message"], id="unknown-route"),
    ],
)
def test_raw_http_replies(ai_server, script, path, status, content_type, body_check):
    script(ai_server)

    got_status, got_type, body = post(ai_server.root + path, b"not json at all", "text/plain")

    assert (got_status, got_type) == (status, content_type)
    assert body_check(body)
    [request] = ai_server.requests
    assert (request.path, request.body, request.json) == (path, b"not json at all", None)
    assert request.query == ({"x": ["1"]} if "?" in path else {})


def test_reset_forgets_requests_and_scripted_replies(ai_server):
    ai_server.reply_chat("scripted", times=2)
    client = make_client()
    assert ask(client).choices[0].message.content == "scripted"

    ai_server.reset()

    assert ai_server.requests == [] and ai_server.pending("chat") == 0
    assert ask(client).choices[0].message.content == "OK"


# -- Git ------------------------------------------------------------------------------------


def test_git_repo_commits_and_pushes_to_bare_origin(git_repo, git_origin):
    assert os.getcwd() == str(git_repo.path)
    git_repo.write("src/app.py", "print('hi')\n")
    git_repo.write("data.bin", b"\x00\xff")
    first = git_repo.commit_all("First commit")

    git_repo.git("push", "--quiet", "-u", "origin", "main")

    assert git_repo.git("--git-dir", str(git_origin), "rev-parse", "main").strip() == first
    assert git_repo.git("--git-dir", str(git_origin), "log", "--format=%an <%ae>|%s", "main") == \
        "Zevo Tester <tester@example.com>|First commit\n"
    assert sorted(git_repo.git("ls-files").split()) == ["data.bin", "src/app.py"]
    assert git_repo.git("config", "--get", "commit.gpgsign").strip() == "false"
    assert git_repo.git("symbolic-ref", "--short", "HEAD").strip() == "main"


def test_git_failure_raises_with_stderr(git_repo):
    with pytest.raises(subprocess.CalledProcessError) as raised:
        git_repo.git("rev-parse", "--verify", "HEAD")  # no commit yet
    assert raised.value.returncode != 0
    assert "fatal: Needed a single revision" in str(raised.value)


# -- Interrupts ---------------------------------------------------------------------------

ROOT = pathlib.Path(__file__).resolve().parents[1]

# Tests that type Ctrl-C into a program they start: one started by a fork of the test's own
# process, one by `subprocess` under a pseudo-terminal.
CTRL_C_TESTS = [
    "tests/test_console_scripts.py::test_ctrl_c_ends_a_script_quietly_with_status_130[remark_planter-at-its-question]",
    "tests/setup/test_setup_wizard.py::test_ctrl_c_on_a_terminal_ends_with_status_0_and_keeps_the_file[plain-question]",
]


def ignoring_interrupts():
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def test_ctrl_c_tests_hold_when_the_suite_starts_with_interrupts_ignored():
    """As a shell starts the suite in the background (`nohup ... &`): SIGINT ignored, which every
    program it starts would inherit."""
    inherited = subprocess.run(
        [sys.executable, "-c", "import signal; print(signal.getsignal(signal.SIGINT) is signal.SIG_IGN)"],
        preexec_fn=ignoring_interrupts, capture_output=True, text=True, check=True)
    assert inherited.stdout == "True\n"  # the suite below really starts with Ctrl-C ignored

    done = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", *CTRL_C_TESTS],
        cwd=str(ROOT), preexec_fn=ignoring_interrupts, stdin=subprocess.DEVNULL, capture_output=True, text=True)

    assert done.returncode == 0, done.stdout + done.stderr
    assert "2 passed" in done.stdout


# -- Dialogues ----------------------------------------------------------------------------


def greet():
    name = input("Name: ")
    colour = input("Colour? ")
    print("Hello %s, you like %s." % (name, colour))
    return name, colour


def test_dialogue_feeds_answers_and_captures_output(dialogue):
    dialogue.answer("Ada", "blue ✓")

    assert greet() == ("Ada", "blue ✓")
    assert dialogue.prompts == ["Name: ", "Colour? "]
    assert dialogue.output() == "Name: Colour? Hello Ada, you like blue ✓.\n"
    assert dialogue.pending == []


@pytest.mark.parametrize(
    "answers, error, output",
    [
        pytest.param(["Ada", KeyboardInterrupt], KeyboardInterrupt, "Name: Colour? ", id="ctrl-c-class"),
        pytest.param([EOFError()], EOFError, "Name: ", id="eof-instance"),
        pytest.param(["Ada"], EOFError, "Name: Colour? ", id="answers-run-out"),
    ],
)
def test_dialogue_raises_exception_answers(dialogue, answers, error, output):
    dialogue.answer(*answers)

    with pytest.raises(error):
        greet()
    assert dialogue.output() == output


def test_dialogue_getpass_is_not_echoed(dialogue):
    dialogue.answer("s3cret")

    assert getpass.getpass("API key: ") == "s3cret"
    assert dialogue.calls == [("getpass", "API key: ")]
    assert dialogue.output() == ""


# -- Clipboard ------------------------------------------------------------------------------


def test_clipboard_round_trip_through_pyperclip(clipboard):
    import pyperclip

    assert clipboard.read() == ""
    pyperclip.copy("héllo ✓")
    assert clipboard.read(expect="héllo ✓") == "héllo ✓"

    clipboard.write("from xclip ✓")
    assert pyperclip.paste() == "from xclip ✓"
    clipboard.clear()
    assert clipboard.read() == ""
