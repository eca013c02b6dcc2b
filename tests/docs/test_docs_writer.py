"""The documentation generator: listing, definitions, file selection, reading, document request
and the dialogue."""

import json
import os
import random
import re
import sys
import sysconfig
from pathlib import Path

import pathspec
import pytest

import docs_writer
import lingo
import remark_harvester
from docs_writer import DocsWriter
from remark_harvester import RemarkHarvester

RULE = "=" * 60

pytestmark = pytest.mark.filterwarnings("ignore:GitWildMatchPattern:DeprecationWarning", "ignore:Possible nested set:FutureWarning")


def write(path, data):
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data.encode("utf-8") if isinstance(data, str) else data)
    return path


def without_spinner(output):
    """Printed output without the spinner's frames, which it draws and clears with carriage returns."""
    return re.sub(r"(\r[^\r\n]*)+\r", "", output)


def reference_listing(plain_listing, harvester=None):
    return plain_listing.PlainDocsListing(
        harvester or RemarkHarvester(), RemarkHarvester.SUPPORTED_EXTENSIONS)._get_file_list()


# ---------------------------------------------------------------------------------------------
# Module and class


def test_module_binds_the_names_it_takes_from_other_modules():
    import chat_link
    import spinner_kit

    assert docs_writer.t is lingo.t
    assert docs_writer.get_language is lingo.get_language
    assert docs_writer.create_chat_link is chat_link.create_chat_link
    assert docs_writer.loading_context is spinner_kit.loading_context
    assert docs_writer.RemarkHarvester is RemarkHarvester
    assert docs_writer.pathspec is pathspec
    assert "pyperclip" not in vars(docs_writer)


def test_writer_is_a_plain_class_with_its_methods_in_order(project):
    assert DocsWriter.__bases__ == (object,)
    methods = [name for name in vars(DocsWriter) if not name.startswith("__") or name == "__init__"]
    assert methods == ["__init__", "_load_gitignore", "_get_file_list", "_extract_definitions_from_file",
                       "_format_file_list_for_ai", "_read_files_content", "_ask_ai_for_files",
                       "_generate_documentation", "generate_doc"]
    writer = DocsWriter()
    assert list(vars(writer)) == ["current_dir", "gitignore_spec", "remark_harvester"]
    assert writer.current_dir == Path.cwd() and isinstance(writer.current_dir, Path)
    assert writer.gitignore_spec is None
    assert type(writer.remark_harvester) is RemarkHarvester


# ---------------------------------------------------------------------------------------------
# The .gitignore loader


@pytest.mark.parametrize(
    "content, patterns",
    [
        (b"*.log\n\n# comment\n   # indented comment\n  build/  \n", ["*.log", "  build/  "]),
        (b"\n \t\n# only comments\n", []),
        (b"\xef\xbb\xbf# behind a byte-order mark\n", ["\ufeff# behind a byte-order mark"]),
        (b"a\r\nb\rc\x0bd\x0ce\x1cf\xc2\x85g\xe2\x80\xa8h", list("abcdefgh")),
    ],
    ids=["mixed", "blank-and-comments", "bom", "line-boundaries"],
)
def test_gitignore_lines_become_the_matcher(project, capsys, content, patterns):
    write(project / ".gitignore", content)
    spec = DocsWriter().gitignore_spec
    assert type(spec) is pathspec.PathSpec
    assert spec == pathspec.PathSpec.from_lines("gitwildmatch", patterns)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("kind", ["invalid-utf8", "directory", "fifo", "bad-pattern"])
def test_gitignore_that_cannot_be_loaded_prints_one_line(project, capsys, kind):
    gitignore = project / ".gitignore"
    if kind == "invalid-utf8":
        write(gitignore, b"ok\n\xff\n")
        cause = "'utf-8' codec can't decode byte 0xff in position 3: invalid start byte"
    elif kind == "directory":
        gitignore.mkdir()
        cause = "[Errno 21] Is a directory: '%s'" % gitignore
    elif kind == "fifo":
        os.mkfifo(gitignore)  # never opened: it would wait for a writer
        cause = "[Errno 22] Not a regular file: '%s'" % gitignore
    else:
        write(gitignore, "fine\nfoo\\\n")
        with pytest.raises(Exception) as raised:
            pathspec.PathSpec.from_lines("gitwildmatch", ["fine", "foo\\"])
        cause = str(raised.value)
    write(project / "a.txt", "x")

    writer = DocsWriter()

    assert writer.gitignore_spec is None
    assert capsys.readouterr().out == "Failed to load .gitignore: %s\n" % cause
    listed = sorted(entry["path"] for entry in writer._get_file_list())
    assert listed == (["a.txt"] if kind == "directory" else [".gitignore", "a.txt"])


