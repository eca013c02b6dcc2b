"""The prompt assistant's project listing and project tree against their plain-Python
counterparts.

Lists the interpreter's standard library, the system's C and C++ headers and a generated
repository with a `.gitignore` of common lines, the way the prompt assistant does before each
request: a new `QueryBooster`, then `_get_file_list()` (comments and definitions of eight
language families, sorted by path) and `_generate_project_tree()`, against `PlainQueryBooster`
of tests/reference/ (same comment harvester, `re` for the definitions, `pathspec` asked per
path). Checks that both give the same results and prints files per second for each and their
ratio; then times the definitions of a C file holding a 24 KB line of "a a a ...", which a
backtracking engine needs minutes for.

    python bench/bench_query_booster.py [--repeat N] [--files N] [TREE ...]
"""

import os
import sys
import tempfile
import time
import warnings
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(1, str(Path(__file__).resolve().parents[1] / "tests"))  # the plain-Python references

from bench_docs_listing import generate_repository  # noqa: E402
from timing import best_time, print_comparison, run_listing_benchmark  # noqa: E402
from reference.plain_query_booster import PlainQueryBooster  # noqa: E402

import query_booster  # noqa: E402
from remark_harvester import RemarkHarvester  # noqa: E402

warnings.simplefilter("ignore", DeprecationWarning)  # newer pathspec prefers "gitignore"


def native_run():
    engine = query_booster.QueryBooster()
    return engine._get_file_list(), engine._generate_project_tree()


def plain_run():
    engine = PlainQueryBooster(RemarkHarvester(), RemarkHarvester.SUPPORTED_EXTENSIONS)
    return engine._get_file_list(), engine._generate_project_tree()


def compare(name, root, repeat):
    os.chdir(root)
    native_run()  # bring the tree into the page cache
    native_time, native = best_time(native_run, repeat)
    plain_time, plain = best_time(plain_run, max(1, repeat // 3))
    identical = native == plain
    files = len(native[0])
    print(f"{name}: {files} listed files, a tree of {native[1].count(chr(10)) + 1} lines")
    print_comparison(files, native_time, plain_time, identical)
    return identical


def pathological_line():
    """The definitions of a C file with a 24 KB line that has no parenthesis."""
    with tempfile.TemporaryDirectory() as directory:
        path = Path(directory) / "slow.c"
        path.write_text("a " * 12000 + "\nint after(void) { return 0; }\n")
        os.chdir(directory)
        engine = query_booster.QueryBooster()
        start = time.perf_counter()
        found = engine._extract_definitions_from_file(path)
        elapsed = time.perf_counter() - start
    print(f"24 KB line of 'a a a': {elapsed * 1000:.1f} ms, definitions {found}")
    return found == ["after"]


def main():
    return run_listing_benchmark(__doc__.splitlines()[0], compare, generate_repository, 20000,
                                 after=lambda arguments: pathological_line())


if __name__ == "__main__":
    sys.exit(main())
