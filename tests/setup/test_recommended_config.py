"""The connection test and the published recommended configuration, against loopback servers."""
import openai
import pytest

import key_scrambler
import lingo
import setup_console

pytestmark = pytest.mark.usefixtures("english")

ESC = "\x1b"
CYAN, GREEN, YELLOW, RED, END = ESC + "[96m", ESC + "[92m", ESC + "[93m", ESC + "[91m", ESC + "[0m"


def info(text):
    return CYAN + "ℹ " + text + END + "\n"


def success(text):
    return GREEN + "✓ " + text + END + "\n"


def error(text):
    return RED + "✗ " + text + END + "\n"


def warning(text):
    return YELLOW + "⚠ " + text + END + "\n"


PLAIN_KEY = "sk-proj-Recommended0123456789"
FETCHING = info("Fetching recommended configuration from remote server...")
FETCHED = success("Configuration fetched successfully!")
INVALID_FORMAT = error("Invalid configuration format: missing required fields.")
UPGRADE_HINT = warning(
    "Unable to fetch recommended configuration. Please upgrade to the latest version or configure manually.")
APPLIED = success("Recommended configuration has been applied successfully!")


def document(**changes):
    """A published document with the key scrambled, as it is published."""
    published = {"AI_API_KEY": key_scrambler.obfuscate_key(PLAIN_KEY), "AI_API_URL": "https://api.example.com/v1",
                 "AI_MODEL": "gpt-4o-mini"}
    published.update(changes)
    return {name: value for name, value in published.items() if value is not REMOVED}


REMOVED = object()
DOCUMENT_PATH = "/raw/recommended_config.json"


def config_file(home):
    return home / ".config" / "zevo" / "config"


def stored_settings(home):
    lines = config_file(home).read_text(encoding="utf-8").splitlines()
    return dict(line.split("=", 1) for line in lines if line and not line.startswith("#"))


# -- The connection test ------------------------------------------------------------------


@pytest.mark.parametrize("language, hello", [("en", "Hello"), ("zh", "你好")])
def test_a_service_that_answers_passes_the_test(language, hello, ai_server, dialogue):
    lingo.set_language(language)
    ai_server.reply_chat("")  # the content is never read, an empty one included
    assert setup_console.test_api_connection("sk-conn-key", ai_server.url, "my-model") is True
    request = ai_server.last_request
    assert (request.method, request.path) == ("POST", "/v1/chat/completions")
    assert request.header("Authorization") == "Bearer sk-conn-key"
    assert request.json == {"model": "my-model", "messages": [{"role": "user", "content": hello}], "max_tokens": 10}
    table = {"en": ("Testing API connection...", "API connection test successful!"),
             "zh": (lingo.t("testing_api_connection"), lingo.t("api_connection_successful"))}[language]
    assert dialogue.output() == info(table[0]) + success(table[1])


def test_the_client_gets_the_key_url_and_http_client_only_and_the_request_a_time_out(ai_server, monkeypatch,
                                                                                   dialogue):
    made = []

    class RecordingClient(openai.OpenAI):
        def __init__(self, **settings):
            made.append(settings)
            super().__init__(**settings)
            create = self.chat.completions.create

            def recording_create(**request):
                made.append(request)
                return create(**request)

            self.chat.completions.create = recording_create

    monkeypatch.setattr(openai, "OpenAI", RecordingClient)
    assert setup_console.test_api_connection("sk-conn-key", ai_server.url, "my-model") is True
    settings, request = made
    assert isinstance(settings.pop("http_client"), openai.DefaultHttpxClient)
    assert settings == {"api_key": "sk-conn-key", "base_url": ai_server.url}
    assert request["timeout"] == 30.0 and request["max_tokens"] == 10


def test_a_reply_without_choices_fails_the_test(ai_server, dialogue):
    ai_server.reply_json("chat", {"id": "x", "object": "chat.completion", "created": 1, "model": "m", "choices": []})
    assert setup_console.test_api_connection("sk-conn-key", ai_server.url, "m") is False
    assert dialogue.output() == info("Testing API connection...") + error("API connection test failed: HTTP Unknown")


