"""An OpenAI-compatible HTTP server on 127.0.0.1 for tests.

The server answers three routes::

    POST /v1/chat/completions   (route name "chat")
    GET  /v1/models             (route name "models")
    POST /v1/embeddings         (route name "embeddings")

Anything else gets a 404 with an OpenAI-style JSON error body.

Every request that reaches the server is recorded in ``server.requests`` (a
:class:`RecordedRequest` each) before it is answered, so a slow reply is
recorded as soon as it arrives.

Replies are scripted per route through a FIFO queue.  Each request on a route
takes exactly one reply from the front of that route's queue; when the queue is
empty the route's default reply is used (a chat completion saying ``"OK"``, a
list of two models, one deterministic vector per embeddings input).

Retries
-------
The ``openai`` library retries by default (``max_retries=2``) on connection
errors, timeouts, 408, 409, 429 and 5xx replies, so a single call may reach the
server up to three times.  Every attempt is a separate request here: it is
recorded separately and consumes its own scripted reply.  To make a 500 reach
the caller through a default client, script it three times
(``reply_error("chat", 500, "boom", times=3)``) or build the client with
``max_retries=0``.  Scripting it once shows the library recovering: the retry
gets the next reply in the queue (or the default).  Error replies carry a
``retry-after-ms: 1`` header by default, which the library honours, so retries
do not spend the library's half-second back-off in the suite.
"""

from __future__ import annotations

import base64
import collections
import hashlib
import http.server
import json
import re
import struct
import sys
import threading
import typing
import urllib.parse

ROUTES: typing.Dict[str, typing.Tuple[str, str]] = {
    "chat": ("POST", "/v1/chat/completions"),
    "models": ("GET", "/v1/models"),
    "embeddings": ("POST", "/v1/embeddings"),
}
_ROUTE_BY_PATH = {path: name for name, (_, path) in ROUTES.items()}

#: Models listed by the default ``GET /v1/models`` reply.
DEFAULT_MODELS = ("test-model", "test-model-large")
#: ``created`` timestamp used in every generated reply (fixed, so replies are reproducible).
CREATED = 1700000000
#: Length of the vectors in the default embeddings reply (unless the request asks for ``dimensions``).
EMBEDDING_DIMENSIONS = 8

#: Replies that are not the API's JSON, as a wrong base URL gets them: ``reply_raw`` arguments by id.
NOT_API_REPLIES: typing.Dict[str, typing.Dict[str, typing.Any]] = {
    "html-page": {"body": "<!DOCTYPE html>\n<html><head><title>Welcome</title></head><body>It works</body></html>"},
    "plain-text": {"body": "Hello from the web server", "content_type": "text/plain"},
    "broken-json": {"body": "<html>not json</html>", "content_type": "application/json"},
    "html-404": {"body": "<html><body><h1>404 Not Found</h1></body></html>", "status": 404},
}

_ERROR_TYPES = {
    400: "invalid_request_error",
    401: "invalid_request_error",
    403: "permission_error",
    404: "invalid_request_error",
    409: "conflict_error",
    422: "invalid_request_error",
    429: "rate_limit_error",
}


def route_name(route: str) -> str:
    """Accept a route name (``"chat"``) or its path (``"/v1/chat/completions"``)."""
    if route in ROUTES:
        return route
    if route in _ROUTE_BY_PATH:
        return _ROUTE_BY_PATH[route]
    raise ValueError("unknown route %r; expected one of %s" % (route, ", ".join(ROUTES)))


def embedding_for(item: object, dimensions: int = EMBEDDING_DIMENSIONS) -> typing.List[float]:
    """The vector the default embeddings reply gives for one input item.

    Values are derived from a hash of the item, lie in [-1, 1] and are exactly
    representable as float32, so the base64 encoding the library asks for by
    default decodes to the same numbers.
    """
    seed = json.dumps(item, ensure_ascii=False, sort_keys=True).encode("utf-8")
    values: typing.List[float] = []
    counter = 0
    while len(values) < dimensions:
        digest = hashlib.sha256(seed + b"\0" + str(counter).encode()).digest()
        values.extend((byte - 128) / 128.0 for byte in digest)
        counter += 1
    return values[:dimensions]


