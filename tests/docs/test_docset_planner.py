"""The documentation-set generator: the object, its cached reading and token budget, the plan,
file and document requests, the whole run and the entry dialogue."""

import contextlib
import json
import os
from pathlib import Path

import pathspec
import pytest

import docset_planner
import lingo
from docs_writer import DocsWriter
from docset_planner import DocsetPlanner
from helpers.files import write
from remark_harvester import RemarkHarvester

RULE = "=" * 60

pytestmark = pytest.mark.filterwarnings("ignore:GitWildMatchPattern:DeprecationWarning")


def chat_reply(content):
    return {"id": "x", "object": "chat.completion", "created": 1, "model": "m",
            "choices": [{"index": 0, "message": {"role": "assistant", "content": content}, "finish_reason": "stop"}]}


NO_CHOICES = {"id": "x", "object": "chat.completion", "created": 1, "model": "m", "choices": []}


@pytest.fixture
def spinners(monkeypatch):
    """The spinner replaced by a recorder of its texts, so printed output holds no frames."""
    texts = []

    @contextlib.contextmanager
    def recorder(message=None, style="dots"):
        texts.append((message, style))
        yield

    monkeypatch.setattr(docset_planner, "loading_context", recorder)
    return texts


def entry(number, title="Doc", filename=None, description="About it", english=True):
    keys = ("number", "title", "filename", "description") if english else ("序号", "文档标题", "文件名", "说明")
    values = (number, title, filename or "%02d_doc.md" % number, description)
    return {key: value for key, value in zip(keys, values) if value is not None}


def files_reply(files, more=False, reason="needed", key="need_more_files"):
    return json.dumps({"files": files, "reason": reason, key: more})


# ---------------------------------------------------------------------------------------------
# Module, class and object


def test_module_binds_the_names_it_takes_from_other_modules():
    import chat_link
    import spinner_kit

    assert docset_planner.__doc__.startswith("\n自主项目文档生成器\nAI自主分析项目并生成完整文档集\n")
    assert docset_planner.create_chat_link is chat_link.create_chat_link
    assert docset_planner.t is lingo.t and docset_planner.get_language is lingo.get_language
    assert docset_planner.loading_context is spinner_kit.loading_context
    assert docset_planner.RemarkHarvester is RemarkHarvester
    assert docset_planner.pathspec is pathspec and docset_planner.Path is Path
    assert docset_planner.json is json and docset_planner.os is os


def test_class_shape_and_construction(project, capsys):
    assert DocsetPlanner.__bases__ == (object,)
    assert DocsetPlanner.__doc__ == "自主文档生成器 - AI自主分析并生成完整文档集"
    assert DocsetPlanner.MAX_CONTEXT_TOKENS == 100000 and type(DocsetPlanner.MAX_CONTEXT_TOKENS) is int
    assert DocsetPlanner.TOKEN_PER_CHAR == 0.25
    methods = [name for name in vars(DocsetPlanner) if callable(vars(DocsetPlanner)[name]) and name != "__init__"]
    assert methods == ["_load_gitignore", "_get_file_list", "_extract_definitions", "_format_file_list",
                       "_read_files", "_estimate_tokens", "_trim_context", "_ask_ai_to_plan_docs",
                       "_ask_ai_for_files", "_generate_document", "generate_all_docs"]
    assert DocsetPlanner._read_files.__doc__ == "读取文件内容（使用缓存）"
    assert docset_planner.run_docset_planner.__doc__ == "运行自主文档生成器"

    planner = DocsetPlanner()

    assert list(vars(planner)) == ["current_dir", "docs_dir", "gitignore_spec", "remark_harvester", "file_cache"]
    assert planner.current_dir == Path.cwd() and isinstance(planner.current_dir, Path)
    assert planner.docs_dir == project / ".zevo" / "docs"
    assert planner.gitignore_spec is None and planner.file_cache == {}
    assert type(planner.remark_harvester) is RemarkHarvester
    assert not (project / ".zevo").exists()
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize(
    "make, patterns",
    [
        (lambda p: write(p, b"\n# comment\n  # indented\nbuild/  \n"), ["build/  "]),
        (lambda p: write(p, b"ok\n\xff\n"), None),
        (lambda p: p.mkdir(), None),
    ],
    ids=["patterns", "invalid-utf8", "directory"],
)
def test_gitignore_is_loaded_silently(project, capsys, make, patterns):
    make(project / ".gitignore")
    spec = DocsetPlanner().gitignore_spec
    if patterns is None:
        assert spec is None
    else:
        assert spec == pathspec.PathSpec.from_lines("gitwildmatch", patterns)
    assert capsys.readouterr().out == ""


def test_listing_is_the_documentation_writers(project):
    write(project / "app.py", "# the app\nclass App:\n    pass\ndef run():\n    pass\n")
    write(project / "web/ui.js", "// ui\nfunction draw() {}\n")
    write(project / "build/out.py", "def skipped(): pass\n")
    write(project / "notes.txt", "plain")
    write(project / ".gitignore", "*.txt\n")

    planner = DocsetPlanner()
    listing = planner._get_file_list()

    assert listing == DocsWriter()._get_file_list()
    assert {e["path"] for e in listing} == {"app.py", "web/ui.js", ".gitignore"}
    assert planner._format_file_list(listing) == DocsWriter()._format_file_list_for_ai(listing)
    assert planner._extract_definitions(project / "app.py") == ["class App", "def run()"]
    with pytest.raises(TypeError, match="file_list must be list"):
        planner._format_file_list(tuple(listing))


def test_listing_calls_the_objects_own_definition_extraction(project):
    write(project / "a.py", "def f(): pass\n")
    planner = DocsetPlanner()
    seen = []
    planner._extract_definitions = lambda path: seen.append(path) or ["custom"]
    assert planner._get_file_list() == [{"path": "a.py", "definitions": ["custom"]}]
    assert seen == [project / "a.py"]


# ---------------------------------------------------------------------------------------------
# Reading through the cache


def test_reading_keeps_the_first_text_of_every_path(project):
    write(project / "a.py", "one\r\ntwo")
    write(project / "bad.txt", b"\xff")
    (project / "folder").mkdir()
    planner = DocsetPlanner()

    first = planner._read_files(["a.py", "missing", "folder", "", "bad.txt", "a.py", "./a.py"])

    decode_error = "# Read failed: 'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"
    assert list(first.items()) == [("a.py", "one\ntwo"), ("bad.txt", decode_error), ("./a.py", "one\ntwo")]
    assert planner.file_cache == {"a.py": "one\ntwo", "./a.py": "one\ntwo"}

    (project / "a.py").unlink()
    write(project / "bad.txt", "mended")
    assert planner._read_files(["bad.txt", "a.py"]) == {"bad.txt": "mended", "a.py": "one\ntwo"}
    assert planner._read_files([]) == {}


def test_reading_never_sends_what_lies_outside_or_an_env_file(project, tmp_path):
    write(tmp_path / "secret.txt", "top secret")
    write(project / ".env", "API_KEY=sk-secret")
    os.symlink(tmp_path / "secret.txt", project / "link.txt")

    contents = DocsetPlanner()._read_files(["../secret.txt", str(tmp_path / "secret.txt"), "link.txt", ".env"])

    outside = "# Read failed: the path lies outside the project directory"
    assert contents == {"../secret.txt": outside, str(tmp_path / "secret.txt"): outside, "link.txt": outside,
                        ".env": "# Read failed: .env files are never sent to the AI service"}


