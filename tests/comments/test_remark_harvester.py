"""The comment harvester: tables, ignore rules, extraction, project scan and the comment store."""

import gc
import json
import os
import random
import shutil
import sys
import sysconfig
import threading
import _thread
from pathlib import Path

import pytest

import remark_harvester
from reference.plain_harvester import PlainHarvester
from remark_harvester import RemarkHarvester

EXPECTED_SUFFIXES = {
    ".py": "python", ".php": "php", ".cs": "csharp", ".java": "java", ".js": "javascript",
    ".ts": "typescript", ".jsx": "javascript", ".tsx": "typescript", ".c": "c", ".cpp": "cpp",
    ".cc": "cpp", ".cxx": "cpp", ".h": "c", ".hpp": "cpp", ".go": "go", ".rust": "rust",
    ".rs": "rust", ".swift": "swift", ".kotlin": "kotlin", ".scala": "scala", ".rb": "ruby",
    ".pl": "perl", ".sh": "shell", ".bash": "shell", ".zsh": "shell", ".fish": "shell",
    ".sql": "sql", ".html": "html", ".htm": "html", ".xml": "xml", ".css": "css",
    ".scss": "scss", ".sass": "sass", ".less": "less", ".vue": "vue", ".dart": "dart",
    ".lua": "lua", ".r": "r", ".m": "matlab", ".nim": "nim", ".zig": "zig", ".odin": "odin",
    ".v": "vlang", ".jl": "julia", ".hs": "haskell", ".ml": "ocaml", ".fs": "fsharp",
    ".ex": "elixir", ".exs": "elixir", ".erl": "erlang", ".elm": "elm", ".purs": "purescript",
    ".idr": "idris", ".agda": "agda", ".pt": "prolog", ".lsp": "lisp", ".cl": "lisp",
    ".scm": "scheme", ".rkt": "racket",
}


def write(path, data):
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    path.write_bytes(data)
    return path


def store_text(results):
    return json.dumps(results, ensure_ascii=False, indent=2)


# ---------------------------------------------------------------------------------------------
# Tables


def test_suffix_table_holds_the_59_suffixes_in_order():
    assert list(RemarkHarvester.SUPPORTED_EXTENSIONS.items()) == list(EXPECTED_SUFFIXES.items())
    assert type(RemarkHarvester.SUPPORTED_EXTENSIONS) is dict


def test_pattern_table_matches_the_reference_transcription():
    patterns = RemarkHarvester.COMMENT_PATTERNS
    assert patterns == PlainHarvester.COMMENT_PATTERNS
    assert len(patterns) == 45 and "r" not in patterns
    assert set(patterns) == set(EXPECTED_SUFFIXES.values()) - {"r"}
    assert patterns["python"]["single_line"] == r"#(.*)"  # a single expression, not a list
    others = [value for name, pattern_set in patterns.items() for key, value in pattern_set.items()
              if (name, key) != ("python", "single_line")]
    assert all(type(value) is list for value in others)


def test_tables_and_members_are_those_of_a_plain_class(project):
    harvester = RemarkHarvester()
    assert harvester.SUPPORTED_EXTENSIONS is RemarkHarvester.SUPPORTED_EXTENSIONS
    assert harvester.COMMENT_PATTERNS is RemarkHarvester.COMMENT_PATTERNS
    assert RemarkHarvester.__bases__ == (object,)
    members = [name for name in vars(RemarkHarvester) if not name.startswith("__") or name == "__init__"]
    assert members == ["SUPPORTED_EXTENSIONS", "COMMENT_PATTERNS", "__init__", "_load_gitignore",
                       "_is_ignored", "_get_language", "_extract_comments_from_content",
                       "extract_comments_from_file", "scan_directory", "save_to_json"]
    assert vars(harvester) == {"gitignore_patterns": []}


@pytest.mark.parametrize(
    "name, language",
    [
        ("MAIN.JS", "javascript"),
        ("main.Js", "javascript"),
        ("x.Kotlin", "kotlin"),
        ("x.\u212aotlin", "kotlin"),  # KELVIN SIGN lower-cases to "k", as Python does
        ("a.b.PY", "python"),
        ("notes.r", "r"),
        ("m.nim", "nim"),
        ("archive.tar.gz", None),
        (".bashrc", None),
        ("Makefile", None),
        ("trailing.", None),
        ("x.kt", None),
        ("dir.py/file", None),
        ("src/dir/", None),
        ("", None),
    ],
    ids=repr,
)
def test_language_of_a_file_name(name, language):
    harvester = RemarkHarvester()
    assert harvester._get_language(name) == language
    assert harvester._get_language(Path(name)) == language


def test_language_needs_a_path_argument():
    with pytest.raises(TypeError):
        RemarkHarvester()._get_language(b"a.py")


# ---------------------------------------------------------------------------------------------
# Ignore rules


@pytest.mark.parametrize(
    "content, patterns",
    [
        (b"", []),
        (b"build/\n\n   \n# note\n  # indented note\n*.log  \r\nbuild/\n", ["build/", "*.log", "build/"]),
        (b"a\rb\r\nc", ["a", "b", "c"]),
        (b"\xef\xbb\xbf# first\nsecond\n", ["\ufeff# first", "second"]),
        (b"\xff\xfeone\ntwo\n", []),
        ("\tspaced\x0b\x1c\n\u3000".encode(), ["spaced"]),
        (b"ok\n" * 3000 + b"\xff\n", ["ok"] * 2730),  # the bad byte's chunk is lost
        (b"ok\n" * 2730 + b"o\xe2", ["ok"] * 2730),  # the text ends inside a character
    ],
    ids=["empty", "comments-and-blank-lines", "line-ends", "byte-order-mark", "invalid-at-start",
         "unicode-space", "invalid-after-a-chunk", "truncated-at-end"],
)
def test_gitignore_lines_become_patterns(project, content, patterns):
    write(project / ".gitignore", content)
    assert RemarkHarvester().gitignore_patterns == patterns
    assert PlainHarvester().gitignore_patterns == patterns