@pytest.mark.parametrize(
    "script, expected",
    [
        (lambda server: server.reply_error("chat", 401, "Incorrect API key provided"), "Incorrect API key provided"),
        (lambda server: server.reply_error("chat", 404, "The model `nope` does not exist"), "does not exist"),
        # The library's own words: its status alone in some versions, the page in others.
        (lambda server: server.reply_raw("chat", "<html><body>Bad gateway</body></html>", status=400), ""),
        # What the service says is shown with its control characters visible (as "^[" here, or in
        # the library's own escaped form where it quotes the body).
        (lambda server: server.reply_error("chat", 401, "bad key\x1b]0;title\x07"), "bad key"),
    ],
    ids=["refused-key", "unknown-model", "html-error-page", "control-characters"],
)
def test_a_failed_request_is_one_error_line_and_false(script, expected, ai_server, dialogue):
    script(ai_server)
    assert setup_console.test_api_connection("sk-conn-key", ai_server.url, "nope") is False
    lines = dialogue.output().splitlines(keepends=True)
    assert lines[0] == info("Testing API connection...")
    assert len(lines) == 2 and lines[1].startswith(RED + "✗ API test error: ") and expected in lines[1]
    assert "\x07" not in lines[1] and "\x1b]" not in lines[1]


def test_a_reply_over_the_bound_is_an_error_line_naming_the_bound(ai_server, dialogue):
    from helpers.ai_server import EndlessReply

    ai_server.push("chat", EndlessReply())
    assert setup_console.test_api_connection("sk-conn-key", ai_server.url, "m") is False
    assert dialogue.output() == (info("Testing API connection...")
                                 + error("API test error: the reply is larger than 8 MiB"))
    assert len(ai_server.requests_to("chat")) == 1


def test_an_unreachable_service_is_an_error_line(ai_server, dialogue):
    url = ai_server.url
    ai_server.stop()
    assert setup_console.test_api_connection("sk-conn-key", url, "m") is False
    assert dialogue.output() == info("Testing API connection...") + error("API test error: Connection error.")


@pytest.mark.parametrize("position", [0, 1, 2], ids=["api_key", "api_url", "model"])
@pytest.mark.parametrize("value", [None, 5, b"bytes"], ids=repr)
def test_connection_test_arguments_must_be_texts(position, value, dialogue):
    arguments = ["sk-key", "http://127.0.0.1:9/v1", "m"]
    arguments[position] = value
    with pytest.raises(TypeError, match=["api_key", "api_url", "model"][position]):
        setup_console.test_api_connection(*arguments)
    assert dialogue.output() == ""


# -- The fetch ------------------------------------------------------------------------------


def test_a_published_document_is_fetched_with_its_key_in_plain_form(recommended_config_server, dialogue):
    published = document(ZEVO_LANG="zh", note={"any": ["thing"]})
    assert published["AI_API_KEY"] != PLAIN_KEY
    recommended_config_server.serve(published)
    fetched = setup_console.fetch_recommended_config(recommended_config_server.url)
    assert fetched == dict(published, AI_API_KEY=PLAIN_KEY)
    assert list(fetched) == list(published)
    assert dialogue.output() == FETCHING + FETCHED
    (method, path, _), = recommended_config_server.requests
    assert (method, path) == ("GET", recommended_config_server.PATH)


def test_a_key_without_the_secret_key_prefix_comes_back_unchanged(recommended_config_server, dialogue):
    recommended_config_server.serve(document(AI_API_KEY="ak-Abc123"))
    assert setup_console.fetch_recommended_config(recommended_config_server.url)["AI_API_KEY"] == "ak-Abc123"


@pytest.mark.parametrize(
    "body",
    [
        document(AI_MODEL=REMOVED),
        {"other": 1},
        ["AI_API_KEY", "AI_API_URL"],
        "AI_API_KEY AI_MODEL",
    ],
    ids=["missing-model", "all-missing", "array-lacking-a-name", "text-lacking-a-name"],
)
def test_a_missing_member_is_an_invalid_format(body, recommended_config_server, dialogue):
    recommended_config_server.serve(body)
    assert setup_console.fetch_recommended_config(recommended_config_server.url) is None
    assert dialogue.output() == FETCHING + INVALID_FORMAT