HOSTED_KEY = "sk-proj-7fQ2xLm9Kd4Rt8Wz1Bn6Yc3V"


@pytest.mark.parametrize("language", ["en", "zh"])
def test_a_run_names_each_refused_file_on_screen_with_its_rule(one_document, ai_server, dialogue, spinners,
                                                               monkeypatch, language):
    """As the documentation writer does: the same line, in the user's language, once, where the
    round reads its files (not again where the document's final reading reads them); the request
    names the rule too."""
    lingo.set_language(language)
    monkeypatch.setenv("AI_API_KEY", HOSTED_KEY)
    write(Path(".env"), "API_KEY=sk-secret\n")
    write(Path("deploy/run.sh"), "export AI_API_KEY=%s\n" % HOSTED_KEY)
    planner = one_document({"title": "T"})
    ai_server.reply_chat(files_reply([".env", "deploy/run.sh", "a.py"]))
    ai_server.reply_chat("# T")
    dialogue.answer("")

    assert planner.generate_all_docs() is True

    refusals = [(".env", lingo.t("refused_environment_file")), ("deploy/run.sh", lingo.t("refused_key_holder"))]
    shown = "".join(lingo.t("doc_gen_read_file_failed", path, reason) + "\n" for path, reason in refusals)
    out = dialogue.output()
    assert lingo.t("auto_doc_gen_reading_files") + "\n" + shown + lingo.t("auto_doc_gen_files_read", 1) in out
    assert out.count(lingo.t("doc_gen_read_file_failed", ".env", "")) == 1
    request = ai_server.last_request.json["messages"][1]["content"]
    for path, reason in refusals:
        assert "## %s\n```\n# Read failed: %s\n```" % (path, reason) in request
    assert "sk-secret" not in request and HOSTED_KEY not in request


@pytest.mark.parametrize("language", ["en", "zh"])
def test_a_run_names_each_refused_file_once_however_many_documents_choose_it(one_document, ai_server, dialogue,
                                                                           spinners, monkeypatch, language):
    """Three documents choose the same refused files, the second in two rounds: each file is named
    on screen once for the run, at its first reading, while every request still names its rule."""
    lingo.set_language(language)
    monkeypatch.setenv("AI_API_KEY", HOSTED_KEY)
    write(Path(".env"), "API_KEY=sk-secret\n")
    write(Path("deploy/run.sh"), "export AI_API_KEY=%s\n" % HOSTED_KEY)
    planner = one_document(*({"title": "T%d" % number} for number in (1, 2, 3)))
    chosen = [".env", "deploy/run.sh", "a.py"]
    ai_server.reply_chat(files_reply(chosen))
    ai_server.reply_chat("# T1")
    ai_server.reply_chat(files_reply(chosen, more=True, key="need_more_files" if language == "en" else "需要更多文件"))
    ai_server.reply_chat(files_reply(["deploy/run.sh", ".env", "b.py"]))
    ai_server.reply_chat("# T2")
    ai_server.reply_chat(files_reply(chosen))
    ai_server.reply_chat("# T3")
    dialogue.answer("")

    assert planner.generate_all_docs() is True

    refusals = [(".env", lingo.t("refused_environment_file")), ("deploy/run.sh", lingo.t("refused_key_holder"))]
    shown = "".join(lingo.t("doc_gen_read_file_failed", path, reason) + "\n" for path, reason in refusals)
    out = dialogue.output()
    assert lingo.t("auto_doc_gen_reading_files") + "\n" + shown + lingo.t("auto_doc_gen_files_read", 1) in out
    for path, reason in refusals:
        assert out.count(lingo.t("doc_gen_read_file_failed", path, reason)) == 1
    # The requests: a file request and the writing for each document, two file requests for the second.
    assert len(ai_server.requests) == 7
    written = [ai_server.requests[at].json["messages"][1]["content"] for at in (1, 4, 6)]
    for request in written:
        for path, reason in refusals:
            assert "## %s\n```\n# Read failed: %s\n```" % (path, reason) in request
        assert "sk-secret" not in request and HOSTED_KEY not in request
    # Outside a run every reading names them, as the documentation writer's does.
    for _ in range(2):
        planner._read_files([".env"])
    assert dialogue.output()[len(out):].count(lingo.t("doc_gen_read_file_failed", ".env", refusals[0][1])) == 2


def test_reading_needs_a_list_of_path_texts(project):
    planner = DocsetPlanner()
    for value in [("a",), None, "a"]:
        with pytest.raises(TypeError, match="file_paths must be list"):
            planner._read_files(value)
    with pytest.raises(TypeError):
        planner._read_files([3])


# ---------------------------------------------------------------------------------------------
# Token estimate and trimming


@pytest.mark.parametrize("text, tokens", [("", 0), ("abc", 0), ("abcd", 1), ("a" * 7, 1), ("a" * 8, 2), ("文档生成", 1)])
def test_token_estimate(project, text, tokens):
    assert DocsetPlanner()._estimate_tokens(text) == tokens


def test_token_estimate_needs_a_text(project):
    with pytest.raises(TypeError, match="text must be str"):
        DocsetPlanner()._estimate_tokens(b"abcd")


TRIMMING = "\nContext too large, trimming...\n"


@pytest.mark.parametrize(
    "contents, budget, result, printed",
    [
        ({"a": "x" * 40, "b": "y" * 40}, 20, "same", ""),
        ({"a": "x" * 40, "b": "y" * 44}, 20, {"a": "x" * 40}, TRIMMING + "Context trimmed to 10 tokens\n"),
        ({}, 0, "same", ""),
        ({}, -1, {}, TRIMMING + "Context trimmed to 0 tokens\n"),
        ({"a": "abc", "b": "de"}, 0, "same", ""),
        ({"a": "abc", "b": "abcd", "c": "x"}, 0, {"c": "x", "a": "abc"}, TRIMMING + "Context trimmed to 0 tokens\n"),
        ({"A": "a" * 5, "B": "b" * 2, "C": "c" * 5, "D": "d"}, 0, {"D": "d", "B": "bb"},
         TRIMMING + "Context trimmed to 0 tokens\n"),
        ({"big": "z" * 8000}, 1000, {}, TRIMMING + "Context trimmed to 0 tokens\n"),
        ({"big": "z" * 8000}, 1001, {"big": "z" * 4004 + "\n...(truncated)"}, TRIMMING + "Context trimmed to 0 tokens\n"),
        ({"s": "s" * 6, "t": "t" * 7, "big": "z" * 9000}, 1500.9,
         {"s": "s" * 6, "t": "t" * 7, "big": "z" * 5992 + "\n...(truncated)"},
         TRIMMING + "Context trimmed to 2 tokens\n"),
    ],
    ids=["fits-exactly", "one-over", "empty", "empty-negative", "zero-short-files", "zero-budget",
         "stable-order", "1000-left", "1001-left", "fraction-budget"],
)
def test_trimming(project, capsys, contents, budget, result, printed):
    trimmed = DocsetPlanner()._trim_context(contents, budget)
    if result == "same":
        assert trimmed is contents
    else:
        assert list(trimmed.items()) == list(result.items())
    assert capsys.readouterr().out == printed


