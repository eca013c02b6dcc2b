"""The prompt assistant's engine: construction, listing, definitions, project tree, file
selection, reading and answers."""

import os
import random
import re
import sysconfig
from pathlib import Path

import pathspec
import pytest

import lingo
import query_booster
from query_booster import QueryBooster
from reference import plain_query_booster
from remark_harvester import RemarkHarvester

pytestmark = [
    pytest.mark.usefixtures("english"),
    pytest.mark.filterwarnings("ignore:GitWildMatchPattern:DeprecationWarning", "ignore:Possible nested set:FutureWarning"),
]


def write(path, data):
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data.encode("utf-8") if isinstance(data, str) else data)
    return path


def without_spinner(output):
    """Printed output without the spinner's frames, which it draws and clears with carriage returns."""
    return re.sub(r"(\r[^\r\n]*)+\r", "", output)


def reference():
    return plain_query_booster.PlainQueryBooster(RemarkHarvester(), RemarkHarvester.SUPPORTED_EXTENSIONS)


def paths(listing):
    return [entry["path"] for entry in listing]


class Spinner:
    """A stand-in for `loading_context` that records what it is asked to show."""

    events = []

    def __init__(self, message, style):
        Spinner.events.append(("spinner", message, style))

    def __enter__(self):
        Spinner.events.append("enter")

    def __exit__(self, *error):
        Spinner.events.append("exit")


@pytest.fixture
def spinner(monkeypatch):
    Spinner.events = []
    monkeypatch.setattr(query_booster, "loading_context", Spinner)
    return Spinner.events


# ---------------------------------------------------------------------------------------------
# Module and class


def test_module_binds_the_names_it_takes_from_other_modules():
    import chat_link
    import docs_writer
    import spinner_kit
    import vcs_desk

    assert query_booster.t is lingo.t
    assert query_booster.get_language is lingo.get_language
    assert query_booster.create_chat_link is chat_link.create_chat_link
    assert query_booster.loading_context is spinner_kit.loading_context
    assert query_booster.RemarkHarvester is RemarkHarvester
    assert query_booster.get_staged_changes is vcs_desk.get_staged_changes
    assert query_booster.get_unstaged_changes is vcs_desk.get_unstaged_changes
    assert query_booster.run_docs_writer is docs_writer.run_docs_writer
    assert query_booster.pathspec is pathspec


def test_engine_is_a_plain_class_with_its_methods_in_order(project, capsys):
    assert QueryBooster.__bases__ == (object,)
    methods = [name for name in vars(QueryBooster) if not name.startswith("__") or name == "__init__"]
    assert methods == ["__init__", "_load_gitignore", "_extract_definitions_from_file", "_get_file_list",
                       "_generate_project_tree", "_format_file_list_for_ai", "_ask_ai_for_files",
                       "_read_files_content", "_generate_enhanced_prompt", "enhance_prompt"]
    engine = QueryBooster()
    assert list(vars(engine)) == ["current_dir", "gitignore_spec", "remark_harvester"]
    assert engine.current_dir == Path.cwd() and isinstance(engine.current_dir, Path)
    assert engine.gitignore_spec is None
    assert type(engine.remark_harvester) is RemarkHarvester
    assert capsys.readouterr().out == ""


def test_unloadable_gitignore_is_reported_once_and_only_skip_names_prune(project, capsys):
    write(project / ".gitignore", b"*.log\n\xff\n")
    write(project / "a.log", "x")
    write(project / "venv/v.txt", "x")
    engine = QueryBooster()
    assert engine.gitignore_spec is None
    assert capsys.readouterr().out == (
        "Failed to load .gitignore: 'utf-8' codec can't decode byte 0xff in position 6: invalid start byte\n")
    assert paths(engine._get_file_list()) == [".gitignore", "a.log"]
    assert paths(engine._get_file_list()) == [".gitignore", "a.log"]
    assert capsys.readouterr().out == ""


# ---------------------------------------------------------------------------------------------
# The listing


def test_listing_skips_ten_names_as_directories_only_and_sorts_by_path(project):
    for path in ["b.txt", "A.txt", "a/z.txt", "a.txt", "a/b.txt", "env", "sub/venv/x.txt", "Env/e.txt",
                 "Node_Modules/n.txt", ".zevo/comments.json", ".git/config", ".svn/s", ".hg/h", "node_modules/m",
                 "__pycache__/c", ".pytest_cache/p", ".tox/t", ".venv/v", "venv/v", "env.d/x", "venv2/y"]:
        write(project / path, "x")
    os.symlink(project / "a", project / "linked")  # a link to a directory is never entered

    listing = QueryBooster()._get_file_list()

    assert paths(listing) == [".zevo/comments.json", "A.txt", "Env/e.txt", "Node_Modules/n.txt", "a.txt",
                              "a/b.txt", "a/z.txt", "b.txt", "env", "env.d/x", "venv2/y"]


