"""The embeddings client: settings, requests and counters, similarity, length check, chunking, self-test."""
import math
import os
import random
import subprocess
import sys
import threading
import time
import types

import openai
import pytest

import vector_link
from helpers.ai_server import NOT_API_REPLIES, embedding_for

NO_KEY = "未找到向量化API密钥，请设置 EMBEDDING_API_KEY 或 AI_API_KEY 环境变量"
SINGLE_PREFIX = "生成向量嵌入失败: "
BATCH_PREFIX = "批量生成向量嵌入失败: "


class RecordingType(type):
    """Keeps the names of the settings read from the class, in order."""

    def __getattribute__(cls, name):
        if name.isupper():
            type.__getattribute__(cls, "reads").append(name)
        return type.__getattribute__(cls, name)


def make_config(**settings):
    values = {"EMBEDDING_API_KEY": "", "AI_API_KEY": "", "EMBEDDING_API_URL": "", "AI_API_URL": "",
              "EMBEDDING_MODEL": "embed-model"}
    values.update(settings)
    return RecordingType("Config", (), dict(values, reads=[]))


@pytest.fixture
def settings(monkeypatch):
    """Replaces the module's Config; returns the installed class (its `reads` lists what was read)."""

    def install(**values):
        config = make_config(**values)
        monkeypatch.setattr(vector_link, "Config", config)
        return config

    return install


@pytest.fixture
def link(ai_server, settings):
    """A client of the test server, with the model "embed-model"."""
    settings(AI_API_KEY="sk-test-key", AI_API_URL=ai_server.url)
    return vector_link.VectorLink()


# -- Construction -----------------------------------------------------------------------


@pytest.mark.parametrize(
    "arguments, values, expected, reads",
    [
        ({"api_key": "arg-key", "base_url": "arg-url"}, {"EMBEDDING_API_KEY": "e"}, ("arg-key", "arg-url"),
         ["EMBEDDING_MODEL"]),
        ({}, {"EMBEDDING_API_KEY": "", "AI_API_KEY": "ai-key", "AI_API_URL": "ai-url"}, ("ai-key", "ai-url"),
         ["EMBEDDING_API_KEY", "AI_API_KEY", "EMBEDDING_API_URL", "AI_API_URL", "EMBEDDING_MODEL"]),
        ({"api_key": "", "base_url": ""}, {"EMBEDDING_API_KEY": "e-key", "EMBEDDING_API_URL": "e-url"},
         ("e-key", "e-url"), ["EMBEDDING_API_KEY", "EMBEDDING_API_URL", "EMBEDDING_MODEL"]),
        ({}, {"AI_API_KEY": "ai-key", "AI_API_URL": None}, ("ai-key", None),
         ["EMBEDDING_API_KEY", "AI_API_KEY", "EMBEDDING_API_URL", "AI_API_URL", "EMBEDDING_MODEL"]),
    ],
    ids=["arguments", "ai-settings", "embedding-settings", "no-url-anywhere"],
)
def test_settings_chain(monkeypatch, settings, arguments, values, expected, reads):
    made = []
    monkeypatch.setattr(vector_link, "OpenAI", lambda *args, **kwargs: made.append((args, kwargs)) or "client")
    config = settings(**values)

    link = vector_link.VectorLink(**arguments)

    assert (link.api_key, link.base_url) == expected
    assert made == [((), {"api_key": expected[0], "base_url": expected[1]})]
    assert list(made[0][1]) == ["api_key", "base_url"]
    assert config.reads == reads
    assert list(vars(link).items()) == [
        ("api_key", expected[0]), ("base_url", expected[1]), ("client", "client"), ("model", "embed-model"),
        ("total_tokens", 0), ("total_requests", 0)]


def test_no_key_anywhere(monkeypatch, settings):
    monkeypatch.setattr(vector_link, "OpenAI", lambda **kwargs: pytest.fail("no client may be made"))
    config = settings(AI_API_KEY=None)
    with pytest.raises(ValueError) as raised:
        vector_link.VectorLink(api_key="")
    assert str(raised.value) == NO_KEY
    assert "EMBEDDING_MODEL" not in config.reads