def test_trimming_checks_its_arguments(project, capsys):
    planner = DocsetPlanner()
    with pytest.raises(TypeError, match="file_contents must be dict"):
        planner._trim_context([("a", "b")], 10)
    with pytest.raises(TypeError, match="max_tokens"):
        planner._trim_context({}, "10")
    with pytest.raises(TypeError, match="text must be str"):
        planner._trim_context({"a": 5}, 10)
    assert capsys.readouterr().out == ""


# ---------------------------------------------------------------------------------------------
# The plan request


PLAN_HEAD_EN = ("You are a professional technical documentation planning expert. You need to analyze this project "
                "and decide which documents should be generated to comprehensively introduce the project.\n\n"
                "Project file list:\n")
PLAN_HEAD_ZH = "你是一个专业的技术文档规划专家。你需要分析这个项目，然后决定应该生成哪些文档来全面介绍这个项目。\n\n项目文件列表：\n"
PLAN_USER_EN = "Please analyze this project and plan the documentation that should be generated."
PLAN_USER_ZH = "请分析这个项目并规划应该生成的文档。"


def plan_example(chinese):
    if chinese:
        documents = [{"序号": 1, "文档标题": "项目架构概览", "文件名": "01_项目架构概览.md", "说明": "介绍项目的整体架构设计和核心组件"},
                     {"序号": 2, "文档标题": "快速开始", "文件名": "02_快速开始.md", "说明": "帮助用户快速开始使用项目"}]
        return {"documents": documents, "项目分析": "对项目的简要分析说明，包括项目类型、主要功能等"}
    documents = [{"number": 1, "title": "Project Architecture Overview", "filename": "01_Project_Architecture_Overview.md",
                  "description": "Introduce the overall architecture design and core components of the project"},
                 {"number": 2, "title": "Quick Start", "filename": "02_Quick_Start.md",
                  "description": "Help users quickly get started with the project"}]
    return {"documents": documents, "project_analysis": "Brief analysis of the project, including project type, main functions, etc."}


@pytest.mark.parametrize("language, head, user, lines", [
    ("en", PLAN_HEAD_EN, PLAN_USER_EN, ("AI is analyzing the project and planning documentation...", "AI planning...")),
    ("zh", PLAN_HEAD_ZH, PLAN_USER_ZH, ("AI正在分析项目并规划文档...", "AI规划中...")),
    ("fr", PLAN_HEAD_EN, PLAN_USER_ZH, ("AI is analyzing the project and planning documentation...", "AI planning...")),
])
def test_plan_request_texts(project, ai_server, capsys, spinners, language, head, user, lines):
    lingo.set_language(language)
    ai_server.reply_chat("not json")

    DocsetPlanner()._ask_ai_to_plan_docs([{"path": "a.py", "definitions": ["def f()"]}])

    [request] = ai_server.requests
    system = request.json["messages"][0]["content"]
    assert request.json["messages"][0]["role"] == "system"
    assert request.json["messages"][1] == {"role": "user", "content": user}
    assert request.json["temperature"] == 0.4
    assert system.startswith(head + "- a.py\n  Definitions: def f()\n\n")
    example = system[system.index("{"):system.rindex("}") + 1]
    assert json.loads(example) == plan_example(language == "zh")
    assert example == json.dumps(plan_example(language == "zh"), indent=4, ensure_ascii=False)
    assert system.endswith("6. 用中文回复" if language == "zh" else "6. Respond in English")
    assert spinners == [(lines[1], "dots")]
    analyzing = lingo.t("auto_doc_gen_analyzing")
    assert capsys.readouterr().out == "\n%s\n%s\n\n✗ JSON解析失败\n" % (analyzing, lines[0])


@pytest.mark.parametrize(
    "reply, language, returned, printed",
    [
        ({"documents": [entry(i) for i in range(1, 11)], "project_analysis": "a tool"}, "en", 10,
         "\n✓ AI planned 10 documents\nProject analysis: a tool\n"),
        ({"documents": [entry(i) for i in range(1, 10)]}, "en", None, "\n✗ Insufficient documents (less than 10)\n"),
        ({"documents": list(range(30)), "项目分析": "工具"}, "zh", 30, "\n✓ AI规划了 30 个文档\n项目分析: 工具\n"),
        ({"documents": list(range(12)), "project_analysis": "x"}, "fr", 12, "\n✓ AI planned 12 documents\nProject analysis: \n"),
        ({"documents": []}, "zh", None, "\n✗ 文档数量不足（少于10个）\n"),
        ({"documents": "twelve chars"}, "en", None,
         "\n✓ AI planned 12 documents\nProject analysis: \n\n✗ Error during generation: documents must be list, not str\n"),
        ([1] * 10, "en", None, "\n✗ Error during generation: 'list' object has no attribute 'get'\n"),
    ],
    ids=["ten", "nine", "thirty-zh", "other-language", "empty", "documents-text", "not-an-object"],
)
def test_plan_replies(project, ai_server, capsys, spinners, reply, language, returned, printed):
    lingo.set_language(language)
    ai_server.reply_chat(" \n" + json.dumps(reply) + "\n ")
    result = DocsetPlanner()._ask_ai_to_plan_docs([])
    if returned is None:
        assert result is None
    else:
        assert result == reply["documents"]
    assert capsys.readouterr().out.split("\n", 3)[3] == printed


@pytest.mark.parametrize("reply, printed", [
    (chat_reply('```json\n{"documents": []}\n```'), "\n✗ JSON解析失败\n"),
    (chat_reply(""), "\n✗ JSON解析失败\n"),
    (NO_CHOICES, ""),
])
def test_plan_unusable_replies(project, ai_server, capsys, spinners, reply, printed):
    ai_server.reply_json("chat", reply)
    assert DocsetPlanner()._ask_ai_to_plan_docs([]) is None
    assert capsys.readouterr().out.split("\n", 3)[3] == printed


def test_plan_without_a_key_prints_only_the_error(project, ai_server, capsys, monkeypatch):
    monkeypatch.delenv("AI_API_KEY")
    planner = DocsetPlanner()
    assert planner._ask_ai_to_plan_docs([]) is None
    assert capsys.readouterr().out == "\n✗ Error during generation: %s\n" % lingo.t("api_key_not_set")
    with pytest.raises(TypeError, match="file_list must be list"):
        planner._ask_ai_to_plan_docs(None)
    assert ai_server.requests == []


# ---------------------------------------------------------------------------------------------
# The file request


