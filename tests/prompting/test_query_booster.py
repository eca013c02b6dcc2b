"""The prompt assistant's engine: construction, listing, definitions, project tree, file
selection, reading and answers."""

import importlib
import json
import os
import random
import re
import subprocess
import sys
import sysconfig
from pathlib import Path

import pathspec
import pytest

import docs_writer
import lingo
import query_booster
from helpers.files import outside_work_trees
from query_booster import QueryBooster
from reference import plain_docs_listing, plain_query_booster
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


def standard_library():
    return outside_work_trees(sysconfig.get_paths()["stdlib"])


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


def test_listing_and_tree_of_the_standard_library_match_the_reference(monkeypatch):
    monkeypatch.chdir(standard_library())
    engine, plain = QueryBooster(), reference()
    native = engine._get_file_list()
    assert len(native) > 500
    assert native == plain._get_file_list()
    assert engine._generate_project_tree() == plain._generate_project_tree()


def test_listing_and_tree_of_a_folder_that_takes_many_reads_of_its_entries(project):
    # Long names: the system hands the folder's entries over in several reads.
    for number in range(600):
        write(project / "big" / ("%03d%s.txt" % (number, "n" * 200)), "")
    write(project / "big" / "sub" / "inner.py", "x = 1\n")
    engine, plain = QueryBooster(), reference()
    native = engine._get_file_list()
    assert len(native) == 601
    assert native == plain._get_file_list()
    assert engine._generate_project_tree() == plain._generate_project_tree()


HUGE_FILE_CHILD = """
import importlib, json, resource, sys
from pathlib import Path
engine = getattr(importlib.import_module(sys.argv[1]), sys.argv[2])()
with open("/proc/self/status") as status:
    size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
limit = size + (1 << 30)
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
listing = engine._get_file_list()
print(json.dumps([listing, engine._extract_definitions_from_file(Path("huge.py"))]))
"""


@pytest.mark.parametrize("module, engine", [("query_booster", "QueryBooster"), ("docs_writer", "DocsWriter")])
def test_a_huge_file_is_listed_from_its_start_within_a_memory_limit(project, module, engine):
    # 4 GiB that take no disk: reading it whole would need more memory than the child may have.
    with open(write(project / "huge.py", "# the entry point\nclass Engine:\n    pass\ndef start():\n"), "r+b") as f:
        f.truncate(4 << 30)
    write(project / "small.py", "# small\ndef tiny():\n    pass\n")

    child = subprocess.run([sys.executable, "-c", HUGE_FILE_CHILD, module, engine], capture_output=True,
                           text=True, cwd=project)

    assert child.returncode == 0, child.stderr
    listing, definitions = json.loads(child.stdout)
    huge = next(entry for entry in listing if entry["path"] == "huge.py")
    assert huge["comments"] == ["the entry point"]
    assert huge["definitions"] == definitions and definitions
    assert len(listing) == 2


def bytes_read():
    with open("/proc/self/io") as io:
        return next(int(line.split()[1]) for line in io if line.startswith("rchar:"))