class Text(str):
    pass


@pytest.mark.parametrize(
    "call",
    [
        lambda link: vector_link.VectorLink(api_key=b"key"),
        lambda link: vector_link.VectorLink(base_url=Text("url")),
        lambda link: link.generate_embedding(None),
        lambda link: link.generate_embedding(5),
        lambda link: link.generate_embedding(Text("sub")),
        lambda link: link.generate_embedding("x", model=1),
        lambda link: link.generate_embeddings_batch(("a", "b")),
        lambda link: link.generate_embeddings_batch(None),
        lambda link: link.get_embedding_info(b"m"),
        lambda link: link.calculate_similarity((1.0,), [1.0]),
        lambda link: link.calculate_similarity([1.0], None),
        lambda link: link.validate_text_length(None),
        lambda link: link.chunk_text(b"bytes"),
        lambda link: link.chunk_text("text", chunk_size="500"),
        lambda link: link.chunk_text("text", overlap=None),
    ],
    ids=["key-bytes", "url-subclass", "text-none", "text-int", "text-subclass", "model-int", "texts-tuple",
         "texts-none", "info-model-bytes", "similarity-tuple", "similarity-none", "length-none",
         "chunk-bytes", "chunk-size-text", "overlap-none"],
)
def test_refused_argument_types(ai_server, link, call):
    with pytest.raises(TypeError):
        call(link)
    assert ai_server.requests == []
    assert (link.total_tokens, link.total_requests) == (0, 0)


# -- Requests and counters --------------------------------------------------------------


def test_single_embedding(ai_server, link):
    vector = link.generate_embedding("这是一个测试")

    assert vector == embedding_for("这是一个测试")
    request = ai_server.last_request
    assert (request.method, request.path) == ("POST", "/v1/embeddings")
    assert request.json["input"] == "这是一个测试" and request.json["model"] == "embed-model"
    assert (link.total_requests, link.total_tokens) == (1, 1)


@pytest.mark.parametrize("model, sent", [("other-model", "other-model"), ("", "embed-model"), (None, "embed-model")])
def test_model_of_a_request(ai_server, link, model, sent):
    link.generate_embedding("x", model=model)
    link.generate_embeddings_batch(["x"], model)
    assert [r.json["model"] for r in ai_server.requests] == [sent, sent]


def test_client_model_of_another_type_is_refused_before_any_request(ai_server, link):
    link.model = 5
    for call in (lambda: link.generate_embedding("x"), lambda: link.generate_embeddings_batch([]),
                 lambda: link.get_embedding_info(), lambda: link.validate_text_length("x")):
        with pytest.raises(TypeError):
            call()
    assert ai_server.requests == []
    assert link.generate_embedding("x", model="explicit") == embedding_for("x")


def test_batch_sends_one_request_and_counts_once(ai_server, link):
    texts = ["apple is fruit", "banana", "car is a vehicle"]

    vectors = link.generate_embeddings_batch(texts)

    assert vectors == [embedding_for(text) for text in texts]
    [request] = ai_server.requests
    assert request.json["input"] == texts
    assert (link.total_requests, link.total_tokens) == (1, 8)  # the server counts words


def test_batch_keeps_the_reply_order(ai_server, link):
    ai_server.push("embeddings", {"object": "list", "model": "m", "usage": {"prompt_tokens": 5, "total_tokens": 5},
                                  "data": [{"object": "embedding", "index": 1, "embedding": [2.0]},
                                           {"object": "embedding", "index": 0, "embedding": [1.0]}]})
    assert link.generate_embeddings_batch(["a", "b"]) == [[2.0], [1.0]]
    assert link.get_usage_stats()["total_tokens"] == 5


def test_empty_batch_sends_nothing(ai_server, link):
    first = link.generate_embeddings_batch([])
    second = link.generate_embeddings_batch([])
    assert first == [] and first is not second
    assert ai_server.requests == []
    assert (link.total_requests, link.total_tokens) == (0, 0)