# The settings are stored as lines of text: a value that is no non-empty line of text would only
# fail later, after the connection test, or be stored as something nobody published.
UNUSABLE_VALUES = [
    document(AI_API_KEY=None),
    document(AI_API_KEY=123),
    document(AI_API_URL=443),
    document(AI_MODEL=["gpt-4"]),
    document(AI_MODEL={"name": "gpt-4"}),
    document(AI_MODEL=""),
    document(AI_API_KEY=""),
    document(AI_API_URL="https://api.example.com/v1\nAI_MODEL=other"),
    document(AI_API_KEY="sk-abc\r"),
    document(AI_MODEL="gpt-\udc80"),
    document(ZEVO_LANG=5),
    document(ZEVO_LANG="en\nAI_API_URL=http://elsewhere"),
]
UNUSABLE_IDS = ["null-key", "number-key", "number-url", "list-model", "object-model", "empty-model", "empty-key",
                "url-with-line-feed", "key-with-carriage-return", "lone-surrogate-model", "number-language",
                "language-with-line-feed"]


@pytest.mark.parametrize("body", UNUSABLE_VALUES, ids=UNUSABLE_IDS)
def test_a_member_that_is_no_storable_text_is_an_invalid_format(body, recommended_config_server, dialogue):
    recommended_config_server.serve(body)
    assert setup_console.fetch_recommended_config(recommended_config_server.url) is None
    assert dialogue.output() == FETCHING + INVALID_FORMAT


@pytest.mark.parametrize("language", [None, ""], ids=["null", "empty"])
def test_an_empty_language_member_is_left_to_the_store(language, recommended_config_server, dialogue):
    recommended_config_server.serve(document(ZEVO_LANG=language))
    assert setup_console.fetch_recommended_config(recommended_config_server.url)["ZEVO_LANG"] == language


@pytest.mark.parametrize(
    "status, body, content_type, expected",
    [
        (404, b"Not Found", "text/plain", "Failed to fetch configuration: 404 Client Error: Not Found for url: "),
        (500, b"{}", "application/json", "Failed to fetch configuration: 500 Server Error: "),
        (200, b"<!DOCTYPE html><html><body>Sign in</body></html>", "text/html; charset=utf-8",
         "Invalid JSON format in configuration file."),
        (200, b"", "application/json", "Invalid JSON format in configuration file."),
        (200, b"42", "application/json", "Unexpected error: argument of type 'int' is not iterable"),
        (200, b'["AI_API_KEY", "AI_API_URL", "AI_MODEL"]', "application/json",
         "Unexpected error: list indices must be integers or slices, not str"),
        (200, b'"AI_API_KEY AI_API_URL AI_MODEL"', "application/json",
         "Unexpected error: string indices must be integers"),
    ],
    ids=["404", "500", "html-page", "empty-body", "bare-number", "array-with-the-names", "text-with-the-names"],
)
def test_failed_downloads_and_unusable_bodies(status, body, content_type, expected, recommended_config_server,
                                             dialogue):
    recommended_config_server.serve(body, status, content_type)
    assert setup_console.fetch_recommended_config(recommended_config_server.url) is None
    output = dialogue.output()
    assert output.startswith(FETCHING + RED + "✗ " + expected) and output.count("\n") == 2


def test_a_server_that_cannot_be_reached(recommended_config_server, dialogue):
    url = recommended_config_server.url
    recommended_config_server.stop()
    assert setup_console.fetch_recommended_config(url) is None
    assert dialogue.output().startswith(FETCHING + RED + "✗ Failed to fetch configuration: ")