@pytest.mark.parametrize("seed", range(12))
def test_gitignore_decoding_stops_where_the_host_stops(project, seed):
    # Line ends, multi-byte characters and bad bytes around the 8 KiB chunk boundaries.
    rng = random.Random(seed)
    pieces = [b"a", b"bc", b"\n", b"\r", b"\r\n", b" ", "é".encode(), "\u3000".encode(), "😀".encode()]
    data = bytearray()
    while len(data) < 8192 * 2 + 500:
        data += rng.choice(pieces)
    for _ in range(rng.randrange(3)):
        position = rng.randrange(8100, len(data))
        data[position:position] = rng.choice([b"\xff", b"\xe2\x82", b"\xc3", b"\xed\xa0\x80"])
    write(project / ".gitignore", bytes(data))
    assert RemarkHarvester().gitignore_patterns == PlainHarvester().gitignore_patterns


@pytest.mark.parametrize("kind", ["directory", "fifo", "missing"])
def test_gitignore_that_is_no_regular_file_gives_no_patterns(project, kind):
    if kind == "directory":
        (project / ".gitignore").mkdir()
    elif kind == "fifo":
        os.mkfifo(project / ".gitignore")  # opening it for reading would wait for a writer
    assert RemarkHarvester().gitignore_patterns == []


IGNORE_CASES = [
    # pattern, relative path, ignored
    ("build/", "build", True),
    ("build/", "build/x.py", True),
    ("build/", "src/build/x.py", False),
    ("build/", "builder/x.py", False),
    ("build//", "build", True),
    ("src/gen", "src/gen", True),
    ("src/gen", "src/gen/a.py", True),
    ("src/gen", "src/generated/a.py", False),
    ("src/gen", "lib/src/gen/a.py", False),
    ("/root.py", "root.py", False),
    ("tmp", "a/tmp/b.py", True),
    ("tmp", "attmpt.py", True),
    ("tmp", "a/b.py", False),
    ("*.log", "x.log", False),
    ("*.log", "dir/*.log", True),
    ("!keep.py", "keep.py", False),
    ("!keep.py", "!keep.py", True),
]


@pytest.mark.parametrize("pattern, relative, ignored", IGNORE_CASES,
                         ids=[f"{p}:{r}" for p, r, _ in IGNORE_CASES])
def test_ignore_rules(project, pattern, relative, ignored):
    harvester = RemarkHarvester()
    harvester.gitignore_patterns = [pattern]
    assert harvester._is_ignored(project / relative) is ignored
    assert harvester._is_ignored(str(project / relative)) is ignored


def test_paths_outside_the_working_directory_are_never_ignored(project, tmp_path_factory):
    harvester = RemarkHarvester()
    harvester.gitignore_patterns = ["a", "a/", "a/b.py"]
    elsewhere = tmp_path_factory.mktemp("elsewhere")
    assert not harvester._is_ignored(elsewhere / "a" / "b.py")
    assert not harvester._is_ignored("a/b.py")  # relative
    assert harvester._is_ignored(str(project) + "//a/./b.py")


def test_patterns_are_read_when_tested(project):
    harvester = RemarkHarvester()
    write(project / "gen" / "x.c", "// c\n")
    assert harvester.extract_comments_from_file(project / "gen" / "x.c") is not None
    harvester.gitignore_patterns.append("gen/")
    assert harvester._is_ignored(project / "gen" / "x.c")
    assert harvester.extract_comments_from_file(project / "gen" / "x.c") is None


# ---------------------------------------------------------------------------------------------
# Extraction from a text

CONTENT_CASES = [
    ("c-block-over-lines", "c", "int a;\n\n/* one\n * two\n   three */\n",
     [(3, 5, "one\n * two\n   three")]),
    ("c-block-on-one-line", "c", "\n" * 6 + "x; /* here */\n", [(7, 7, "here")]),
    ("line-comments-first", "c", "/* block */\nint a; // line\n",
     [(2, 2, "line"), (1, 1, "block")]),
    ("slashes-inside-a-block", "cpp", "/* a\n// b\n*/\n", [(2, 2, "b"), (1, 3, "a\n// b")]),
    ("empty-comments", "c", "//\n//   \n/**/\n/*  \n */\n", []),
    ("web-address-in-a-string", "javascript", 'fetch("http://x.y/z");\n', [(1, 1, 'x.y/z");')]),
    ("python-hash-in-docstring", "python", 'def f():\n    """Doc\n    # not code\n    """\n',
     [(3, 3, "not code"), (2, 4, "Doc\n    # not code")]),
    ("python-both-quotes", "python", "'''a'''\n\"\"\"b\"\"\"\n'''c\n'''\n",
     [(2, 2, "b"), (1, 1, "a"), (3, 4, "c")]),
    ("perl-from-first-equals", "perl", "my $x = 1;\n\n=pod\nDoc\n=cut\n",
     [(1, 5, "1;\n\n=pod\nDoc")]),
    ("perl-without-cut", "perl", "my $x = 1;\n=pod\n", []),
    ("ocaml-two-on-a-line", "ocaml", "let x = 1 (* a *) (* b *)\n(* not\nclosed *)\n",
     [(1, 1, "a"), (1, 1, "b")]),
    ("php-slashes-then-hash", "php", "echo 1; // a # b\n", [(1, 1, "a # b"), (1, 1, "b")]),
    ("less-only-blocks", "less", "// no\n/* yes */\n", [(2, 2, "yes")]),
    ("html-only-markup", "html", "<!-- a\n b -->\n// no\n", [(1, 2, "a\n b")]),
    ("vue-both-blocks", "vue", "<!-- m -->\n/* s */\n// l\n", [(3, 3, "l"), (2, 2, "s"), (1, 1, "m")]),
    ("lua-long-comment", "lua", "--[[ a\nb ]]\n", [(1, 1, "[[ a"), (1, 2, "a\nb")]),
    ("haskell-block", "haskell", "{- a -}\n-- b\n", [(2, 2, "b"), (1, 1, "a")]),
    ("matlab-block", "matlab", "%{\nx\n}%\n", [(1, 1, "{"), (1, 3, "x")]),
    ("julia-and-nim", "julia", "#= a =#\n", [(1, 1, "= a =#"), (1, 1, "a")]),
    ("r-has-no-patterns", "r", "# comment\n", []),
    ("unknown-language", "cobol", "* x\n", []),
    ("no-line-feed-at-end", "shell", "echo # a", [(1, 1, "a")]),
    ("carriage-return-kept-in-line", "c", "// a\r\n// b\r", [(1, 1, "a"), (2, 2, "b")]),
    ("unicode-spaces-trimmed", "c", "//\u3000\u2028 x \u00a0\u205f\n// \u200b\n", [(1, 1, "x"), (2, 2, "\u200b")]),
    ("line-separator-is-no-line-end", "c", "// a\u2028b\x0bc\n", [(1, 1, "a\u2028b\x0bc")]),
    ("non-ascii-text", "sql", "-- 注释 ü\n/* 块 */\n", [(1, 1, "注释 ü"), (2, 2, "块")]),
]


