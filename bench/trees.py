"""The trees the benchmarks measure on, each defined here once so that every script means the
same tree by the same name.

- "standard library": the interpreter's standard library directory (sysconfig's "stdlib" path)
  without its site-packages and dist-packages, so installed packages never change the count;
- "/usr/include": the system's C and C++ headers, as they are;
- "generated repository": GENERATED_FILES files made from a fixed seed (the same tree on every
  run and machine), with a `.gitignore` of common lines;
- "standard library xN": N copies of the standard library side by side (COPIES by default);
- "standard library work tree" (with N ignored objects): the standard library as a git work
  tree (a copy), its sources committed under the generated repository's `.gitignore` (so git ignores its
  `__pycache__/` folders whole), and N empty `*.o` files spread over the folders of the sources,
  so that git names each of them on its own;
- "many-folder work tree" (with N ignored objects, optionally further down): a committed web
  framework's layout of about 3,200 folders, as many as a large project's checkout, with N empty
  `*.o` files spread over its folders.

Each tree is laid out under a work directory of the script's own, so that a command may run in
it and write its own files there (the comment store, say). Files are hard links to the originals
where the file system allows, which makes the trees cheap but only fit for reading: a script
whose command rewrites files asks for `writable=True` and gets copies.
"""

import os
import random
import shutil
import subprocess
import sysconfig
from pathlib import Path

GENERATED_FILES = 50000
COPIES = 4

# Keys of the command line, in the order the trees are laid out and measured.
KEYS = ("stdlib", "include", "generated", "copies")

GITIGNORE = """\
__pycache__/
*.py[cod]
*.so
*.egg-info/
.venv/
coverage/
*.log
!important.log
/out
docs/_build/
*.swp
.idea/
*.o
target/
**/generated/*.js
"""


class Tree:
    """A laid-out tree: its name, where it lies, what it was made from and its file count."""

    def __init__(self, name, path, origin):
        self.name = name
        self.path = Path(path)
        self.origin = origin
        self.files = count_files(self.path)

    def describe(self):
        return f"{self.name}: {self.files:,} files in {self.path} ({self.origin})"


def count_files(root):
    """Every entry that is no directory, links included, without entering linked directories."""
    return sum(len(files) for _, _, files in os.walk(root))


def standard_library_source():
    return Path(sysconfig.get_paths()["stdlib"])


def standard_library_parts():
    return [entry for entry in sorted(standard_library_source().iterdir())
            if entry.name not in ("site-packages", "dist-packages")]


def _link_or_copy(source, target):
    try:
        os.link(source, target)
    except OSError:
        shutil.copy2(source, target)


def lay_out(parts, target, writable=False):
    """`parts` (directories and files) copied into `target`, symbolic links kept as links;
    regular files are hard links to the originals unless `writable`."""
    copy = shutil.copy2 if writable else _link_or_copy
    target.mkdir(parents=True)
    for part in parts:
        destination = target / part.name
        if part.is_symlink():
            os.symlink(os.readlink(part), destination)
        elif part.is_dir():
            shutil.copytree(part, destination, symlinks=True, copy_function=copy)
        elif part.is_file():
            copy(part, destination)


def generate_repository(root, files):
    """A repository of `files` files: sources with comments and definitions, logs, objects,
    some of them ignored by its `.gitignore`. The same seed gives the same tree every time."""
    rng = random.Random(1)
    bodies = {
        ".py": "# module comment\nclass Model:\n    pass\n\ndef handler(request):\n    return None\n" * 20,
        ".js": "// helper\nexport async function load(url) {}\nconst view = (x) => x\nclass Widget {}\n" * 20,
        ".c": "/* block comment */\nint add(int a, int b) { return a + b; }\n" * 20,
        ".md": "# Heading\n\nText.\n",
        ".log": "log line\n" * 10,
        ".o": "\0binary",
    }
    root.mkdir(parents=True, exist_ok=True)
    (root / ".gitignore").write_text(GITIGNORE)
    for number in range(files):
        depth = rng.randint(0, 4)
        directory = root.joinpath(*("pkg%d" % rng.randint(0, 9) for _ in range(depth)))
        if rng.random() < 0.05:
            directory = directory / "generated"
        suffix = rng.choice(list(bodies))
        directory.mkdir(parents=True, exist_ok=True)
        (directory / ("file%d%s" % (number, suffix))).write_text(bodies[suffix])