def test_gitignore_is_read_at_construction_only(project):
    write(project / "a.log", "x")
    writer = DocsWriter()
    write(project / ".gitignore", "*.log\n")
    assert "a.log" in [e["path"] for e in writer._get_file_list()]
    assert "a.log" not in [e["path"] for e in DocsWriter()._get_file_list()]


# ---------------------------------------------------------------------------------------------
# The listing


def test_listing_prunes_directories_and_keeps_the_walk_order(project):
    for path in ["top.txt", "src/app/main.txt", "src/env/x.txt", "src/Build/y.txt", "builds/z.txt",
                 "environment/w.txt", ".git/config", ".zevo/comments.json", "node_modules/m.txt",
                 "__pycache__/c.txt", "venv/v.txt", "env/e.txt", "dist/d.txt", "build/b.txt",
                 ".hidden/h.txt", ".env", "sub/.gitignore"]:
        write(project / path, "x")
    os.symlink(project / "src", project / "linked")  # a link to a directory is never entered

    listed = [entry["path"] for entry in DocsWriter()._get_file_list()]

    expected = []
    for root, dirs, files in os.walk(project):
        dirs[:] = [d for d in dirs if d in ("src", "app", "Build", "builds", "environment", "sub")]
        expected += [str(Path(root, name).relative_to(project)) for name in files]
    assert listed == expected
    assert sorted(listed) == sorted(["top.txt", "src/app/main.txt", "src/Build/y.txt", "builds/z.txt",
                                     "environment/w.txt", ".env", "sub/.gitignore"])


def test_listing_honours_only_the_top_gitignore(project):
    write(project / ".gitignore", "*.log\n!keep.log\nsecret/\n/root.txt\n")
    for path in ["a.log", "keep.log", "deep/b.log", "secret/s.txt", "root.txt", "deep/root.txt", "sub/.gitignore"]:
        write(project / path, "x")
    write(project / "sub/.gitignore", "*\n")

    listed = sorted(entry["path"] for entry in DocsWriter()._get_file_list())

    assert listed == [".gitignore", "deep/root.txt", "keep.log", "sub/.gitignore"]


def test_entries_carry_comments_and_definitions(project):
    comments = ["# one", "# " + "x" * 150, "# " + "y" * 100, "# four", "# five"]
    write(project / "Main.PY", "\n".join(comments) + "\nclass A:\n    pass\ndef run():\n    pass\n")
    write(project / "lib.c", "// only a comment\nint main(void) { return 0; }\n")
    write(project / "plain.py", "x = 1\n")
    write(project / ".py", "# hidden name, no suffix\nclass Hidden: pass\n")
    write(project / "notes.md", "# heading\n")

    entries = {entry["path"]: entry for entry in DocsWriter()._get_file_list()}

    assert entries["Main.PY"] == {"path": "Main.PY", "comments": ["one", "x" * 100, "y" * 100],
                                  "definitions": ["class A", "def run()"]}
    assert list(entries["Main.PY"]) == ["path", "comments", "definitions"]
    assert entries["lib.c"] == {"path": "lib.c", "comments": ["only a comment"]}
    assert entries["plain.py"] == {"path": "plain.py"}
    assert entries[".py"] == {"path": ".py"}
    assert entries["notes.md"] == {"path": "notes.md"}


def test_harvester_rules_drop_comments_but_not_definitions(project):
    # The harvester's own rules take a line without "/" as a plain part of the path text.
    write(project / ".gitignore", "skip\n")
    write(project / "skipped.py", "# a comment\ndef f():\n    pass\n")

    [entry] = [e for e in DocsWriter()._get_file_list() if e["path"] == "skipped.py"]

    assert entry == {"path": "skipped.py", "definitions": ["def f()"]}


