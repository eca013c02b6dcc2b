"""The comment extraction against its plain-Python counterpart, timed as the user waits for it.

On the standard library, /usr/include and the standard library x4 (trees.py defines them):

1. the whole command as a process, the `remark_harvester` console command against
   `python tests/reference/plain_harvester.py` (start-up, import, scan, store), both run in the
   tree, with the floor beside them: `cat` of the same files the extraction reads. Wall and CPU
   time and peak memory; the two stores must be identical byte for byte. Targets: the whole
   command within 2.5 times the floor, its peak memory below the plain reference's;
2. the scan in-process, `RemarkHarvester().scan_directory()` against `PlainHarvester`'s, with
   identical records.

Then the native command on the largest tree limited to 1, 2 and all the processors available
(the scan's threads follow the processors the process may use); the store of a file of one
million "# c" lines, native against `json.dump`; and two inputs that make backtracking engines
slow. Every side gets the same number of runs; medians are reported.

    python bench/bench_remark_harvester.py [--runs N] [--trees KEY ...] [--copies N] [--keep DIR]
"""

import argparse
import os
import shutil
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
TESTS = HERE.parent / "tests"
sys.path.insert(0, str(HERE))
sys.path.insert(1, str(TESTS))  # the plain-Python references

import trees  # noqa: E402
from reference.plain_harvester import PlainHarvester  # noqa: E402
from timing import (FLOOR, NATIVE, PLAIN, Call, Side, add_run_arguments, floor_command,  # noqa: E402
                    machine_summary, measure_in_process, measure_processes, median_peak_kib,
                    median_wall, print_identical, print_in_process_table, print_process_table,
                    print_target, processors, write_file_list)
from remark_harvester import RemarkHarvester  # noqa: E402

COMMAND = Path(sys.executable).with_name("remark_harvester")
PLAIN_COMMAND = [sys.executable, str(TESTS / "reference" / "plain_harvester.py")]
STORE = Path(".zevo") / "comments.json"
DONE = "注释提取完成！"

FLOOR_RATIO_TARGET = 2.5


def files_read(tree):
    """The files the extraction opens in `tree`: regular files with a supported suffix that the
    ignore rules keep, as the plain reference decides, relative to the tree."""
    os.chdir(tree)
    harvester = PlainHarvester()
    return sorted(path.relative_to(tree) for path in Path(tree).rglob("*")
                  if path.is_file() and harvester._get_language(path) and not harvester._is_ignored(path))


def extraction_sides(tree, list_file, cpus=None):
    store = tree / STORE

    def reset():
        shutil.rmtree(tree / ".zevo", ignore_errors=True)

    def collect(run):
        if DONE not in run.stdout:
            raise SystemExit(f"the extraction failed in {tree}:\n{run.stdout}{run.stderr}")
        return store.read_bytes()

    files = len(list_file.read_bytes().split(b"\0")) - 1
    return [
        Side("remark_harvester", [COMMAND], tree, NATIVE, reset=reset, collect=collect, cpus=cpus),
        Side("plain_harvester.py (plain reference)", PLAIN_COMMAND, tree, PLAIN, reset=reset,
             collect=collect),
        Side(f"cat of the {files:,} files read (floor)", floor_command(list_file), tree, FLOOR),
    ]


def compare_commands(tree, runs, work):
    list_file = write_file_list(files_read(tree), work / f"{tree.name}.files")
    sides = measure_processes(extraction_sides(tree, list_file), runs)
    native, plain, floor = sides
    print_process_table("whole command", sides)
    ratio = median_wall(native) / median_wall(floor)
    print_target(f"whole command within {FLOOR_RATIO_TARGET} x cat", ratio <= FLOOR_RATIO_TARGET,
                 f"{ratio:.2f} x")
    native_peak, plain_peak = median_peak_kib(native), median_peak_kib(plain)
    if native_peak is not None and plain_peak is not None:
        print_target("peak memory below the plain reference's", native_peak < plain_peak,
                     f"{native_peak / 1024:.1f} MB against {plain_peak / 1024:.1f} MB")
    identical = print_identical(f"stores ({len(native.output) / 1e6:.1f} MB)", native.output == plain.output)
    shutil.rmtree(tree / ".zevo", ignore_errors=True)
    return identical