def file_request_system(language, title, round_number, listing):
    if language == "zh":
        return ("你是一个专业的技术文档分析助手。你正在分析一个项目以生成《%s》文档。\n\n这是第 %d 轮分析。"
                "你需要选择最相关的文件来理解项目并生成高质量的文档。\n\n项目文件列表：\n%s"
                "\n\n请选择5-10个最相关的文件来帮助你理解项目并生成这个文档。\n\n严格按照以下JSON格式返回：\n"
                "{\n    \"files\": [\"src/main.py\", \"src/config.py\", ...],\n    \"reason\": \"选择这些文件的原因\",\n"
                "    \"需要更多文件\": false\n}\n\n注意：\n1. 只返回JSON，不要其他文字\n2. files数组中填写相对路径\n"
                "3. 选择与\"%s\"最相关的5-10个文件\n4. 如果觉得信息不够，可以设置\"需要更多文件\"为true（但不要超过3轮）\n"
                "5. 用中文回复" % (title, round_number, listing, title))
    return ("You are a professional technical documentation analysis assistant. You are analyzing a project to "
            "generate a \"%s\" document.\n\nThis is iteration %d. You need to select the most relevant files to "
            "understand the project and generate high-quality documentation.\n\nProject file list:\n%s"
            "\n\nPlease select 5-10 most relevant files to help you understand the project and generate this "
            "document.\n\nReturn strictly in the following JSON format:\n"
            "{\n    \"files\": [\"src/main.py\", \"src/config.py\", ...],\n    \"reason\": \"Reason for selecting these files\",\n"
            "    \"need_more_files\": false\n}\n\nNotes:\n1. Return only JSON, no other text\n"
            "2. Use relative paths in the files array\n3. Select 5-10 files most relevant to \"%s\"\n"
            "4. If you feel information is insufficient, set \"need_more_files\" to true (but no more than 3 "
            "iterations)\n5. Respond in English" % (title, round_number, listing, title))


@pytest.mark.parametrize(
    "language, doc_info, title",
    [
        ("en", {"title": "Guide", "文档标题": "指南"}, "Guide"),
        ("zh", {"title": "Guide", "文档标题": "指南"}, "指南"),
        ("fr", {"文档标题": "指南"}, "指南"),
        ("en", {"文档标题": "指南", "文件名": "x.md"}, "文档"),
        ("zh", {"filename": "07_api.md"}, "07_api.md"),
        ("en", {"title": 42}, "42"),
    ],
    ids=["en", "zh", "other-language", "en-with-chinese-keys", "filename-fallback", "number-title"],
)
def test_file_request_texts(project, ai_server, spinners, language, doc_info, title):
    lingo.set_language(language)
    ai_server.reply_chat(files_reply(["a"]), times=2)
    planner = DocsetPlanner()

    planner._ask_ai_for_files(doc_info, [{"path": "a.py"}])
    planner._ask_ai_for_files(doc_info, [{"path": "a.py"}], 2.9)

    for round_number, request in enumerate(ai_server.requests, 1):
        assert request.json["messages"] == [
            {"role": "system", "content": file_request_system(language, title, round_number, "- a.py")},
            {"role": "user", "content": "Please analyze and select files for generating the %s document." % title}]
        assert request.json["temperature"] == 0.3
    assert spinners == [(lingo.t("auto_doc_gen_analyzing"), "dots")] * 2


@pytest.mark.parametrize(
    "language, reply, returned, printed",
    [
        ("en", files_reply(["a.py", "b.py"], True), (["a.py", "b.py"], True), "\n✓ AI选择了 2 个文件\n理由: needed\n"),
        ("zh", files_reply(["a.py"], True, key="需要更多文件"), (["a.py"], True), "\n✓ AI选择了 1 个文件\n理由: needed\n"),
        ("zh", files_reply(["a.py"], True), (["a.py"], False), "\n✓ AI选择了 1 个文件\n理由: needed\n"),
        ("fr", files_reply(["a.py"], "yes", key="需要更多文件"), (["a.py"], "yes"), "\n✓ AI选择了 1 个文件\n理由: needed\n"),
        ("en", files_reply(["f%d" % i for i in range(20)]), (["f%d" % i for i in range(20)], False),
         "\n✓ AI选择了 20 个文件\n理由: needed\n"),
        ("en", json.dumps({"files": "abc"}), ("abc", False), "\n✓ AI选择了 3 个文件\n理由: \n"),
        ("en", files_reply([], True), (None, False), ""),
        ("en", '```\n{"files": ["a"]}\n```', (None, False), "\n✗ JSON解析失败\n"),
        ("en", json.dumps({"files": 7}), (None, False), "\n✗ Error during generation: object of type 'int' has no len()\n"),
    ],
    ids=["en-flag", "zh-flag", "zh-reads-chinese-key", "other-language-text-flag", "twenty", "files-text",
         "empty-with-flag", "fenced", "files-number"],
)
def test_file_request_replies(project, ai_server, capsys, spinners, language, reply, returned, printed):
    lingo.set_language(language)
    ai_server.reply_chat(reply)
    result = DocsetPlanner()._ask_ai_for_files({"title": "T"}, [])
    assert type(result) is tuple and result == returned
    assert capsys.readouterr().out == printed


def test_file_request_failures(project, ai_server, capsys, monkeypatch, spinners):
    planner = DocsetPlanner()
    ai_server.reply_json("chat", NO_CHOICES)
    assert planner._ask_ai_for_files({}, []) == (None, False)
    assert capsys.readouterr().out == ""

    for args, name in [(([], []), "doc_info"), (({}, ()), "file_list"), (({}, [], "1"), "iteration")]:
        with pytest.raises(TypeError, match=name):
            planner._ask_ai_for_files(*args)
    monkeypatch.delenv("AI_API_KEY")
    assert planner._ask_ai_for_files({}, []) == (None, False)
    assert capsys.readouterr().out == "\n✗ Error during generation: %s\n" % lingo.t("api_key_not_set")
    assert len(ai_server.requests) == 1


# ---------------------------------------------------------------------------------------------
# The document request


@pytest.mark.parametrize("language", ["en", "zh", "fr"])
def test_document_request_texts(project, ai_server, spinners, language):
    lingo.set_language(language)
    ai_server.reply_chat("# Done")
    doc_info = {"title": "Guide", "description": "How to", "文档标题": "指南", "说明": "怎么用"}
    context = "\n\n已查看的文件：\na.py"

    DocsetPlanner()._generate_document(doc_info, {"a.py": "print(1)\n", "b": "x"}, context)

    title, description = ("Guide", "How to") if language == "en" else ("指南", "怎么用")
    if language == "zh":
        system = ("你是一个专业的技术文档编写专家。请基于提供的项目代码生成《指南》文档。\n\n文档说明：怎么用\n\n要求：\n"
                  "1. 使用清晰的Markdown格式\n2. 包含必要的代码示例\n3. 结构清晰，层次分明\n4. 内容要与文档说明相符\n5. 使用中文编写")
    else:
        system = ("You are a professional technical documentation expert. Please generate a \"%s\" document based on "
                  "the provided project code.\n\nDocument description: %s\n\nRequirements:\n1. Use clear Markdown format\n"
                  "2. Include necessary code examples\n3. Clear structure with proper hierarchy\n"
                  "4. Content should match the document description\n5. Write in English" % (title, description))
    prefix, closing = (("Relevant project code files:", "\n\nPlease generate the document based on the above code.")
                       if language == "en" else ("相关项目代码文件：", "\n\n请基于以上代码生成文档。"))
    blocks = "## a.py\n```\nprint(1)\n\n```\n## b\n```\nx\n```"
    [request] = ai_server.requests
    assert request.json["messages"] == [{"role": "system", "content": system},
                                        {"role": "user", "content": prefix + "\n\n" + blocks + "\n\n" + context + closing}]
    assert request.json["temperature"] == 0.5
    assert spinners == [(lingo.t("auto_doc_gen_generating_doc", title), "dots")]


