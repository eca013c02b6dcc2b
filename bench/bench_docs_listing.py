"""The documentation generator's project listing against its plain-Python counterparts.

On the standard library, /usr/include and the generated repository (trees.py defines them), or
on the directories named:

1. the listing as a whole process (start-up, import, listing, the listing written to a file as
   JSON): `DocsWriter()._get_file_list()` against `PlainDocsListing` of tests/reference/ run two
   ways, fully plain (`PlainHarvester` for the comments) and borrowing the native
   `RemarkHarvester` for them, with the start-up and import of the native module alone and the
   floor (`cat` of the files the listing reads) beside them;
2. the same listings in-process.

All three listings must be identical. Then the `.gitignore` answers alone: the native listing of
a tree of empty files against `pathspec` asked per path. Every side gets the same number of runs;
medians are reported.

    python bench/bench_docs_listing.py [--runs N] [--trees KEY ...] [--files N] [DIRECTORY ...]
"""

import argparse
import json
import os
import sys
import tempfile
import warnings
from pathlib import Path

HERE = Path(__file__).resolve().parent
TESTS = HERE.parent / "tests"
sys.path.insert(0, str(HERE))
sys.path.insert(1, str(TESTS))  # the plain-Python references

import trees  # noqa: E402
from trees import GITIGNORE, generate_repository  # noqa: E402,F401  (other scripts import them from here)
from timing import (FLOOR, NATIVE, PLAIN, Call, Side, add_run_arguments, floor_command,  # noqa: E402
                    machine_summary, measure_in_process, measure_processes, print_identical,
                    print_in_process_table, print_process_table, write_file_list)
from reference.plain_docs_listing import PlainDocsListing  # noqa: E402
from reference.plain_harvester import PlainHarvester  # noqa: E402

import docs_writer  # noqa: E402
from remark_harvester import RemarkHarvester  # noqa: E402

warnings.simplefilter("ignore", DeprecationWarning)  # newer pathspec prefers "gitignore"

# The programs of the whole-process runs: each writes what it computed to the file named by its
# first argument, as JSON, the same way on every side.
WRITE = """
with open(sys.argv[1], "w", encoding="utf-8") as out:
    json.dump(result, out, ensure_ascii=False)
"""
REFERENCES = f"import json, sys, warnings\nsys.path.insert(0, {str(TESTS)!r})\n" \
             "warnings.simplefilter('ignore', DeprecationWarning)\n"
PLAIN_HARVESTER = "from reference.plain_harvester import PlainHarvester as Harvester\n"
NATIVE_HARVESTER = "from remark_harvester import RemarkHarvester as Harvester\n"

NATIVE_PROGRAM = "import json, sys\nimport docs_writer\n" \
                 "result = docs_writer.DocsWriter()._get_file_list()\n" + WRITE
PLAIN_LISTING = "from reference.plain_docs_listing import PlainDocsListing\n" \
                "result = PlainDocsListing(Harvester(), Harvester.SUPPORTED_EXTENSIONS)._get_file_list()\n"
FULLY_PLAIN_PROGRAM = REFERENCES + PLAIN_HARVESTER + PLAIN_LISTING + WRITE
BORROWING_PROGRAM = REFERENCES + NATIVE_HARVESTER + PLAIN_LISTING + WRITE


def files_read(tree, paths):
    """Of the listed `paths`, the files the listing opens: regular files with a suffix the
    harvester supports."""
    return [path for path in paths
            if Path(path).suffix.lower() in PlainHarvester.SUPPORTED_EXTENSIONS
            and (tree / path).is_file() and not (tree / path).is_symlink()]


def compare_listing_processes(tree, runs, work, module, programs, entries=lambda output: output):
    """The whole-process table of a listing: `programs` maps NATIVE, "fully plain" and
    "borrowing" to the program text of each side; `module` is the native module's name;
    `entries(output)` finds the listing's entries in what a program wrote. Returns what the
    three sides wrote in their last run."""
    def side(label, key, role):
        output = work / f"{tree.name}.{key.replace(' ', '-')}.json"

        def collect(run):
            return json.loads(output.read_text(encoding="utf-8"))
        return Side(label, [sys.executable, "-c", programs[key], output], tree, role, collect=collect)

    native = side(f"{module} (native)", NATIVE, NATIVE)
    fully_plain = side("plain reference, fully plain", "fully plain", PLAIN)
    borrowing = side("plain reference, native harvester", "borrowing", PLAIN)
    startup = Side(f"start-up and import of {module} alone", [sys.executable, "-c", f"import {module}"],
                   tree, "start-up")
    # The floor's list comes from a listing, so it needs one run before the timed rounds.
    native.run_once()
    read = files_read(tree, [entry["path"] for entry in entries(native.output)])
    floor = Side(f"cat of the {len(read):,} files read (floor)",
                 floor_command(write_file_list(read, work / f"{tree.name}.files")), tree, FLOOR)
    sides = measure_processes([native, fully_plain, borrowing, startup, floor], runs)
    print_process_table("whole process (start-up, import, listing, JSON file)", sides)
    return native.output, fully_plain.output, borrowing.output


