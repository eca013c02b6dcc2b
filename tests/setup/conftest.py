"""Fixtures of the settings area."""
import http.server
import json
import os
import pathlib
import threading
import typing

import pytest


@pytest.fixture
def user_home(project, tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch) -> pathlib.Path:
    """An empty home directory for the test, with ZEVO_LANG and APPDATA unset.

    The working directory is the ``project`` fixture's, so a `.env` written there is the
    project's; the per-user settings file lands in <home>/.config/zevo/config.
    """
    home = tmp_path / "home"
    home.mkdir()
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.delenv("ZEVO_LANG", raising=False)
    monkeypatch.delenv("APPDATA", raising=False)
    return home


class DocumentServer:
    """A loopback web server that serves one document at ``url``, as the published address does.

    ``serve`` sets the body (bytes, or any other value sent as JSON), the status and the content
    type; ``serve_stream`` a body written piece by piece as a generator makes it, with or without a
    Content-Length; ``requests`` lists (method, path, headers) of every request that reached it and
    ``bytes_sent`` counts the body bytes that the client took.
    """

    PATH = "/raw/recommended_config.json"

    def __init__(self) -> None:
        self.status = 404
        self.body = b""
        self.content_type = "application/json"
        self.pieces: typing.Optional[typing.Callable[[], typing.Iterator[bytes]]] = None
        self.length: typing.Optional[int] = None
        self.bytes_sent = 0
        self.requests: list = []
        self.stopping = threading.Event()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args: object) -> None:  # keep the test output clean
                pass

            def do_GET(self) -> None:  # noqa: N802 (the base class's naming)
                owner.requests.append(("GET", self.path, dict(self.headers)))
                self.send_response(owner.status)
                self.send_header("Content-Type", owner.content_type)
                if owner.pieces is None:
                    self.send_header("Content-Length", str(len(owner.body)))
                    self.end_headers()
                    self.wfile.write(owner.body)
                    return
                if owner.length is not None:
                    self.send_header("Content-Length", str(owner.length))
                self.end_headers()
                try:
                    for piece in owner.pieces():
                        self.wfile.write(piece)
                        self.wfile.flush()
                        owner.bytes_sent += len(piece)
                except (ConnectionError, TimeoutError):
                    pass  # the client stopped reading: that is what some tests want to see

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._thread = threading.Thread(
            target=self._server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True
        )

    @property
    def url(self) -> str:
        return "http://127.0.0.1:%d%s" % (self._server.server_address[1], self.PATH)

    def serve(self, body: object, status: int = 200, content_type: str = "application/json") -> None:
        self.body = body if isinstance(body, bytes) else json.dumps(body).encode("utf-8")
        self.status = status
        self.content_type = content_type

    def serve_stream(self, pieces: typing.Callable[[], typing.Iterator[bytes]],
                     length: typing.Optional[int] = None) -> None:
        self.pieces = pieces
        self.length = length
        self.status = 200

    def start(self) -> "DocumentServer":
        self._thread.start()
        return self

    def stop(self) -> None:
        self.stopping.set()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()


@pytest.fixture
def recommended_config_server(monkeypatch: pytest.MonkeyPatch) -> typing.Iterator[DocumentServer]:
    """A loopback server for the recommended configuration; the wizard's address points at it."""
    import setup_console

    server = DocumentServer().start()
    for name in ("NO_PROXY", "no_proxy"):
        current = os.environ.get(name)
        monkeypatch.setenv(name, "127.0.0.1,localhost" + ("," + current if current else ""))
    monkeypatch.setattr(setup_console, "RECOMMENDED_CONFIG_GIST_URL", server.url)
    try:
        yield server
    finally:
        server.stop()