@pytest.mark.parametrize("language, content, spans", [c[1:] for c in CONTENT_CASES],
                         ids=[c[0] for c in CONTENT_CASES])
def test_comment_spans_of_a_text(language, content, spans):
    assert RemarkHarvester()._extract_comments_from_content(content, language) == spans
    assert PlainHarvester()._extract_comments_from_content(content, language) == spans


@pytest.mark.parametrize("content, language", [(b"// a", "c"), ("// a", None), (1, "c")], ids=repr)
def test_content_and_language_must_be_texts(content, language):
    with pytest.raises(TypeError):
        RemarkHarvester()._extract_comments_from_content(content, language)


def test_text_with_lone_surrogates_is_searched_like_any_text():
    content = "// a\udce9b\n/* \ud800 */\n"
    assert RemarkHarvester()._extract_comments_from_content(content, "c") == [
        (1, 1, "a\udce9b"), (2, 2, "\ud800")]


def test_trimming_removes_exactly_python_white_space():
    characters = [chr(c) for c in range(1, 0x3100) if c != 10 and not 0xD800 <= c < 0xE000]
    content = "".join(f"//{c}x{c}\n" for c in characters)
    found = RemarkHarvester()._extract_comments_from_content(content, "c")
    expected = [(n, n, f"{c}x{c}".strip()) for n, c in enumerate(characters, 1)]
    assert found == expected


# Pieces of every language's delimiters, mixed at random: the translated expressions must find
# the same comments as the interpreter's own `re` with the same table.
FUZZ_PIECES = ["//", "/*", "*/", "#", '"""', "'''", "=", "=cut", "=begin", "=end", "#=", "=#",
               "#[", "]#", "--", "--[[", "]]", "{-", "-}", "%", "%{", "}%", "(*", "*)", "<!--",
               "-->", ";", "\n", "\n", "\r", " ", "\t", "x", "é", "\u3000", "\u2028", "😀", "\x85"]


@pytest.mark.parametrize("seed", range(8))
def test_translated_expressions_agree_with_the_host_on_mixed_delimiters(seed):
    rng = random.Random(seed)
    native, reference = RemarkHarvester(), PlainHarvester()
    for language in RemarkHarvester.COMMENT_PATTERNS:
        content = "".join(rng.choice(FUZZ_PIECES) for _ in range(400))
        assert (native._extract_comments_from_content(content, language)
                == reference._extract_comments_from_content(content, language)), (language, content)


# ---------------------------------------------------------------------------------------------
# Extraction from a file


def test_record_of_a_file(project):
    write(project / "src" / "a.c", "int a; // one\n/* two\n   three */\n")
    record = RemarkHarvester().extract_comments_from_file(project / "src" / "a.c")
    assert record == {"file": "src/a.c", "comments": [
        {"line": "1", "content": "one"}, {"line": "2-3", "content": "two\n   three"}]}
    assert list(record) == ["file", "comments"]
    assert list(record["comments"][0]) == ["line", "content"]


@pytest.mark.parametrize(
    "given, expected",
    [
        ("{project}/src/a.c", "src/a.c"),
        ("src/a.c", "src/a.c"),
        ("./src//./a.c", "src/a.c"),
        ("{project}/src/../src/a.c", "src/../src/a.c"),
        ("src/../src/a.c", "src/../src/a.c"),
    ],
)
def test_record_paths(project, given, expected):
    write(project / "src" / "a.c", "// x\n")
    record = RemarkHarvester().extract_comments_from_file(given.format(project=project))
    assert record["file"] == expected


def test_file_outside_the_working_directory_keeps_its_full_path(project, tmp_path_factory):
    outside = write(tmp_path_factory.mktemp("outside") / "b.py", "# x\n")
    assert RemarkHarvester().extract_comments_from_file(outside)["file"] == str(outside)


@pytest.mark.parametrize(
    "data, lines",
    [
        (b"// a\r\n// b\r\n", ["1", "2"]),
        (b"// a\r// b\r", ["1", "2"]),
        (b"/* a\r\n b */ // c\r\n", ["2", "1-2"]),
        (b"// a\r\xff\n// b\n", ["1", "2"]),  # a dropped byte between "\r" and "\n"
    ],
    ids=["crlf", "lone-cr", "crlf-block", "cr-bad-byte-lf"],
)
def test_line_ends_are_universal(project, data, lines):
    write(project / "a.c", data)
    record = RemarkHarvester().extract_comments_from_file(project / "a.c")
    assert [entry["line"] for entry in record["comments"]] == lines