def compare_listings(tree, runs, work):
    native, fully_plain, borrowing = compare_listing_processes(tree, runs, work, "docs_writer", {
        NATIVE: NATIVE_PROGRAM, "fully plain": FULLY_PLAIN_PROGRAM, "borrowing": BORROWING_PROGRAM})
    identical = print_identical(f"listings ({len(native):,} entries) of the three processes",
                                native == fully_plain == borrowing)

    os.chdir(tree)
    calls = measure_in_process([
        Call("DocsWriter()._get_file_list()", lambda: docs_writer.DocsWriter()._get_file_list(), NATIVE),
        Call("PlainDocsListing, fully plain",
             lambda: PlainDocsListing(PlainHarvester(), PlainHarvester.SUPPORTED_EXTENSIONS)._get_file_list(),
             PLAIN),
        Call("PlainDocsListing, native harvester",
             lambda: PlainDocsListing(RemarkHarvester(), RemarkHarvester.SUPPORTED_EXTENSIONS)._get_file_list(),
             PLAIN),
    ], runs)
    print_in_process_table("in-process listing", calls)
    outputs = [call.output for call in calls]
    identical &= print_identical("listings in-process", outputs[0] == outputs[1] == outputs[2])
    return identical


def gitignore_answers(work, files, runs):
    """The `.gitignore` test alone: the native listing of a tree of empty files (nothing to
    read for comments or definitions), against `pathspec` asked per path."""
    names = work / f"names-{files}"
    names.mkdir()
    (names / ".gitignore").write_text(GITIGNORE)
    for number in range(files):
        (names / ("n%d.txt" % number)).write_text("")
    os.chdir(names)
    print(f"{files:,} empty files and the generated repository's .gitignore: {names}")
    writer = docs_writer.DocsWriter()
    paths = [str(Path(r, f).relative_to(names)) for r, _, fs in os.walk(names) for f in fs]
    spec = writer.gitignore_spec
    calls = measure_in_process([
        Call("whole native listing", writer._get_file_list, NATIVE),
        Call(f"pathspec match_file on {len(paths):,} paths", lambda: [spec.match_file(p) for p in paths], PLAIN),
    ], runs)
    print_in_process_table(".gitignore answers in-process", calls)


def chosen_trees(arguments, work):
    """The directories named on the command line, measured where they are, or else the trees
    that `--trees` chooses."""
    if arguments.directories:
        return [trees.Tree(str(directory), Path(directory).resolve(), "named on the command line")
                for directory in arguments.directories]
    return trees.lay_out_trees(arguments, work / "trees")


def run(description, compare, default_keys=("stdlib", "include", "generated"), after=None):
    """The command line of a listing benchmark: `compare(tree_path, runs, work)` on every tree,
    then `after(arguments, work)`; true answers mean identical outputs. Returns the exit status."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("directories", nargs="*", help="directories to measure instead of the trees")
    add_run_arguments(parser)
    trees.add_arguments(parser, default_keys)
    arguments = parser.parse_args()

    print(machine_summary())
    left_out = [key for key in trees.KEYS if key not in arguments.trees]
    if left_out and not arguments.directories:
        print(f"trees left out: {' '.join(left_out)} (--trees chooses)")
    identical = True
    with tempfile.TemporaryDirectory() as directory:
        work = Path(directory)
        for tree in chosen_trees(arguments, work):
            print(tree.describe())
            identical &= compare(tree.path, arguments.runs, work)
        if after is not None:
            identical &= after(arguments, work) is not False
        os.chdir(HERE)
    return 0 if identical else 1


def main():
    return run(__doc__.splitlines()[0], compare_listings,
               after=lambda arguments, work: gitignore_answers(work, arguments.files, arguments.runs))


if __name__ == "__main__":
    sys.exit(main())