@pytest.mark.parametrize(
    "gitignore, listed",
    [
        ("build/\n", [".gitignore", "keep.txt"]),
        ("build\n", [".gitignore", "keep.txt"]),
        ("*.txt\n!keep.txt\n", [".gitignore", "build/inner/deep.py", "keep.txt"]),
        ("/build/inner\n", [".gitignore", "build/a.txt", "keep.txt"]),
    ],
    ids=["trailing-slash", "bare-name", "negation", "anchored-subdirectory"],
)
def test_listing_honours_the_gitignore(project, gitignore, listed):
    write(project / ".gitignore", gitignore)
    for path in ["build/a.txt", "build/inner/deep.py", "keep.txt"]:
        write(project / path, "x")
    assert paths(QueryBooster()._get_file_list()) == listed


def test_a_matched_directory_is_never_entered(project):
    # A matcher of any kind is asked about directories before their contents; a matched one is
    # not walked at all.
    for path in ["build/a.txt", "src/b.txt", "src/build/c.txt"]:
        write(project / path, "x")
    asked = []

    class Matcher:
        def match_file(self, path):
            asked.append(path)
            return path.endswith("build")

    engine = QueryBooster()
    engine.gitignore_spec = Matcher()

    assert paths(engine._get_file_list()) == ["src/b.txt"]
    assert sorted(asked) == ["build", "src", "src/b.txt", "src/build"]


def test_a_failing_matcher_ends_the_listing(project):
    write(project / "sub/a.txt", "x")

    class Matcher:
        def match_file(self, path):
            raise RuntimeError("matcher broke on " + path)

    engine = QueryBooster()
    engine.gitignore_spec = Matcher()
    with pytest.raises(RuntimeError, match="matcher broke on sub"):
        engine._get_file_list()


def test_entries_carry_comments_and_definitions(project):
    comments = ["// one", "// " + "x" * 150, "// " + "y" * 100, "// four", "// five"]
    write(project / "Main.GO", "\n".join(comments) + "\ntype Server struct {}\nfunc (s *Server) Start() error {\n")
    write(project / "plain.py", "x = 1\n")
    write(project / "defs.py", "class Only:\n    pass\n")
    for name in ["Makefile", ".env", ".go", "notes.md"]:
        write(project / name, "// comment\nfunc F() {}\n")

    entries = {entry["path"]: entry for entry in QueryBooster()._get_file_list()}

    assert entries["Main.GO"] == {"path": "Main.GO", "comments": ["one", "x" * 100, "y" * 100],
                                  "definitions": ["Server", "Start"]}
    assert list(entries["Main.GO"]) == ["path", "comments", "definitions"]
    assert entries["defs.py"] == {"path": "defs.py", "definitions": ["Only"]}
    for name in ["plain.py", "Makefile", ".env", ".go", "notes.md"]:
        assert entries[name] == {"path": name}


def test_harvester_rules_drop_comments_but_not_definitions(project):
    write(project / ".gitignore", "log\n")
    write(project / "catalog.go", "// a comment\nfunc Load() {}\n")
    assert QueryBooster()._get_file_list() == [{"path": ".gitignore"}, {"path": "catalog.go", "definitions": ["Load"]}]


def test_each_call_walks_again(project):
    write(project / "a.py", "def f(): pass\n")
    engine = QueryBooster()
    first = engine._get_file_list()
    assert engine._get_file_list() == first and engine._get_file_list() is not first
    write(project / "b.py", "x")
    assert paths(engine._get_file_list()) == ["a.py", "b.py"]


def test_special_files_are_listed_and_never_opened(project):
    os.mkfifo(project / "pipe.py")
    os.symlink(project / "missing.py", project / "broken.py")
    write(project / "real.rs", "fn main() {}\n")
    assert QueryBooster()._get_file_list() == [
        {"path": "broken.py"}, {"path": "pipe.py"}, {"path": "real.rs", "definitions": ["main"]}]