def test_special_files_are_listed_and_never_opened(project):
    os.mkfifo(project / "pipe.py")
    os.symlink(project / "missing.py", project / "broken.py")
    write(project / "real.py", "def f(): pass\n")

    entries = DocsWriter()._get_file_list()

    assert sorted(entries, key=lambda e: e["path"]) == [
        {"path": "broken.py"}, {"path": "pipe.py"}, {"path": "real.py", "definitions": ["def f()"]}]


@pytest.mark.parametrize("content", ["", "*\n"], ids=["empty-directory", "all-matched"])
def test_nothing_to_list(project, content):
    if content:
        write(project / ".gitignore", content)
        write(project / "a.py", "x")
    assert DocsWriter()._get_file_list() == []


def test_replaced_harvester_and_extraction_see_each_file_in_turn(project):
    write(project / ".gitignore", "*.log\n")
    for path in ["a.py", "b.log", "c.txt", "d/e.js"]:
        write(project / path, "x")
    calls = []

    class Harvester:
        def extract_comments_from_file(self, file_path):
            calls.append(("comments", file_path))
            return {"file": "?", "comments": [{"line": "1", "content": "c" * 120}] * 4}

    class Spec:
        def match_file(self, path):
            calls.append(("match", path))
            return path.endswith(".log")

    class Writer(DocsWriter):
        def _extract_definitions_from_file(self, file_path):
            calls.append(("definitions", file_path))
            return ["def x()"] if file_path.suffix == ".py" else []

    writer = Writer()
    writer.remark_harvester, writer.gitignore_spec = Harvester(), Spec()
    entries = writer._get_file_list()

    order = [path for root, dirs, files in os.walk(project) for path in
             [str(Path(root, f).relative_to(project)) for f in files]]
    expected_calls = []
    for path in order:
        expected_calls.append(("match", path))
        if path.endswith((".py", ".js")):
            expected_calls += [("comments", project / path), ("definitions", project / path)]
    assert calls == expected_calls
    assert {e["path"]: e for e in entries}["a.py"] == {"path": "a.py", "comments": ["c" * 100] * 3,
                                                     "definitions": ["def x()"]}
    assert all(isinstance(path, Path) for kind, path in calls if kind != "match")


# ---------------------------------------------------------------------------------------------
# Definitions


@pytest.mark.parametrize(
    "name, content, definitions",
    [
        ("a.py", "class A:\n    def render(self): pass\n    class Nested: pass\ndef run():\n    pass\n"
                 "async def fetch():\n    pass\n", ["class A", "def run()"]),
        ("bom.py", "\ufeffclass Hidden:\n    pass\ndef shown(): pass\n", ["def shown()"]),
        ("order.py", "def first(): pass\nclass Later: pass\n", ["class Later", "def first()"]),
        ("many.py", "".join("class C%d: pass\n" % i for i in range(12)) + "def f(): pass\n" * 3,
         ["class C%d" % i for i in range(10)]),
        ("a.js", "function foo() {}\nconst bar = async (x) => x\nexport async function baz() {}\n",
         ["function foo()", "function bar()", "function baz()"]),
        ("sum.js", "const total = (a + b)\n", ["function total()"]),
        ("default.js", "export default function qux() {}\nlet h = function() {}\n"
                       "const anon = function () {}\nfunction* gen() {}\n", ["function qux()"]),
        ("loose.ts", "// the subclass Widget here\nconst X = class extends Base {}\n",
         ["class Widget", "class extends"]),
        ("view.tsx", "class View {}\nclass View {}\n", ["class View", "class View"]),
        ("Main.PY", "class Upper: pass\n", ["class Upper"]),
        ("unicode.py", "class Ünïcode_名前:\n    pass\ndef\u00a0\u2003g(): pass\n", ["class Ünïcode_名前", "def g()"]),
        ("crlf.py", "x = 1\r\nclass A: pass\rdef b(): pass\r\n", ["class A", "def b()"]),
        ("latin1.py", b"def caf\xe9():\n    pass\n", ["def caf()"]),
        ("lib.c", "class NotC {}\n", []),
        ("empty.py", "", []),
        ("Main.java", "class Account {}\n", []),
    ],
    ids=lambda value: value if isinstance(value, str) and len(value) < 12 and "." in value[1:] else "",
)
def test_definitions_of_a_file(project, plain_listing, name, content, definitions):
    path = write(project / name, content)
    assert DocsWriter()._extract_definitions_from_file(path) == definitions
    assert plain_listing.extract_definitions(path) == definitions