class RecordedRequest:
    """One request as the server received it."""

    def __init__(
        self,
        method: str,
        path: str,
        header_items: typing.List[typing.Tuple[str, str]],
        body: bytes,
    ) -> None:
        self.method = method
        #: Path as sent, query string included.
        self.path = path
        #: Header (name, value) pairs in the order and spelling they were sent.
        self.header_items = header_items
        #: Headers as a dict keyed by the names as sent (a repeated header keeps its last value).
        self.headers: typing.Dict[str, str] = dict(header_items)
        self.body = body
        try:
            self.json: typing.Any = json.loads(body.decode("utf-8")) if body else None
        except ValueError:
            self.json = None
        split = urllib.parse.urlsplit(path)
        self.route_path = split.path
        self.query: typing.Dict[str, typing.List[str]] = urllib.parse.parse_qs(split.query)
        self.route: typing.Optional[str] = _ROUTE_BY_PATH.get(split.path)

    def header(self, name: str, default: typing.Optional[str] = None) -> typing.Optional[str]:
        """Case-insensitive header lookup."""
        wanted = name.lower()
        found = default
        for key, value in self.header_items:
            if key.lower() == wanted:
                found = value
        return found

    @property
    def wants_stream(self) -> bool:
        return isinstance(self.json, dict) and self.json.get("stream") is True

    def __repr__(self) -> str:
        return "<RecordedRequest %s %s %d bytes>" % (self.method, self.path, len(self.body))


class Response(typing.NamedTuple):
    status: int
    headers: typing.List[typing.Tuple[str, str]]
    #: The whole body, or a list of pieces written and flushed one by one (streams).
    body: typing.Union[bytes, typing.List[bytes]]


class Reply:
    """A scripted reply. Subclasses render it against the request it answers."""

    #: Seconds to wait before answering (the request is recorded at once).
    delay: float = 0.0

    def render(self, request: RecordedRequest, server: "AIServer") -> Response:
        raise NotImplementedError


def _json_bytes(obj: object) -> bytes:
    return json.dumps(obj, ensure_ascii=False).encode("utf-8")


def _sse(events: typing.Iterable[object], done: bool = True) -> typing.List[bytes]:
    pieces = [b"data: " + _json_bytes(event) + b"\n\n" for event in events]
    if done:
        pieces.append(b"data: [DONE]\n\n")
    return pieces


class RawReply(Reply):
    """Bytes with a status and content type, sent as they are."""

    def __init__(
        self,
        body: bytes,
        status: int = 200,
        content_type: str = "application/octet-stream",
        headers: typing.Optional[typing.Dict[str, str]] = None,
    ) -> None:
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.body = body
        self.status = status
        self.content_type = content_type
        self.headers = dict(headers or {})

    def render(self, request: RecordedRequest, server: "AIServer") -> Response:
        headers = [("Content-Type", self.content_type)] + list(self.headers.items())
        return Response(self.status, headers, self.body)


class JsonReply(RawReply):
    """Any JSON document, e.g. a reply with missing fields or null content."""

    def __init__(
        self, obj: object, status: int = 200, headers: typing.Optional[typing.Dict[str, str]] = None
    ) -> None:
        super().__init__(_json_bytes(obj), status, "application/json", headers)
        self.obj = obj


def error_body(
    status: int, message: str, type: typing.Optional[str] = None, code: typing.Optional[str] = None
) -> typing.Dict[str, typing.Any]:
    """An OpenAI-style error document."""
    if type is None:
        type = _ERROR_TYPES.get(status, "server_error" if status >= 500 else "invalid_request_error")
    return {"error": {"message": message, "type": type, "param": None, "code": code}}


class ErrorReply(JsonReply):
    """A 4xx/5xx reply with an OpenAI-style error body."""

    def __init__(
        self,
        status: int,
        message: str,
        type: typing.Optional[str] = None,
        code: typing.Optional[str] = None,
        retry_after_ms: typing.Optional[int] = 1,
        headers: typing.Optional[typing.Dict[str, str]] = None,
    ) -> None:
        extra = dict(headers or {})
        if retry_after_ms is not None:
            extra.setdefault("retry-after-ms", str(retry_after_ms))
        super().__init__(error_body(status, message, type, code), status, extra)