def test_undecodable_bytes_are_dropped(project):
    data = b"\xef\xbb\xbf// caf\xc3\xa9 \xff\xfe ok \xe2\x82 \xed\xa0\x80 \xf0\x9f\x98\x80 end\n/* \xc0\xaf */\n"
    write(project / "a.c", data)
    record = RemarkHarvester().extract_comments_from_file(project / "a.c")
    assert record == PlainHarvester().extract_comments_from_file(project / "a.c")
    assert record["comments"][0]["content"] == "café  ok   😀 end"


@pytest.mark.parametrize(
    "name, content",
    [
        ("empty.c", ""),
        ("blank.c", "\n\n  \n"),
        ("empty-comments.py", "#\n#   \n"),
        ("code.r", "# r has no expressions\n"),
        ("notes.txt", "// unsupported suffix\n"),
        ("Makefile", "# no suffix\n"),
    ],
)
def test_files_without_comments_give_no_record(project, name, content):
    write(project / name, content)
    assert RemarkHarvester().extract_comments_from_file(project / name) is None


def test_unreadable_paths_give_no_record(project):
    (project / "dir.py").mkdir()
    harvester = RemarkHarvester()
    assert harvester.extract_comments_from_file(project / "dir.py") is None
    assert harvester.extract_comments_from_file(project / "missing.py") is None
    assert harvester.extract_comments_from_file("a\0b.py") is None
    assert harvester.extract_comments_from_file("\udc80\ud800.py") is None


def test_fifo_is_never_opened(project):
    os.mkfifo(project / "pipe.c")
    result = []
    worker = threading.Thread(
        target=lambda: result.append(RemarkHarvester().extract_comments_from_file(project / "pipe.c")),
        daemon=True)
    worker.start()
    worker.join(10)
    assert not worker.is_alive(), "waited for a writer on a FIFO"
    assert result == [None]


def test_path_argument_types():
    harvester = RemarkHarvester()
    for bad in (b"a.py", 3, None):
        with pytest.raises(TypeError):
            harvester.extract_comments_from_file(bad)
        with pytest.raises(TypeError):
            harvester._is_ignored(bad)


# ---------------------------------------------------------------------------------------------
# Project scan


def make_tree(root):
    write(root / "top.py", "# top\n")
    write(root / "skip.txt", "# not source\n")
    write(root / "sub" / "b.c", "// b\n")
    write(root / "sub" / "deeper" / "c.js", "// c\n")
    write(root / ".git" / "hooks" / "h.sh", "# hidden\n")
    write(root / "node_modules" / "m.ts", "// dependency\n")
    write(root / "other" / "d.go", "// d\n")
    os.symlink(root / "sub" / "b.c", root / "link.c")
    os.symlink(root / "sub", root / "dirlink")
    os.symlink(root / "missing.c", root / "broken.c")
    os.mkfifo(root / "sub" / "pipe.py")


def test_scan_lists_every_file_with_comments_in_walk_order(project):
    make_tree(project)
    results = RemarkHarvester().scan_directory()
    assert store_text(results) == store_text(PlainHarvester().scan_directory())
    assert sorted(record["file"] for record in results) == [
        ".git/hooks/h.sh", "link.c", "node_modules/m.ts", "other/d.go", "sub/b.c",
        "sub/deeper/c.js", "top.py"]
    # Each directory's own files come before those of its subdirectories.
    files = [record["file"] for record in results]
    assert files.index("sub/b.c") < files.index("sub/deeper/c.js")
    assert all(files.index(name) < 2 for name in ("top.py", "link.c"))


@pytest.mark.parametrize("given", ["sub", "./sub/", "sub/."])
def test_scan_of_a_relative_directory(project, given):
    make_tree(project)
    harvester = RemarkHarvester()
    harvester.gitignore_patterns = ["sub"]
    results = harvester.scan_directory(given)
    assert [record["file"] for record in results] == ["sub/b.c", "sub/deeper/c.js"]
    assert harvester.scan_directory(Path(given)) == results
    assert harvester.scan_directory(project / "sub") == []  # absolute: the ignore rules apply


def test_scan_texts_of_every_width_equal_the_host_texts(project):
    # Texts whose largest character needs one, two or four bytes, with it first or last: each
    # must be the very text the interpreter makes (a text of a wider form than it needs would
    # compare unequal to it).
    comments = ["ascii only", "é first then ascii", "ascii then ÿ", "中 then é", "é then 中",
                "😀 then 中", "中 then 😀", "\x7f", "\x80", "a\U0010ffff"]
    write(project / "texts.py", "".join(f"# {text}\n" for text in comments) + '"""块\n😀"""\n')
    write(project / "many.c", "".join(f"// {n}\n" for n in range(70000)) + "/* x\n */\n")
    results = RemarkHarvester().scan_directory()
    assert results == PlainHarvester().scan_directory()
    texts = next(record for record in results if record["file"] == "texts.py")["comments"]
    assert [entry["content"] for entry in texts] == comments + ["块\n😀"]
    assert {entry["content"]: entry for entry in texts}["中 then 😀"]["line"] == "7"


@pytest.mark.parametrize("enabled", [True, False], ids=["collector-on", "collector-off"])
def test_scan_leaves_the_collector_as_it_was(project, enabled):
    write(project / "a.py", "# one\n" * 40000)
    was = gc.isenabled()
    try:
        gc.enable() if enabled else gc.disable()
        assert len(RemarkHarvester().scan_directory()[0]["comments"]) == 40000
        assert gc.isenabled() is enabled
    finally:
        gc.enable() if was else gc.disable()