class FakeEmbeddings:
    """A client whose embeddings requests answer with the given reply, or raise it."""

    def __init__(self, reply):
        self.reply = reply
        self.embeddings = self

    def create(self, **kwargs):
        if isinstance(self.reply, BaseException) or isinstance(self.reply, type):
            raise self.reply
        return self.reply


def reply(usage=1, data=((0.5,),)):
    return types.SimpleNamespace(usage=types.SimpleNamespace(total_tokens=usage),
                                 data=[types.SimpleNamespace(embedding=e) for e in data])


@pytest.mark.parametrize(
    "answer, counted, context",
    [
        (ValueError("broken"), (0, 0), ValueError),
        (types.SimpleNamespace(data=[]), (0, 0), AttributeError),
        (reply(usage=3, data=()), (1, 3), IndexError),
        (reply(usage=3, data=[(1.0, 2.0)]), (1, 3), TypeError),
    ],
    ids=["request-error", "no-usage", "no-items", "tuple-vector"],
)
def test_single_failure_wrapping(link, answer, counted, context):
    link.client = FakeEmbeddings(answer)

    with pytest.raises(Exception) as raised:
        link.generate_embedding("x")

    assert type(raised.value) is Exception
    assert str(raised.value) == SINGLE_PREFIX + str(raised.value.__context__)
    assert type(raised.value.__context__) is context
    assert raised.value.__cause__ is None and not raised.value.__suppress_context__
    assert (link.total_requests, link.total_tokens) == counted


def test_none_vector_is_returned_as_none(link):
    link.client = FakeEmbeddings(reply(data=[None]))
    assert link.generate_embedding("x") is None


@pytest.mark.parametrize("status", [400, 401, 404])
def test_service_error_wrapping(ai_server, link, status):
    ai_server.reply_error("embeddings", status, "embedding refused", times=2)

    with pytest.raises(Exception) as single:
        link.generate_embedding("x")
    with pytest.raises(Exception) as batch:
        link.generate_embeddings_batch(["x", "y"])

    for raised, prefix in ((single, SINGLE_PREFIX), (batch, BATCH_PREFIX)):
        assert type(raised.value) is Exception
        assert isinstance(raised.value.__context__, openai.APIStatusError)
        assert str(raised.value) == prefix + str(raised.value.__context__)
        assert "embedding refused" in str(raised.value)
    assert len(ai_server.requests) == 2
    assert (link.total_requests, link.total_tokens) == (0, 0)


def test_reply_without_usage_fails_without_counting(ai_server, link):
    ai_server.push("embeddings", {"object": "list", "model": "m",
                                  "data": [{"object": "embedding", "index": 0, "embedding": [1.0]}]}, times=2)
    with pytest.raises(Exception, match="^" + SINGLE_PREFIX):
        link.generate_embedding("x")
    with pytest.raises(Exception, match="^" + BATCH_PREFIX):
        link.generate_embeddings_batch(["x"])
    assert (link.total_requests, link.total_tokens) == (0, 0)


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit])
def test_interrupts_are_not_wrapped(link, error):
    link.client = FakeEmbeddings(error)
    with pytest.raises(error):
        link.generate_embedding("x")
    with pytest.raises(error):
        link.generate_embeddings_batch(["x"])


# -- Model description and statistics ---------------------------------------------------

KNOWN = {"dimensions": 1024, "max_input_tokens": 8191, "cost_per_1k_tokens": 0.00002}
UNKNOWN = {"dimensions": "unknown", "max_input_tokens": "unknown"}


@pytest.mark.parametrize(
    "client_model, model, expected",
    [
        ("embed-model", "BAAI/bge-m3", KNOWN),
        ("BAAI/bge-m3", "other", UNKNOWN),
        ("BAAI/bge-m3", "", KNOWN),
        ("BAAI/bge-m3", None, KNOWN),
        (None, None, UNKNOWN),
    ],
    ids=["known", "unknown", "empty-uses-client-model", "none-uses-client-model", "no-model"],
)
def test_get_embedding_info(link, client_model, model, expected):
    link.model = client_model
    info = link.get_embedding_info(model)
    assert info == expected and list(info) == list(expected)
    info["dimensions"] = 1
    assert link.get_embedding_info(model) == expected