def _made(path, make):
    """`path`, made by `make(partial_path)` unless it is there already; an interrupted run
    leaves no half-made tree under the final name."""
    if not path.exists():
        partial = path.with_name(path.name + ".partial")
        if partial.exists():
            shutil.rmtree(partial)
        make(partial)
        partial.rename(path)
    return path


def _suffix(writable):
    return "-copy" if writable else ""


def standard_library(work, writable=False):
    source = standard_library_source()
    path = _made(Path(work) / f"stdlib{_suffix(writable)}",
                 lambda target: lay_out(standard_library_parts(), target, writable))
    return Tree("standard library", path,
                f"{'copy' if writable else 'hard links'} of {source} without site-packages and dist-packages")


def usr_include(work, writable=False):
    source = Path("/usr/include")
    if not source.is_dir():
        return None
    path = _made(Path(work) / f"include{_suffix(writable)}",
                 lambda target: lay_out(sorted(source.iterdir()), target, writable))
    return Tree("/usr/include", path, f"{'copy' if writable else 'hard links'} of {source}")


def generated(work, files=GENERATED_FILES):
    path = _made(Path(work) / f"generated-{files}", lambda target: generate_repository(target, files))
    return Tree("generated repository", path, f"{files:,} files from seed 1 with a .gitignore")


def standard_library_copies(work, copies=COPIES, writable=False):
    def make(target):
        parts = standard_library_parts()
        for copy in range(1, copies + 1):
            lay_out(parts, target / f"copy{copy}", writable)

    path = _made(Path(work) / f"stdlib-x{copies}{_suffix(writable)}", make)
    return Tree(f"standard library x{copies}", path,
                f"{copies} {'copies' if writable else 'hard-linked copies'} of {standard_library_source()} "
                "without site-packages and dist-packages")


# Git as the benchmarks run it: no system or user configuration, a fixed identity.
GIT_ENVIRONMENT = {"GIT_CONFIG_NOSYSTEM": "1", "GIT_CONFIG_GLOBAL": os.devnull,
                   "GIT_AUTHOR_NAME": "bench", "GIT_AUTHOR_EMAIL": "bench@example.com",
                   "GIT_COMMITTER_NAME": "bench", "GIT_COMMITTER_EMAIL": "bench@example.com"}


def _git(root, *arguments):
    subprocess.run(["git", *arguments], cwd=root, check=True, stdout=subprocess.DEVNULL,
                   env=dict(os.environ, **GIT_ENVIRONMENT))


def make_work_tree(target, ignored_objects):
    """The standard library committed in a new repository at `target`, then `ignored_objects`
    empty `*.o` files spread over the folders that hold its sources. Its files are copies: a
    file with a second name makes the reading of chosen files look for the other names."""
    lay_out(standard_library_parts(), target, writable=True)
    (target / ".gitignore").write_text(GITIGNORE)
    _git(target, "init", "--quiet", "-b", "main")
    _git(target, "add", "--all")
    _git(target, "commit", "--quiet", "-m", "standard library")
    folders = sorted({path.parent for path in target.rglob("*.py")
                      if "__pycache__" not in path.parts and ".git" not in path.parts})
    for number in range(ignored_objects):
        (folders[number % len(folders)] / ("object%d.o" % number)).touch()


def standard_library_work_tree(work, ignored_objects=0):
    path = _made(Path(work) / f"worktree-{ignored_objects}",
                 lambda target: make_work_tree(target, ignored_objects))
    return Tree(f"standard library work tree with {ignored_objects:,} ignored objects", path,
                f"a copy of {standard_library_source()}, committed, and {ignored_objects:,} "
                "empty *.o files beside its sources")


# The many-folder work tree: a web framework's layout, each app with its translations in a folder
# per language, about as many folders as a large Django checkout (3,240) for about twice as many
# files. Spread among them, optionally, ignored objects.
MANY_FOLDER_APPS = 20
MANY_FOLDER_LANGUAGES = 72
MANY_FOLDER_DOCS = 200


