"""The comment injection as the user runs it: `remark_planter` as a process, fed "CONFIRM".

Three measurements, each a median of equal runs after one untimed run, wall time beside CPU time
(user + system of the child) and the child's peak resident memory:

1. Real trees (the standard library xN of trees.py, as writable copies, rewritten from a store
   extracted once): the injection against a plain rewrite of the same files in Python (read,
   add a comment to each stored line, write a temporary file, rename it over the original),
   once with a flush (fsync) of each file before its rename, as the injection does, and once
   without (the floor).
2. Entries on one line: one C line of N block comments, each an entry of the store, for N
   doubling from 2,000 to 64,000. Time that grows four times per doubling is quadratic.
3. A minified JavaScript line ("var a=function(b){return b};/* cK */" repeated N times, K
   counting, so that no text is the comment the entry before wrote, which is taken without a
   search), its store made by the extraction (N entries on the one line), for N of 8,000, 16,000
   and 32,000: a line is lexed and searched once whatever the number of its entries, so 32,000
   take about 4x the time of 8,000 once start-up is paid; a search of the line for every entry
   would take 16x.
4. Interpolation holes left open line after line: JavaScript files of "x = `${(" lines doubling
   in length from 72 KB. Peak memory that grows four times per doubling is quadratic.

    python bench/bench_injection.py [--runs N] [--copies N] [--keep DIR] [--modules DIR]
                                    [--only SECTION ...]  (trees, line, minified, holes)

`--modules DIR` runs the children with the extension modules found in DIR (for instance a copy
of an earlier build) instead of the installed ones.
"""

import argparse
import json
import os
import shutil
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import trees  # noqa: E402
from timing import (FLOOR, NATIVE, PLAIN, Side, add_run_arguments, machine_summary,  # noqa: E402
                    measure_processes, median_wall, print_growth_table, print_process_table,
                    print_target, run_measured)

PLAIN_REWRITE = r'''
import json, os, sys
flush = sys.argv[1] == "flush"
prefixes = {".py": "#", ".c": "//", ".h": "//", ".js": "//"}
with open(os.path.join(".zevo", "comments.json"), encoding="utf-8") as store:
    records = json.load(store)
for record in records:
    path = record["file"]
    prefix = prefixes.get(os.path.splitext(path)[1])
    if prefix is None:
        continue
    try:
        with open(path, encoding="utf-8") as source:
            lines = source.read().split("\n")
    except (OSError, UnicodeDecodeError):
        continue
    for entry in record["comments"]:
        if "-" in entry["line"]:
            continue
        number = int(entry["line"]) - 1
        if number < len(lines):
            lines[number] = lines[number].rstrip() + " " + prefix + " " + entry["content"].strip()
    temporary = os.path.join(os.path.dirname(path), "." + os.path.basename(path) + ".tmp")
    with open(temporary, "w", encoding="utf-8") as target:
        target.write("\n".join(lines))
        if flush:
            target.flush()
            os.fsync(target.fileno())
    os.replace(temporary, path)
'''

INJECTION = "import remark_planter; remark_planter._main()"
CONFIRM = "CONFIRM\n"


def injection_side(label, modules, project, reset=None):
    """The injection as a process in `project`, with the extension modules of `modules`, fed
    the confirmation."""
    return Side(label, [sys.executable, "-S", "-c", INJECTION], project, NATIVE,
                env=dict(os.environ, PYTHONPATH=modules), reset=reset, stdin=CONFIRM)


def extract_store(project, modules):
    run = run_measured([sys.executable, "-S", "-c",
                        "import remark_harvester; remark_harvester.extract_comments()"],
                       project, dict(os.environ, PYTHONPATH=modules))
    if run.returncode != 0:
        raise SystemExit(f"the extraction failed in {project}:\n{run.stdout}{run.stderr}")
    return json.loads((project / ".zevo" / "comments.json").read_text(encoding="utf-8"))


def real_trees(arguments, modules, work):
    # The copies the injection rewrites: laid out once and restored from before every run.
    pristine = trees.standard_library_copies(arguments.keep or work, arguments.copies, writable=True)
    records = extract_store(pristine.path, modules)
    entries = sum(len(record["comments"]) for record in records)
    print(f"\n{pristine.describe()}; {len(records):,} files with {entries:,} entries in the store")
    project = work / "project"

    def restore():
        if project.exists():
            shutil.rmtree(project)
        shutil.copytree(pristine.path, project, symlinks=True)
        os.sync()  # the copy's own dirty pages are not the run's to flush

    sides = [injection_side("injection (remark_planter)", modules, project, restore)]
    if arguments.baseline:
        sides.append(injection_side("injection, baseline build", arguments.baseline, project, restore))
    plain_env = dict(os.environ, PYTHONPATH=modules)
    sides += [Side("plain rewrite, fsync per file", [sys.executable, "-S", "-c", PLAIN_REWRITE, "flush"],
                   project, PLAIN, env=plain_env, reset=restore),
              Side("plain rewrite, no flush (floor)", [sys.executable, "-S", "-c", PLAIN_REWRITE, "none"],
                   project, FLOOR, env=plain_env, reset=restore)]
    measure_processes(sides, arguments.runs)
    print_process_table("whole command", sides)
    shutil.rmtree(project, ignore_errors=True)