def test_replaced_harvester_and_extraction_are_used(project):
    write(project / "a.py", "x")
    write(project / "b.txt", "x")
    calls = []

    class Harvester:
        def extract_comments_from_file(self, file_path):
            calls.append(("comments", file_path))
            return {"file": "?", "comments": [{"line": "1", "content": "c" * 120}] * 4}

    class Engine(QueryBooster):
        def _extract_definitions_from_file(self, file_path):
            calls.append(("definitions", file_path))
            return ["Custom"]

    engine = Engine()
    engine.remark_harvester = Harvester()
    assert engine._get_file_list() == [{"path": "a.py", "comments": ["c" * 100] * 3, "definitions": ["Custom"]},
                                       {"path": "b.txt"}]
    assert calls == [("comments", project / "a.py"), ("definitions", project / "a.py")]


def test_listing_of_a_generated_tree_matches_the_reference(project):
    rng = random.Random(11)
    names = ["main.py", "App.JS", "view.tsx", "lib.c", "Util.HPP", "Svc.java", "api.cs", "idx.php", "srv.go",
             "lib.rs", "notes.md", "x.log", "Makefile", ".env", "名前.py", "B.py", "t.tmp"]
    directories = ["", "src", "src/app", "src/build", "docs", "docs/_build", "lib/node_modules/pkg", "tests",
                   "tests/fixtures", ".github", "pkg/sub", "out", "Env", "a", "a.b", "A"]
    bodies = ["# c1\n# c2\n# c3\n# c4\nclass K:\n  pass\ndef f():\n  pass\n",
              "// js comment\nfunction go() {}\nclass W {}\nconst h = () => 1\n",
              "/* block */ int add(int a, int b) { return a; }\nstruct P { int x; };\n",
              "public class Acc { public void deposit(int amount) { } }\n", "plain text\n", ""]
    for directory in directories:
        for name in rng.sample(names, 7):
            write(project / directory / name, rng.choice(bodies))
    write(project / ".gitignore", "*.log\n*.tmp\n!keep.tmp\nout/\ndocs/_build\n/tests/fixtures/\n.env*\n"
                                  "**/app/*.ts\nsrc/**/view.tsx\n# comment\n  \n")
    write(project / "keep.tmp", "x")

    assert QueryBooster()._get_file_list() == reference()._get_file_list()


def standard_library():
    return Path(sysconfig.get_paths()["stdlib"])


def test_listing_and_tree_of_the_standard_library_match_the_reference(monkeypatch):
    monkeypatch.chdir(standard_library())
    engine, plain = QueryBooster(), reference()
    native = engine._get_file_list()
    assert len(native) > 500
    assert native == plain._get_file_list()
    assert engine._generate_project_tree() == plain._generate_project_tree()


# ---------------------------------------------------------------------------------------------
# Definitions


@pytest.mark.parametrize(
    "name, content, definitions",
    [
        ("a.py", "class Foo(Base):\n    def bar(self):\ndef baz():\n    class Inner: pass\nasync def fetch():\n",
         ["Foo", "Inner", "bar", "baz"]),
        ("same.py", "class A:\n    pass\ndef A():\n    pass\n", ["A"]),
        ("latin1.py", b"def caf\xe9():\n    pass\n", ["caf"]),
        ("bom.py", "\ufeffclass Foo:\n    pass\n", []),
        ("blank.py", "x = 1\n\n  \n  class Spread:\n", ["Spread"]),
        ("app.js", "function render(a) {}\nconst load = async () => {}\nlet handler = function() {}\n"
                   "var single = x => x\nexport class Widget extends Base {}\ninterface Props {}\n"
                   "// this class handles input\n", ["Widget", "Props", "handles", "render", "load", "handler"]),
        ("Main.JAVA", "public void deposit(int amount) {\n    } else if (ready) {\n", ["deposit", "if"]),
        ("svc.cs", "internal static int Count(int a)\n    return Compute(a);\n", ["Count", "Compute"]),
        ("idx.php", "public function __construct($a) {}\nfunction &getRef() {}\n$f = function ($x) {};\n",
         ["__construct"]),
        ("srv.go", "type Server struct {}\ntype Reader interface {}\ntype Handler func(w int)\n"
                   "func (s *Server) Start() error {\nfunc Map[T any](x T) {}\n", ["Server", "Reader", "Start"]),
        ("lib.rs", "pub struct Config {}\nenum Mode { A }\npub fn new() -> Self {}\nfn parse<T>(s: &str) {}\n",
         ["Config", "Mode", "new", "parse"]),
        ("lib.c", "static int add(int a, int b) {\n    if (x) {\n    while (n) { }\n    return compute(x);\n}\n"
                  "int main(void);\nvoid Shape::area() const {\nstruct point { int x; };\n",
         ["point", "add", "compute", "main"]),
        ("many.go", "".join("func F%d() {}\n" % i for i in range(30)), ["F%d" % i for i in range(20)]),
        ("repeat.rs", "fn a() {}\n" * 25 + "".join("fn b%d() {}\n" % i for i in range(25)),
         ["a"] + ["b%d" % i for i in range(19)]),
        ("README", "class Foo:\n", []),
        (".bashrc", "function f() {}\n", []),
        ("x.rb", "class Foo\ndef bar\n", []),
        ("empty.hpp", "", []),
    ],
    ids=lambda value: value if isinstance(value, str) and len(value) < 14 and "\n" not in value else "",
)
def test_definitions_of_a_file(project, name, content, definitions):
    path = write(project / name, content)
    assert QueryBooster()._extract_definitions_from_file(path) == definitions
    assert plain_query_booster.extract_definitions(path) == definitions