@pytest.mark.parametrize("model", ["BAAI/bge-m3", "embed-model"])
def test_usage_stats_and_reset(link, model):
    link.model = model
    assert link.get_usage_stats() == {"total_requests": 0, "total_tokens": 0, "estimated_cost": 0.0}

    link.total_tokens, link.total_requests = 500, 1
    assert link.get_usage_stats()["estimated_cost"] == 500 / 1000 * 0.00002
    link.total_tokens, link.total_requests = 1000, 2
    stats = link.get_usage_stats()
    assert list(stats.items()) == [("total_requests", 2), ("total_tokens", 1000), ("estimated_cost", 0.00002)]

    assert link.reset_stats() is None
    assert link.get_usage_stats() == {"total_requests": 0, "total_tokens": 0, "estimated_cost": 0.0}
    assert type(link.get_usage_stats()["estimated_cost"]) is float


def test_subclass_model_table_takes_part(ai_server, settings):
    settings(AI_API_KEY="k", AI_API_URL=ai_server.url)

    class Priced(vector_link.VectorLink):
        def get_embedding_info(self, model=None):
            return {"cost_per_1k_tokens": 0.5, "max_input_tokens": 2}

    link = Priced()
    link.total_tokens = 2000
    assert link.get_usage_stats()["estimated_cost"] == 1.0
    assert link.validate_text_length("12345678") is True
    assert link.validate_text_length("123456789012") is False


class Closable:
    def __init__(self):
        self.closed = 0

    def close(self):
        self.closed += 1


def test_close(link):
    assert link.close() is None  # the library's own client

    closable = Closable()
    link.client = closable
    link.close()
    link.close()
    assert closable.closed == 2 and link.client is closable

    link.client = object()
    assert link.close() is None


# -- Similarity -------------------------------------------------------------------------


def python_similarity(first, second):
    """The similarity as the interpreter computes it, sums from the whole number 0."""
    dot = 0
    for a, b in zip(first, second):
        dot = dot + a * b
    squares1 = 0
    for a in first:
        squares1 = squares1 + a * a
    squares2 = 0
    for b in second:
        squares2 = squares2 + b * b
    norm1, norm2 = math.sqrt(squares1), math.sqrt(squares2)
    if norm1 == 0 or norm2 == 0:
        return 0.0
    return dot / (norm1 * norm2)


@pytest.mark.parametrize(
    "first, second, expected",
    [
        ([], [], 0.0),
        ([0.0, 0.0], [1.0, 2.0], 0.0),
        ([1.0, 2.0], [0, 0], 0.0),
        ([3, 4], [3, 4], 1.0),
        ([1, 0], [-1, 0], -1.0),
        ([1, 0], [0, 1], 0.0),
        ([1e-200], [1.0], 0.0),
        ([2 ** 80, 1], [2 ** 80, 1], 1.0),
    ],
    ids=["empty", "zero-first", "zero-second", "same", "opposite", "orthogonal", "underflow", "big-ints"],
)
def test_similarity_cases(link, first, second, expected):
    result = link.calculate_similarity(first, second)
    assert result == expected and type(result) is float


def test_similarity_matches_the_interpreter_bit_for_bit(link):
    generator = random.Random(7)
    for size in (1, 3, 1024, 50_000):
        first = [generator.uniform(-1, 1) for _ in range(size)]
        second = [generator.gauss(0, 3) for _ in range(size)]
        assert link.calculate_similarity(first, second) == python_similarity(first, second)
        mixed = first[:-1] + [1]
        assert link.calculate_similarity(mixed, second) == python_similarity(mixed, second)


def test_similarity_length_mismatch(link):
    with pytest.raises(ValueError, match="^向量维度不匹配$"):
        link.calculate_similarity([], [1.0])