@pytest.mark.parametrize("given", ["missing", "top.py", "a\0b"])
def test_scan_of_no_directory_is_empty(project, given):
    make_tree(project)
    assert RemarkHarvester().scan_directory(given) == []


def deep_tree(root, depth=24):
    """Directories nested below `root` until their path is longer than the system opens, with a
    commented file at each level; made step by step, since no whole path could name them."""
    name = "d" * 200
    descriptor = os.open(root, os.O_RDONLY)
    try:
        for level in range(depth):
            os.mkdir(name, dir_fd=descriptor)
            inner = os.open(name, os.O_RDONLY, dir_fd=descriptor)
            os.close(descriptor)
            descriptor = inner
            file = os.open("f%d.py" % level, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=descriptor)
            os.write(file, b"# level\n")
            os.close(file)
    finally:
        os.close(descriptor)


def test_paths_too_long_to_open_are_passed_over(project, capsys):
    write(project / "top.py", "# top\n")
    deep_tree(project)

    files = [record["file"] for record in RemarkHarvester().scan_directory()]
    remark_harvester.extract_comments()

    assert files[0] == "top.py" and 1 < len(files) < 25
    assert all(len(str(project / file)) < os.pathconf("/", "PC_PATH_MAX") for file in files)
    stored = json.loads((project / ".zevo" / "comments.json").read_text())
    assert [record["file"] for record in stored] == files
    assert "注释提取完成！" in capsys.readouterr().out


def test_scan_honours_the_gitignore(project):
    make_tree(project)
    write(project / ".gitignore", "sub/\nnode_modules\n")
    files = [record["file"] for record in RemarkHarvester().scan_directory()]
    assert "sub/b.c" not in files and "node_modules/m.ts" not in files and "link.c" in files


def test_scan_goes_through_a_replaced_extraction(project, monkeypatch):
    make_tree(project)
    seen = []

    def fake(self, file_path):
        seen.append(file_path)
        return {"file": file_path.name} if file_path.suffix == ".c" else {}

    monkeypatch.setattr(RemarkHarvester, "extract_comments_from_file", fake)
    results = RemarkHarvester().scan_directory()
    assert all(isinstance(path, Path) for path in seen)
    assert sorted(str(path.relative_to(project)) for path in seen) == sorted(
        [".git/hooks/h.sh", "top.py", "skip.txt", "link.c", "sub/b.c", "sub/deeper/c.js",
         "node_modules/m.ts", "other/d.go"])
    assert sorted(record["file"] for record in results) == ["b.c", "link.c"]


def test_scan_lets_an_error_of_a_subclass_through(project):
    make_tree(project)

    class Failing(RemarkHarvester):
        def extract_comments_from_file(self, file_path):
            raise LookupError(str(file_path))

    with pytest.raises(LookupError):
        Failing().scan_directory()


def test_ctrl_c_stops_a_long_scan(project):
    write(project / "big.c", "// comment line\n" * 3_000_000)
    write(project / "big.py", "# comment line\n" * 3_000_000)
    timer = threading.Timer(0.05, _thread.interrupt_main)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            for _ in range(20):
                RemarkHarvester().scan_directory()
    finally:
        timer.cancel()


# ---------------------------------------------------------------------------------------------
# Differential runs on real trees


def standard_library_trees():
    stdlib = Path(sysconfig.get_paths()["stdlib"])
    return [entry for entry in sorted(stdlib.iterdir())
            if entry.name not in ("site-packages", "dist-packages")]


@pytest.mark.parametrize("tree", ["stdlib", "/usr/include"])
def test_real_trees_give_the_reference_output(project, tree):
    class Reference(PlainHarvester):
        COMMENT_PATTERNS = RemarkHarvester.COMMENT_PATTERNS  # the interpreter's re, same table

    native, reference = RemarkHarvester(), Reference()
    roots = standard_library_trees() if tree == "stdlib" else [Path(tree)]
    if not roots[0].exists():
        pytest.skip(f"{tree} is not on this machine")
    found = 0
    for root in roots:
        if root.is_dir() and not root.is_symlink():
            expected, got = reference.scan_directory(root), native.scan_directory(root)
        else:
            expected = [reference.extract_comments_from_file(root)]
            got = [native.extract_comments_from_file(root)]
        found += len(got)
        assert store_text(got) == store_text(expected), root
    assert found > 100


# ---------------------------------------------------------------------------------------------
# The comment store


def test_store_layout(project):
    results = [{"file": "a.c", "comments": [{"line": "1", "content": "x"},
                                             {"line": "2-3", "content": "中文\t\x01\"\\"}]}]
    RemarkHarvester().save_to_json(results)
    text = (project / "comments.json").read_bytes().decode("utf-8")
    assert text == json.dumps(results, ensure_ascii=False, indent=2)
    lines = text.split("\n")
    assert len(lines) == 15 and not text.endswith("\n")
    assert sorted({len(line) - len(line.lstrip(" ")) for line in lines}) == [0, 2, 4, 6, 8]
    assert '"content": "中文\\t\\u0001\\"\\\\"' in text


def host_store(results, path):
    """What the interpreter's own json.dump writes for `results` with the store's layout, or
    the error it raises."""
    try:
        with open(path, "w", encoding="utf-8") as file:
            json.dump(results, file, ensure_ascii=False, indent=2)
    except Exception as error:  # the error itself is what is compared
        return error
    return Path(path).read_bytes()


def native_store(results, path):
    try:
        RemarkHarvester().save_to_json(results, str(path))
    except Exception as error:
        assert type(error) is Exception and str(error).startswith("保存JSON文件失败: ")
        return str(error)[len("保存JSON文件失败: "):]
    return Path(path).read_bytes()