def test_definitions_of_what_cannot_be_read(project):
    engine = QueryBooster()
    (project / "dir.py").mkdir()
    os.mkfifo(project / "pipe.c")
    assert engine._extract_definitions_from_file(project / "missing.py") == []
    assert engine._extract_definitions_from_file(file_path=project / "dir.py") == []
    assert engine._extract_definitions_from_file(project / "pipe.c") == []
    with pytest.raises(AttributeError):
        engine._extract_definitions_from_file("a.py")


def test_a_pathological_line_is_matched_in_linear_time(project):
    # 24 KB of "a a a ..." with no parenthesis: a backtracking engine needs minutes for the C
    # function expression; the file's real definition after it must still be found.
    path = write(project / "slow.c", "a " * 12000 + "\nint after(void) { return 0; }\n")
    assert QueryBooster()._extract_definitions_from_file(path) == ["after"]


FAMILY_PIECES = {
    ".js": ["function ", "const ", "let ", "var ", "async ", "class ", "interface ", " ", "\n", "=", "(", ")",
            "=>", "{", "}", "foo", "Bar_1", "名前", "x", "\u3000"],
    ".java": ["public ", "private ", "static ", "class ", "enum ", "void ", "int ", "List<T> ", "[]", " ", "\n",
              "\t", "(", ")", "{", "}", "run", "名", "if ", "a"],
    ".cs": ["internal ", "protected ", "struct ", "interface ", "int ", " ", "\n", "(", ")", "{", "Count",
            "x", "<", ">", "\u2003"],
    ".php": ["function ", "&", "class ", "trait ", " ", "\n", "(", ")", "{", "}", "$a", "__c", "f"],
    ".go": ["type ", "func ", "struct", "interface", " ", "\n", "(", ")", "*", "s ", "Server", "{", "}", "x"],
    ".rs": ["fn ", "pub ", "struct ", "trait ", "enum ", " ", "\n", "<", ">", "(", ")", "T", "new", "é"],
    ".cpp": ["int ", "static ", "class ", "struct ", "if ", "while ", "return ", "sizeof", "::", "*", "&", "<",
             ">", " ", "\n", "(", ")", "{", ";", "}", "add", "a", "\u00a0"],
    ".py": ["class ", "def ", "async ", " ", "\n", "    ", "\t", "(", ")", ":", "Foo", "_bar2", "\u2028", "\x0c",
            "\r", "\ufeff", "#"],
}


@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("suffix", sorted(FAMILY_PIECES))
def test_translated_definition_expressions_agree_with_the_host(project, seed, suffix):
    rng = random.Random(seed)
    engine = QueryBooster()
    pieces = FAMILY_PIECES[suffix]
    for number in range(30):
        path = write(project / ("f%d%s" % (number, suffix)), "".join(rng.choice(pieces) for _ in range(200)))
        assert engine._extract_definitions_from_file(path) == plain_query_booster.extract_definitions(path), \
            path.read_text()


# ---------------------------------------------------------------------------------------------
# The project tree


def test_tree_of_a_small_shop(tmp_path, monkeypatch):
    shop = tmp_path / "shop"
    for path in [".git/HEAD", "node_modules/m.js", "src/Models/user.h", "src/utils/text/wrap.c", "src/main.c",
                 ".gitignore", "README.md", "app.log"]:
        write(shop / path, "app.log\n" if path == ".gitignore" else "x")
    monkeypatch.chdir(shop)
    assert QueryBooster()._generate_project_tree() == "\n".join([
        "shop/",
        "├── src/",
        "│   ├── Models/",
        "│   │   └── user.h",
        "│   ├── utils/",
        "│   │   └── text/",
        "│   │       └── wrap.c",
        "│   └── main.c",
        "├── .gitignore",
        "└── README.md",
    ])