def test_similarity_elements_use_the_host_arithmetic(link):
    with pytest.raises(TypeError):
        link.calculate_similarity(["a"], [1.0])
    assert link.calculate_similarity([float("nan")], [1.0]) != link.calculate_similarity([1.0], [1.0])


# -- Length check -----------------------------------------------------------------------


@pytest.mark.parametrize(
    "client_model, model, text, fits",
    [
        ("embed-model", "BAAI/bge-m3", "a" * 32767, True),
        ("embed-model", "BAAI/bge-m3", "a" * 32768, False),
        ("embed-model", "BAAI/bge-m3", "中" * 32767, True),
        ("embed-model", "BAAI/bge-m3", "中" * 32768, False),
        ("embed-model", None, "😀" * 32767, True),
        ("embed-model", "other-model", "😀" * 32768, False),
        ("BAAI/bge-m3", "", "a" * 32768, False),
        ("embed-model", "", "", True),
    ],
    ids=["ascii-limit", "ascii-over", "chinese-limit", "chinese-over", "emoji-limit-client-model",
         "emoji-over-unknown-model", "empty-model", "empty-text"],
)
def test_validate_text_length_counts_characters(link, client_model, model, text, fits):
    link.model = client_model
    assert link.validate_text_length(text, model) is fits


# -- Chunking ---------------------------------------------------------------------------

SENTENCE = "这是一个很长的文本。"


def python_chunks(text, chunk_size=1000, overlap=100):
    """The chunking rules, step by step, in plain Python."""
    if len(text) <= chunk_size:
        return [text]
    pieces, start = [], 0
    while start < len(text):
        end = start + chunk_size
        if end < len(text):
            for mark in ("。", "\n", " "):
                position = text.rfind(mark, start, end)
                if position > start:
                    end = position + 1
                    break
        pieces.append(text[start:end])
        if end >= len(text):
            break
        start = max(start + 1, end - overlap)
    return pieces


@pytest.mark.parametrize(
    "text, arguments, expected",
    [
        ("", {}, [""]),
        ("x" * 1000, {}, ["x" * 1000]),
        ("".join(chr(0x4E00 + i % 500) for i in range(1001)), {}, None),
        ("a。" + "b" * 10 + "\n" + "c" * 5, {"chunk_size": 16, "overlap": 0}, ["a。", "b" * 10 + "\n" + "c" * 5]),
        ("。abc\nd" + "e" * 20, {"chunk_size": 8, "overlap": 0}, None),
        ("abcdef", {"chunk_size": 2, "overlap": 2}, ["ab", "bc", "cd", "de", "ef"]),
        ("abcdef", {"chunk_size": 2, "overlap": 50}, ["ab", "bc", "cd", "de", "ef"]),
        ("abcdefgh", {"chunk_size": 2, "overlap": -1}, ["ab", "de", "gh"]),
        ("one two three", {"chunk_size": 5.9, "overlap": 1.5}, ["one ", " two ", " thre", "ee"]),
        ("  \n  \n", {"chunk_size": 2, "overlap": 0}, None),
        ("abc", {"chunk_size": 10 ** 30}, ["abc"]),
        ("abcd", {"chunk_size": 2, "overlap": 10 ** 30}, ["ab", "bc", "cd"]),
        ("abcdefg", {"chunk_size": 2, "overlap": -(10 ** 30)}, ["ab"]),
    ],
    ids=["empty", "exactly-chunk-size", "1001-chinese", "full-stop-wins", "break-at-window-start",
         "overlap-equal", "overlap-larger", "negative-overlap", "float-arguments", "blank-pieces-kept",
         "huge-chunk-size", "huge-overlap", "huge-negative-overlap"],
)
def test_chunk_text_cases(link, text, arguments, expected):
    pieces = link.chunk_text(text, **arguments)
    if expected is None:
        expected = python_chunks(text, *(int(arguments.get(k, d)) for k, d in (("chunk_size", 1000), ("overlap", 100))))
    assert pieces == expected


def test_chunk_text_returns_the_text_itself_when_short(link):
    text = "short text"
    [piece] = link.chunk_text(text)
    assert piece is text