def assert_same_store(results, directory):
    expected = host_store(results, directory / "host.json")
    got = native_store(results, directory / "native.json")
    if isinstance(expected, Exception):
        assert got == str(expected)
        assert not (directory / "native.json").exists()
    else:
        assert got == expected


def entry_record(*texts):
    return [{"file": "a.c", "comments": [{"line": str(n), "content": text}
                                          for n, text in enumerate(texts, 1)]}]


class Text(str):
    """A text whose own methods lie about it and empty the list being written."""
    victims = []

    def __str__(self):
        Text.victims.clear()
        return "lie"

    def __len__(self):
        Text.victims.clear()
        return 0


class Members(dict):
    def items(self):
        return [("replaced", 1)]


class Number(int):
    def __repr__(self):
        return "lie"


def hostile_list():
    records = entry_record("x") + [{"file": Text("t.c"), "comments": []}] + entry_record("y")
    Text.victims = records
    return records


def cycle():
    records = entry_record("x")
    records[0]["comments"].append(records)
    return records


STORE_CASES = [
    ("quotation-marks-and-backslashes", entry_record('"', "\\", '\\"\\u0041', "a'b")),
    ("every-control-character", entry_record(*[chr(c) for c in range(0x20)], "\x7f",
                                             "".join(chr(c) for c in range(0x20)))),
    ("short-escapes-inside-text", entry_record("a\nb\rc\td\be\ff")),
    ("latin-1", entry_record("é", "ÿ\xa0\x85", "caf\xe9 \x80")),
    ("basic-multilingual-plane", entry_record("中文注释", "\u2028\u2029", "\ufeff\uffff", "Ā")),
    ("outside-the-basic-plane", entry_record("😀", "a\U0010ffffb", "𝄞 and 中 and é\n")),
    ("empty-texts-and-containers", [{"file": "", "comments": []}, {}, [], ""]),
    ("other-plain-values", [{"n": 0, "m": -12345678901234, "t": True, "f": False, "z": None}]),
    ("nested-values-and-tuples", [{"a": [1, [2, [3, {"b": ("c", ("d",))}]]]}]),
    ("integers-beyond-64-bits", [{"big": 2 ** 64, "small": -(2 ** 70)}]),
    ("floats", [{"x": 1.5, "nan": float("nan"), "inf": float("-inf"), "e": 1e300}]),
    ("keys-that-are-not-texts", [{1: "a", 2.5: "b", True: "c", None: "d"}]),
    ("subclasses", [{"file": Text("s.c"), "comments": Members(a=1), "n": Number(7)}]),
    ("deep-nesting", [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["deep"]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]),
    ("hostile-text-subclass", hostile_list()),
    ("lone-surrogate-in-value", entry_record("ok", "a\udc80")),
    ("lone-surrogate-in-key", [{"\ud800": "x"}]),
    ("lone-surrogate-in-list", [["ok", "\udfff"]]),
    ("not-serialisable", [{"file": object()}]),
    ("key-not-serialisable", [{(1, 2): "x"}]),
    ("cycle", cycle()),
]


@pytest.mark.parametrize("results", [c[1] for c in STORE_CASES], ids=[c[0] for c in STORE_CASES])
def test_store_is_what_the_host_writes(project, results):
    assert_same_store(results, project)


STORE_CHARACTERS = ([chr(c) for c in range(0x80)] + ["é", "\xff", "\x85", "Ā", "中", "\u2028",
                    "\uffff", "😀", "\U0010ffff", "𝄞"])


@pytest.mark.parametrize("seed", range(6))
def test_store_of_random_records_is_what_the_host_writes(project, seed):
    rng = random.Random(seed)

    def text():
        return "".join(rng.choice(STORE_CHARACTERS) for _ in range(rng.randrange(12)))

    results = [{"file": text(), "comments": [{"line": str(rng.randrange(1, 99)), "content": text()}
                                             for _ in range(rng.randrange(4))]}
               for _ in range(200)]
    assert_same_store(results, project)


@pytest.mark.parametrize(
    "results, output_file, argument",
    [(({},), "x.json", "results"), ([], Path("x.json"), "output_file"), (None, "x.json", "results")],
    ids=["tuple", "path-object", "none"],
)
def test_store_arguments_are_checked(project, results, output_file, argument):
    with pytest.raises(TypeError, match=argument):
        RemarkHarvester().save_to_json(results, output_file)


@pytest.mark.parametrize(
    "results, output_file, cause",
    [
        ([], "missing/comments.json", "No such file or directory"),
        ([{"file": object()}], "comments.json", "not JSON serializable"),
        ([{"file": "\udc80.c"}], "comments.json", "surrogates not allowed"),
        ([], "a\0b.json", "embedded null byte"),
    ],
    ids=["missing-directory", "unserialisable", "unencodable", "nul-in-name"],
)
def test_failed_save_keeps_the_previous_store(project, results, output_file, cause):
    write(project / "comments.json", "previous")
    with pytest.raises(Exception) as failure:
        RemarkHarvester().save_to_json(results, output_file)
    assert type(failure.value) is Exception
    assert str(failure.value).startswith("保存JSON文件失败: ") and cause in str(failure.value)
    assert (project / "comments.json").read_text() == "previous"
    assert sorted(path.name for path in project.iterdir()) == ["comments.json"]


def test_store_replaces_a_planted_link_and_keeps_permissions(project, tmp_path_factory):
    victim = write(tmp_path_factory.mktemp("victim") / "file", "untouched")
    os.symlink(victim, project / "linked.json")
    harvester = RemarkHarvester()
    harvester.save_to_json([], "linked.json")
    assert victim.read_text() == "untouched"
    assert not (project / "linked.json").is_symlink()
    write(project / "kept.json", "old").chmod(0o640)
    harvester.save_to_json([], "kept.json")
    assert (project / "kept.json").read_text() == "[]"
    assert (project / "kept.json").stat().st_mode & 0o777 == 0o640