@pytest.mark.parametrize(
    "url, expected",
    [(None, TypeError), (b"http://127.0.0.1/", TypeError), ("not an address", "Failed to fetch configuration: ")],
    ids=["none", "bytes", "unusable-address"],
)
def test_the_address_argument(url, expected, dialogue):
    if isinstance(expected, str):
        assert setup_console.fetch_recommended_config(url) is None
        assert dialogue.output().startswith(FETCHING + RED + "✗ " + expected)
    else:
        with pytest.raises(expected, match="gist_url"):
            setup_console.fetch_recommended_config(url)
        assert dialogue.output() == ""


# -- Applying it ------------------------------------------------------------------------------


def test_a_complete_run_fetches_tests_and_stores(recommended_config_server, ai_server, user_home, dialogue):
    recommended_config_server.serve(document(AI_API_URL=ai_server.url, ZEVO_LANG="zh", extra="kept out"))
    assert setup_console.apply_recommended_config() is True
    path = config_file(user_home)
    assert dialogue.output() == (
        FETCHING + FETCHED + info("Testing recommended configuration...") + info("Testing API connection...")
        + success("API connection test successful!") + success("Configuration saved to: " + str(path))
        + info("This is your personal configuration file and will not affect project settings") + APPLIED)
    assert ai_server.last_request.header("Authorization") == "Bearer " + PLAIN_KEY
    assert stored_settings(user_home) == {"AI_API_KEY": PLAIN_KEY, "AI_API_URL": ai_server.url,
                                          "AI_MODEL": "gpt-4o-mini", "ZEVO_LANG": "zh"}
    assert dialogue.calls == []


@pytest.mark.parametrize("arguments", [{"skip_test": True}, {"skip_test": 1}, (True,)], ids=["name", "truth", "position"])
def test_skipping_the_test_stores_without_a_request(arguments, recommended_config_server, ai_server, user_home,
                                                    dialogue):
    recommended_config_server.serve(document(AI_API_URL=ai_server.url))
    result = (setup_console.apply_recommended_config(*arguments) if isinstance(arguments, tuple)
              else setup_console.apply_recommended_config(**arguments))
    assert result is True
    assert ai_server.requests == []
    output = dialogue.output()
    assert "Testing" not in output and output.startswith(FETCHING + FETCHED) and output.endswith(APPLIED)
    # Without a language member the store takes its own: ZEVO_LANG, else "en".
    assert stored_settings(user_home)["ZEVO_LANG"] == "en"


@pytest.mark.parametrize("show_hint", [True, False], ids=["hint", "no-hint"])
def test_a_failed_fetch_stores_nothing(show_hint, recommended_config_server, user_home, dialogue):
    path = setup_console.get_user_config_path()
    path.write_text("previous\n")
    recommended_config_server.serve(b"gone", 404, "text/plain")
    assert setup_console.apply_recommended_config(show_upgrade_hint=show_hint) is False
    lines = dialogue.output().splitlines(keepends=True)
    assert lines[0] == FETCHING and lines[1].startswith(RED + "✗ Failed to fetch configuration: 404")
    assert lines[2:] == ([UPGRADE_HINT] if show_hint else [])
    assert path.read_text() == "previous\n"


@pytest.mark.parametrize("body", UNUSABLE_VALUES, ids=UNUSABLE_IDS)
@pytest.mark.parametrize("skip_test", [False, True], ids=["tested", "untested"])
def test_an_unusable_document_is_reported_and_nothing_is_stored(body, skip_test, recommended_config_server,
                                                                ai_server, user_home, dialogue):
    path = setup_console.get_user_config_path()
    path.write_text("previous\n")
    recommended_config_server.serve(body)
    assert setup_console.apply_recommended_config(skip_test=skip_test) is False
    assert dialogue.output() == FETCHING + INVALID_FORMAT + UPGRADE_HINT
    assert path.read_text() == "previous\n" and ai_server.requests == []