def test_chunk_text_of_1001_characters_without_breaks(link):
    text = "".join(chr(0x4E00 + i) for i in range(1001))
    assert link.chunk_text(text) == [text[0:1000], text[900:1001]]


def test_chunk_text_of_the_repeated_chinese_sentence(link):
    text = SENTENCE * 200

    pieces = link.chunk_text(text, chunk_size=500)

    assert pieces == [text[start:start + 500] for start in (0, 400, 800, 1200, 1600)]
    assert [len(piece) for piece in pieces] == [500, 500, 500, 500, 400]
    assert all(piece.endswith("。") for piece in pieces)


@pytest.mark.parametrize("alphabet", ["ab。\n ", "aé。\n ", "a中。\n ", "a😀。\n 中é"], ids=["ascii", "latin1", "bmp", "astral"])
def test_chunk_text_agrees_with_the_rules_on_random_texts(link, alphabet):
    generator = random.Random(alphabet)
    for _ in range(300):
        weights = [20] + [1] * (len(alphabet) - 1)
        text = "".join(generator.choices(alphabet, weights, k=generator.randrange(0, 120)))
        chunk_size = generator.randrange(1, 40)
        overlap = generator.randrange(-5, 45)
        assert link.chunk_text(text, chunk_size, overlap) == python_chunks(text, chunk_size, overlap)


def test_chunk_size_below_one_counts_as_one(link):
    assert link.chunk_text("abc", chunk_size=0) == ["a", "b", "c"]
    assert link.chunk_text("abc", chunk_size=-4, overlap=0) == ["a", "b", "c"]
    assert link.chunk_text("", chunk_size=-4) == [""]


def test_long_native_work_lets_other_threads_run(link):
    """Chunking a long text gives up the GIL, so a spinner keeps drawing meanwhile."""
    text = "a" * 30_000_000
    ticks = []
    done = threading.Event()

    def tick():
        while not done.is_set():
            ticks.append(time.perf_counter())

    ticker = threading.Thread(target=tick, daemon=True)
    ticker.start()
    try:
        time.sleep(0.01)
        started = time.perf_counter()
        pieces = link.chunk_text(text, chunk_size=3_000_000, overlap=0)
        finished = time.perf_counter()
    finally:
        done.set()
        ticker.join()

    assert len(pieces) == 10
    quarter = (finished - started) / 4
    assert any(started + quarter < t < finished - quarter for t in ticks)


# -- Module and self-test ---------------------------------------------------------------


def test_module_shape():
    import config

    assert vector_link.__doc__ == "\nOpenAI 向量化 API 客户端模块\n用于生成文本向量嵌入\n"
    assert vector_link.OpenAI is openai.OpenAI
    assert vector_link.Config is config.Config
    assert vector_link.VectorLink.__doc__ == "OpenAI 向量化客户端"
    assert [name for name in vars(vector_link.VectorLink) if not name.startswith("__") or name == "__init__"] == [
        "__init__", "generate_embedding", "generate_embeddings_batch", "calculate_similarity",
        "get_embedding_info", "get_usage_stats", "reset_stats", "validate_text_length", "chunk_text", "close"]
    assert vector_link.VectorLink.get_usage_stats.__doc__ == "获取使用统计信息\n\nReturns:\n    统计信息字典"
    assert vector_link.VectorLink.generate_embedding.__doc__ == (
        "生成单个文本的向量嵌入\n\nArgs:\n    text: 输入文本\n    model: 使用的模型（可选）\n    \nReturns:\n    向量嵌入列表")
    assert vector_link.test_vector_link.__doc__ == "测试向量化客户端功能"
    with pytest.raises(TypeError):
        vector_link.test_vector_link(1)


def fixed_vectors(server):
    server.push("embeddings", {"object": "list", "model": "m", "usage": {"prompt_tokens": 4, "total_tokens": 4},
                               "data": [{"object": "embedding", "index": 0, "embedding": [0.25, 0.5, 1.0]}]})
    server.push("embeddings", {"object": "list", "model": "m", "usage": {"prompt_tokens": 6, "total_tokens": 6},
                               "data": [{"object": "embedding", "index": i, "embedding": v}
                                        for i, v in enumerate([[1.0, 0.0], [2.0, 0.0], [0.0, 3.0]])]})