@pytest.mark.parametrize("module, engine", [("query_booster", "QueryBooster"), ("docs_writer", "DocsWriter")])
def test_a_listed_file_is_read_once(project, module, engine):
    # The comments and the definitions come from one read of the file.
    size = 3 << 20
    body = "# head\ndef first():\n    pass\n"
    write(project / "big.py", body + "x = 1\n" * ((size - len(body)) // 6))
    lister = getattr(importlib.import_module(module), engine)()
    first = lister._get_file_list()

    before = bytes_read()
    assert lister._get_file_list() == first
    read = bytes_read() - before

    assert first[0]["comments"] == ["head"] and first[0]["definitions"]
    assert size <= read < size * 3 // 2


# Fifty lines of the kinds a project's .gitignore holds (negations, directory-only lines, anchored
# lines, character classes, "**"), chosen so that they leave out part of both real trees.
FIFTY_LINES = [
    "__pycache__/", "*.py[cod]", "*.so", "*.egg-info/", ".venv/", "coverage/", "*.log", "!important.log", "/out",
    "docs/_build/", "*.swp", ".idea/", "*.o", "target/", "**/generated/*.js", "test_*.py", "!test_os*.py", "*.h",
    "!std*.h", "linux/", "/asm*", "**/bits/**", "encodings/cp*", "lib2to3", "*config*", "!*.c",
    "x86_64-linux-gnu/c++/", "[a-c]*.py", "?.py", "**/tests/data/**", "idlelib/Icons/", "*.txt", "!README.txt",
    "sys/*.h", "net*/", "*.hpp", "/email/", "**/_*", "!__init__.py", "curses/**", "*~", "*.bak", "tk*/",
    "json/tool.py", "unittest/test/", "**/sub?/", "*.[ch]", "!*.pyi", "xml/dom/", "turtledemo",
]


@pytest.mark.parametrize("tree", [standard_library, lambda: Path("/usr/include")], ids=["stdlib", "usr-include"])
def test_listings_and_tree_of_real_trees_with_fifty_lines_match_the_reference(monkeypatch, tree):
    tree = tree()
    if not tree.is_dir():
        pytest.skip("no such tree here")
    monkeypatch.chdir(tree)
    spec = pathspec.PathSpec.from_lines("gitwildmatch", FIFTY_LINES)
    engine, plain = QueryBooster(), reference()
    writer, plain_writer = docs_writer.DocsWriter(), plain_docs_listing.PlainDocsListing(
        RemarkHarvester(), RemarkHarvester.SUPPORTED_EXTENSIONS)
    for lister in (engine, plain, writer, plain_writer):
        lister.gitignore_spec = spec
    # The reference's definitions of C headers take minutes in the interpreter's `re`: the
    # prompt assistant's listing is compared by its paths, the writer's whole.
    paths_only = plain_query_booster.PlainQueryBooster(RemarkHarvester(), set())
    paths_only.gitignore_spec = spec

    native = writer._get_file_list()
    assert 300 < len(native) and native == plain_writer._get_file_list()
    assert paths(engine._get_file_list()) == paths(paths_only._get_file_list())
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
    # A `.git` file, as a linked worktree's or a submodule's, that leads to a repository kept elsewhere.
    subprocess.run(["git", "init", "--quiet", "--separate-git-dir", str(project.parent / "kept.git"), str(project)],
                   check=True)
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
    write(project / "shared/s.txt", "x")
    os.symlink(project / "shared", project / "first")
    os.symlink("shared", project / "second")
    tree = QueryBooster()._generate_project_tree()
    assert tree == "\n".join(["project/", "├── a/", "│   ├── parent/", "│   ├── self/", "│   ├── up/",
                              "│   └── file.txt", "├── first/", "│   └── s.txt", "├── second/", "└── shared/",
                              "    └── s.txt"])
    assert tree == reference()._generate_project_tree()


TREE_WITHOUT_LINK = ["└── src/", "    └── main.py"]


@pytest.mark.parametrize(
    "target, below_link",
    [
        ("..", []),
        ("{outside}", []),
        ("/", []),
        ("{outside}/../project/src/../..", []),
        (".", []),
        ("src/..", []),
        ("src", ["│   └── main.py"]),
        ("{outside}/../project/src", ["│   └── main.py"]),
    ],
    ids=["parent", "outside-folder", "file-system-root", "back-out-through-inside", "loop-to-itself",
         "loop-through-inside", "inside-folder", "inside-through-outside"],
)
def test_tree_enters_only_links_that_stay_inside(project, tmp_path, ai_server, target, below_link):
    # What lies behind a link out of the project is no part of the request: not the neighbours'
    # names, not the whole system (whose /proc even fails the walk).
    write(tmp_path / "NEIGHBOUR-FILE.txt", "x")
    write(tmp_path / "outside/NEIGHBOUR-SECRET.txt", "x")
    write(project / "src/main.py", "# entry\ndef main():\n    pass\n")
    os.symlink(target.format(outside=tmp_path / "outside"), project / "link")
    expected = "\n".join(["project/", "├── link/"] + below_link + TREE_WITHOUT_LINK)

    engine = QueryBooster()
    assert engine._generate_project_tree() == expected
    assert reference()._generate_project_tree() == expected

    ai_server.reply_chat('{"files": ["src/main.py"]}')
    ai_server.reply_chat("Answer.")
    assert engine.enhance_prompt("Explain the entry point", "question") == "Answer."
    selection, answer = ai_server.requests
    for request in (selection, answer):
        assert "NEIGHBOUR" not in request.body.decode("utf-8", "replace")
    assert expected in answer.json["messages"][1]["content"]
    assert len(answer.body) < 20000


def test_tree_passes_over_a_directory_too_long_to_open(project):
    # Deeper than the platform lets a path be opened; only the names that can be looked at show.
    name = "d" * 200
    descriptor = os.open(project, os.O_RDONLY)
    try:
        for _ in range(30):
            os.mkdir(name, dir_fd=descriptor)
            inner = os.open(name, os.O_RDONLY, dir_fd=descriptor)
            os.close(descriptor)
            descriptor = inner
    finally:
        os.close(descriptor)
    write(project / "top.txt", "x")

    tree = QueryBooster()._generate_project_tree().split("\n")
    assert tree[:2] == ["project/", "├── " + name + "/"]
    assert tree[-1] == "└── top.txt"
    assert 10 < len(tree) < 30
    assert [entry["path"] for entry in QueryBooster()._get_file_list()] == ["top.txt"]


def test_tree_sent_to_the_service_escapes_names_that_are_not_utf8(project, ai_server):
    for name in [b"raw-\xff.txt", b"caf\xc3\xa9.txt"]:
        open(os.path.join(os.fsencode(project), name), "wb").close()
    os.mkdir(os.path.join(os.fsencode(project), b"dir-\xfe"))
    engine = QueryBooster()
    tree = engine._generate_project_tree()
    assert tree == "\n".join(["project/", "├── dir-\\xfe/", "├── café.txt", "└── raw-\\xff.txt"])

    ai_server.reply_chat("Answer.")
    assert engine._generate_enhanced_prompt("task", {}, "question") == "Answer."
    assert tree in ai_server.requests[0].json["messages"][1]["content"]


def test_tree_of_a_working_directory_removed_later_fails(project):
    engine = QueryBooster()
    engine.current_dir = project / "gone"
    with pytest.raises(FileNotFoundError):
        engine._generate_project_tree()


def test_tree_sorts_names_as_texts_and_matches_the_reference(project):
    # ASCII names beside decoded ones that share their start, sort just past the ASCII range, or
    # decode to escapes that sort between other code points.
    for name in [b"caf\xc3\xa9", b"raw-\xff", b"raw-\xe2\x82", b"\xe4\xb8\xad", b"_u", b"a", b"a.b", b"a0",
                 b"\xee\x80\x80", b"caf", b"cafe", b"\x7f", b"\xc2\x80", b"~", b"\xed\xa0\x80", b"\xef\xbf\xbd", b"\xff"]:
        open(os.path.join(os.fsencode(project), name), "wb").close()
    for name in [b"Zz-\xfe", b"Zz", b"Z\xc3\xa9", b"Zz-"]:
        os.mkdir(os.path.join(os.fsencode(project), name))
    write(project / ".gitignore", "*.b\n")
    write(project / "sub/dir/f", "x")
    assert QueryBooster()._generate_project_tree() == reference()._generate_project_tree()
    assert "raw-\\xff" in QueryBooster()._generate_project_tree()


def test_tree_with_a_failing_matcher_fails(project):
    write(project / "a", "x")

    class Matcher:
        def match_file(self, path):
            raise ValueError("no answer for " + path)

    engine = QueryBooster()
    engine.gitignore_spec = Matcher()
    with pytest.raises(ValueError, match="no answer for a"):
        engine._generate_project_tree()


# ---------------------------------------------------------------------------------------------
# The listing text


@pytest.mark.parametrize(
    "file_list, text",
    [
        ([], ""),
        ([{"path": "a.py"}], "📄 a.py"),
        ([{"path": "a.py", "definitions": [], "comments": []}], "📄 a.py"),
        ([{"path": "a.py", "definitions": ["A", "b"]}], "📄 a.py\n  ├─ 定义: A, b"),
        ([{"path": "a.py", "comments": ["only"]}], "📄 a.py\n  └─ 注释: only"),
        ([{"path": "a", "comments": ["c1", "multi\nline", "c3"], "definitions": ["d%d" % i for i in range(20)]},
          {"path": "b/c.js"}],
         "📄 a\n  ├─ 定义: " + ", ".join("d%d" % i for i in range(20)) + "\n  └─ 注释: c1 | multi\nline | c3"
         "\n\n📄 b/c.js"),
    ],
    ids=["empty", "path-only", "empty-lists", "definitions-only", "comments-only", "full"],
)
def test_listing_text(project, file_list, text):
    assert QueryBooster()._format_file_list_for_ai(file_list) == text


# ---------------------------------------------------------------------------------------------
# Stage one: the AI service chooses the files

SELECTION_INSTRUCTION = '你是一个代码分析助手。用户会提供一个任务提示词和项目的文件列表（包含文件中的函数/类定义和注释信息）。\n你需要分析这个提示词，然后从文件列表中选择最相关的文件。\n\n文件列表格式说明：\n- 每个文件会显示其路径\n- 如果是代码文件，会显示其中的函数、类、方法等定义\n- 如果有注释，会显示部分注释内容作为参考\n\n请严格按照以下JSON格式返回：\n{\n    "files": ["file1.py", "file2.py", ...],\n    "reason": "选择这些文件的原因"\n}\n\n注意：\n1. 只返回JSON格式，不要有其他文字\n2. files数组中的文件路径必须从提供的文件列表中选择（只填写路径部分，如"src/main.py"）\n3. 选择最多7-8个最相关的文件（严格限制，数字越小越好）\n4. 优先选择代码文件，避免选择配置文件或文档文件（除非任务明确需要）\n5. 充分利用函数/类定义和注释信息来判断文件的相关性\n6. '


def selection_messages(language, task, listing_text):
    line = "请用中文回复。" if language == "zh" else "Please respond in English."
    return [{"role": "system", "content": SELECTION_INSTRUCTION + line + "\n"},
            {"role": "user", "content": "用户任务提示词：\n" + task + "\n\n项目文件列表（包含定义和注释信息）：\n" +
             listing_text + "\n\n请分析并返回需要查看的文件路径。"}]


@pytest.mark.parametrize("language", ["zh", "en", "zh-cn"])
def test_selection_request(project, ai_server, capsys, spinner, language):
    lingo.set_language(language)
    ai_server.reply_chat('{"files": ["a.py"], "reason": "core"}')
    file_list = [{"path": "a.py", "definitions": ["f"], "comments": ["hello"]}, {"path": "b.txt"}]

    assert QueryBooster()._ask_ai_for_files("Fix the {login} bug", file_list) == ["a.py"]

    [request] = ai_server.requests
    assert request.json["messages"] == selection_messages(
        language, "Fix the {login} bug", "📄 a.py\n  ├─ 定义: f\n  └─ 注释: hello\n\n📄 b.txt")
    assert request.json["temperature"] == 0.3
    assert request.json.get("max_tokens") is None and not request.json.get("stream")
    assert spinner == [] and capsys.readouterr().out == ""


def test_selection_with_an_empty_listing_still_asks(project, ai_server):
    ai_server.reply_chat('{"files": ["x"]}')
    QueryBooster()._ask_ai_for_files("task", [])
    assert ai_server.last_request.json["messages"][1]["content"].endswith(
        "项目文件列表（包含定义和注释信息）：\n\n\n请分析并返回需要查看的文件路径。")


@pytest.mark.parametrize(
    "content, returned, printed",
    [
        ('{"files": ["src/a.py", "nowhere.py", "src/a.py"] , "reason": "why"}',
         ["src/a.py", "nowhere.py", "src/a.py"], ""),
        (' \n{"files": ["f%d" for i]}'.replace('"f%d" for i', ", ".join('"f%d"' % i for i in range(10))),
         ["f%d" % i for i in range(10)], ""),
        ('```json\n{"files": ["a.py"], "reason": "fenced"}\n```', ["a.py"], ""),
        ('  ```\n{"files": ["a.py"]}\n```  \n', ["a.py"], ""),
        ('{"files": [1, null, ["x"]]}', [1, None, ["x"]], ""),
        ('```{"files": ["a.py"]}```', None, "Failed to parse AI response as JSON: Expecting value: line 1 column 1 (char 0)\n"),
        ('Here you are:\n```json\n{"files": ["a.py"]}\n```', None,
         "Failed to parse AI response as JSON: Expecting value: line 1 column 1 (char 0)\n"),
        ('```json\n{"files": ["a.py"]}\n```\nHope it helps', None,
         "Failed to parse AI response as JSON: Extra data: line 2 column 1 (char 20)\n"),
        ("```", None, "Failed to parse AI response as JSON: Expecting value: line 1 column 1 (char 0)\n"),
        ("", None, "Failed to parse AI response as JSON: Expecting value: line 1 column 1 (char 0)\n"),
        ('{"files": [], "reason": "none fit"}', None, "No files were selected. Operation cancelled.\n"),
        ('{"reason": "only a reason"}', None, "No files were selected. Operation cancelled.\n"),
        ('{"files": null}', None, "No files were selected. Operation cancelled.\n"),
        ('{"files": 0}', None, "No files were selected. Operation cancelled.\n"),
        ('{"files": "a.py"}', None, "Error during analysis: files must be list, not str\n"),
        ('{"files": {"a": 1}}', None, "Error during analysis: files must be list, not dict\n"),
        ('{"files": true}', None, "Error during analysis: files must be list, not bool\n"),
        ('["a.py", "b.py"]', None, "Error during analysis: 'list' object has no attribute 'get'\n"),
    ],
    ids=["bare", "more-than-eight", "fenced-json", "fenced-spaced", "not-texts", "one-line-fence",
         "prose-before", "text-after", "only-fence", "empty", "empty-files", "no-files-key", "null-files",
         "zero-files", "files-text", "files-object", "files-true", "array"],
)
def test_selection_replies(project, ai_server, capsys, content, returned, printed):
    ai_server.reply_chat(content)
    assert QueryBooster()._ask_ai_for_files("task", []) == returned
    assert capsys.readouterr().out == printed


@pytest.mark.parametrize(
    "choices, printed",
    [
        ([], "✗ AI response error\n"),
        ([{"index": 0, "message": {"role": "assistant", "content": None}, "finish_reason": "stop"}],
         "Error during analysis: 'NoneType' object has no attribute 'strip'\n"),
    ],
    ids=["no-choices", "null-content"],
)
def test_selection_unusable_replies(project, ai_server, capsys, choices, printed):
    ai_server.reply_json("chat", {"id": "x", "object": "chat.completion", "created": 1, "model": "m",
                                  "choices": choices})
    assert QueryBooster()._ask_ai_for_files("task", []) is None
    assert capsys.readouterr().out == printed


def test_selection_failures_print_one_line(project, ai_server, capsys, monkeypatch):
    ai_server.reply_error("chat", 500, "boom", times=3)
    engine = QueryBooster()
    assert engine._ask_ai_for_files("task", []) is None
    out = capsys.readouterr().out
    assert out.startswith("Error during analysis: ") and "boom" in out and out.count("\n") == 1

    monkeypatch.delenv("AI_API_KEY")
    sent = len(ai_server.requests)
    assert engine._ask_ai_for_files("task", [{"path": "a"}]) is None
    assert capsys.readouterr().out == "Error during analysis: %s\n" % lingo.t("api_key_not_set")
    assert len(ai_server.requests) == sent


@pytest.mark.parametrize(
    "arguments",
    [(None, []), (b"task", []), ("task", None), ("task", ({"path": "a"},)), ("task", "a.py")],
    ids=["prompt-none", "prompt-bytes", "list-none", "list-tuple", "list-text"],
)
def test_selection_refuses_wrong_argument_types(project, ai_server, capsys, arguments):
    with pytest.raises(TypeError):
        QueryBooster()._ask_ai_for_files(*arguments)
    assert ai_server.requests == [] and capsys.readouterr().out == ""


def test_interrupt_during_the_selection_reaches_the_caller(project, monkeypatch):
    class Client:
        def chat_completion(self, messages, temperature):
            raise KeyboardInterrupt

    monkeypatch.setattr(query_booster, "create_chat_link", Client)
    with pytest.raises(KeyboardInterrupt):
        QueryBooster()._ask_ai_for_files("task", [])


# ---------------------------------------------------------------------------------------------
# Reading the chosen files


def test_reading_chosen_files(project, capsys):
    write(project / "a.py", "print(1)\r\nprint(2)\r")
    write(project / "empty.txt", "")
    write(project / "bad.txt", b"ok\n\xff")
    write(project / "bom.md", "\ufeffheading")
    (project / "folder").mkdir()
    os.mkfifo(project / "pipe.txt")

    contents = QueryBooster()._read_files_content(
        ["a.py", "missing.py", "folder", "pipe.txt", "bad.txt", "bom.md", "a.py", "empty.txt"])

    decode_error = "'utf-8' codec can't decode byte 0xff in position 3: invalid start byte"
    assert list(contents.items()) == [
        ("a.py", "print(1)\nprint(2)\n"), ("bad.txt", "# read failed: " + decode_error),
        ("bom.md", "\ufeffheading"), ("empty.txt", "")]
    assert capsys.readouterr().out == "Failed to read file bad.txt: %s\n" % decode_error


LIMIT_LINES = {
    "en": "\n⚠️  Warning: Too many files selected (%d files). Maximum limit is 8 files.\n"
          "ℹ️  Reading first 8 files only.\n",
    "zh": "\n⚠️  警告： 选择的文件过多（%d 个文件）。最多读取 8 个文件。\n"
          "ℹ️  仅读取前 8 个文件。\n",
}


@pytest.mark.parametrize("language", ["en", "zh"])
@pytest.mark.parametrize("count", [8, 9, 12])
def test_at_most_eight_files_are_looked_at(project, capsys, count, language):
    lingo.set_language(language)
    names = ["f%02d.txt" % i for i in range(count)]
    for name in names[:8]:
        write(project / name, name)
    for name in names[8:]:
        write(project / name, b"\xff")  # never read: no failure line

    contents = QueryBooster()._read_files_content(names)

    assert list(contents) == names[:8]
    assert capsys.readouterr().out == (LIMIT_LINES[language] % count if count > 8 else "")


def test_eight_missing_paths_give_an_empty_map(project):
    write(project / "real.txt", "x")
    assert QueryBooster()._read_files_content(["gone%d" % i for i in range(8)] + ["real.txt"] * 4) == {}


def test_paths_outside_the_project_are_passed_over(project, capsys, tmp_path):
    secret = write(tmp_path / "secret.txt", "top secret")
    write(project / "inside.txt", "fine")
    os.symlink(secret, project / "link.txt")
    os.symlink(project / "inside.txt", project / "alias.txt")
    os.symlink(tmp_path, project / "up")

    contents = QueryBooster()._read_files_content(
        [str(secret), "../secret.txt", "link.txt", "up/secret.txt", "alias.txt", "sub/../inside.txt"])

    assert contents == {"alias.txt": "fine"}
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("name", [".env", ".env.local", "config/.env.production"])
def test_environment_files_are_never_sent(project, capsys, name):
    write(project / name, "API_KEY=sk-secret")
    os.symlink(project / name, project / "innocent.txt")

    contents = QueryBooster()._read_files_content([name, "innocent.txt"])

    refused = "# read failed: .env files are never sent to the AI service"
    assert contents == {name: refused, "innocent.txt": refused}
    assert "sk-secret" not in capsys.readouterr().out


def test_elements_that_are_no_usable_path_text_are_passed_over(project, capsys):
    write(project / "a.txt", "A")
    contents = QueryBooster()._read_files_content(
        [1, None, ["a.txt"], {"p": 1}, True, "a\0.txt", "x" * 5000, "a.txt"])
    assert contents == {"a.txt": "A"}
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("value", [None, ("a",), "a", {"a": 1}])
def test_reading_needs_a_list(project, value):
    with pytest.raises(TypeError, match="file_paths must be list"):
        QueryBooster()._read_files_content(value)


# ---------------------------------------------------------------------------------------------
# Stage two: the answer

QUESTION = '你是一个智能代码助手。用户会提供：\n1. 他们的问题\n2. 相关的代码文件内容\n\n你的任务是基于提供的代码文件内容，直接回答用户的问题。\n回答应该：\n1. 准确、具体、有帮助\n2. 引用相关代码片段作为依据\n3. 清晰地解释代码的逻辑和实现\n4. 如果问题与代码无关，请明确说明\n\n'
QUESTION_CONCISE = '你是一个智能代码助手。用户会提供：\n1. 他们的问题\n2. 相关的代码文件内容\n\n你的任务是基于提供的代码文件内容，简洁地回答用户的问题。\n回答应该：\n1. 高度简洁，控制在3-5句话以内\n2. 直接给出答案，不需要过多解释\n3. 只在必要时引用关键代码片段\n4. 避免冗长的背景说明\n\n严格要求：保持简洁，直奔主题。\n\n'
REVIEW = '你是一个专业的代码审查专家。用户会提供：\n1. 用户的审查要求或问题\n2. Git diff（暂存或未暂存的修改）\n3. 相关的代码文件内容作为上下文\n\n你的任务是基于提供的git diff和代码上下文，对代码修改进行专业审查。\n审查应该：\n1. 分析修改的目的和影响\n2. 指出潜在的问题、风险或改进建议\n3. 检查代码质量、性能、安全性等方面\n4. 评估修改是否符合最佳实践\n5. 提供具体的改进建议（如有必要）\n6. 如果用户有特定审查要求，重点关注这些方面\n\n'
REVIEW_CONCISE = '你是一个专业的代码审查专家。用户会提供：\n1. 用户的审查要求或问题\n2. Git diff（暂存或未暂存的修改）\n3. 相关的代码文件内容作为上下文\n\n你的任务是基于提供的git diff和代码上下文，对代码修改进行简洁的审查。\n审查应该：\n1. 高度简洁，控制在5-10句话以内\n2. 只指出最关键的问题或风险（如有）\n3. 不提供详细的代码示例或具体实现方案\n4. 快速评估修改是否合理\n5. 如果没有明显问题，简要说明修改看起来合理即可\n6. 如果用户有特定审查要求，聚焦在这些方面\n\n严格要求：保持简洁，避免冗长的解释。\n\n'
CODE_SEARCH = '你是一个代码搜索专家。用户会提供：\n1. 搜索需求或查询\n2. 相关的代码文件内容\n\n你的任务是根据用户的搜索需求，在提供的代码文件中查找相关的代码段。\n\n输出格式要求（非常重要）：\n每个找到的代码段必须严格按照以下格式输出：\n\n文件路径:行号\n```\n代码内容\n```\n简要说明\n\n例如：\nsrc/main.py:45\n```python\ndef process_data(input_data):\n    return input_data.strip()\n```\n数据处理函数\n\n重要规则：\n1. 文件路径必须是相对路径（相对于项目根目录）\n2. 必须包含准确的行号\n3. 路径和行号之间用冒号(:)分隔，格式为 "路径:行号"\n4. 代码段要完整且有上下文\n5. 每个代码段都要有简要说明其用途\n6. 如果找到多个相关代码段，按相关性排序\n7. 如果没找到相关代码，明确说明\n\n'
PROMPT_OPENING = '你是一个提示词工程专家。用户会提供：\n1. 他们的原始任务提示词\n2. 相关的代码文件内容\n\n'
DETAILED = '你的任务是生成一个增强版的提示词，这个提示词应该：\n1. 包含原始任务的核心意图\n2. 融入相关代码的上下文信息\n3. 明确技术栈和实现细节\n4. 提供具体的实现建议和代码示例\n5. 清晰、具体、可执行\n6. 适合直接发给AI助手使用'
CONCISE = '你的任务是生成一个简洁的增强版提示词，这个提示词应该：\n1. 包含原始任务的核心意图\n2. 提及相关的关键文件和技术栈\n3. 保持高度简洁，不超过5-8句话\n4. 绝对禁止：提供任何代码实现细节、具体步骤、实现建议或方案\n5. 只描述"要做什么"和"相关上下文"，不描述"怎么做"\n6. 适合直接发给AI助手，让AI自主决定所有实现细节\n\n严格要求：简洁版提示词长度应控制在原始提示词的2-3倍以内，重点是上下文而非实现方案。'
PROMPT_CLOSING = '\n\n只返回增强后的提示词内容，不要有其他说明文字。\n'

FORMS = {
    # mode: (system text, language-line kind, heading, diff shown, files heading, closing, spinner)
    "detailed": (PROMPT_OPENING + DETAILED + PROMPT_CLOSING, "prompt", "原始提示词：\n", False, "相关代码文件：\n",
                 "\n\n请生成增强版提示词。", None),
    "concise": (PROMPT_OPENING + CONCISE + PROMPT_CLOSING, "prompt", "原始提示词：\n", False, "相关代码文件：\n",
                "\n\n请生成增强版提示词。", None),
    "question": (QUESTION, "answer", "用户问题：\n", False, "相关代码文件：\n",
                 "\n\n请基于以上代码内容回答用户的问题。", "AI正在回答问题..."),
    "question_concise": (QUESTION_CONCISE, "answer", "用户问题：\n", False, "相关代码文件：\n",
                         "\n\n请简洁地回答用户的问题。", "AI正在回答问题..."),
    "diff_review": (REVIEW, "answer", "用户审查要求：\n", True, "相关代码文件（作为上下文）：\n",
                    "\n\n请基于以上信息审查代码修改。", "AI正在审查代码修改..."),
    "diff_review_concise": (REVIEW_CONCISE, "answer", "用户审查要求：\n", True, "相关代码文件（作为上下文）：\n",
                            "\n\n请简洁地审查这些代码修改。", "AI正在快速审查代码修改..."),
    "code_search": (CODE_SEARCH, "answer", "用户搜索需求：\n", False, "代码文件内容：\n",
                    "\n\n请根据用户需求查找相关的代码段，并严格按照要求的格式输出。", "AI正在搜索相关代码段..."),
}

LANGUAGE_LINES = {
    ("prompt", True): "请用中文生成增强提示词。",
    ("prompt", False): "Please generate the enhanced prompt in English.",
    ("answer", True): "请用中文回答用户问题。",
    ("answer", False): "Please answer the user's question in English.",
}


def answer_messages(form, language, task, tree, files_block, diff):
    system, kind, heading, shows_diff, files_heading, closing, _ = FORMS[form]
    user = heading + task + "\n\n项目结构：\n```\n" + tree + "\n```\n\n"
    if shows_diff:
        user += "Git Diff（代码修改）：\n```diff\n" + diff + "\n```\n\n"
    user += files_heading + files_block + closing
    return [{"role": "system", "content": system + LANGUAGE_LINES[kind, language == "zh"]},
            {"role": "user", "content": user}]


@pytest.mark.parametrize("language", ["zh", "en"])
@pytest.mark.parametrize("mode, form", [(mode, mode) for mode in FORMS] + [("Detailed", "concise"), ("", "concise"),
                                                                           ("review", "concise")])
def test_answer_request(project, ai_server, spinner, capsys, language, mode, form):
    lingo.set_language(language)
    write(project / "src/app.py", "x")
    ai_server.reply_chat("  \n The answer. \n")
    contents = {"src/app.py": "print(1)\n```\n", "b.txt": ""}

    answer = QueryBooster()._generate_enhanced_prompt("Do {it}", contents, mode, "diff --git a/b b/b\n--- a/b\n+++ b/b\n@@ -0,0 +1 @@\n+x")

    assert answer == "The answer."
    [request] = ai_server.requests
    assert request.json["messages"] == answer_messages(
        form, language, "Do {it}", "project/\n└── src/\n    └── app.py",
        "## src/app.py\n```\nprint(1)\n```\n\n```\n## b.txt\n```\n\n```", "diff --git a/b b/b\n--- a/b\n+++ b/b\n@@ -0,0 +1 @@\n+x")
    assert request.json["temperature"] == 0.7
    assert request.json.get("max_tokens") is None and not request.json.get("stream")
    expected_spinner = FORMS[form][6] or lingo.t("query_booster_generating")
    assert spinner == [("spinner", expected_spinner, "dots"), "enter", "exit"]
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("mode", ["diff_review", "diff_review_concise", "question"])
def test_answer_with_an_empty_map_and_diff(project, ai_server, mode):
    QueryBooster()._generate_enhanced_prompt("task", {}, mode)
    user = ai_server.last_request.json["messages"][1]["content"]
    assert user == answer_messages(mode, "en", "task", "project/", "", "")[1]["content"]
    if mode != "question":
        assert "```diff\n\n```" in user


@pytest.mark.parametrize(
    "reply, answer, printed",
    [
        ({"content": " \n\t "}, "", ""),
        ({"content": None}, None, "Error during prompt generation: 'NoneType' object has no attribute 'strip'\n"),
        (None, None, "✗ AI response error\n"),
    ],
    ids=["blank", "null-content", "no-choices"],
)
def test_answer_replies(project, ai_server, capsys, reply, answer, printed):
    choices = [] if reply is None else [
        {"index": 0, "message": dict(role="assistant", **reply), "finish_reason": "stop"}]
    ai_server.reply_json("chat", {"id": "x", "object": "chat.completion", "created": 1, "model": "m",
                                  "choices": choices})
    assert QueryBooster()._generate_enhanced_prompt("task", {}) == answer
    assert without_spinner(capsys.readouterr().out) == printed


def test_answer_failures_print_one_line(project, ai_server, capsys, spinner, monkeypatch):
    engine = QueryBooster()

    def broken_tree():
        raise OSError("tree unavailable")

    engine._generate_project_tree = broken_tree
    assert engine._generate_enhanced_prompt("task", {}) is None
    assert capsys.readouterr().out == "Error during prompt generation: tree unavailable\n"
    assert spinner == [] and ai_server.requests == []

    del engine._generate_project_tree
    assert engine._generate_enhanced_prompt("task", {"a": 1}) is None
    assert capsys.readouterr().out == 'Error during prompt generation: can only concatenate str (not "int") to str\n'

    monkeypatch.delenv("AI_API_URL")
    assert engine._generate_enhanced_prompt("task", {}) is None
    assert capsys.readouterr().out == "Error during prompt generation: %s\n" % lingo.t("api_url_not_set")
    assert ai_server.requests == []


@pytest.mark.parametrize(
    "arguments",
    [(None, {}), ("task", None), ("task", [("a", "b")]), ("task", {}, None), ("task", {}, "detailed", None),
     ("task", {}, b"detailed")],
    ids=["prompt-none", "contents-none", "contents-list", "mode-none", "diff-none", "mode-bytes"],
)
def test_answer_refuses_wrong_argument_types(project, ai_server, capsys, arguments):
    with pytest.raises(TypeError):
        QueryBooster()._generate_enhanced_prompt(*arguments)
    assert ai_server.requests == [] and capsys.readouterr().out == ""


def test_interrupt_during_the_answer_stops_the_spinner_and_reaches_the_caller(project, spinner, monkeypatch):
    class Client:
        def chat_completion(self, messages, temperature):
            raise KeyboardInterrupt

    monkeypatch.setattr(query_booster, "create_chat_link", Client)
    with pytest.raises(KeyboardInterrupt):
        QueryBooster()._generate_enhanced_prompt("task", {}, "question")
    assert spinner == [("spinner", "AI正在回答问题...", "dots"), "enter", "exit"]


# ---------------------------------------------------------------------------------------------
# The whole pipeline


def test_enhance_prompt_never_sends_outside_files_or_environment_files(project, ai_server, capsys, tmp_path):
    write(tmp_path / "secret.txt", "TOP-SECRET-OUTSIDE")
    write(project / ".env", "API_KEY=sk-ENV-SECRET")
    write(project / "src/app.py", "# entry point\ndef main():\n    pass\n")
    os.symlink(tmp_path / "secret.txt", project / "src/looks_inside.py")
    ai_server.reply_chat('```json\n{"files": ["src/app.py", "../secret.txt", "src/looks_inside.py", ".env", '
                         '"%s"]}\n```' % (tmp_path / "secret.txt"))
    ai_server.reply_chat("Enhanced.")

    assert QueryBooster().enhance_prompt("Add logging", "detailed") == "Enhanced."

    selection, answer = ai_server.requests
    assert "📄 src/app.py\n  ├─ 定义: main\n  └─ 注释: entry point" in selection.json["messages"][1]["content"]
    sent = answer.json["messages"][1]["content"]
    assert "## src/app.py\n```\n# entry point\ndef main():\n    pass\n\n```" in sent
    assert "## .env\n```\n# read failed: .env files are never sent to the AI service\n```" in sent
    assert "SECRET" not in sent and "looks_inside" not in sent.split("相关代码文件：")[1]
    assert "SECRET" not in capsys.readouterr().out


def test_enhance_prompt_stops_when_nothing_is_chosen(project, ai_server, capsys, spinner):
    ai_server.reply_chat('{"files": []}')
    assert QueryBooster().enhance_prompt("task") is None
    assert len(ai_server.requests) == 1 and spinner == []
    assert capsys.readouterr().out == "No files were selected. Operation cancelled.\n"


def test_enhance_prompt_goes_through_the_object_s_own_steps(project):
    calls = []

    class Engine(QueryBooster):
        def _get_file_list(self):
            calls.append("list")
            return [{"path": "a"}]

        def _ask_ai_for_files(self, user_prompt, file_list):
            calls.append(("ask", user_prompt, file_list))
            return ["a"]

        def _read_files_content(self, file_paths):
            calls.append(("read", file_paths))
            return {"a": "A"}

        def _generate_enhanced_prompt(self, user_prompt, file_contents, mode="detailed", git_diff=""):
            calls.append(("answer", user_prompt, file_contents, mode, git_diff))
            return "done"

    assert Engine().enhance_prompt("task", mode="diff_review") == "done"
    assert calls == ["list", ("ask", "task", [{"path": "a"}]), ("read", ["a"]),
                     ("answer", "task", {"a": "A"}, "diff_review", "")]
    with pytest.raises(TypeError):
        Engine().enhance_prompt("task", None)