def make_many_folder_work_tree(target, ignored_objects=0):
    """The many-folder layout committed in a new repository at `target`, then `ignored_objects`
    empty `*.o` files spread over the folders that hold its files (the same tree every time)."""
    module = "# a module of the framework\nclass View:\n    pass\n\ndef handle(request):\n    return None\n"
    files = {}
    for app in range(MANY_FOLDER_APPS):
        base = f"framework/contrib/app{app}"
        for name in ("__init__.py", "models.py", "views.py", "urls.py", "forms.py", "admin.py"):
            files[f"{base}/{name}"] = module
        for number in range(4):
            files[f"{base}/migrations/000{number}_initial.py"] = module
            files[f"{base}/tests/test_{number}.py"] = module
            files[f"{base}/templates/app{app}/page{number}.html"] = "<!-- a page -->\n<p>{{ text }}</p>\n"
        for language in range(MANY_FOLDER_LANGUAGES):
            folder = f"{base}/locale/l{language:02d}/LC_MESSAGES"
            files[f"{folder}/django.po"] = '# translation\nmsgid "a"\nmsgstr "b"\n'
            files[f"{folder}/django.mo"] = "\0\1binary"
    for page in range(MANY_FOLDER_DOCS):
        files[f"docs/topic{page % 40}/part{page}/index.txt"] = "A page of the guide.\n"
    for path, text in files.items():
        file = target / path
        file.parent.mkdir(parents=True, exist_ok=True)
        file.write_text(text)
    (target / ".gitignore").write_text(GITIGNORE)
    _git(target, "init", "--quiet", "-b", "main")
    _git(target, "add", "--all")
    _git(target, "commit", "--quiet", "-m", "many folders")
    folders = sorted({(target / path).parent for path in files})
    for number in range(ignored_objects):
        (folders[number % len(folders)] / ("object%d.o" % number)).touch()


def many_folder_work_tree(work, ignored_objects=0, deeper=0):
    """The many-folder work tree, its top `deeper` folders further down than the others'."""
    top = Path(work).joinpath(*(f"d{level}" for level in range(deeper)))
    top.mkdir(parents=True, exist_ok=True)
    path = _made(top / f"many-folders-{ignored_objects}",
                 lambda target: make_many_folder_work_tree(target, ignored_objects))
    folders = 0
    for _, directories, _ in os.walk(path):
        directories[:] = [name for name in directories if name != ".git"]
        folders += len(directories)
    where = f", {deeper} folders deeper" if deeper else ""
    return Tree(f"many-folder work tree with {ignored_objects:,} ignored objects{where}", path,
                f"{folders:,} folders, committed, and {ignored_objects:,} empty *.o files beside its files")


# Nested clones: a plain folder (a downloads or projects folder) holding this many small
# repositories, each one a repository found below the start, asked on its own.
NESTED_CLONES = 400


def make_nested_clones(target, clones=NESTED_CLONES):
    """`clones` repositories side by side in `target`, each with a few committed sources, a
    `.gitignore` and an ignored file of its own."""
    module = "# a module of the clone\ndef handle(request):\n    return None\n"
    for number in range(clones):
        clone = target / f"clone{number:03d}"
        for name in ("__init__.py", "models.py", "views.py", "tests/test_views.py"):
            (clone / name).parent.mkdir(parents=True, exist_ok=True)
            (clone / name).write_text(module)
        (clone / ".gitignore").write_text("*.log\n")
        _git(clone, "init", "--quiet", "-b", "main")
        _git(clone, "add", "--all")
        _git(clone, "commit", "--quiet", "-m", "clone")
        (clone / "debug.log").write_text("ignored\n")


def nested_clones(work, clones=NESTED_CLONES):
    path = _made(Path(work) / f"nested-clones-{clones}", lambda target: make_nested_clones(target, clones))
    return Tree(f"{clones} nested clones", path,
                f"a plain folder holding {clones} small committed repositories, each with an ignored file")


def add_arguments(parser, default_keys):
    """The command-line options that choose and size the trees."""
    parser.add_argument("--trees", nargs="+", choices=KEYS, default=list(default_keys),
                        help=f"trees to measure (default: {' '.join(default_keys)})")
    parser.add_argument("--files", type=int, default=GENERATED_FILES,
                        help=f"files of the generated repository (default {GENERATED_FILES:,})")
    parser.add_argument("--copies", type=int, default=COPIES,
                        help=f"copies of the standard library in its N-fold tree (default {COPIES})")
    parser.add_argument("--keep", type=Path, help="lay the trees out in this directory and keep them")


def lay_out_trees(arguments, work, writable=False):
    """The trees `arguments` (from `add_arguments`) choose, laid out under `arguments.keep` or
    else `work`, in the order of KEYS."""
    root = arguments.keep or Path(work)
    root.mkdir(parents=True, exist_ok=True)
    makers = {
        "stdlib": lambda: standard_library(root, writable),
        "include": lambda: usr_include(root, writable),
        "generated": lambda: generated(root, arguments.files),
        "copies": lambda: standard_library_copies(root, arguments.copies, writable),
    }
    trees = [makers[key]() for key in KEYS if key in arguments.trees]
    return [tree for tree in trees if tree is not None]