def test_tree_order_skip_names_and_links(project):
    for path in ["Zeta/z", "alpha/a", "Makefile", "README.md", "main.c", ".env", "env", "ENV", "venv2/v",
                 ".github/w", "deep/venv/x", "deep/keep", "empty/.placeholder"]:
        write(project / path, "x")
    (project / "empty/.placeholder").unlink()
    write(project / ".git", "gitdir: elsewhere")
    os.symlink(project / "alpha", project / "link")
    os.symlink(project / "nowhere", project / "broken")

    assert QueryBooster()._generate_project_tree() == "\n".join([
        "project/",
        "├── .github/",
        "│   └── w",
        "├── Zeta/",
        "│   └── z",
        "├── alpha/",
        "│   └── a",
        "├── deep/",
        "│   └── keep",
        "├── empty/",
        "├── link/",
        "│   └── a",
        "├── venv2/",
        "│   └── v",
        "├── .env",
        "├── ENV",
        "├── Makefile",
        "├── README.md",
        "├── broken",
        "└── main.c",
    ])


@pytest.mark.parametrize(
    "gitignore, tree",
    [
        ("build\n", ["project/", "└── keep.txt"]),
        ("build/\n", ["project/", "├── build/", "└── keep.txt"]),
        ("*.txt\n!keep.txt\n", ["project/", "├── build/", "│   └── out.bin", "└── keep.txt"]),
    ],
    ids=["bare-name", "trailing-slash", "negation"],
)
def test_tree_honours_the_gitignore(project, gitignore, tree):
    write(project / ".gitignore", gitignore)
    write(project / "build/out.bin", "x")
    write(project / "build/note.txt", "x")
    write(project / "keep.txt", "x")
    (project / ".gitignore").unlink()  # read at construction only
    engine = QueryBooster.__new__(QueryBooster)
    engine.current_dir = project
    engine.gitignore_spec = pathspec.PathSpec.from_lines("gitwildmatch", gitignore.splitlines())
    assert engine._generate_project_tree() == "\n".join(tree)


def test_tree_of_an_empty_directory_is_its_name(project):
    assert QueryBooster()._generate_project_tree() == "project/"


def test_tree_draws_link_cycles_and_repeated_links_once(project, tmp_path):
    # Following links without a record of the directories entered would walk a cycle until the
    # platform refuses the ever longer path, and the whole drawing would fail; links between
    # many directories would multiply the drawing.
    write(project / "a/file.txt", "x")
    os.symlink(project, project / "a/up")
    os.symlink("..", project / "a/parent")
    os.symlink(project / "a", project / "a/self")
    write(tmp_path / "shared/s.txt", "x")
    os.symlink(tmp_path / "shared", project / "first")
    os.symlink(tmp_path / "shared", project / "second")
    tree = QueryBooster()._generate_project_tree()
    assert tree == "\n".join(["project/", "├── a/", "│   ├── parent/", "│   ├── self/", "│   ├── up/",
                              "│   └── file.txt", "├── first/", "│   └── s.txt", "└── second/"])
    assert tree == reference()._generate_project_tree()


def test_tree_of_a_working_directory_removed_later_fails(project):
    engine = QueryBooster()
    engine.current_dir = project / "gone"
    with pytest.raises(FileNotFoundError):
        engine._generate_project_tree()


def test_tree_sorts_names_as_texts_and_matches_the_reference(project):
    for name in [b"caf\xc3\xa9", b"raw-\xff", b"raw-\xe2\x82", b"\xe4\xb8\xad", b"_u", b"a", b"a.b", b"a0",
                 b"\xee\x80\x80"]:
        open(os.path.join(os.fsencode(project), name), "wb").close()
    os.mkdir(os.path.join(os.fsencode(project), b"Zz-\xfe"))
    write(project / ".gitignore", "*.b\n")
    write(project / "sub/dir/f", "x")
    assert QueryBooster()._generate_project_tree() == reference()._generate_project_tree()
    assert "raw-\udcff" in QueryBooster()._generate_project_tree()


def test_tree_with_a_failing_matcher_fails(project):
    write(project / "a", "x")

    class Matcher:
        def match_file(self, path):
            raise ValueError("no answer for " + path)

    engine = QueryBooster()
    engine.gitignore_spec = Matcher()
    with pytest.raises(ValueError, match="no answer for a"):
        engine._generate_project_tree()