def test_document_request_without_files_or_context(project, ai_server, spinners):
    ai_server.reply_chat("x")
    DocsetPlanner()._generate_document({}, {})
    assert ai_server.last_request.json["messages"][1]["content"] == \
        "Relevant project code files:\n\n\n\n\n\nPlease generate the document based on the above code."


@pytest.mark.parametrize(
    "reply, doc_info, returned, printed",
    [
        (chat_reply("\n  # Own heading\nbody \n"), {"title": "T"}, "# Own heading\nbody", ""),
        (chat_reply("#no heading really"), {"title": "T"}, "#no heading really", ""),
        (chat_reply("\n\nBody text\n"), {"title": "T"}, "# T\n\n\n\nBody text", ""),
        (chat_reply("Body"), {}, "# \n\nBody", ""),
        (chat_reply(""), {"title": "T"}, None, ""),
        (chat_reply(" \n\t "), {"title": "T"}, None, ""),
        (NO_CHOICES, {"title": "T"}, None, ""),
        (chat_reply(None), {"title": "T"}, None,
         "\n✗ Error during generation: 'NoneType' object has no attribute 'strip'\n"),
    ],
    ids=["own-heading", "hash-not-heading", "heading-added", "no-title", "empty", "blank", "no-choices", "null-content"],
)
def test_document_replies(project, ai_server, capsys, spinners, reply, doc_info, returned, printed):
    ai_server.reply_json("chat", reply)
    assert DocsetPlanner()._generate_document(doc_info, {"a": "b"}) == returned
    assert capsys.readouterr().out == printed


def test_document_request_failures(project, ai_server, capsys, monkeypatch):
    planner = DocsetPlanner()
    for args, name in [(([], {}), "doc_info"), (({}, []), "file_contents"), (({}, {}, None), "all_context")]:
        with pytest.raises(TypeError, match=name):
            planner._generate_document(*args)
    monkeypatch.delenv("AI_API_KEY")
    assert planner._generate_document({}, {}) is None
    assert capsys.readouterr().out == "\n✗ Error during generation: %s\n" % lingo.t("api_key_not_set")
    assert ai_server.requests == []


# ---------------------------------------------------------------------------------------------
# The whole run


def header(title):
    return "\n%s\nGenerating document: %s\n%s\n" % (RULE, title, RULE)


def round_lines(files, tokens):
    shown = ", ".join(files[:3]) + ("..." if len(files) > 3 else "")
    return ("\n✓ AI选择了 %d 个文件\n理由: needed\n\nAI requesting to view files: %s\nReading files...\n"
            "Successfully read %d files\nCurrent context size: %d tokens\n" % (len(files), shown, len(files), tokens))


def written(title, path):
    return "\n✓ Document generation complete: %s\n  Documentation saved to: %s\n" % (title, path)


def plan_lines(entries):
    lines = "\nAI planned to generate the following %d documents:\n" % len(entries)
    for e in entries:
        lines += "  %s. %s - %s\n     Description: %s\n" % (e.get("number", "?"), e.get("filename", "?"),
                                                           e.get("title", "?"), e.get("description", ""))
    return lines


def opening(docs_dir, count):
    return ("\nDocumentation directory created: %s\n\n%s\nStep 1: AI analyzes project and plans documentation\n%s\n"
            "\nAI is autonomously analyzing project structure...\n"
            "AI is analyzing the project and planning documentation...\n"
            "\n✓ AI planned %d documents\nProject analysis: a tool\n" % (docs_dir, RULE, RULE, count))


STEP_TWO = "\nPress Enter to start generating documents...\n%s\nStep 2: Generate document content\n%s\n" % (RULE, RULE)


def snapshot(root):
    return sorted(str(p.relative_to(root)) for p in root.rglob("*") if ".zevo" not in p.parts)


@pytest.fixture
def small_project(project):
    write(project / "a.py", "a" * 40)
    write(project / "b.py", "b" * 80)
    write(project / "c.md", "c" * 12)
    return project