def _token_count(value: object) -> int:
    if isinstance(value, str):
        return len(value.split())
    if isinstance(value, list):
        return sum(_token_count(v) for v in value)
    if isinstance(value, dict):
        return _token_count(value.get("content"))
    return 0


class ChatReply(Reply):
    """A complete chat completion; streamed when the request asks for ``"stream": true``.

    ``overrides`` replace top-level fields of the completion (``model``, ``id``,
    ``usage``, ...).  ``message`` adds fields to the assistant message (for example
    ``tool_calls``).  When streamed, the content is sent in word-sized pieces,
    or in ``pieces`` when given.
    """

    def __init__(
        self,
        content: typing.Optional[str] = "OK",
        *,
        finish_reason: str = "stop",
        message: typing.Optional[typing.Dict[str, typing.Any]] = None,
        pieces: typing.Optional[typing.Sequence[str]] = None,
        stream: typing.Optional[bool] = None,
        **overrides: typing.Any,
    ) -> None:
        self.content = content
        self.finish_reason = finish_reason
        self.message = dict(message or {})
        self.pieces = list(pieces) if pieces is not None else None
        self.stream = stream
        self.overrides = overrides

    def _model(self, request: RecordedRequest) -> str:
        if isinstance(request.json, dict) and isinstance(request.json.get("model"), str):
            return request.json["model"]
        return "test-model"

    def _usage(self, request: RecordedRequest) -> typing.Dict[str, int]:
        prompt = _token_count(request.json.get("messages")) if isinstance(request.json, dict) else 0
        completion = _token_count(self.content)
        return {"prompt_tokens": prompt, "completion_tokens": completion, "total_tokens": prompt + completion}

    def completion(self, request: RecordedRequest, number: int) -> typing.Dict[str, typing.Any]:
        message: typing.Dict[str, typing.Any] = {"role": "assistant", "content": self.content}
        message.update(self.message)
        body: typing.Dict[str, typing.Any] = {
            "id": "chatcmpl-test-%d" % number,
            "object": "chat.completion",
            "created": CREATED,
            "model": self._model(request),
            "choices": [{"index": 0, "message": message, "logprobs": None, "finish_reason": self.finish_reason}],
            "usage": self._usage(request),
        }
        body.update(self.overrides)
        return body

    def chunks(self, request: RecordedRequest, number: int) -> typing.List[typing.Dict[str, typing.Any]]:
        base = {
            "id": "chatcmpl-test-%d" % number,
            "object": "chat.completion.chunk",
            "created": CREATED,
            "model": self._model(request),
        }
        base.update({k: v for k, v in self.overrides.items() if k in ("id", "model", "created", "system_fingerprint")})

        def chunk(delta: typing.Dict[str, typing.Any], finish: typing.Optional[str] = None) -> typing.Dict[str, typing.Any]:
            return dict(base, choices=[{"index": 0, "delta": delta, "logprobs": None, "finish_reason": finish}])

        if self.pieces is not None:
            pieces = self.pieces
        elif self.content:
            pieces = re.findall(r"\s*\S+\s*|\s+", self.content)
        else:
            pieces = []
        events = [chunk({"role": "assistant", "content": "" if self.content is not None else None})]
        events.extend(chunk({"content": piece}) for piece in pieces)
        events.append(chunk({}, self.finish_reason))
        options = request.json.get("stream_options") if isinstance(request.json, dict) else None
        if isinstance(options, dict) and options.get("include_usage"):
            events.append(dict(base, choices=[], usage=self._usage(request)))
        return events

    def render(self, request: RecordedRequest, server: "AIServer") -> Response:
        number = server._next_number()
        stream = request.wants_stream if self.stream is None else self.stream
        if stream:
            headers = [("Content-Type", "text/event-stream; charset=utf-8"), ("Cache-Control", "no-cache")]
            return Response(200, headers, _sse(self.chunks(request, number)))
        return Response(200, [("Content-Type", "application/json")], _json_bytes(self.completion(request, number)))