@pytest.mark.parametrize("answer, applied", [("n", False), ("", True), ("yes", True)], ids=["no", "default", "yes"])
def test_a_failed_test_asks_whether_to_use_it_anyway(answer, applied, recommended_config_server, ai_server,
                                                     user_home, dialogue):
    path = setup_console.get_user_config_path()
    path.write_text("previous\n")
    ai_server.reply_error("chat", 401, "Incorrect API key provided")
    recommended_config_server.serve(document(AI_API_URL=ai_server.url))
    dialogue.answer(answer)
    assert setup_console.apply_recommended_config() is applied
    output = dialogue.output()
    question = CYAN + "Do you want to use this configuration anyway? [Y/n]: " + END
    assert warning("Configuration test failed, but you can still use it.") + question in output
    if applied:
        assert output.endswith(APPLIED) and stored_settings(user_home)["AI_API_KEY"] == PLAIN_KEY
    else:
        assert output.endswith(question) and path.read_text() == "previous\n"


def test_ctrl_c_at_the_question_stores_nothing(recommended_config_server, ai_server, user_home, dialogue):
    ai_server.reply_error("chat", 401, "Incorrect API key provided")
    recommended_config_server.serve(document(AI_API_URL=ai_server.url))
    dialogue.answer(KeyboardInterrupt)
    with pytest.raises(KeyboardInterrupt):
        setup_console.apply_recommended_config()
    assert not config_file(user_home).exists()


def test_an_error_of_the_store_reaches_the_caller(recommended_config_server, user_home, dialogue):
    (user_home / ".config").write_text("a file where the folder should be")
    recommended_config_server.serve(document())
    with pytest.raises(NotADirectoryError):
        setup_console.apply_recommended_config(skip_test=True)
    assert dialogue.output() == FETCHING + FETCHED


def test_the_published_address_is_the_one_fetched(recommended_config_server, monkeypatch, dialogue):
    asked = []
    monkeypatch.setattr(setup_console, "fetch_recommended_config", lambda url: asked.append(url))
    assert setup_console.apply_recommended_config(show_upgrade_hint=False) is False
    assert asked == [recommended_config_server.url] and dialogue.output() == ""



# -- Bounds of the download ----------------------------------------------------------------------

MIB = 1 << 20


