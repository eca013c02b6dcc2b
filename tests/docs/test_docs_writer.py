"""The documentation generator: listing, definitions, file selection, reading, document request
and the dialogue."""

import contextlib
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
from helpers.files import outside_work_trees
from helpers.held_output import output_on_a_pipe
from helpers.hostile import run_hostile
from reference import plain_docs_listing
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


def reference_listing(harvester=None):
    return plain_docs_listing.PlainDocsListing(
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


class HostHarvester(RemarkHarvester):
    """A harvester the listing must ask through Python, file by file."""


HARVESTERS = pytest.mark.parametrize("harvester", [RemarkHarvester, HostHarvester], ids=["native", "host"])


def listing_with(harvester):
    writer = DocsWriter()
    writer.remark_harvester = harvester()
    return {entry["path"]: entry for entry in writer._get_file_list()}


@HARVESTERS
def test_links_that_lead_outside_the_project_are_not_listed(project, tmp_path, harvester):
    outside = write(tmp_path / "outside" / "keys.py", "# API_KEY = sk-outside\ndef leak(): pass\n")
    write(project / "src" / "inside.py", "# kept\n")
    os.symlink(outside, project / "linked.py")
    os.symlink(tmp_path / "outside", project / "src" / "up")
    os.symlink(project / "src" / "inside.py", project / "alias.py")
    os.symlink(tmp_path / "outside" / "gone.py", project / "dangling.py")

    entries = listing_with(harvester)

    assert sorted(entries) == ["alias.py", "dangling.py", "src/inside.py"]
    assert entries["alias.py"] == {"path": "alias.py", "comments": ["kept"]}
    assert entries["dangling.py"] == {"path": "dangling.py"}


ENVIRONMENT_NAMES = [".env", ".env.local", "prod.env", ".envrc", ".env_test", ".env.sh", ".env_dev.py",
                     "deploy/staging.env"]


@HARVESTERS
def test_environment_files_are_listed_by_their_path_alone(project, harvester):
    secret = "# API_KEY=sk-secret\nexport A=1\ndef leak(): pass\n"
    for name in ENVIRONMENT_NAMES:
        write(project / name, secret)
    os.link(project / ".env", project / "settings.py")  # another name of the same file
    write(project / "environment.py", "# fine\n")
    write(project / "copy.py", secret)  # a copy is no environment file

    entries = listing_with(harvester)

    for name in ENVIRONMENT_NAMES + ["settings.py"]:
        assert entries[name] == {"path": name}
    assert entries["environment.py"] == {"path": "environment.py", "comments": ["fine"]}
    assert entries["copy.py"]["comments"] == ["API_KEY=sk-secret"]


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
def test_definitions_of_a_file(project, name, content, definitions):
    path = write(project / name, content)
    assert DocsWriter()._extract_definitions_from_file(path) == definitions
    assert plain_docs_listing.extract_definitions(path) == definitions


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
def test_translated_definition_expressions_agree_with_the_host(project, seed, suffix, pieces):
    rng = random.Random(seed)
    writer = DocsWriter()
    for number in range(40):
        path = write(project / ("f%d%s" % (number, suffix)), "".join(rng.choice(pieces) for _ in range(300)))
        assert writer._extract_definitions_from_file(path) == plain_docs_listing.extract_definitions(path), path.read_text()


# ---------------------------------------------------------------------------------------------
# Differential runs against the plain-Python listing


def test_listing_of_a_generated_tree_matches_the_reference(project):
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

    assert DocsWriter()._get_file_list() == reference_listing()


def standard_library():
    return outside_work_trees(sysconfig.get_paths()["stdlib"])


def test_listing_of_the_standard_library_matches_the_reference(monkeypatch):
    monkeypatch.chdir(standard_library())
    native = DocsWriter()._get_file_list()
    assert len(native) > 500
    assert native == reference_listing()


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

@contextlib.contextmanager
def paths_asked_of_pathspec():
    """The paths that a pathspec.PathSpec is asked about while the block runs."""
    asked = []

    def profile(frame, event, arg):
        if event == "call" and frame.f_code.co_name == "match_file" and \
                type(frame.f_locals.get("self")) is pathspec.PathSpec:
            asked.append(frame.f_locals.get("file"))

    sys.setprofile(profile)
    try:
        yield asked
    finally:
        sys.setprofile(None)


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


PATTERN_PIECES = ["*", "**", "?", "[a-m]", "[!a-c]", "a", "b", "e", "s", "ab", ".py", "_", "x", "é", "\\*"]
PATH_PIECES = ["a", "b", "ab", "e", "s", "x", "a.py", "b.py", "_x", "é", "se", "*", "ba.py", "m"]


def generated_line(rng):
    segments = ["".join(rng.choice(PATTERN_PIECES) for _ in range(rng.randint(1, 3)))
                for _ in range(rng.randint(1, 3))]
    line = "/".join(segments)
    if rng.random() < 0.2:
        line = "/%03d/" % rng.randrange(3) + line
    if rng.random() < 0.25:
        line += "/"
    if rng.random() < 0.3:
        line = "!" + line
    return line


def natively_answered(line):
    """Whether the line compiles to an expression anchored at the path's start, which the
    listing answers without pathspec."""
    try:
        [pattern] = pathspec.PathSpec.from_lines("gitwildmatch", [line]).patterns
    except Exception:
        return False
    return pattern.include is None or pattern.regex.pattern.startswith("^")


@pytest.mark.parametrize("seed", range(8))
def test_fifty_generated_patterns_answer_as_pathspec_in_one_pass(project, seed):
    # Every path is put to all patterns at once; the last one that matches decides, a negation
    # re-includes, a trailing "/" matches only below a directory.
    rng = random.Random(seed)
    lines = []
    while len(lines) < 50:
        line = generated_line(rng)
        if natively_answered(line):
            lines.append(line)
    paths = sorted({"/".join(rng.choice(PATH_PIECES) for _ in range(rng.randint(1, 4))) for _ in range(150)})
    paths = [path for path in paths if not any(other.startswith(path + "/") for other in paths)]
    with paths_asked_of_pathspec() as asked:
        native, expected = native_and_pathspec_answers(project, lines, paths)
    assert native == expected
    assert len(asked) == len(paths)  # pathspec answered only the expected side


def test_translated_spec_is_answered_without_pathspec(project):
    write(project / ".gitignore", "*.log\nbld/\n!keep.log\n")
    for path in ["a.log", "keep.log", "b.txt", "x/bld/c.txt"]:
        write(project / path, "x")
    raw = os.fsdecode(b"raw-\xff.log")  # not UTF-8: only pathspec can judge it
    write(project / raw, "x")
    writer = DocsWriter()
    with paths_asked_of_pathspec() as asked:
        listed = sorted(entry["path"] for entry in writer._get_file_list())
    assert listed == [".gitignore", "b.txt", "keep.log"]
    assert asked == [raw]


def test_a_spec_with_an_untranslatable_pattern_goes_through_pathspec(project):
    write(project / ".gitignore", "*\n!*.py\n")  # newer pathspec compiles "*" to an unanchored expression
    write(project / "a.py", "x")
    write(project / "b.txt", "x")
    assert [entry["path"] for entry in DocsWriter()._get_file_list()] == ["a.py"]


# ---------------------------------------------------------------------------------------------
# The fixed instruction texts

SELECTION_ZH = (
    "\n"
    "\n"
    "请分析这个项目，选择生成文档所需的最相关文件。\n"
    "\n"
    "请严格按照以下JSON格式返回：\n"
    "{\n"
    '    "files": ["file1.py", "file2.py", ...],\n'
    '    "reason": "选择这些文件的原因"\n'
    "}\n"
    "\n"
    "注意：\n"
    "1. 只返回JSON格式，不要有其他文字\n"
    '2. files数组中的文件路径必须从提供的文件列表中选择（只填写路径部分，如"src/main.py"）\n'
    "3. 选择10-15个最相关的文件（严格限制）\n"
    "4. 优先选择核心代码文件、配置文件、入口文件\n"
    "5. 充分利用函数/类定义和注释信息来判断文件的相关性\n"
    "6. "
)

SELECTION_EN = (
    "\n"
    "\n"
    "Please analyze this project and select the most relevant files for generating the documentation.\n"
    "\n"
    "Please return strictly in the following JSON format:\n"
    "{\n"
    '    "files": ["file1.py", "file2.py", ...],\n'
    '    "reason": "Reason for selecting these files"\n'
    "}\n"
    "\n"
    "Notes:\n"
    "1. Return only JSON format, no other text\n"
    '2. File paths in the files array must be selected from the provided file list (only the path part, e.g., "src/main.py")\n'
    "3. Select 10-15 most relevant files (strict limit)\n"
    "4. Prioritize core code files, configuration files, entry files\n"
    "5. Use function/class definitions and comment information to determine file relevance\n"
    "6. "
)

README_ZH = (
    "你是一个专业的技术文档编写专家。基于提供的项目代码，生成一个完整的 README.md 文档。\n"
    "\n"
    "文档应包含：\n"
    "1. 项目标题和简介\n"
    "2. 主要功能特性\n"
    "3. 技术栈说明\n"
    "4. 安装步骤\n"
    "5. 使用说明（包含示例）\n"
    "6. 配置说明\n"
    "7. 目录结构说明\n"
    "8. 贡献指南（可选）\n"
    "9. 许可证信息（如果代码中有）\n"
    "\n"
    "要求：\n"
    "- 使用清晰的 Markdown 格式\n"
    "- 包含代码示例\n"
    "- 语言简洁明了\n"
    "- "
)

README_EN = (
    "You are a professional technical documentation expert. Based on the provided project code, generate a complete README.md document.\n"
    "\n"
    "The documentation should include:\n"
    "1. Project title and introduction\n"
    "2. Main features\n"
    "3. Technology stack description\n"
    "4. Installation steps\n"
    "5. Usage instructions (with examples)\n"
    "6. Configuration instructions\n"
    "7. Directory structure description\n"
    "8. Contribution guidelines (optional)\n"
    "9. License information (if present in code)\n"
    "\n"
    "Requirements:\n"
    "- Use clear Markdown format\n"
    "- Include code examples\n"
    "- Use concise and clear language\n"
    "- "
)

API_ZH = (
    "你是一个 API 文档编写专家。基于提供的后端代码，生成详细的 API 文档，方便前端开发者对接。\n"
    "\n"
    "文档应包含：\n"
    "1. API 概述\n"
    "2. 基础 URL 和认证方式\n"
    "3. 每个 API 端点的详细说明：\n"
    "   - 路径和方法（GET/POST/PUT/DELETE等）\n"
    "   - 请求参数（路径参数、查询参数、请求体）\n"
    "   - 请求示例\n"
    "   - 响应格式\n"
    "   - 响应示例\n"
    "   - 错误码说明\n"
    "4. 数据模型定义\n"
    "5. 通用错误处理\n"
    "\n"
    "要求：\n"
    "- 使用清晰的 Markdown 格式\n"
    "- 包含完整的请求/响应示例\n"
    "- 标注必填和可选参数\n"
    "- 说明数据类型\n"
    "- "
)

API_EN = (
    "You are an API documentation expert. Based on the provided backend code, generate detailed API documentation for frontend developers.\n"
    "\n"
    "The documentation should include:\n"
    "1. API overview\n"
    "2. Base URL and authentication methods\n"
    "3. Detailed description of each API endpoint:\n"
    "   - Path and method (GET/POST/PUT/DELETE, etc.)\n"
    "   - Request parameters (path parameters, query parameters, request body)\n"
    "   - Request examples\n"
    "   - Response format\n"
    "   - Response examples\n"
    "   - Error code descriptions\n"
    "4. Data model definitions\n"
    "5. Common error handling\n"
    "\n"
    "Requirements:\n"
    "- Use clear Markdown format\n"
    "- Include complete request/response examples\n"
    "- Mark required and optional parameters\n"
    "- Specify data types\n"
    "- "
)

STRUCTURE_ZH = (
    "你是一个项目架构文档专家。基于提供的项目代码，生成详细的项目结构文档。\n"
    "\n"
    "文档应包含：\n"
    "1. 项目概述\n"
    "2. 目录结构树形图\n"
    "3. 核心模块说明\n"
    "4. 模块间依赖关系\n"
    "5. 主要文件功能说明\n"
    "6. 数据流向图（使用文字描述）\n"
    "7. 技术架构说明\n"
    "8. 扩展指南\n"
    "\n"
    "要求：\n"
    "- 使用清晰的 Markdown 格式\n"
    "- 使用树形图展示目录结构\n"
    "- 使用图表或文字清晰说明模块关系\n"
    "- 标注关键文件和模块\n"
    "- "
)

STRUCTURE_EN = (
    "You are a project architecture documentation expert. Based on the provided project code, generate detailed project structure documentation.\n"
    "\n"
    "The documentation should include:\n"
    "1. Project overview\n"
    "2. Directory structure tree diagram\n"
    "3. Core module descriptions\n"
    "4. Module dependency relationships\n"
    "5. Main file functionality descriptions\n"
    "6. Data flow diagrams (described in text)\n"
    "7. Technical architecture description\n"
    "8. Extension guidelines\n"
    "\n"
    "Requirements:\n"
    "- Use clear Markdown format\n"
    "- Use tree diagrams to show directory structure\n"
    "- Use charts or text to clearly explain module relationships\n"
    "- Mark key files and modules\n"
    "- "
)


def test_instruction_texts_have_their_lengths():
    assert [len(text) for text in (SELECTION_ZH, SELECTION_EN, README_ZH, README_EN, API_ZH, API_EN,
                                   STRUCTURE_ZH, STRUCTURE_EN)] == [277, 624, 200, 558, 285, 690, 202, 621]


DESCRIPTIONS = {
    "zh": {"readme": "README.md 文档（项目介绍、安装说明、使用指南等）",
           "api": "API 文档（后端 API 接口说明，方便前端对接）",
           "structure": "项目结构文档（目录结构说明、模块关系图等）"},
    "en": {"readme": "README.md documentation (project introduction, installation guide, usage instructions, etc.)",
           "api": "API documentation (backend API interface description for frontend integration)",
           "structure": "Project structure documentation (directory structure, module relationships, etc.)"},
}


def selection_messages(language, doc_type, file_list_text):
    rows = DESCRIPTIONS["zh" if language == "zh" else "en"]
    description = rows.get(doc_type, "文档" if language == "zh" else "documentation")
    if language == "zh":
        system = ("你是一个代码分析助手。用户需要生成项目的" + description +
                  "。\n\n项目文件列表（包含文件中的函数/类定义和注释信息）：\n\n" + file_list_text +
                  SELECTION_ZH + "Please respond in Chinese." + "\n")
    else:
        system = ("You are a code analysis assistant. The user needs to generate " + description +
                  " for the project.\n\nProject file list (including function/class definitions and comments):\n\n" +
                  file_list_text + SELECTION_EN + "Please respond in English." + "\n")
    if language == "en":
        user = "I need to generate " + description + ", please help me select the files to analyze."
    else:
        user = "我需要生成" + description + "，请帮我选择需要分析的文件。"
    return [{"role": "system", "content": system}, {"role": "user", "content": user}]


# ---------------------------------------------------------------------------------------------
# The file list text


@pytest.mark.parametrize(
    "file_list, text",
    [
        ([], ""),
        ([{"path": "a.py"}], "- a.py"),
        ([{"path": "a.py", "definitions": [], "comments": []}], "- a.py"),
        ([{"path": "a", "comments": ["c1", "c2", "c3"], "definitions": ["d%d" % i for i in range(7)]},
          {"path": "b/c.js", "comments": ["multi\nline"]}],
         "- a\n  Definitions: d0, d1, d2, d3, d4\n  Comments: c1; c2\n- b/c.js\n  Comments: multi\nline"),
    ],
    ids=["empty", "path-only", "empty-lists", "full"],
)
def test_file_list_text(project, file_list, text):
    assert DocsWriter()._format_file_list_for_ai(file_list) == text


# ---------------------------------------------------------------------------------------------
# AI file selection


@pytest.mark.parametrize("language", ["zh", "en", "fr"])
@pytest.mark.parametrize("doc_type", ["readme", "api", "structure", "API"])
def test_selection_request_texts(project, ai_server, capsys, language, doc_type):
    lingo.set_language(language)
    ai_server.reply_chat('{"files": ["a.py"], "reason": "core"}')
    file_list = [{"path": "a.py", "definitions": ["def f()"], "comments": ["hello"]}, {"path": "b.txt"}]

    assert DocsWriter()._ask_ai_for_files(doc_type, file_list) == ["a.py"]

    [request] = ai_server.requests
    assert request.json["messages"] == selection_messages(
        language, doc_type, "- a.py\n  Definitions: def f()\n  Comments: hello\n- b.txt")
    assert request.json["temperature"] == 0.3
    assert request.json.get("max_tokens") is None and not request.json.get("stream")


def test_selection_with_an_empty_listing_still_asks(project, ai_server):
    ai_server.reply_chat('{"files": ["x"]}')
    DocsWriter()._ask_ai_for_files("readme", [])
    assert "(including function/class definitions and comments):\n\n\n\nPlease analyze" in \
        ai_server.last_request.json["messages"][0]["content"]


@pytest.mark.parametrize(
    "content, returned, printed",
    [
        ('{"files": ["src/a.py", "nowhere.py", "src/a.py"], "reason": "why", "extra": 1}',
         ["src/a.py", "nowhere.py", "src/a.py"], "\n✓ AI selected 3 files\nReason: why\n\n"),
        (' \n {"files": ["a.py"]} \n', ["a.py"], "\n✓ AI selected 1 files\nReason: \n\n"),
        ('{"files": ["a"], "reason": {"k": [1]}}', ["a"], "\n✓ AI selected 1 files\nReason: {'k': [1]}\n\n"),
        ('```json\n{"files": ["a.py"], "reason": "fenced"}\n```', None, "\n✗ AI response is not valid JSON.\n"),
        ('Here you are: {"files": ["a.py"]}', None, "\n✗ AI response is not valid JSON.\n"),
        ("", None, "\n✗ AI response is not valid JSON.\n"),
        ('{"files": [], "reason": "none fit"}', None, "\n✗ AI did not select any files.\n"),
        ('{"reason": "only a reason"}', None, "\n✗ AI did not select any files.\n"),
        ('{"files": null}', None, "\n✗ AI did not select any files.\n"),
        ('["a.py", "b.py"]', None,
         "\n✗ Error during AI file selection: 'list' object has no attribute 'get'\n"),
        ('{"files": "a.py", "reason": "r"}', None,
         "\n✓ AI selected 4 files\nReason: r\n\n\n✗ Error during AI file selection: files must be list, not str\n"),
        ('{"files": 7}', None,
         "\n✗ Error during AI file selection: object of type 'int' has no len()\n"),
    ],
    ids=["bare", "spaces-around", "reason-object", "fenced", "prose", "empty-text", "empty-files", "no-files-key",
         "null-files", "array", "files-text", "files-number"],
)
def test_selection_replies(project, ai_server, capsys, content, returned, printed):
    ai_server.reply_chat(content)
    assert DocsWriter()._ask_ai_for_files("readme", []) == returned
    assert without_spinner(capsys.readouterr().out) == printed


@pytest.mark.parametrize(
    "reply, printed",
    [
        ({"id": "x", "object": "chat.completion", "created": 1, "model": "m", "choices": []},
         "\n✗ AI returned an empty response.\n"),
        ({"id": "x", "object": "chat.completion", "created": 1, "model": "m",
          "choices": [{"index": 0, "message": {"role": "assistant", "content": None}, "finish_reason": "stop"}]},
         "\n✗ Error during AI file selection: the JSON object must be str, bytes or bytearray, not NoneType\n"),
    ],
    ids=["no-choices", "null-content"],
)
def test_selection_unusable_replies(project, ai_server, capsys, reply, printed):
    ai_server.reply_json("chat", reply)
    assert DocsWriter()._ask_ai_for_files("api", []) is None
    assert without_spinner(capsys.readouterr().out) == printed


def test_selection_service_failure(project, ai_server, capsys):
    ai_server.reply_error("chat", 500, "boom", times=3)
    assert DocsWriter()._ask_ai_for_files("api", []) is None
    out = without_spinner(capsys.readouterr().out)
    assert out.startswith("\n✗ Error during AI file selection: API call failed: ") and "boom" in out


def test_selection_without_a_key_sends_nothing_and_shows_no_spinner(project, ai_server, capsys, monkeypatch):
    monkeypatch.delenv("AI_API_KEY")
    assert DocsWriter()._ask_ai_for_files("readme", [{"path": "a"}]) is None
    assert capsys.readouterr().out == "\n✗ Error during AI file selection: %s\n" % lingo.t("api_key_not_set")
    assert ai_server.requests == []


def test_selection_entry_without_path_is_an_error(project, ai_server, capsys):
    assert DocsWriter()._ask_ai_for_files("readme", [{"comments": ["x"]}]) is None
    assert capsys.readouterr().out == "\n✗ Error during AI file selection: 'path'\n"
    assert ai_server.requests == []


def test_selection_spinner_runs_only_around_the_request(project, ai_server, capsys, monkeypatch):
    events = []

    class Spinner:
        def __init__(self, message, style):
            events.append(("spinner", message, style))

        def __enter__(self):
            events.append("enter")

        def __exit__(self, *error):
            events.append("exit")

    monkeypatch.setattr(docs_writer, "loading_context", Spinner)
    ai_server.reply_chat('{"files": ["a"]}')
    DocsWriter()._ask_ai_for_files("readme", [])
    assert events == [("spinner", "AI is selecting the relevant files", "dots"), "enter", "exit"]


def test_interrupt_during_the_selection_reaches_the_caller(project, monkeypatch):
    class Client:
        def chat_completion(self, messages, temperature):
            raise KeyboardInterrupt

    monkeypatch.setattr(docs_writer, "create_chat_link", Client)
    with pytest.raises(KeyboardInterrupt):
        DocsWriter()._ask_ai_for_files("readme", [])


# ---------------------------------------------------------------------------------------------
# Reading the chosen files


def test_reading_chosen_files(project, capsys):
    write(project / "a.py", "print(1)\r\nprint(2)\r")
    write(project / "empty.txt", "")
    write(project / "bad.txt", b"ok\n\xff")
    write(project / "bom.md", "\ufeffheading")
    (project / "folder").mkdir()
    os.mkfifo(project / "pipe.txt")

    contents = DocsWriter()._read_files_content(
        ["a.py", "missing.py", "folder", "pipe.txt", "empty.txt", "bad.txt", "bom.md", "a.py", "./a.py"])

    decode_error = "'utf-8' codec can't decode byte 0xff in position 3: invalid start byte"
    assert list(contents.items()) == [
        ("a.py", "print(1)\nprint(2)\n"), ("empty.txt", ""), ("bad.txt", "# read failed: " + decode_error),
        ("bom.md", "\ufeffheading"), ("./a.py", "print(1)\nprint(2)\n")]
    assert capsys.readouterr().out == "Failed to read file bad.txt: %s\n" % decode_error


@pytest.mark.parametrize("count", [15, 16, 20])
def test_at_most_fifteen_files_are_looked_at(project, capsys, count):
    names = ["f%02d.txt" % i for i in range(count)]
    for name in names[:15]:
        write(project / name, name)
    for name in names[15:]:
        write(project / name, b"\xff")  # never read: no failure line

    contents = DocsWriter()._read_files_content(names)

    assert list(contents) == names[:15]
    warning = "\n⚠️  Warning: AI selected %d files; only the first 15 will be read.\n" % count
    assert capsys.readouterr().out == (warning if count > 15 else "")


def test_fifteen_missing_paths_give_an_empty_map(project):
    write(project / "real.txt", "x")
    assert DocsWriter()._read_files_content(["gone%d" % i for i in range(15)] + ["real.txt"]) == {}


def test_paths_outside_the_project_are_never_read(project, capsys, tmp_path):
    secret = write(tmp_path / "secret.txt", "top secret")
    write(project / "inside.txt", "fine")
    os.symlink(secret, project / "link.txt")
    os.symlink(project / "inside.txt", project / "alias.txt")
    os.symlink(tmp_path, project / "up")

    paths = [str(secret), "../secret.txt", "link.txt", "up/secret.txt", "alias.txt", "../missing.txt",
             "sub/../inside.txt"]
    contents = DocsWriter()._read_files_content(paths)

    refused = "# read failed: the path lies outside the project directory"
    assert contents == {str(secret): refused, "../secret.txt": refused, "link.txt": refused,
                        "up/secret.txt": refused, "alias.txt": "fine", "../missing.txt": refused}
    assert "top secret" not in capsys.readouterr().out


@pytest.mark.parametrize("name", [".env", ".env.local", "config/.env.production", "prod.env", ".envrc",
                                  ".env_dev", ".hidden/.env"])
def test_environment_files_are_never_sent(project, capsys, name):
    write(project / name, "API_KEY=sk-secret")
    os.symlink(project / name, project / "innocent.txt")
    os.link(project / name, project / "settings.py")
    write(project / "copy.txt", "API_KEY=sk-secret")

    contents = DocsWriter()._read_files_content([name, "innocent.txt", "settings.py", "copy.txt"])

    refused = "# read failed: .env files are never sent to the AI service"
    linked = ("# read failed: another name (a hard link) of an .env file or a credential store is never sent to "
              "the AI service")
    assert contents == {name: refused, "innocent.txt": refused, "settings.py": linked,
                        "copy.txt": "API_KEY=sk-secret"}
    assert "sk-secret" not in capsys.readouterr().out


def test_paths_that_empty_the_chosen_list_do_not_crash_the_reading(project):
    write(project / "a.txt", "first")
    write(project / "b.txt", "second")
    output = run_hostile("""
        import json
        from docs_writer import DocsWriter
        paths = [Emptying("a.txt"), "b.txt"]
        paths[0].victims = (paths,)
        print(json.dumps(DocsWriter()._read_files_content(paths)))
    """, project)
    assert json.loads(output) == {"a.txt": "first", "b.txt": "second"}


def test_reading_needs_a_list_and_path_texts(project):
    writer = DocsWriter()
    for value in [("a",), None, "a"]:
        with pytest.raises(TypeError, match="file_paths must be list"):
            writer._read_files_content(value)
    with pytest.raises(TypeError):
        writer._read_files_content([3])


# ---------------------------------------------------------------------------------------------
# The document request


def document_user_message(language, blocks):
    header, closing = (("Relevant project code files:", "Please generate professional documentation based on the above code.")
                       if language == "en" else ("相关项目代码文件：", "请基于以上代码生成专业的文档。"))
    return header + "\n\n" + "\n".join(blocks) + "\n\n" + closing


@pytest.mark.parametrize(
    "doc_type, language, instruction",
    [
        ("readme", "zh", README_ZH), ("readme", "en", README_EN), ("api", "zh", API_ZH), ("api", "en", API_EN),
        ("structure", "zh", STRUCTURE_ZH), ("structure", "en", STRUCTURE_EN), ("API", "en", STRUCTURE_EN),
        ("", "zh", STRUCTURE_ZH), ("readme", "fr", README_EN),
    ],
)
def test_document_request_texts(project, ai_server, doc_type, language, instruction):
    lingo.set_language(language)
    ai_server.reply_chat("\n  # Title\n\nBody \n")
    contents = {"a.py": "print(1)\n", "b/c.js": "x"}

    assert DocsWriter()._generate_documentation(doc_type, contents) == "# Title\n\nBody"

    [request] = ai_server.requests
    line = "Please generate documentation in %s." % ("Chinese" if language == "zh" else "English")
    assert request.json["messages"] == [
        {"role": "system", "content": instruction + line + "\n"},
        {"role": "user", "content": document_user_message(
            language, ["## a.py\n```\nprint(1)\n\n```", "## b/c.js\n```\nx\n```"])}]
    assert request.json["temperature"] == 0.5


def test_contents_that_empty_their_map_are_all_sent(project, ai_server):
    ai_server.reply_chat("doc")
    output = run_hostile("""
        from docs_writer import DocsWriter
        contents = {"a.py": Emptying("first"), "b.py": "second"}
        contents["a.py"].victims = (contents,)
        print(DocsWriter()._generate_documentation("readme", contents))
    """, project)
    assert output.endswith("\ndoc\n")
    sent = ai_server.last_request.json["messages"][1]["content"]
    assert "## a.py\n```\nfirst\n```\n## b.py\n```\nsecond\n```" in sent


def test_document_request_with_no_files(project, ai_server):
    ai_server.reply_chat("doc")
    DocsWriter()._generate_documentation("readme", {})
    assert ai_server.last_request.json["messages"][1]["content"] == "Relevant project code files:\n\n\n\n" \
        "Please generate professional documentation based on the above code."


@pytest.mark.parametrize(
    "reply, returned, printed",
    [
        ("  \n\t ", "", ""),
        ({"id": "x", "object": "chat.completion", "created": 1, "model": "m", "choices": []}, None,
         "\n✗ AI returned an empty response.\n"),
        ({"id": "x", "object": "chat.completion", "created": 1, "model": "m",
          "choices": [{"index": 0, "message": {"role": "assistant", "content": None}, "finish_reason": "stop"}]},
         None, "\n✗ Error while generating the document: content must be str, not NoneType\n"),
    ],
    ids=["blank", "no-choices", "null-content"],
)
def test_document_replies(project, ai_server, capsys, reply, returned, printed):
    if isinstance(reply, dict):
        ai_server.reply_json("chat", reply)
    else:
        ai_server.reply_chat(reply)
    assert DocsWriter()._generate_documentation("readme", {"a": "b"}) == returned
    assert without_spinner(capsys.readouterr().out) == printed


def test_document_request_without_configuration(project, ai_server, capsys, monkeypatch):
    monkeypatch.delenv("AI_API_URL")
    assert DocsWriter()._generate_documentation("readme", {}) is None
    assert capsys.readouterr().out == "\n✗ Error while generating the document: %s\n" % lingo.t("api_url_not_set")
    assert ai_server.requests == []


def test_document_request_arguments_are_checked(project, ai_server, capsys):
    writer = DocsWriter()
    with pytest.raises(TypeError, match="doc_type"):
        writer._generate_documentation(None, {})
    with pytest.raises(TypeError, match="file_contents"):
        writer._generate_documentation("readme", [("a", "b")])
    with pytest.raises(TypeError, match="doc_type"):
        writer.generate_doc(b"readme")
    assert capsys.readouterr().out == "" and ai_server.requests == []


# ---------------------------------------------------------------------------------------------
# The pipeline and the dialogue

BANNER = ("\n" + RULE + "\nProject Documentation Generator\n" + RULE + "\n"
          "\nSelect the type of document to generate:\n"
          "1. README - Project introduction, installation and usage\n"
          "2. API Documentation - Backend API reference for frontend integration\n"
          "3. Project Structure - Directory layout and module relationships\n")
TYPE_PROMPT = "\nPlease enter your choice (1-3): "
ACTION_PROMPT = "\nChoose an action (s/c/r/q): "
INVALID = "Invalid choice, please try again.\n"
SELECTED = "\n✓ AI selected 1 files\nReason: entry\n\n"


def result_block(document, file_name):
    return ("\n" + RULE + "\nGenerated Document\n" + RULE + "\n" + document + "\n\n" + RULE + "\n"
            "\nWhat would you like to do?\n[s] Save as %s\n[c] Copy to clipboard\n[r] Regenerate\n[q] Quit\n"
            % file_name)


@pytest.fixture
def documented(project, ai_server):
    """A small project and a service that chooses its main file."""
    write(project / "main.py", "# entry point\ndef main():\n    pass\n")

    def script(*documents, files='["main.py"]'):
        for document in documents:
            ai_server.reply_chat('{"files": %s, "reason": "entry"}' % files)
            ai_server.reply_chat(document)
    return script


def test_generate_doc_runs_the_pipeline(documented, ai_server, capsys):
    documented("  # Doc  ")
    assert DocsWriter().generate_doc("api") == "# Doc"
    selection, document = ai_server.requests
    assert "- main.py\n  Definitions: def main()\n  Comments: entry point" in selection.json["messages"][0]["content"]
    assert document.json["messages"][1]["content"] == document_user_message(
        "en", ["## main.py\n```\n# entry point\ndef main():\n    pass\n\n```"])


def test_whole_dialogue_saves_copies_and_regenerates(documented, dialogue, clipboard, project):
    documented("# First\n", "# Second")
    dialogue.answer("", "0", "4", "1.", "one", " 1 ", "S", "c", "save", "y", "", " r ", " s ", "Q")

    docs_writer.run_docs_writer()

    block1, block2 = result_block("# First", "README.md"), result_block("# Second", "README.md")
    saved = "\n✓ Document saved to: %s\n" % (project / "README.md")
    assert without_spinner(dialogue.output()) == (
        BANNER + (TYPE_PROMPT + INVALID) * 5 + TYPE_PROMPT + SELECTED
        + block1 + ACTION_PROMPT + saved
        + block1 + ACTION_PROMPT + "\n✓ Document copied to clipboard!\n"
        + (block1 + ACTION_PROMPT + INVALID) * 3
        + block1 + ACTION_PROMPT + "\nRegenerating document...\n" + SELECTED
        + block2 + ACTION_PROMPT + saved
        + block2 + ACTION_PROMPT + "\nExiting the documentation generator.\n")
    assert (project / "README.md").read_bytes() == b"# Second"
    assert clipboard.read(expect="# First") == "# First"
    assert dialogue.pending == []


def test_copy_leaves_no_other_process_holding_the_output(documented, dialogue, clipboard):
    documented("# Copied\n")
    dialogue.answer("1", "c", "q")

    with output_on_a_pipe() as held:
        docs_writer.run_docs_writer()

    assert clipboard.read(expect="# Copied") == "# Copied"
    assert held.holders == []


@pytest.mark.parametrize("answer, doc_type, file_name", [("2", "api", "API_DOCS.md"),
                                                         ("3", "structure", "PROJECT_STRUCTURE.md")])
def test_each_type_has_its_file_name(documented, dialogue, ai_server, project, answer, doc_type, file_name):
    documented("text")
    dialogue.answer(answer, "s", "q")
    docs_writer.run_docs_writer()
    assert (project / file_name).read_text() == "text"
    assert DESCRIPTIONS["en"][doc_type] in ai_server.requests[0].json["messages"][0]["content"]


def test_saving_replaces_a_planted_link_and_keeps_permissions(documented, dialogue, project, tmp_path):
    documented("new text")
    victim = write(tmp_path / "victim.txt", "untouched")
    os.symlink(victim, project / "README.md")
    write(project / "API_DOCS.md", "old")
    os.chmod(project / "API_DOCS.md", 0o600)
    dialogue.answer("1", "s", "y", "q")
    docs_writer.run_docs_writer()
    assert victim.read_text() == "untouched"
    assert not (project / "README.md").is_symlink() and (project / "README.md").read_text() == "new text"
    assert [p.name for p in project.iterdir() if p.name.endswith(".tmp")] == []


@pytest.mark.parametrize(
    "language, choice, file_name, answer, replaced",
    [
        ("en", "1", "README.md", "", False),
        ("en", "2", "API_DOCS.md", "n", False),
        ("en", "3", "PROJECT_STRUCTURE.md", " Y ", True),
        ("zh", "1", "README.md", "", False),
        ("zh", "1", "README.md", "是", True),
    ],
    ids=["default-keeps", "no-keeps", "yes-replaces", "zh-default-keeps", "zh-yes-replaces"],
)
def test_an_existing_file_is_replaced_only_when_the_user_says_so(documented, dialogue, project, language, choice,
                                                                 file_name, answer, replaced):
    lingo.set_language(language)
    documented("new text")
    write(project / file_name, "the user's own text")
    dialogue.answer(choice, "s", answer, "q")

    docs_writer.run_docs_writer()

    out = without_spinner(dialogue.output())
    question = "\n" + lingo.t("doc_gen_replace_confirm", file_name)
    assert question in out
    if replaced:
        assert (project / file_name).read_text() == "new text"
        assert question + "\n✓ " + lingo.t("doc_gen_saved", project / file_name) + "\n" in out
    else:
        assert (project / file_name).read_text() == "the user's own text"
        assert question + "\nℹ️  " + lingo.t("doc_gen_kept_existing", file_name) + "\n" in out
    assert dialogue.pending == []


def test_the_dialogues_own_file_is_saved_again_without_a_question(documented, dialogue, project):
    documented("# First", "# Second")
    write(project / "README.md", "the user's own text")
    dialogue.answer("1", "s", "y", "s", "r", "s", "q")

    docs_writer.run_docs_writer()

    assert without_spinner(dialogue.output()).count(lingo.t("doc_gen_replace_confirm", "README.md")) == 1
    assert (project / "README.md").read_text() == "# Second"
    assert dialogue.pending == []


# Escape sequences that would set the window title, write the clipboard and hide a link, as a
# terminal shows them once their control characters are made visible.
ESCAPES = "\x1b]0;owned\x07\x1b]52;c;aGk=\x07\x1b]8;;http://x.test\x1b\\link\x1b]8;;\x1b\\"
SHOWN_ESCAPES = "^[]0;owned^G^[]52;c;aGk=^G^[]8;;http://x.test^[\\link^[]8;;^[\\"


def test_outside_texts_are_shown_with_visible_control_characters(project, ai_server, dialogue, clipboard, tmp_path):
    write(project / "main.py", "def main(): pass\n")
    write(tmp_path / ("x" + ESCAPES + ".md"), "outside")
    document = "# Doc" + ESCAPES + "\r\nbody\x9b2J"
    ai_server.reply_chat(json.dumps({"files": ["main.py", "../x" + ESCAPES + ".md"], "reason": "entry" + ESCAPES}))
    ai_server.reply_chat(document)
    dialogue.answer("1", "s", "c", "q")

    docs_writer.run_docs_writer()

    out = without_spinner(dialogue.output())
    assert "\x1b" not in out and "\x9b" not in out and "\x07" not in out
    assert "Reason: entry%s\n" % SHOWN_ESCAPES in out
    assert "Failed to read file ../x%s.md: the path lies outside the project directory\n" % SHOWN_ESCAPES in out
    assert "\n# Doc%s\nbodyM-^[2J\n" % SHOWN_ESCAPES in out
    assert (project / "README.md").read_bytes() == document.encode("utf-8")
    assert clipboard.read(expect=document) == document


def test_failed_save_shows_the_block_again(documented, dialogue, project):
    documented("text")
    (project / "README.md").mkdir()
    dialogue.answer("1", "s", "q")
    docs_writer.run_docs_writer()
    out = without_spinner(dialogue.output())
    failure = "\n✗ Failed to save document: [Errno 21] Is a directory: '%s'\n" % (project / "README.md")
    assert (ACTION_PROMPT + failure + result_block("text", "README.md") + ACTION_PROMPT) in out
    assert (project / "README.md").is_dir()


def test_copy_without_the_clipboard_library(project, dialogue, monkeypatch):
    monkeypatch.setattr(DocsWriter, "generate_doc", lambda self, doc_type: "text")
    monkeypatch.setitem(sys.modules, "pyperclip", None)  # importing it fails
    dialogue.answer("1", "c", "q")
    docs_writer.run_docs_writer()
    assert "\n✗ pyperclip is not installed. Install it with: pip install pyperclip\n" in dialogue.output()


def test_failing_copy(project, dialogue, monkeypatch):
    import pyperclip

    def refuse(text):
        raise pyperclip.PyperclipException("no clipboard here")

    monkeypatch.setattr(DocsWriter, "generate_doc", lambda self, doc_type: "text")
    monkeypatch.setattr(pyperclip, "copy", refuse)
    dialogue.answer("1", "c", "q")
    docs_writer.run_docs_writer()
    assert "\n✗ Failed to copy to clipboard: no clipboard here\n" in dialogue.output()


@pytest.mark.parametrize("files", ['[]', '["missing.py"]'], ids=["no-files", "nothing-readable"])
def test_no_document_ends_the_dialogue(documented, dialogue, ai_server, files):
    if files == "[]":
        ai_server.reply_chat('{"files": []}')
    else:
        documented("", files=files)  # an empty document counts as none
    dialogue.answer("1")
    docs_writer.run_docs_writer()
    out = without_spinner(dialogue.output())
    assert out.endswith("\n✗ Document generation failed\n")
    assert "Generated Document" not in out


def test_failed_regeneration_ends_the_dialogue(documented, dialogue, ai_server):
    documented("first")
    ai_server.reply_chat('{"files": []}')
    dialogue.answer("1", "r")
    docs_writer.run_docs_writer()
    out = without_spinner(dialogue.output())
    assert out.endswith(ACTION_PROMPT + "\nRegenerating document...\n\n✗ AI did not select any files.\n"
                                        "\n✗ Document generation failed\n")
    assert out.count("Generated Document") == 1


@pytest.mark.parametrize("moment", ["type-prompt", "action-prompt", "generation"])
def test_interrupt_after_the_opening_is_reported(project, dialogue, monkeypatch, moment):
    def generate(self, doc_type):
        if moment == "generation":
            raise KeyboardInterrupt
        return "text"

    monkeypatch.setattr(DocsWriter, "generate_doc", generate)
    dialogue.answer(*{"type-prompt": [KeyboardInterrupt], "action-prompt": ["1", KeyboardInterrupt],
                      "generation": ["1"]}[moment])
    docs_writer.run_docs_writer()
    assert dialogue.output().endswith("\n\nDocumentation generation cancelled.\n")


def test_end_of_input_and_errors_are_reported(project, dialogue, monkeypatch):
    docs_writer.run_docs_writer()
    assert dialogue.output().endswith(TYPE_PROMPT + "\n✗ Error during documentation generation: EOF when reading a line\n")

    monkeypatch.setattr(DocsWriter, "generate_doc", lambda self, doc_type: 1 / 0)
    dialogue.answer("2")
    docs_writer.run_docs_writer()
    assert dialogue.output().endswith("\n✗ Error during documentation generation: division by zero\n")


def test_opening_errors_reach_the_caller(project, dialogue, monkeypatch):
    write(project / ".gitignore", b"\xff")
    monkeypatch.setattr(docs_writer, "t", lambda key, *args: (_ for _ in ()).throw(KeyboardInterrupt)
                        if key == "doc_gen_title" else lingo.t(key, *args))
    with pytest.raises(KeyboardInterrupt):
        docs_writer.run_docs_writer()
    # The construction's own line comes before the banner.
    assert dialogue.output() == "Failed to load .gitignore: 'utf-8' codec can't decode byte 0xff in position 0: " \
                                "invalid start byte\n\n" + RULE + "\n"

    monkeypatch.setattr(docs_writer, "DocsWriter", lambda: 1 / 0)
    with pytest.raises(ZeroDivisionError):
        docs_writer.run_docs_writer()


def test_chinese_dialogue(documented, dialogue, project):
    lingo.set_language("zh")
    documented("文档")
    dialogue.answer("1", "q")
    docs_writer.run_docs_writer()
    out = without_spinner(dialogue.output())
    assert out.startswith("\n" + RULE + "\n项目文档生成器\n" + RULE + "\n\n请选择要生成的文档类型：\n"
                          "1. README - 项目介绍、安装与使用说明\n")
    assert out.endswith("[s] 保存为 README.md\n[c] 复制到剪贴板\n[r] 重新生成\n[q] 退出\n"
                        "\n请选择操作 (s/c/r/q): \n退出文档生成器。\n")


def test_ctrl_c_stops_a_long_listing(project):
    import _thread
    import threading

    write(project / "big.py", "# comment line\nclass A: pass\n" * 2_000_000)
    write(project / "big.js", "// comment line\nfunction f() {}\n" * 2_000_000)
    writer = DocsWriter()
    timer = threading.Timer(0.05, _thread.interrupt_main)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            for _ in range(50):
                writer._get_file_list()
    finally:
        timer.cancel()