class StreamReply(Reply):
    """Server-sent events sent as they are: each event a JSON object, then ``[DONE]`` unless ``done`` is false."""

    def __init__(self, events: typing.Sequence[object], done: bool = True) -> None:
        self.events = list(events)
        self.done = done

    def render(self, request: RecordedRequest, server: "AIServer") -> Response:
        return Response(200, [("Content-Type", "text/event-stream; charset=utf-8")], _sse(self.events, self.done))


class ModelsReply(JsonReply):
    def __init__(self, models: typing.Sequence[str] = DEFAULT_MODELS) -> None:
        super().__init__(
            {
                "object": "list",
                "data": [{"id": m, "object": "model", "created": CREATED, "owned_by": "zevo-tests"} for m in models],
            }
        )


class EmbeddingsReply(Reply):
    """One vector per input item (see :func:`embedding_for`), in the encoding the request asks for."""

    def render(self, request: RecordedRequest, server: "AIServer") -> Response:
        params = request.json if isinstance(request.json, dict) else {}
        items = params.get("input", "")
        # A string, or a flat list of token ids, is a single input.
        if not isinstance(items, list) or (items and all(isinstance(i, int) for i in items)):
            items = [items]
        dimensions = params.get("dimensions") or EMBEDDING_DIMENSIONS
        base64_wanted = params.get("encoding_format") == "base64"
        data = []
        for index, item in enumerate(items):
            vector: typing.Any = embedding_for(item, dimensions)
            if base64_wanted:
                vector = base64.b64encode(struct.pack("<%df" % len(vector), *vector)).decode("ascii")
            data.append({"object": "embedding", "index": index, "embedding": vector})
        tokens = _token_count(items)
        body = {
            "object": "list",
            "data": data,
            "model": params.get("model", "test-model"),
            "usage": {"prompt_tokens": tokens, "total_tokens": tokens},
        }
        return Response(200, [("Content-Type", "application/json")], _json_bytes(body))


class SlowReply(Reply):
    """Waits ``delay`` seconds, then answers with ``then``."""

    def __init__(self, delay: float, then: Reply) -> None:
        self.delay = delay
        self.then = then

    def render(self, request: RecordedRequest, server: "AIServer") -> Response:
        return self.then.render(request, server)


class TrickleReply(Reply):
    """A 200 reply whose body comes one byte at a time, every ``interval`` seconds, until the server
    stops or ``limit`` bytes have gone (a service that never finishes its answer)."""

    def __init__(self, interval: float, limit: int = 100000) -> None:
        self.interval = interval
        self.limit = limit

    def render(self, request: RecordedRequest, server: "AIServer") -> Response:
        def pieces() -> typing.Iterator[bytes]:
            for _ in range(self.limit):
                if server._stopping.wait(self.interval):
                    return
                yield b" "

        return Response(200, [("Content-Type", "application/json")], pieces())


class OversizedReply(Reply):
    """A 200 reply that announces a body of ``length`` bytes, sends ``sent`` of them and then nothing
    more until the server stops: only a client that refuses it from its headers gets past it."""

    def __init__(self, length: int, sent: int = 1024) -> None:
        self.length = length
        self.sent = sent

    def render(self, request: RecordedRequest, server: "AIServer") -> Response:
        def pieces() -> typing.Iterator[bytes]:
            yield b" " * self.sent
            server._stopping.wait()

        headers = [("Content-Type", "application/json"), ("Content-Length", str(self.length))]
        return Response(200, headers, pieces())


class EndlessReply(Reply):
    """A 200 reply with a chunked body that never ends (chunks of ``piece`` bytes of JSON white
    space), until the client goes or the server stops."""

    def __init__(self, piece: int = 1 << 16) -> None:
        self.piece = piece

    def render(self, request: RecordedRequest, server: "AIServer") -> Response:
        chunk = b"%x\r\n" % self.piece + b" " * self.piece + b"\r\n"

        def pieces() -> typing.Iterator[bytes]:
            while not server._stopping.is_set():
                yield chunk

        headers = [("Content-Type", "application/json"), ("Transfer-Encoding", "chunked")]
        return Response(200, headers, pieces())


