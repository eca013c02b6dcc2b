"""The prompt assistant's project listing and project tree against their plain-Python
counterparts.

On the standard library and the generated repository (trees.py defines them), or on the
directories named, the way the prompt assistant works before each request: a new
`QueryBooster`, then `_get_file_list()` (comments and definitions of eight language families,
sorted by path) and `_generate_project_tree()`, against `PlainQueryBooster` of tests/reference/
run two ways, fully plain (`PlainHarvester` for the comments) and borrowing the native
`RemarkHarvester` for them:

1. as whole processes (start-up, import, listing and tree, both written to a file as JSON), with
   the start-up and import of the native module alone and the floor (`cat` of the files the
   listing reads) beside them;
2. in-process.

All three must give the same listing and tree. /usr/include is measured on request only
(`--trees stdlib include generated`): the plain definitions of its C headers take minutes a run,
on each plain side and in each of the runs. Then the definitions of a C file holding a 24 KB
line of "a a a ...", which a backtracking engine needs minutes for. Every side gets the same
number of runs; medians are reported.

    python bench/bench_query_booster.py [--runs N] [--trees KEY ...] [--files N] [DIRECTORY ...]
"""

import os
import sys
import tempfile
import warnings
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(1, str(HERE.parent / "tests"))  # the plain-Python references

from bench_docs_listing import (NATIVE_HARVESTER, PLAIN_HARVESTER, REFERENCES, WRITE,  # noqa: E402
                                compare_listing_processes, run)
from timing import NATIVE, PLAIN, Call, measure_in_process, print_identical, print_in_process_table  # noqa: E402
from reference.plain_harvester import PlainHarvester  # noqa: E402
from reference.plain_query_booster import PlainQueryBooster  # noqa: E402

import query_booster  # noqa: E402
from remark_harvester import RemarkHarvester  # noqa: E402

warnings.simplefilter("ignore", DeprecationWarning)  # newer pathspec prefers "gitignore"

NATIVE_PROGRAM = "import json, sys\nimport query_booster\nengine = query_booster.QueryBooster()\n" \
                 "result = [engine._get_file_list(), engine._generate_project_tree()]\n" + WRITE
PLAIN_RUN = "from reference.plain_query_booster import PlainQueryBooster\n" \
            "engine = PlainQueryBooster(Harvester(), Harvester.SUPPORTED_EXTENSIONS)\n" \
            "result = [engine._get_file_list(), engine._generate_project_tree()]\n"
FULLY_PLAIN_PROGRAM = REFERENCES + PLAIN_HARVESTER + PLAIN_RUN + WRITE
BORROWING_PROGRAM = REFERENCES + NATIVE_HARVESTER + PLAIN_RUN + WRITE


def native_run():
    engine = query_booster.QueryBooster()
    return engine._get_file_list(), engine._generate_project_tree()


def plain_run(harvester_class):
    engine = PlainQueryBooster(harvester_class(), harvester_class.SUPPORTED_EXTENSIONS)
    return engine._get_file_list(), engine._generate_project_tree()


def compare(tree, runs, work):
    native, fully_plain, borrowing = compare_listing_processes(
        tree, runs, work, "query_booster",
        {NATIVE: NATIVE_PROGRAM, "fully plain": FULLY_PLAIN_PROGRAM, "borrowing": BORROWING_PROGRAM},
        entries=lambda output: output[0])
    identical = print_identical(
        f"listings ({len(native[0]):,} entries) and trees ({native[1].count(chr(10)) + 1:,} lines) "
        "of the three processes", native == fully_plain == borrowing)

    os.chdir(tree)
    calls = measure_in_process([
        Call("QueryBooster() listing and tree", native_run, NATIVE),
        Call("PlainQueryBooster, fully plain", lambda: plain_run(PlainHarvester), PLAIN),
        Call("PlainQueryBooster, native harvester", lambda: plain_run(RemarkHarvester), PLAIN),
    ], runs)
    print_in_process_table("in-process listing and tree", calls)
    outputs = [call.output for call in calls]
    identical &= print_identical("listings and trees in-process", outputs[0] == outputs[1] == outputs[2])
    return identical


def pathological_line(runs):
    """The definitions of a C file with a 24 KB line that has no parenthesis (native only: the
    plain side would take minutes)."""
    with tempfile.TemporaryDirectory() as directory:
        path = Path(directory) / "slow.c"
        path.write_text("a " * 12000 + "\nint after(void) { return 0; }\n")
        os.chdir(directory)
        engine = query_booster.QueryBooster()
        calls = measure_in_process([
            Call("native definitions", lambda: engine._extract_definitions_from_file(path), NATIVE)], runs)
        os.chdir(HERE)
    print("a C file with a 24 KB line of 'a a a'")
    print_in_process_table("in-process", calls)
    return print_identical("definitions against ['after']", calls[0].output == ["after"])


def main():
    return run(__doc__.splitlines()[0], compare, default_keys=("stdlib", "generated"),
               after=lambda arguments, work: pathological_line(arguments.runs))


if __name__ == "__main__":
    sys.exit(main())