SELF_TEST_LINES = [
    "测试 OpenAI 向量化客户端...",
    "向量维度: 3",
    "向量前5个值: [0.25, 0.5, 1.0]",
    "生成了 3 个向量",
    "苹果和香蕉描述的相似度: 1.0000",
    "苹果和汽车描述的相似度: 0.0000",
    "使用统计: " + str({"total_requests": 2, "total_tokens": 10, "estimated_cost": 10 / 1000 * 0.00002}),
    "长文本被分成 5 块",
]


def test_self_test_prints_its_report(ai_server, settings, capsys):
    settings(EMBEDDING_API_KEY="sk-embed", EMBEDDING_API_URL=ai_server.url, EMBEDDING_MODEL="bge")
    fixed_vectors(ai_server)

    assert vector_link.test_vector_link() is None

    assert capsys.readouterr().out.splitlines() == SELF_TEST_LINES
    single, batch = ai_server.requests
    assert single.json["input"] == "这是一个测试文本，用于验证向量化功能。"
    assert batch.json["input"] == ["苹果是一种水果", "香蕉也是水果", "汽车是一种交通工具"]
    assert single.header("Authorization") == "Bearer sk-embed"


def test_self_test_failures(ai_server, settings, capsys):
    settings()
    vector_link.test_vector_link()
    assert capsys.readouterr().out.splitlines() == [SELF_TEST_LINES[0], "测试失败: " + NO_KEY]

    settings(AI_API_KEY="k", AI_API_URL=ai_server.url)
    ai_server.reply_error("embeddings", 400, "single refused")
    vector_link.test_vector_link()
    lines = capsys.readouterr().out.splitlines()
    assert len(lines) == 2 and lines[1].startswith("测试失败: " + SINGLE_PREFIX + "Error code: 400")

    ai_server.push("embeddings", {"object": "list", "model": "m", "usage": {"prompt_tokens": 1, "total_tokens": 1},
                                  "data": [{"object": "embedding", "index": 0, "embedding": [1.0]}]})
    ai_server.reply_error("embeddings", 404, "batch refused")
    vector_link.test_vector_link()
    lines = capsys.readouterr().out.splitlines()
    assert lines[:3] == [SELF_TEST_LINES[0], "向量维度: 1", "向量前5个值: [1.0]"]
    assert len(lines) == 4 and lines[3].startswith("测试失败: " + BATCH_PREFIX + "Error code: 404")


def test_console_script_runs_the_self_test(ai_server):
    fixed_vectors(ai_server)
    env = dict(os.environ, EMBEDDING_API_KEY="sk-embed", EMBEDDING_API_URL=ai_server.url, EMBEDDING_MODEL="bge")
    script = os.path.join(os.path.dirname(sys.executable), "vector_link")

    done = subprocess.run([script], env=env, capture_output=True, text=True, encoding="utf-8", timeout=120)

    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == SELF_TEST_LINES
    assert [r.json["model"] for r in ai_server.requests] == ["bge", "bge"]


@pytest.mark.parametrize("reply", list(NOT_API_REPLIES.values()), ids=list(NOT_API_REPLIES))
def test_a_web_page_in_place_of_the_api_is_named_as_such(link, ai_server, reply):
    web_page = ("The service answered with a web page instead of the API: "
                "its base URL (EMBEDDING_API_URL or AI_API_URL) usually ends in /v1")
    ai_server.reply_raw("embeddings", **reply, times=2)

    with pytest.raises(Exception) as single:
        link.generate_embedding("text")
    with pytest.raises(Exception) as batch:
        link.generate_embeddings_batch(["a", "b"])

    assert str(single.value).startswith(SINGLE_PREFIX) and str(single.value).endswith(web_page)
    assert str(batch.value).startswith(BATCH_PREFIX) and str(batch.value).endswith(web_page)
    assert link.get_usage_stats()["total_requests"] == 0