def one_line(arguments, modules, work):
    sides = []
    counts = (2000, 4000, 8000, 16000, 32000, 64000)
    for count in counts:
        project = work / f"line{count}"
        project.mkdir()
        source = " ".join(f"/* c{k} */" for k in range(count)) + "\n"
        store = [{"file": "a.c", "comments": [{"line": "1", "content": f"c{k}"} for k in range(count)]}]
        (project / ".zevo").mkdir()
        (project / ".zevo" / "comments.json").write_text(json.dumps(store), encoding="utf-8")

        def restore(project=project, source=source):
            (project / "a.c").write_text(source, encoding="utf-8")

        sides.append(injection_side(f"{count:6d} entries", modules, project, restore))
    measure_processes(sides, arguments.runs)
    print()
    print_growth_table("Entries on one line (C, block comments), whole command", sides)
    wall = dict(zip(counts, map(median_wall, sides)))
    growth = wall[32000] / wall[8000]
    print_target("32,000 entries on one line within 4x of 8,000 (wall)", growth <= 4,
                 f"{growth:.2f}x")


def minified_line(arguments, modules, work):
    sides = []
    counts = (8000, 16000, 32000)
    for count in counts:
        project = work / f"minified{count}"
        project.mkdir()
        source = "".join(f"var a=function(b){{return b}};/* c{k} */" for k in range(count)) + "\n"
        (project / "app.min.js").write_text(source, encoding="utf-8")
        store = extract_store(project, modules)
        entries = sum(len(record["comments"]) for record in store)
        if entries != count:
            raise SystemExit(f"the extraction stored {entries} entries, not {count}")

        def restore(project=project, source=source):
            (project / "app.min.js").write_text(source, encoding="utf-8")

        sides.append(injection_side(f"{count:6d} entries", modules, project, restore))
    measure_processes(sides, arguments.runs)
    print()
    print_growth_table("Entries on one minified JavaScript line (store from the extraction), "
                       "whole command", sides)
    wall = dict(zip(counts, map(median_wall, sides)))
    growth = wall[32000] / wall[8000]
    print(f"  8,000 entries {wall[8000]:.3f} s, 32,000 entries {wall[32000]:.3f} s: "
          f"{growth:.2f}x for 4x the entries (linear 4x, a rescan per entry 16x)")
    print_target("32,000 entries within 6x of 8,000 (wall)", growth <= 6, f"{growth:.2f}x")


def open_holes(arguments, modules, work):
    line = "x = `${(\n"
    sides = []
    for size in (72 << 10, 144 << 10, 288 << 10, 576 << 10):
        if size > arguments.largest_file << 10:
            break
        project = work / f"holes{size}"
        project.mkdir()
        count = size // len(line)
        store = [{"file": "a.js", "comments": [{"line": str(count), "content": "end"}]}]
        (project / ".zevo").mkdir()
        (project / ".zevo" / "comments.json").write_text(json.dumps(store), encoding="utf-8")

        def restore(project=project, text=line * count):
            (project / "a.js").write_text(text, encoding="utf-8")

        sides.append(injection_side(f"{size >> 10:6d} KB", modules, project, restore))
    measure_processes(sides, arguments.runs)
    print()
    print_growth_table("Interpolation holes left open (JavaScript lines 'x = `${('), whole command",
                       sides)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_run_arguments(parser, default_runs=3)
    parser.add_argument("--copies", type=int, default=trees.COPIES,
                        help=f"copies of the standard library (default {trees.COPIES})")
    parser.add_argument("--keep", type=Path, help="lay the copies out in this directory and keep them")
    parser.add_argument("--modules", help="directory of the extension modules to run")
    parser.add_argument("--baseline", help="directory of an earlier build's modules, run beside "
                        "the current one on the real trees")
    parser.add_argument("--largest-file", type=int, default=576,
                        help="KB of the largest interpolating file (an earlier build needs GBs)")
    parser.add_argument("--only", nargs="*", choices=["trees", "line", "minified", "holes"])
    arguments = parser.parse_args()
    if arguments.baseline:
        arguments.baseline = str(Path(arguments.baseline).resolve())
    if arguments.keep:
        arguments.keep = arguments.keep.resolve()
        arguments.keep.mkdir(parents=True, exist_ok=True)
    if arguments.modules:
        modules = str(Path(arguments.modules).resolve())
    else:
        import remark_planter
        modules = str(Path(remark_planter.__file__).parent)
    print(machine_summary())
    print(f"modules from {modules}")
    sections = arguments.only or ["trees", "line", "minified", "holes"]
    with tempfile.TemporaryDirectory() as directory:
        work = Path(directory)
        if "trees" in sections:
            real_trees(arguments, modules, work)
        if "line" in sections:
            one_line(arguments, modules, work)
        if "minified" in sections:
            minified_line(arguments, modules, work)
        if "holes" in sections:
            open_holes(arguments, modules, work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