def compare_scans(tree, runs):
    os.chdir(tree)
    calls = measure_in_process([
        Call("RemarkHarvester().scan_directory()", lambda: RemarkHarvester().scan_directory(), NATIVE),
        Call("PlainHarvester().scan_directory()", lambda: PlainHarvester().scan_directory(), PLAIN),
    ], runs)
    print_in_process_table("scan in-process", calls)
    native, plain = calls
    return print_identical(f"records ({len(native.output):,} files with comments)",
                           native.output == plain.output)


def compare_processors(name, tree, runs, work):
    """The native command limited to 1, 2 and every available processor."""
    allowed = sorted(os.sched_getaffinity(0))
    counts = sorted({count for count in (1, 2, len(allowed)) if count <= len(allowed)})
    list_file = write_file_list(files_read(tree), work / f"{tree.name}.files")
    sides = []
    for count in counts:
        side = extraction_sides(tree, list_file, cpus=set(allowed[:count]))[0]
        side.label = f"remark_harvester on {count} processor{'s' if count > 1 else ''}"
        sides.append(side)
    measure_processes(sides, runs)
    print(f"{name}: the native command by processors")
    print_process_table("whole command", sides, reference="1 cpu")
    shutil.rmtree(tree / ".zevo", ignore_errors=True)


def million_line_store(directory, runs):
    path = Path(directory) / "million.py"
    path.write_text("# c\n" * 1_000_000, encoding="utf-8")
    results = RemarkHarvester().scan_directory(directory)
    native_file, plain_file = Path(directory) / "native.json", Path(directory) / "plain.json"
    calls = measure_in_process([
        Call("RemarkHarvester().save_to_json()",
             lambda: RemarkHarvester().save_to_json(results, str(native_file)), NATIVE),
        Call("json.dump (plain reference)",
             lambda: PlainHarvester().save_to_json(results, str(plain_file)), PLAIN),
    ], runs)
    print("store of one million '# c' lines")
    print_in_process_table("in-process", calls)
    return print_identical("stores", native_file.read_bytes() == plain_file.read_bytes())


def pathological(directory, runs):
    """Inputs that make a backtracking engine slow: the plain side gets a smaller one."""
    cases = [
        ("1 MB of unclosed /*", "open.c", "/* " * ((1 << 20) // 3), "/* " * ((16 << 10) // 3)),
        ("24 KB of 'a a a ...'", "words.c", "a " * (12 << 10), "a " * (12 << 10)),
    ]
    print("inputs that make backtracking slow (native at full size, plain on the size shown)")
    for label, name, text, plain_text in cases:
        native_path, plain_path = Path(directory) / name, Path(directory) / ("plain-" + name)
        native_path.write_text(text, encoding="utf-8")
        plain_path.write_text(plain_text, encoding="utf-8")
        calls = measure_in_process([
            Call(f"native on {len(text.encode()) // 1024} KB",
                 lambda: RemarkHarvester().extract_comments_from_file(native_path), NATIVE),
            Call(f"plain on {len(plain_text.encode()) // 1024} KB",
                 lambda: PlainHarvester().extract_comments_from_file(plain_path), PLAIN),
        ], runs)
        print_in_process_table(label, calls)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_run_arguments(parser)
    trees.add_arguments(parser, ("stdlib", "include", "copies"))
    arguments = parser.parse_args()
    if not COMMAND.exists():
        raise SystemExit(f"no console command at {COMMAND}: install the package first")

    print(machine_summary())
    identical = True
    with tempfile.TemporaryDirectory() as directory:
        work = Path(directory)
        chosen = trees.lay_out_trees(arguments, work / "trees")
        for tree in chosen:
            print(tree.describe())
            identical &= compare_commands(tree.path, arguments.runs, work)
            identical &= compare_scans(tree.path, arguments.runs)
        if chosen:
            compare_processors(chosen[-1].name, chosen[-1].path, arguments.runs, work)
        scratch = work / "scratch"
        scratch.mkdir()
        os.chdir(scratch)  # an empty working directory: no .gitignore
        identical &= million_line_store(scratch, arguments.runs)
        pathological(scratch, arguments.runs)
        os.chdir(HERE)
    return 0 if identical else 1


if __name__ == "__main__":
    sys.exit(main())
