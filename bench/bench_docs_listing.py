"""Throughput of the documentation generator's project listing against its plain-Python
counterpart.

Lists the interpreter's standard library, the system's C and C++ headers and a generated
repository with a `.gitignore` of common lines, with the native `DocsWriter._get_file_list` and
with `PlainDocsListing` of tests/reference/ (same comment harvester, `re` for the definitions,
`pathspec` asked per file), checks that both give the same entries, and prints files per second
for each and their ratio. The generated repository also times the `.gitignore` answers alone.

    python bench/bench_docs_listing.py [--repeat N] [--files N] [TREE ...]
"""

import os
import random
import sys
import tempfile
import warnings
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(1, str(Path(__file__).resolve().parents[1] / "tests"))  # the plain-Python references

from timing import best_time, print_comparison, run_listing_benchmark  # noqa: E402
from reference.plain_docs_listing import PlainDocsListing  # noqa: E402

import docs_writer  # noqa: E402
from remark_harvester import RemarkHarvester  # noqa: E402

warnings.simplefilter("ignore", DeprecationWarning)  # newer pathspec prefers "gitignore"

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


def generate_repository(root, files):
    """A repository of `files` files: sources with comments and definitions, logs, objects."""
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


def native_listing():
    return docs_writer.DocsWriter()._get_file_list()


def plain_listing():
    return PlainDocsListing(RemarkHarvester(), RemarkHarvester.SUPPORTED_EXTENSIONS)._get_file_list()


def compare(name, root, repeat):
    os.chdir(root)
    native_listing()  # bring the tree into the page cache
    native_time, native = best_time(native_listing, repeat)
    plain_time, plain = best_time(plain_listing, max(1, repeat // 3))
    identical = native == plain
    files = len(native)
    print(f"{name}: {files} listed files")
    print_comparison(files, native_time, plain_time, identical)
    return identical


def gitignore_answers(root, repeat):
    """The `.gitignore` test alone: the native listing of a tree without sources, against pathspec."""
    os.chdir(root)
    writer = docs_writer.DocsWriter()
    paths = [str(Path(r, f).relative_to(root)) for r, _, fs in os.walk(root) for f in fs]
    native_time, _ = best_time(writer._get_file_list, repeat)
    spec = writer.gitignore_spec
    plain_time, _ = best_time(lambda: [spec.match_file(p) for p in paths], repeat)
    print(f"  .gitignore answers for {len(paths)} paths: pathspec {plain_time:.3f} s; "
          f"whole native listing {native_time:.3f} s")


def gitignore_benchmark(arguments):
    with tempfile.TemporaryDirectory() as bare:
        names = Path(bare) / "names"
        names.mkdir()
        (names / ".gitignore").write_text(GITIGNORE)
        for number in range(arguments.files):
            (names / ("n%d.txt" % number)).write_text("")
        gitignore_answers(names, arguments.repeat)


def main():
    return run_listing_benchmark(__doc__.splitlines()[0], compare, generate_repository, 50000,
                                 after=gitignore_benchmark)


if __name__ == "__main__":
    sys.exit(main())