def test_definitions_need_a_path_value(project):
    writer = DocsWriter()
    with pytest.raises(AttributeError):
        writer._extract_definitions_from_file("a.py")
    assert writer._extract_definitions_from_file(project / "missing.py") == []
    (project / "dir.py").mkdir()
    assert writer._extract_definitions_from_file(project / "dir.py") == []


JS_PIECES = ["function ", "const ", "export ", "async ", "class ", "let ", " ", "\n", "\t", "=", "(", ")",
             "=>", "{", "}", "foo", "Bar_1", "名前", "x", "subclass", "functional", "constant", "\u3000",
             "exported", "/*", "*/", "//", "'", "\"", "\r\n"]
PY_PIECES = ["class ", "def ", "async ", " ", "\n", "    ", "\t", "(", ")", ":", "Foo", "_bar2", "ĳ", "\u2028",
             "\x0c", "#", "classy", "define", "\r", "\ufeff"]


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("suffix, pieces", [(".js", JS_PIECES), (".py", PY_PIECES)], ids=["js", "py"])
def test_translated_definition_expressions_agree_with_the_host(project, plain_listing, seed, suffix, pieces):
    rng = random.Random(seed)
    writer = DocsWriter()
    for number in range(40):
        path = write(project / ("f%d%s" % (number, suffix)), "".join(rng.choice(pieces) for _ in range(300)))
        assert writer._extract_definitions_from_file(path) == plain_listing.extract_definitions(path), path.read_text()


# ---------------------------------------------------------------------------------------------
# Differential runs against the plain-Python listing


def test_listing_of_a_generated_tree_matches_the_reference(project, plain_listing):
    rng = random.Random(7)
    names = ["main.py", "App.JS", "view.tsx", "util.ts", "lib.c", "notes.md", "x.log", "data.json", "Makefile",
             ".env", ".env.local", "build.py", "名前.py", "sp ace.py", "a.jsx", "t.tmp"]
    directories = ["", "src", "src/app", "src/build", "docs", "docs/_build", "lib/node_modules/pkg", "tests",
                   "tests/fixtures", ".github", "pkg/sub", "out", "Env"]
    for directory in directories:
        for name in rng.sample(names, 6):
            body = rng.choice(["# c1\n# c2\n# c3\n# c4\nclass K:\n  pass\ndef f():\n  pass\n",
                               "// js comment\nfunction go() {}\nclass W {}\nconst h = () => 1\n",
                               "/* block */ int x;\n", "plain text\n", ""])
            write(project / directory / name, body)
    write(project / ".gitignore", "*.log\n*.tmp\n!keep.tmp\nout/\ndocs/_build\n/tests/fixtures/\n.env*\n"
                                  "**/app/*.ts\nsrc/**/view.tsx\n# comment\n  \n")
    write(project / "keep.tmp", "x")

    assert DocsWriter()._get_file_list() == reference_listing(plain_listing)


def standard_library():
    return Path(sysconfig.get_paths()["stdlib"])


def test_listing_of_the_standard_library_matches_the_reference(monkeypatch, plain_listing):
    monkeypatch.chdir(standard_library())
    native = DocsWriter()._get_file_list()
    assert len(native) > 500
    assert native == reference_listing(plain_listing)


# ---------------------------------------------------------------------------------------------
# The .gitignore answers: natively where pathspec's expressions translate, else through pathspec


GITIGNORE_LINES = [
    "*.pyc", "build/", "/root.txt", "!keep.pyc", "docs/**/*.md", "a/b", "**/foo", "foo/**", "sp ace ",
    "\\#hash", "[abc].txt", "x?y", "dir/*/z", "\\!bang", "a\\ ", "a/**/b", "ab**cd", "[!a]x", "[]]x",
    "é*.t", "x/", "a.b", "(x)", "{a}", "+", "$", "^x", "\\*", "[\\]]", "[a\\-z]", "a//b", "./a",
    "/**/x", "x/**/", "*.Py", "!*.py", "**/deep/**", "n\\nl", "*.log", "!important.log", "[[:alpha:]]",
    "[a-", "a[/]b", "名前/", "tab\there",
]