def _as_reply(value: typing.Union[Reply, typing.Dict[str, typing.Any], str, None], route: str) -> Reply:
    if value is None:
        return _default_reply(route)
    if isinstance(value, Reply):
        return value
    if isinstance(value, str):
        return ChatReply(value)
    if isinstance(value, dict):
        return JsonReply(value)
    raise TypeError("cannot make a reply from %r" % (value,))


def _default_reply(route: str) -> Reply:
    if route == "chat":
        return ChatReply("OK")
    if route == "models":
        return ModelsReply()
    return EmbeddingsReply()


class _Handler(http.server.BaseHTTPRequestHandler):
    # HTTP/1.0: one request per connection, so a client never reuses a
    # connection that the server is about to close.
    protocol_version = "HTTP/1.0"
    server: "_HTTPServer"

    def log_message(self, format: str, *args: typing.Any) -> None:  # noqa: A002
        pass  # keep the test output clean; requests are recorded instead

    def _read_body(self) -> bytes:
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            parts = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(parts)
                parts.append(self.rfile.read(size))
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _dispatch(self) -> None:
        owner = self.server.owner
        request = RecordedRequest(self.command, self.path, list(self.headers.items()), self._read_body())
        owner._record(request)
        route = request.route
        if route is None or ROUTES[route][0] != self.command:
            reply: Reply = ErrorReply(
                404, "No route for %s %s" % (self.command, request.route_path), code="not_found", retry_after_ms=None
            )
        else:
            reply = owner._take(route)
        if reply.delay > 0 and owner._stopping.wait(reply.delay):
            return  # the server is shutting down: drop the connection
        response = reply.render(request, owner)
        self.send_response(response.status)
        for name, value in response.headers:
            self.send_header(name, value)
        if isinstance(response.body, bytes):
            self.send_header("Content-Length", str(len(response.body)))
            self.end_headers()
            self.wfile.write(response.body)
        else:
            self.end_headers()
            for piece in response.body:
                self.wfile.write(piece)
                self.wfile.flush()

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = _dispatch


class _HTTPServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    owner: "AIServer"

    def handle_error(self, request: typing.Any, client_address: typing.Any) -> None:
        # A client that gave up (timeout, cancelled stream) closes its end;
        # that is part of the tests, not a server fault.
        error = sys.exc_info()[1]
        if isinstance(error, (ConnectionError, TimeoutError)):
            return
        self.owner.errors.append(error)
        super().handle_error(request, client_address)