def endless_zeros(size=64 * MIB):
    def pieces():
        for _ in range(size // (64 * 1024)):
            yield b"0" * (64 * 1024)
    return pieces


@pytest.mark.parametrize("length", [64 * MIB, None], ids=["announced", "unannounced"])
def test_a_body_over_one_mib_is_refused_without_reading_it_all(length, recommended_config_server, dialogue):
    recommended_config_server.serve_stream(endless_zeros(), length=length)

    assert setup_console.fetch_recommended_config(recommended_config_server.url) is None

    assert dialogue.output() == FETCHING + error(
        "Failed to fetch configuration: the configuration is larger than 1048576 bytes")
    # What the server could write before the client closed: the limit and what the sockets buffer.
    assert recommended_config_server.bytes_sent < 16 * MIB


def test_a_server_that_trickles_its_reply_is_cut_off_at_the_time_limit(recommended_config_server, dialogue):
    stopping = recommended_config_server.stopping

    def trickle():
        # A byte every 50 ms for a minute: long past the limit, yet a download that waits for the
        # end fails this test instead of hanging it.
        for _ in range(1200):
            if stopping.wait(0.05):
                return
            yield b" "

    recommended_config_server.serve_stream(trickle)

    # The call ends: with the time-out, not with the end of a body that never comes.
    assert setup_console.fetch_recommended_config(recommended_config_server.url) is None

    assert dialogue.output() == FETCHING + error(
        "Failed to fetch configuration: the download took longer than 10 seconds")



def test_a_service_that_trickles_its_reply_is_cut_off_at_the_time_limit(ai_server, dialogue):
    import threading

    import chat_link

    # A byte every 100 ms for 90 seconds: far past the limit of 30, yet a request that waits for the
    # end fails this test instead of hanging it.
    ai_server.reply_trickle("chat", 0.1, limit=900, times=6)
    outcome = []

    def chat():
        try:
            chat_link.create_chat_link().chat_completion([{"role": "user", "content": "hi"}])
            outcome.append("answered")
        except RuntimeError as failure:
            outcome.append(str(failure))

    # The chat client's request and the connection test at the same time, each with its own limit.
    worker = threading.Thread(target=chat)
    worker.start()
    assert setup_console.test_api_connection("sk-test-key", ai_server.url, "test-model") is False
    worker.join()

    assert outcome == ["API call failed: Request timed out."]
    assert dialogue.output() == info("Testing API connection...") + error("API test error: Request timed out.")
    # The library's retries came after the limit: refused before they reached the service.
    assert len(ai_server.requests_to("chat")) == 2


def chat_and_connection_test(url, before_the_test=lambda: None):
    """The chat client's request and the connection test at the same time, each with its own limit
    (``before_the_test`` runs first on this thread): what each call ended with."""
    import threading

    import chat_link

    outcome = []

    def chat():
        try:
            chat_link.ChatLink("sk-test-key", url, "test-model").chat_completion([{"role": "user", "content": "hi"}])
            outcome.append("answered")
        except RuntimeError as failure:
            outcome.append(str(failure))

    worker = threading.Thread(target=chat)
    worker.start()
    before_the_test()
    tested = setup_console.test_api_connection("sk-test-key", url, "test-model")
    worker.join()
    return outcome + [tested]


@pytest.mark.parametrize("through_proxy", [False, True], ids=["direct", "proxy-from-environment"])
def test_a_service_that_trickles_its_status_line_and_headers_is_cut_off_at_the_time_limit(through_proxy, monkeypatch,
                                                                                         dialogue):
    from helpers.header_trickle import HeaderTrickleServer

    # A byte every 50 ms for 90 seconds at most, far past the limits, yet a request that waits for
    # the end fails this test instead of hanging it.
    server = HeaderTrickleServer(lifetime=90).start()
    for name in ("NO_PROXY", "no_proxy", "ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy"):
        monkeypatch.delenv(name, raising=False)
    if through_proxy:
        # The proxy is the trickling server; the address behind it is never reached.
        for name in ("HTTP_PROXY", "http_proxy"):
            monkeypatch.setenv(name, server.root)
        root = "http://192.0.2.1"
    else:
        for name in ("HTTP_PROXY", "http_proxy"):
            monkeypatch.delenv(name, raising=False)
        root = server.root
    fetched = []
    try:
        outcome = chat_and_connection_test(
            root + "/v1", lambda: fetched.append(setup_console.fetch_recommended_config(root + DOCUMENT_PATH)))
        assert fetched == [None]
        assert outcome == ["API call failed: Request timed out.", False]
        assert dialogue.output() == (
            FETCHING + error("Failed to fetch configuration: the download took longer than 10 seconds")
            + info("Testing API connection...") + error("API test error: Request timed out."))
        # The library's retries came after the limit: refused before they reached the service.
        assert server.connections == 3
    finally:
        server.stop()


def test_a_service_that_asks_a_long_wait_before_the_retry_is_given_up_at_the_time_limit(ai_server, monkeypatch,
                                                                                      dialogue):
    import email.utils
    import time

    from helpers.ai_server import ErrorReply

    # A minute's wait asked, in seconds and as a date: the library would wait it (it honours up to
    # a minute or two) and then retry; cut to the time left, the retry comes at the limit and is
    # refused. The first two requests take one each.
    in_a_minute = email.utils.formatdate(time.time() + 60, usegmt=True)
    for _ in range(3):
        for status, wait in ((429, "60"), (503, in_a_minute)):
            ai_server.push("chat", ErrorReply(status, "wait", retry_after_ms=None, headers={"Retry-After": wait}))
    # The waits the library takes between its attempts, as it asks for them.
    waits = []
    sleep = time.sleep
    monkeypatch.setattr(time, "sleep", lambda seconds: waits.append(seconds) or sleep(seconds))

    assert chat_and_connection_test(ai_server.url) == ["API call failed: Request timed out.", False]
    assert dialogue.output() == info("Testing API connection...") + error("API test error: Request timed out.")
    assert len(ai_server.requests_to("chat")) == 2
    # The asked minute became the time left: no wait reached past the limit of 30 seconds.
    assert waits and max(waits) <= 30