# ---------------------------------------------------------------------------------------------
# Environment files and credential stores are no sources


def environment_tree(root):
    """Environment files and a credential store beside two ordinary sources; `src/notes.py` is
    another name (a hard link) of `.env.py`, `src/run.sh` a link to `.env.sh`."""
    write(root / ".env.sh", "# export OLD_TOKEN=ghp_0123456789abcdef  # rotated\n")
    write(root / ".env.py", "SECRET = 'x'  # the old key: sk-0123456789\n")
    write(root / ".envs" / ".production" / "django.py", "# DJANGO_SECRET_KEY=django-insecure\n")
    write(root / "id_ed25519", "# -----BEGIN OPENSSH PRIVATE KEY-----\n")
    write(root / "src" / "env.py", "# settings read from the environment\n")
    write(root / "src" / "app.js", "// the app\n")
    os.link(root / ".env.py", root / "src" / "notes.py")
    os.symlink(root / ".env.sh", root / "src" / "run.sh")


SECRETS = ("ghp_", "sk-", "django-insecure", "OPENSSH")


@pytest.mark.parametrize("harvester", [RemarkHarvester, type("Sub", (RemarkHarvester,), {})],
                         ids=["native", "subclass"])
def test_scan_leaves_environment_files_out(project, harvester):
    environment_tree(project)
    results = harvester().scan_directory()
    assert sorted(record["file"] for record in results) == ["src/app.js", "src/env.py"]
    assert harvester().extract_comments_from_file(project / ".env.py") is None
    assert harvester().extract_comments_from_file(project / ".envs" / ".production" / "django.py") is None
    assert harvester().extract_comments_from_file(project / "src" / "run.sh") is None


def test_store_holds_no_environment_file_comments(project, capsys):
    environment_tree(project)
    assert run_entry(capsys)[2:4] == ["扫描的文件数量: 2", "提取的注释总数: 2"]
    text = (project / ".zevo" / "comments.json").read_text(encoding="utf-8")
    assert sorted(record["file"] for record in json.loads(text)) == ["src/app.js", "src/env.py"]
    assert not any(secret in text for secret in SECRETS)


def test_environment_folders_are_judged_from_the_top_of_the_work_tree(git_repo, capsys, monkeypatch):
    environment_tree(git_repo.path)
    (git_repo.path / "src" / "notes.py").unlink()
    monkeypatch.chdir(git_repo.path / ".envs" / ".production")
    assert run_entry(capsys) == ["正在扫描目录并提取注释...", "未找到任何包含注释的编程语言文件。"]
    assert RemarkHarvester().scan_directory() == []
    monkeypatch.chdir(git_repo.path / "src")
    assert sorted(record["file"] for record in RemarkHarvester().scan_directory()) == ["app.js", "env.py"]


# ---------------------------------------------------------------------------------------------
# The extraction entry


def run_entry(capsys):
    assert remark_harvester.extract_comments() is None
    return capsys.readouterr().out.splitlines()


def test_entry_writes_the_store_and_prints_totals(project, capsys):
    write(project / "a.py", "# one\n# two\n")
    write(project / "b.c", "// three\n")
    write(project / "c.c", "int x;\n")
    assert run_entry(capsys) == [
        "正在扫描目录并提取注释...",
        "注释提取完成！",
        "扫描的文件数量: 2",
        "提取的注释总数: 3",
        f"结果已保存到: {project / '.zevo' / 'comments.json'}",
    ]
    stored = json.loads((project / ".zevo" / "comments.json").read_text(encoding="utf-8"))
    assert sorted(record["file"] for record in stored) == ["a.py", "b.c"]


def test_entry_without_comments_writes_nothing(project, capsys):
    write(project / "a.py", "x = 1\n")
    assert run_entry(capsys) == ["正在扫描目录并提取注释...", "未找到任何包含注释的编程语言文件。"]
    assert not (project / ".zevo").exists()
    write(project / ".zevo" / "comments.json", "earlier")
    run_entry(capsys)
    assert (project / ".zevo" / "comments.json").read_text() == "earlier"


def test_second_run_replaces_the_store(project, capsys):
    write(project / "a.py", "# one\n")
    write(project / "b.py", "# two\n")
    run_entry(capsys)
    write(project / "b.py", "x = 2\n")
    run_entry(capsys)
    stored = json.loads((project / ".zevo" / "comments.json").read_text(encoding="utf-8"))
    assert [record["file"] for record in stored] == ["a.py"]


@pytest.mark.parametrize("planted", ["file", "link", "store-directory"])
def test_entry_reports_a_store_it_cannot_write(project, capsys, tmp_path_factory, planted):
    write(project / "a.py", "# one\n")
    outside = tmp_path_factory.mktemp("outside")
    if planted == "file":
        write(project / ".zevo", "not a directory")
    elif planted == "link":
        os.symlink(outside, project / ".zevo")
    else:
        (project / ".zevo" / "comments.json").mkdir(parents=True)
    lines = run_entry(capsys)
    assert lines[0] == "正在扫描目录并提取注释..."
    assert len(lines) == 2 and lines[1].startswith("注释提取过程中发生错误: ")
    if planted == "store-directory":
        assert lines[1].startswith("注释提取过程中发生错误: 保存JSON文件失败: ")
    else:
        assert "[Errno 17] File exists" in lines[1]
    assert list(outside.iterdir()) == []


IGNORE_EVERYTHING = "# Made by zevo: its working folder stays out of the repository.\n*\n"