class AIServer:
    """The test server. Use as a context manager, or call :meth:`start` and :meth:`stop`."""

    def __init__(self) -> None:
        self.requests: typing.List[RecordedRequest] = []
        #: Unexpected exceptions raised while handling requests (a bug in this helper).
        self.errors: typing.List[BaseException] = []
        self._queues: typing.Dict[str, typing.Deque[Reply]] = {name: collections.deque() for name in ROUTES}
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._counter = 0
        self._httpd: typing.Optional[_HTTPServer] = None
        self._thread: typing.Optional[threading.Thread] = None

    # -- life cycle ---------------------------------------------------------------

    def start(self) -> "AIServer":
        httpd = _HTTPServer(("127.0.0.1", 0), _Handler)
        httpd.owner = self
        self._httpd = httpd
        self._thread = threading.Thread(target=httpd.serve_forever, args=(0.05,), name="ai-test-server", daemon=True)
        self._thread.start()
        return self

    def stop(self) -> None:
        self._stopping.set()
        if self._httpd is not None:
            self._httpd.shutdown()
            self._httpd.server_close()
        if self._thread is not None:
            self._thread.join(timeout=10)

    def __enter__(self) -> "AIServer":
        return self.start()

    def __exit__(self, *exc: object) -> None:
        self.stop()

    @property
    def port(self) -> int:
        assert self._httpd is not None, "server not started"
        return self._httpd.server_address[1]

    @property
    def root(self) -> str:
        """``http://127.0.0.1:PORT`` without the API prefix."""
        return "http://127.0.0.1:%d" % self.port

    @property
    def url(self) -> str:
        """Base URL for API clients: ``http://127.0.0.1:PORT/v1``."""
        return self.root + "/v1"

    def reset(self) -> None:
        """Forget recorded requests and every scripted reply not yet used."""
        with self._lock:
            self.requests.clear()
            for queue in self._queues.values():
                queue.clear()

    # -- scripting ----------------------------------------------------------------

    def push(self, route: str, reply: typing.Union[Reply, typing.Dict[str, typing.Any], str], times: int = 1) -> None:
        """Queue ``reply`` for the next ``times`` requests on ``route``."""
        name = route_name(route)
        made = _as_reply(reply, name)
        with self._lock:
            self._queues[name].extend([made] * times)

    def reply_chat(self, content: typing.Optional[str] = "OK", *, times: int = 1, **overrides: typing.Any) -> None:
        """A normal chat completion saying ``content`` (streamed if the request asks). See :class:`ChatReply`."""
        self.push("chat", ChatReply(content, **overrides), times)

    def reply_stream(
        self, *pieces: str, finish_reason: str = "stop", times: int = 1, **overrides: typing.Any
    ) -> None:
        """A chat reply streamed as exactly these content pieces, whatever the request asked."""
        self.push(
            "chat",
            ChatReply("".join(pieces), pieces=pieces, finish_reason=finish_reason, stream=True, **overrides),
            times,
        )

    def reply_events(self, events: typing.Sequence[object], done: bool = True, times: int = 1) -> None:
        """A chat stream of hand-made events (``done=False`` leaves out ``data: [DONE]``)."""
        self.push("chat", StreamReply(events, done), times)

    def reply_json(self, route: str, obj: object, status: int = 200, *, times: int = 1) -> None:
        """Any JSON document as the body, e.g. ``{"choices": []}``."""
        self.push(route, JsonReply(obj, status), times)

    def reply_raw(
        self,
        route: str,
        body: typing.Union[bytes, str],
        status: int = 200,
        content_type: str = "text/html; charset=utf-8",
        *,
        times: int = 1,
    ) -> None:
        """Bytes sent as they are, e.g. an HTML error page from a proxy."""
        self.push(route, RawReply(body, status, content_type), times)

    def reply_error(
        self,
        route: str,
        status: int,
        message: str,
        *,
        type: typing.Optional[str] = None,
        code: typing.Optional[str] = None,
        retry_after_ms: typing.Optional[int] = 1,
        times: int = 1,
    ) -> None:
        """A 4xx/5xx reply with an OpenAI-style error body; each retry of the client takes one (see the module docstring)."""
        self.push(route, ErrorReply(status, message, type, code, retry_after_ms), times)

    def reply_slow(
        self,
        route: str,
        seconds: float,
        then: typing.Union[Reply, typing.Dict[str, typing.Any], str, None] = None,
        *,
        times: int = 1,
    ) -> None:
        """Wait ``seconds`` before answering with ``then`` (a Reply, a JSON dict, chat text, or None for the default)."""
        name = route_name(route)
        self.push(name, SlowReply(seconds, _as_reply(then, name)), times)

    def reply_trickle(self, route: str, interval: float, limit: int = 100000, *, times: int = 1) -> None:
        """A reply that sends one byte every ``interval`` seconds, ``limit`` bytes in all."""
        self.push(route, TrickleReply(interval, limit), times)

    def pending(self, route: str) -> int:
        """How many scripted replies on ``route`` are still unused."""
        with self._lock:
            return len(self._queues[route_name(route)])

    # -- inspection ---------------------------------------------------------------

    def requests_to(self, route: str) -> typing.List[RecordedRequest]:
        name = route_name(route)
        with self._lock:
            return [r for r in self.requests if r.route == name]

    @property
    def last_request(self) -> RecordedRequest:
        with self._lock:
            assert self.requests, "the server has received no request"
            return self.requests[-1]

    # -- used by the handler --------------------------------------------------------

    def _record(self, request: RecordedRequest) -> None:
        with self._lock:
            self.requests.append(request)

    def _take(self, route: str) -> Reply:
        with self._lock:
            queue = self._queues[route]
            if queue:
                return queue.popleft()
        return _default_reply(route)

    def _next_number(self) -> int:
        with self._lock:
            self._counter += 1
            return self._counter