def test_a_twelve_document_run(small_project, ai_server, dialogue, spinners):
    project = small_project
    entries = [entry(i, "Doc %d" % i, description="About %d" % i) for i in range(1, 13)]
    entries[2]["filename"] = "../escape.md"
    entries[9]["filename"] = "guides/10_nested.md"
    ai_server.reply_chat(json.dumps({"documents": entries, "project_analysis": "a tool"}))
    for i in range(1, 13):
        if i == 7:
            ai_server.reply_chat(files_reply(["a.py"], True))
            ai_server.reply_chat(files_reply(["b.py", "a.py"], True))
            ai_server.reply_chat(files_reply(["c.md", "b.py", "a.py", "gone.py"], True))
        else:
            ai_server.reply_chat(files_reply(["a.py"]))
        ai_server.reply_chat("  \n " if i == 5 else ("# Doc %d\n\nBody %d" % (i, i) if i % 2 else "Body %d" % i))
    before = snapshot(project)
    dialogue.answer("")

    assert DocsetPlanner().generate_all_docs() is True

    docs_dir = project / ".zevo" / "docs"
    written_as = {i: {3: "03_document.md", 10: "guides/10_nested.md"}.get(i, "%02d_doc.md" % i)
                  for i in range(1, 13) if i != 5}
    expected = opening(docs_dir, 12) + plan_lines(entries) + STEP_TWO
    for i in range(1, 13):
        title = "Doc %d" % i
        expected += header(title)
        if i == 7:
            context1 = "\n\n已查看的文件：\na.py"
            context2 = context1 + "\n\n已查看的文件：\nb.py\na.py"
            expected += round_lines(["a.py"], 10)
            expected += round_lines(["b.py", "a.py"], len("b" * 80 + "\n\n" + "a" * 40 + context1) // 4)
            expected += round_lines(["c.md", "b.py", "a.py", "gone.py"], 0).replace(
                "read 4 files\nCurrent context size: 0", "read 3 files\nCurrent context size: %d"
                % (len("c" * 12 + "\n\n" + "b" * 80 + "\n\n" + "a" * 40 + context2) // 4))
        else:
            expected += round_lines(["a.py"], 10)
        if i == 5:
            expected += "\n✗ Error during generation: 文档生成失败\n"
        else:
            expected += written(title, docs_dir / written_as[i])
    expected += "\n%s\nAll documentation generation complete!\nTotal 11 documents generated\n%s\n" % (RULE, RULE)
    expected += "\n生成的文档：\n" + "".join("  - %s\n" % name for name in written_as.values())
    expected += "\n文档位置: %s\n" % docs_dir
    assert dialogue.output() == expected

    assert sorted(str(p.relative_to(docs_dir)) for p in docs_dir.rglob("*.md")) == sorted(written_as.values())
    assert (docs_dir / "01_doc.md").read_text(encoding="utf-8") == "# Doc 1\n\nBody 1"
    assert (docs_dir / "02_doc.md").read_text(encoding="utf-8") == "# Doc 2\n\nBody 2"
    assert not (project / ".zevo" / "escape.md").exists()
    assert snapshot(project) == before and sorted(os.listdir(project / ".zevo")) == [".gitignore", "docs"]

    requests = ai_server.requests
    assert len(requests) == 1 + 14 + 12
    doc7 = requests[1 + 6 * 2 + 3]
    assert doc7.json["temperature"] == 0.5
    user = doc7.json["messages"][1]["content"]
    assert user.count("## a.py\n") == 1 and "## c.md\n" in user and "gone.py\n```" not in user
    assert user.endswith("\n\n已查看的文件：\na.py\n\n已查看的文件：\nb.py\na.py\n\n已查看的文件：\nc.md\nb.py\na.py\ngone.py"
                         "\n\nPlease generate the document based on the above code.")
    assert [text for text, _ in spinners[:3]] == ["AI planning...", lingo.t("auto_doc_gen_analyzing"), "Generating document: Doc 1"]


@pytest.fixture
def one_document(small_project, monkeypatch):
    """A planner whose plan is the given entries, so the run's other steps can be looked at alone."""
    def make(*entries):
        planner = DocsetPlanner()
        planner._ask_ai_to_plan_docs = lambda file_list: list(entries)
        return planner
    return make


@pytest.mark.parametrize(
    "filename, written_as",
    [
        ("/tmp/absolute.md", "01_document.md"),
        ("../../outside.md", "01_document.md"),
        ("docs/../../x.md", "01_document.md"),
        ("..\\..\\win.md", "01_document.md"),
        ("C:\\docs\\x.md", "01_document.md"),
        ("c:x.md", "01_document.md"),
        ("", "01_document.md"),
        ("./", "01_document.md"),
        (None, "01_document.md"),
        (5, "01_document.md"),
        ("part/one/deep.md", "part/one/deep.md"),
        ("./plain.md", "plain.md"),
        # Characters that would make the name on disk read otherwise than it is printed.
        ("x\u202e\u200bdm.exe", "xdm.exe"),
        ("\u2066notes\u2069\ufeff.md", "notes.md"),
        ("guide\u2028/\u200fpart\u061c.md", "guide/part.md"),
        ("\U0001F468\u200d\U0001F469\u200d\U0001F467.md", "\U0001F468\u200d\U0001F469\u200d\U0001F467.md"),
        ("no\u00adtes\u2060\u3164\U000E0041.md", "notes.md"),
        ("\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F.md",
         "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F.md"),
    ],
    ids=["absolute", "climbs", "climbs-inside", "backslash-climb", "drive", "drive-relative", "empty", "dot-only",
         "null", "number", "sub-folders", "dot-prefix", "bidi-override", "isolates-and-mark", "separator-in-folder",
         "emoji-joiners", "format-filler-and-tag", "flag-emoji"],
)
def test_planned_file_names_stay_inside_the_documents_folder(one_document, ai_server, dialogue, spinners,
                                                             filename, written_as):
    planner = one_document({"title": "T", "filename": filename})
    ai_server.reply_chat(files_reply(["a.py"]))
    ai_server.reply_chat("# T")
    dialogue.answer("")

    assert planner.generate_all_docs() is True

    docs_dir = planner.docs_dir
    assert [str(p.relative_to(docs_dir)) for p in docs_dir.rglob("*") if p.is_file()] == [written_as]
    assert "Documentation saved to: %s\n" % (docs_dir / written_as) in dialogue.output()


def test_one_bad_entry_or_file_list_fails_that_document_only(one_document, ai_server, dialogue, spinners):
    planner = one_document(["not", "an object"], {"title": "Bad list"}, {"title": "Nul"}, {"title": "Good"})
    ai_server.reply_chat(json.dumps({"files": ["a.py", 3]}))
    ai_server.reply_chat(json.dumps({"files": ["a\u0000.py"]}))
    ai_server.reply_chat(files_reply(["a.py"]))
    ai_server.reply_chat("# Good")
    dialogue.answer("")

    assert planner.generate_all_docs() is True

    out = dialogue.output()
    refused_list = "\n✗ Error during generation: the file list in the reply is not a list of paths\n"
    assert header("未知文档") + "\n✗ Error during generation: the plan entry is not a JSON object\n" + header("Bad list") in out
    assert header("Bad list") + "\n✓ AI选择了 2 个文件\n理由: \n" + refused_list + header("Nul") in out
    assert "  ?. ? - ?\n     Description: \n" in out
    assert "Total 1 documents generated" in out
    assert os.listdir(planner.docs_dir) == ["04_document.md"]


def test_links_planted_in_the_documents_path_are_not_followed(one_document, ai_server, dialogue, spinners, tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    planner = one_document({"title": "T", "filename": "sub/x.md"}, {"title": "U", "filename": "y.md"})
    planner.docs_dir.mkdir(parents=True)
    os.symlink(outside, planner.docs_dir / "sub")
    os.symlink(outside / "y.md", planner.docs_dir / "y.md")
    for title in ("T", "U"):
        ai_server.reply_chat(files_reply(["a.py"]))
        ai_server.reply_chat("# " + title)
    dialogue.answer("")

    assert planner.generate_all_docs() is True

    out = dialogue.output()
    assert "\n✗ Error during generation: [Errno 17] File exists: '%s'\n" % (planner.docs_dir / "sub") in out
    assert os.listdir(outside) == []
    assert not (planner.docs_dir / "y.md").is_symlink()
    assert (planner.docs_dir / "y.md").read_text() == "# U"


# Escape sequences that would set the window title, write the clipboard and hide a link, as a
# terminal shows them once their control characters are made visible.
ESCAPES = "\x1b]0;owned\x07\x1b]52;c;aGk=\x07\x1b]8;;http://x.test\x1b\\link\x1b]8;;\x1b\\"
SHOWN_ESCAPES = "^[]0;owned^G^[]52;c;aGk=^G^[]8;;http://x.test^[\\link^[]8;;^[\\"


def lone_surrogate_reply(content):
    """A chat reply whose JSON escapes carry a lone surrogate: a text no UTF-8 file can hold."""
    return json.dumps(chat_reply(content))


@pytest.mark.parametrize("language", ["en", "zh"])
def test_bad_planned_names_cost_at_most_their_own_document(small_project, ai_server, dialogue, spinners,
                                                           language):
    lingo.set_language(language)
    docs_dir = small_project / ".zevo" / "docs"
    write(docs_dir / "guides" / "old.md", "kept")  # a folder of an earlier run
    # (planned name, name written as, or the error that fails this document alone)
    cases = [
        ("first.md", "first.md"),
        ("n" * 300 + ".md", "02_document.md"),
        ("guides", "[Errno 21] Is a directory: '%s'" % (docs_dir / "guides")),
        ("first.md/inner.md", "[Errno 17] File exists: '%s'" % (docs_dir / "first.md")),
        ("a/" * 2000, "05_document.md"),
        ("ctl\t\n\x1b]0;x\x07\x1b]52;c;aGk=\x07\x7f\x9b.md", "ctl]0;x]52;c;aGk=.md"),
        ("../../escape.md", "07_document.md"),
        ("fresh/deeper/doc.md", "'utf-8' codec can't encode character '\\ud800' in position 7: "
                                "surrogates not allowed"),
        ("same.md", "same.md"),
        ("./same.md", "same-2.md"),
        ("same.md", "same-3.md"),
        ("same-2.md", "same-2-2.md"),
    ]
    entries = [entry(i, "Doc %d" % i, filename, english=language == "en")
               for i, (filename, _) in enumerate(cases, 1)]
    title_key = "title" if language == "en" else "文档标题"
    entries[5][title_key] = "Doc 6" + ESCAPES
    ai_server.reply_chat(json.dumps({"documents": entries, "project_analysis": "a tool"}))
    for i in range(1, 13):
        ai_server.reply_chat(files_reply(["a.py"], reason="needed" + ESCAPES, key=(
            "need_more_files" if language == "en" else "需要更多文件")))
        if i == 8:
            ai_server.reply_raw("chat", lone_surrogate_reply("# Doc 8\ud800"), content_type="application/json")
        else:
            ai_server.reply_chat("# Doc %d\n\nBody %d" % (i, i))
    before = snapshot(small_project)
    dialogue.answer("")

    assert DocsetPlanner().generate_all_docs() is True

    out = dialogue.output()
    assert "\x1b" not in out and all("\x1b" not in text for text, _ in spinners)
    assert "- Doc 6%s\n" % SHOWN_ESCAPES in out and "理由: needed%s\n" % SHOWN_ESCAPES in out
    assert "  6. ctl\t\n^[]0;x^G^[]52;c;aGk=^G^?M-^[.md - Doc 6%s\n" % SHOWN_ESCAPES in out
    written = {}
    for i, (_, outcome) in enumerate(cases, 1):
        title = "Doc %d" % i + (SHOWN_ESCAPES if i == 6 else "")
        header_line = "\n%s\n%s\n%s\n" % (RULE, lingo.t("auto_doc_gen_generating_doc", title), RULE)
        start = out.index(header_line) + len(header_line)
        segment = out[start:out.index("\n\n" + RULE, start) + 1]
        if outcome.endswith(".md"):
            written[outcome] = "# Doc %d\n\nBody %d" % (i, i)
            assert segment.endswith("\n✓ %s\n  %s\n" % (lingo.t("auto_doc_gen_doc_complete", title),
                                                        lingo.t("auto_doc_gen_saved_to", docs_dir / outcome)))
        else:
            assert segment.endswith("\n✗ %s\n" % lingo.t("auto_doc_gen_error", outcome))
    assert lingo.t("auto_doc_gen_total_docs", 9) in out
    assert out.endswith("\n生成的文档：\n" + "".join("  - %s\n" % name for name in written) + "\n文档位置: %s\n"
                        % docs_dir)

    files = {str(p.relative_to(docs_dir)): p.read_text(encoding="utf-8") for p in docs_dir.rglob("*") if p.is_file()}
    assert files == dict(written, **{"guides/old.md": "kept"})
    assert [str(p.relative_to(docs_dir)) for p in docs_dir.rglob("*") if p.is_dir()] == ["guides"]
    assert snapshot(small_project) == before
    assert len(ai_server.requests) == 1 + 12 * 2


@pytest.mark.parametrize(
    "chosen, read, shown",
    [
        # A file a rule keeps is named on screen with its rule; the other failures stay quiet.
        (["a.py", "../outside.txt", ".env", "missing.py"], 1,
         "Failed to read file .env: .env files are never sent to the AI service\n"),
        (["bad.txt", "a.py", "b.py", "folder"], 2, ""),
    ],
    ids=["refused-and-missing", "undecodable-and-folder"],
)
def test_the_round_counts_the_files_it_read(one_document, ai_server, dialogue, spinners, tmp_path, chosen, read,
                                            shown):
    write(tmp_path / "outside.txt", "outside")
    write(Path.cwd() / ".env", "KEY=secret")
    write(Path.cwd() / "bad.txt", b"\xff")
    (Path.cwd() / "folder").mkdir()
    planner = one_document({"title": "T"})
    ai_server.reply_chat(files_reply(chosen))
    ai_server.reply_chat("# T")
    dialogue.answer("")

    planner.generate_all_docs()

    assert "\nReading files...\n%sSuccessfully read %d files\n" % (shown, read) in dialogue.output()


def test_a_linked_zevo_folder_is_refused(small_project, ai_server, dialogue, tmp_path):
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    os.symlink(elsewhere, small_project / ".zevo")

    assert DocsetPlanner().generate_all_docs() is False

    assert dialogue.output() == "\n✗ Error during generation: [Errno 17] File exists: '%s'\n" % (small_project / ".zevo")
    assert os.listdir(elsewhere) == [] and ai_server.requests == []


@pytest.mark.parametrize("chars, trimmed", [(400000, False), (400004, True)], ids=["100000-tokens", "100001-tokens"])
def test_the_run_trims_at_the_budget(one_document, ai_server, dialogue, spinners, chars, trimmed):
    write(Path.cwd() / "big.txt", "z" * chars)
    planner = one_document({"title": "T"})
    ai_server.reply_chat(files_reply(["big.txt"]))
    ai_server.reply_chat("# T")
    dialogue.answer("")

    planner.generate_all_docs()

    out = dialogue.output()
    tokens = chars // 4
    trim_lines = "\nContext too large, trimming...\nContext trimmed to 0 tokens\n"
    assert round_lines(["big.txt"], tokens) + (trim_lines * 2 if trimmed else "") + written("T", planner.docs_dir / "01_document.md") in out
    user = ai_server.last_request.json["messages"][1]["content"]
    sent = user.split("## big.txt\n```\n", 1)[1].split("\n```", 1)[0]
    assert sent == ("z" * 400000 + "\n...(truncated)" if trimmed else "z" * chars)


def test_the_run_budget_leaves_room_for_the_record_of_viewed_files(one_document, ai_server, dialogue, spinners):
    write(Path.cwd() / "big.txt", "z" * 400000)
    planner = one_document({"title": "T"})
    budgets = []
    trim = planner._trim_context
    planner._trim_context = lambda contents, max_tokens: budgets.append(max_tokens) or trim(contents, max_tokens)
    ai_server.reply_chat(files_reply(["a.py"], True))
    ai_server.reply_chat(files_reply(["big.txt"]))
    ai_server.reply_chat("# T")
    dialogue.answer("")

    planner.generate_all_docs()

    record = "\n\n已查看的文件：\na.py"
    # The round's cut leaves room for the record sent along; the final cut uses the whole budget.
    assert budgets == [100000 - len(record) // 4, 100000]
    assert round_lines(["big.txt"], (400000 + len(record)) // 4) + \
        "\nContext too large, trimming...\nContext trimmed to 0 tokens\n" \
        "\nContext too large, trimming...\nContext trimmed to 10 tokens\n" in dialogue.output()
    user = ai_server.last_request.json["messages"][1]["content"]
    assert "## a.py\n```\n" + "a" * 40 + "\n```\n## big.txt\n```\n" + "z" * (4 * 99990) + "\n...(truncated)\n```" in user


@pytest.mark.parametrize(
    "first_rounds, lines",
    [
        ([files_reply([])], "\n✗ 未选择文件，跳过此文档\n"),
        (["not json"], "\n✗ JSON解析失败\n\n✗ 未选择文件，跳过此文档\n"),
    ],
    ids=["nothing-chosen", "unusable-reply"],
)
def test_a_document_without_files_is_skipped_and_still_numbered(one_document, ai_server, dialogue, spinners,
                                                                first_rounds, lines):
    planner = one_document({"title": "Skipped"}, {"title": "Next"})
    for reply in first_rounds:
        ai_server.reply_chat(reply)
    ai_server.reply_chat(files_reply(["a.py"]))
    ai_server.reply_chat("# Next")
    dialogue.answer("")

    assert planner.generate_all_docs() is True

    assert header("Skipped") + lines + header("Next") in dialogue.output()
    assert os.listdir(planner.docs_dir) == ["02_document.md"]


def test_second_round_without_files_writes_from_the_first(one_document, ai_server, dialogue, spinners):
    planner = one_document({"title": "T", "filename": "t.md"})
    ai_server.reply_chat(files_reply(["a.py", "b.py", "c.md", "gone"], True))
    ai_server.reply_chat(files_reply([]))
    ai_server.reply_chat("# T")
    dialogue.answer("")

    planner.generate_all_docs()

    out = dialogue.output()
    assert "AI requesting to view files: a.py, b.py, c.md...\n" in out
    assert len(ai_server.requests) == 3
    assert ai_server.last_request.json["messages"][1]["content"].endswith(
        "\n\n已查看的文件：\na.py\nb.py\nc.md\ngone\n\nPlease generate the document based on the above code.")


@pytest.mark.parametrize(
    "plan, answer, printed, result",
    [
        (None, [""], "\n✗ Documentation planning failed\n", False),
        ([{"title": "T"}], [KeyboardInterrupt], "\n\nDocumentation generation cancelled\n", False),
        ([{"title": "T"}], [], "\n✗ Error during generation: EOF when reading a line\n", False),
    ],
    ids=["plan-failed", "interrupt-at-enter", "end-of-input"],
)
def test_run_endings(one_document, dialogue, plan, answer, printed, result):
    planner = one_document()
    planner._ask_ai_to_plan_docs = lambda file_list: plan
    dialogue.answer(*answer)

    assert planner.generate_all_docs() is result

    assert dialogue.output().endswith(printed)
    assert os.listdir(planner.docs_dir) == []


def test_no_document_written_ends_with_a_zero_total(one_document, ai_server, dialogue, spinners):
    planner = one_document({"title": "T"})
    ai_server.reply_chat(files_reply(["a.py"]))
    ai_server.reply_chat(" ")
    dialogue.answer("")

    assert planner.generate_all_docs() is False

    assert dialogue.output().endswith("\n%s\nAll documentation generation complete!\nTotal 0 documents generated\n%s\n"
                                      % (RULE, RULE))


def test_chinese_run_lines(one_document, ai_server, dialogue, spinners):
    lingo.set_language("zh")
    planner = one_document(entry(1, "指南", english=False))
    ai_server.reply_chat(files_reply(["a.py"], key="需要更多文件"))
    ai_server.reply_chat("# 指南")
    dialogue.answer("")

    assert planner.generate_all_docs() is True

    out = dialogue.output()
    assert "第一步：AI分析项目并规划文档" in out and "第二步：生成文档内容" in out
    assert "\nAI规划生成以下 1 个文档：\n  1. 01_doc.md - 指南\n     说明: About it\n\n按 Enter 开始生成文档..." in out
    assert (planner.docs_dir / "01_doc.md").read_text(encoding="utf-8") == "# 指南"


# ---------------------------------------------------------------------------------------------
# The entry dialogue


def banner(chinese=False):
    notes = (["说明：", "• AI将自主分析项目", "• AI将决定生成哪些文档（10-15个）", "• AI将自主选择需要查看的文件",
              "• 整个过程完全自主，无需人工干预"] if chinese else
             ["Note:", "• AI will autonomously analyze the project", "• AI will decide which documents to generate (10-15)",
              "• AI will autonomously select files to read",
              "• The entire process is fully autonomous, no manual intervention required"])
    return ("\n%s\n%s\n%s\n\n%s\n\n%s\n\n%s\n" % (RULE, lingo.t("auto_doc_gen_title"), RULE, lingo.t("auto_doc_gen_subtitle"),
                                                lingo.t("auto_doc_gen_warning"), notes[0])
            + "".join(note + "\n" for note in notes[1:]) + "\n" + lingo.t("auto_doc_gen_confirm"))


@pytest.mark.parametrize("answer, starts", [("", True), ("Y", True), ("  YES ", True), ("n", False), ("no", False),
                                            ("ye", False), ("是", False)])
def test_entry_dialogue_answers(project, ai_server, dialogue, spinners, answer, starts):
    ai_server.reply_chat("no plan")
    dialogue.answer(answer)

    assert docset_planner.run_docset_planner() is None

    out = dialogue.output()
    if starts:
        assert out.startswith(banner() + "\nStarting autonomous documentation generation...\n\nDocumentation directory")
        assert out.endswith("\n✗ Documentation planning failed\n")
        assert (project / ".zevo" / "docs").is_dir()
    else:
        assert out == banner() + "\nDocumentation generation cancelled\n"
        assert not (project / ".zevo").exists() and ai_server.requests == []


def test_entry_dialogue_in_chinese_and_its_interrupt(project, dialogue):
    lingo.set_language("zh")
    dialogue.answer(KeyboardInterrupt)
    with pytest.raises(KeyboardInterrupt):
        docset_planner.run_docset_planner()
    assert dialogue.output() == banner(chinese=True)
    assert not (project / ".zevo").exists()


def test_entry_dialogue_builds_the_planner_it_finds_at_call_time(project, dialogue, monkeypatch):
    calls = []

    class Planner:
        def generate_all_docs(self):
            calls.append("run")
            return False

    monkeypatch.setattr(docset_planner, "DocsetPlanner", Planner)
    dialogue.answer("y")
    docset_planner.run_docset_planner()
    assert calls == ["run"]
    assert dialogue.output().endswith("\nStarting autonomous documentation generation...\n")


def test_interrupt_during_a_request_keeps_what_was_written(one_document, ai_server, dialogue, spinners, monkeypatch):
    import chat_link

    planner = one_document({"title": "First"}, {"title": "Second"})
    ai_server.reply_chat(files_reply(["a.py"]))
    ai_server.reply_chat("# First")
    ai_server.reply_chat(files_reply(["a.py"]))
    built = []

    def client():
        built.append(1)
        if len(built) == 4:  # the second document's own request
            raise KeyboardInterrupt
        return chat_link.create_chat_link()

    monkeypatch.setattr(docset_planner, "create_chat_link", client)
    dialogue.answer("")

    assert planner.generate_all_docs() is False

    out = dialogue.output()
    assert out.endswith("Current context size: 10 tokens\n\n\nDocumentation generation cancelled\n")
    assert "All documentation generation complete!" not in out
    assert os.listdir(planner.docs_dir) == ["01_document.md"]