@pytest.mark.parametrize("earlier", ["none", "old-folder", "own-file"])
def test_working_folder_stays_out_of_the_repository(git_repo, capsys, earlier):
    git_repo.write("a.py", "# one\n")
    git_repo.commit_all("start")
    ignore_file = git_repo.path / ".zevo" / ".gitignore"
    if earlier == "old-folder":  # made before the folder ignored itself
        write(git_repo.path / ".zevo" / "comments.json", "[]")
    elif earlier == "own-file":
        write(ignore_file, "# mine\n*\n")
    run_entry(capsys)
    assert git_repo.git("status", "--porcelain", "--untracked-files=all") == ""
    git_repo.git("add", ".")
    assert git_repo.git("diff", "--cached", "--name-only") == ""
    expected = "# mine\n*\n" if earlier == "own-file" else IGNORE_EVERYTHING
    assert ignore_file.read_text(encoding="utf-8") == expected
    assert [p.name for p in ignore_file.parent.iterdir() if p.name.endswith(".tmp")] == []


@pytest.mark.parametrize("planted", ["link", "dangling-link", "directory"])
def test_planted_ignore_file_is_never_followed(project, capsys, tmp_path_factory, planted):
    write(project / "a.py", "# one\n")
    outside = tmp_path_factory.mktemp("outside")
    ignore_file = project / ".zevo" / ".gitignore"
    ignore_file.parent.mkdir()
    if planted == "link":
        write(outside / "target", "theirs\n")
        os.symlink(outside / "target", ignore_file)
    elif planted == "dangling-link":
        os.symlink(outside / "missing", ignore_file)
    else:
        ignore_file.mkdir()
    assert run_entry(capsys)[1] == "注释提取完成！"
    assert sorted(p.name for p in outside.iterdir()) == (["target"] if planted == "link" else [])
    if planted == "link":
        assert (outside / "target").read_text() == "theirs\n"
    assert sorted(p.name for p in ignore_file.parent.iterdir()) == [".gitignore", "comments.json"]


def entry_through_the_host(monkeypatch, capsys):
    """The extraction with the records built as Python objects and written by save_to_json."""
    genuine = RemarkHarvester.scan_directory
    with monkeypatch.context() as patched:
        patched.setattr(RemarkHarvester, "scan_directory",
                        lambda self, directory_path=None: genuine(self, directory_path))
        return run_entry(capsys)


def odd_names_tree(root):
    write(root / "wide.c", "// 中文 \t é 😀 \"q\" \\\\ \x01\x1f\n/* 块\n */\n")
    write(root / "sub" / "名字 with \"quote\".py", "# \u2028 line separator\n")
    write(root / "sub" / "bad\x7f.py", b"# stray \xff byte\n")
    write(root / "empty.py", "x = 1\n")


def undecodable_name_tree(root):
    odd_names_tree(root)
    write(root / os.fsdecode(b"latin\xe9.py"), "# one\n")


def copied_tree(source):
    def make(root):
        if not Path(source).is_dir():
            pytest.skip(f"{source} is not on this machine")
        shutil.copytree(source, root / "tree", symlinks=True,
                        ignore=shutil.ignore_patterns("site-packages", "dist-packages", "__pycache__"))
    return make


@pytest.mark.parametrize("make", [
    copied_tree(sysconfig.get_paths()["stdlib"]),
    copied_tree("/usr/include"),
    odd_names_tree,
    undecodable_name_tree,
], ids=["stdlib", "usr-include", "odd-names", "undecodable-name"])
def test_entry_writes_what_the_host_writes(project, capsys, monkeypatch, make):
    make(project)
    store = project / ".zevo" / "comments.json"
    outputs = []
    for run in (run_entry, lambda capsys: entry_through_the_host(monkeypatch, capsys)):
        if store.exists():
            store.unlink()
        outputs.append((run(capsys), store.read_bytes() if store.exists() else None))
    assert outputs[0] == outputs[1]
    lines, stored = outputs[0]
    assert (stored is None) == (len(lines) == 2)  # the undecodable name cannot be saved


def test_entry_reports_ordinary_errors_and_lets_ctrl_c_through(project, capsys, monkeypatch):
    def failing(self, directory_path=None):
        raise ValueError("listing failed")

    monkeypatch.setattr(RemarkHarvester, "scan_directory", failing)
    assert run_entry(capsys) == ["正在扫描目录并提取注释...", "注释提取过程中发生错误: listing failed"]

    def interrupted(self, directory_path=None):
        raise KeyboardInterrupt

    monkeypatch.setattr(RemarkHarvester, "scan_directory", interrupted)
    with pytest.raises(KeyboardInterrupt):
        remark_harvester.extract_comments()


def test_entry_reports_a_working_directory_that_is_gone(project, capsys, tmp_path_factory):
    gone = tmp_path_factory.mktemp("gone")
    os.chdir(gone)
    gone.rmdir()
    lines = run_entry(capsys)
    assert lines == [lines[0]] and lines[0].startswith("注释提取过程中发生错误: [Errno 2]")


def test_console_script_writes_what_the_plain_command_writes(project):
    import subprocess

    make_tree(project)
    write(project / "wide.c", "// 中文 \t é 😀 \"q\" \\\\ \x01\n/* 块\n */\n")
    commands = {
        "native": [str(Path(sys.executable).with_name("remark_harvester"))],
        "plain": [sys.executable, str(Path(__file__).parents[1] / "reference" / "plain_harvester.py")],
    }
    outputs = {}
    for name, command in commands.items():
        completed = subprocess.run(command, cwd=project, capture_output=True, text=True,
                                   encoding="utf-8", timeout=60)
        assert completed.returncode == 0, completed.stderr
        outputs[name] = completed.stdout, (project / ".zevo" / "comments.json").read_bytes()
    assert outputs["native"] == outputs["plain"]
    assert outputs["native"][0].splitlines()[:2] == ["正在扫描目录并提取注释...", "注释提取完成！"]