# No path passes through a directory that the listing prunes (build, env, hidden ones, ...).
GITIGNORE_PATHS = [
    "a.pyc", "dir/a.pyc", "keep.pyc", "build", "bld/x", "root.txt", "sub/root.txt", "docs/a.md",
    "docs/x/y/z.md", "a/b", "a/b/c", "x/a/b", "foo", "z/foo", "foo/x", "sp ace", "#hash", "a.txt", "d.txt",
    "xzy", "x/y", "dir/q/z", "dir/q/r/z", "!bang", "a ", "a/x/y/b", "abcd", "abXYcd", "bx", "ax", "]x",
    "éa.t", "x/inner", "a.b", "aXb", "(x)", "{a}", "+", "$", "^x", "*", "]", "\\", "a", "-", "z", "q/x", "x/q/r", "m.Py", "m.py", "deep/f", "p/deep/q/r", "n\nl", "file\n", "x.log\n",
    "important.log", "trace.log", "b", "[a-", "a[/]b", "名前/f", "tab\there", "A.PYC", "x.pyc\ny",
]


def native_and_pathspec_answers(project, lines, paths):
    write(project / ".gitignore", "\n".join(lines) + "\n")
    spec = DocsWriter().gitignore_spec
    for number, path in enumerate(paths):
        write(project / ("%03d" % number) / path, "x")
    listed = {entry["path"] for entry in DocsWriter()._get_file_list()}
    native = {path: ("%03d/%s" % (number, path)) not in listed for number, path in enumerate(paths)}
    expected = {path: spec.match_file("%03d/%s" % (number, path)) for number, path in enumerate(paths)}
    return native, expected


@pytest.mark.parametrize("line", GITIGNORE_LINES)
def test_each_gitignore_line_answers_as_pathspec(project, line):
    if not compiles(line):
        pytest.skip("pathspec refuses this line")
    # Each path is put under a numbered directory: the line is also anchored below some of them.
    lines = [line] + [anchored for anchored in ("/%03d/%s" % (n, line.lstrip("/!")) for n in range(3))
                      if compiles(anchored)]
    native, expected = native_and_pathspec_answers(project, lines, GITIGNORE_PATHS)
    assert native == expected


def compiles(line):
    try:
        pathspec.PathSpec.from_lines("gitwildmatch", [line])
        return True
    except Exception:
        return False


@pytest.mark.parametrize("seed", range(5))
def test_random_gitignore_files_answer_as_pathspec(project, seed):
    rng = random.Random(seed)
    usable = [line for line in GITIGNORE_LINES if compiles(line)]
    lines = rng.sample(usable, 12)
    native, expected = native_and_pathspec_answers(project, lines, rng.sample(GITIGNORE_PATHS, 30))
    assert native == expected


def test_translated_spec_is_answered_without_pathspec(project):
    write(project / ".gitignore", "*.log\nbld/\n!keep.log\n")
    for path in ["a.log", "keep.log", "b.txt", "x/bld/c.txt"]:
        write(project / path, "x")
    raw = os.fsdecode(b"raw-\xff.log")  # not UTF-8: only pathspec can judge it
    write(project / raw, "x")
    writer = DocsWriter()
    asked = []

    def profile(frame, event, arg):
        if event == "call" and frame.f_code.co_name == "match_file" and \
                type(frame.f_locals.get("self")) is pathspec.PathSpec:
            asked.append(frame.f_locals.get("file"))

    sys.setprofile(profile)
    try:
        listed = sorted(entry["path"] for entry in writer._get_file_list())
    finally:
        sys.setprofile(None)
    assert listed == [".gitignore", "b.txt", "keep.log"]
    assert asked == [raw]


def test_a_spec_with_an_untranslatable_pattern_goes_through_pathspec(project):
    write(project / ".gitignore", "*\n!*.py\n")  # newer pathspec compiles "*" to an unanchored expression
    write(project / "a.py", "x")
    write(project / "b.txt", "x")
    assert [entry["path"] for entry in DocsWriter()._get_file_list()] == ["a.py"]
