"""The comment extraction against its plain-Python counterpart, timed as the user waits for it.

On three trees, the interpreter's standard library (without installed packages), the system's C
and C++ headers and four copies of the standard library, each laid out as a project of its own
(hard links where the file system allows):

1. the console command as a whole process, `remark_harvester` against
   `python tests/reference/plain_harvester.py` (start-up, import, scan, store), both run in the
   tree; the two stores must be identical byte for byte;
2. the scan in-process, `RemarkHarvester().scan_directory()` against `PlainHarvester`'s, with
   identical records.

Then the native scan of the four-fold tree in processes limited to 1, 2 and 8 processors (the
scan's threads follow the processors the process may use); the store of a file of one million
"# c" lines, native against `json.dump`; and two inputs that make backtracking engines slow.

    python bench/bench_remark_harvester.py [--repeat N] [--keep DIR]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
TESTS = HERE.parent / "tests"
sys.path.insert(0, str(HERE))
sys.path.insert(1, str(TESTS))  # the plain-Python references

from reference.plain_harvester import PlainHarvester  # noqa: E402
from timing import best_time  # noqa: E402
from remark_harvester import RemarkHarvester  # noqa: E402

COMMAND = Path(sys.executable).with_name("remark_harvester")
PLAIN_COMMAND = [sys.executable, str(TESTS / "reference" / "plain_harvester.py")]
STORE = Path(".zevo") / "comments.json"


# ---------------------------------------------------------------------------------------------
# The trees


def standard_library_parts():
    stdlib = Path(sysconfig.get_paths()["stdlib"])
    return [entry for entry in sorted(stdlib.iterdir())
            if entry.name not in ("site-packages", "dist-packages")]


def link_or_copy(source, target):
    try:
        os.link(source, target)
    except OSError:
        shutil.copy2(source, target)


def lay_out(parts, target):
    """`parts` (directories and files) copied into `target` with hard links, links kept."""
    target.mkdir(parents=True)
    for part in parts:
        destination = target / part.name
        if part.is_symlink():
            os.symlink(os.readlink(part), destination)
        elif part.is_dir():
            shutil.copytree(part, destination, symlinks=True, copy_function=link_or_copy)
        elif part.is_file():
            link_or_copy(part, destination)


def make_trees(root):
    stdlib = standard_library_parts()
    trees = [("standard library", root / "stdlib", stdlib)]
    if Path("/usr/include").is_dir():
        trees.append(("/usr/include", root / "include", list(Path("/usr/include").iterdir())))
    for _, directory, parts in trees:
        lay_out(parts, directory)
    fourfold = root / "fourfold"
    for copy in range(1, 5):
        lay_out(stdlib, fourfold / f"copy{copy}")
    trees.append(("standard library x4", fourfold, None))
    return [(name, directory) for name, directory, _ in trees]


def file_count(tree):
    return sum(len(files) for _, _, files in os.walk(tree))


# ---------------------------------------------------------------------------------------------
# Measurements


def run_command(command, tree):
    start = time.perf_counter()
    completed = subprocess.run(command, cwd=tree, capture_output=True, text=True, encoding="utf-8")
    elapsed = time.perf_counter() - start
    if completed.returncode != 0 or "注释提取完成！" not in completed.stdout:
        raise SystemExit(f"{command[0]} failed in {tree}:\n{completed.stdout}{completed.stderr}")
    return elapsed, (tree / STORE).read_bytes()


def compare_commands(tree, repeat):
    native_time, native_store = min(run_command([str(COMMAND)], tree) for _ in range(repeat))
    plain_time, plain_store = run_command(PLAIN_COMMAND, tree)
    print(f"  command  native {native_time:7.3f} s   plain {plain_time:7.3f} s   "
          f"ratio {plain_time / native_time:6.1f} x   store {len(native_store) / 1e6:.1f} MB, "
          f"identical: {'yes' if native_store == plain_store else 'NO'}")
    return native_store == plain_store


def compare_scans(tree, repeat):
    os.chdir(tree)
    native_time, native = best_time(lambda: RemarkHarvester().scan_directory(), repeat)
    plain_time, plain = best_time(lambda: PlainHarvester().scan_directory(), 1)
    identical = native == plain
    print(f"  scan     native {native_time:7.3f} s   plain {plain_time:7.3f} s   "
          f"ratio {plain_time / native_time:6.1f} x   {len(native)} files with comments, "
          f"identical: {'yes' if identical else 'NO'}")
    return identical


def scan_child(tree, repeat):
    """In a process limited to some processors: the best time of the native scan of `tree`."""
    os.chdir(tree)
    RemarkHarvester().scan_directory()  # the tree into the page cache
    print(best_time(lambda: RemarkHarvester().scan_directory(), repeat)[0])


def compare_processors(tree, repeat):
    allowed = sorted(os.sched_getaffinity(0))
    times = {}
    for count in (1, 2, 8):
        if count > len(allowed):
            print(f"  {count} processors: only {len(allowed)} available")
            continue
        cpus = set(allowed[:count])
        output = subprocess.run(
            [sys.executable, __file__, "--scan-child", str(tree), "--repeat", str(repeat)],
            preexec_fn=lambda: os.sched_setaffinity(0, cpus), capture_output=True, text=True,
            check=True).stdout
        times[count] = float(output.split()[-1])
        print(f"  {count} processor{'s' if count > 1 else ' '}  {times[count]:7.3f} s   "
              f"{times[1] / times[count]:4.2f} x the time on one")


def million_line_store(directory, repeat):
    path = Path(directory) / "million.py"
    path.write_text("# c\n" * 1_000_000, encoding="utf-8")
    start = time.perf_counter()
    results = RemarkHarvester().scan_directory(directory)
    extraction = time.perf_counter() - start
    native_file, plain_file = Path(directory) / "native.json", Path(directory) / "plain.json"
    native_time, _ = best_time(lambda: RemarkHarvester().save_to_json(results, str(native_file)),
                               repeat)
    plain_time, _ = best_time(lambda: PlainHarvester().save_to_json(results, str(plain_file)), 1)
    identical = native_file.read_bytes() == plain_file.read_bytes()
    print(f"one million '# c' lines: extraction {extraction:.3f} s; store native "
          f"{native_time:.3f} s, json.dump {plain_time:.3f} s, ratio "
          f"{plain_time / native_time:.1f} x, identical: {'yes' if identical else 'NO'}")
    return identical


def pathological(directory, repeat):
    cases = [
        ("1 MB of unclosed /*", "open.c", "/* " * ((1 << 20) // 3), "/* " * ((16 << 10) // 3)),
        ("24 KB of 'a a a ...'", "words.c", "a " * (12 << 10), "a " * (12 << 10)),
    ]
    print("pathological inputs (native at full size; plain on the size shown)")
    for label, name, text, plain_text in cases:
        path = Path(directory) / name
        path.write_text(text, encoding="utf-8")
        native_time, _ = best_time(lambda: RemarkHarvester().extract_comments_from_file(path), repeat)
        path.write_text(plain_text, encoding="utf-8")
        plain_time, _ = best_time(lambda: PlainHarvester().extract_comments_from_file(path), 1)
        print(f"  {label:24s} native {native_time * 1000:8.2f} ms   "
              f"plain {plain_time * 1000:10.2f} ms on {len(plain_text.encode()) // 1024} KB")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3, help="runs of the native side (best counts)")
    parser.add_argument("--keep", type=Path, help="lay the trees out here and keep them")
    parser.add_argument("--scan-child", type=Path, help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.scan_child:
        return scan_child(arguments.scan_child, arguments.repeat)
    if not COMMAND.exists():
        raise SystemExit(f"no console command at {COMMAND}: install the package first")

    identical = True
    with tempfile.TemporaryDirectory() as directory:
        root = arguments.keep or Path(directory) / "trees"
        if not root.exists():
            make_trees(root)
        trees = [(name, root / folder) for name, folder in
                 [("standard library", "stdlib"), ("/usr/include", "include"),
                  ("standard library x4", "fourfold")] if (root / folder).is_dir()]
        print(f"Python {sys.version.split()[0]}, {len(os.sched_getaffinity(0))} processors")
        for name, tree in trees:
            print(f"{name}: {file_count(tree)} files")
            identical &= compare_commands(tree, arguments.repeat)
            identical &= compare_scans(tree, arguments.repeat)
        print("native scan of the standard library x4 by processors")
        compare_processors(trees[-1][1], arguments.repeat)
        work = Path(directory) / "work"
        work.mkdir()
        os.chdir(work)  # an empty working directory: no .gitignore
        identical &= million_line_store(work, arguments.repeat)
        pathological(work, arguments.repeat)
    return 0 if identical else 1


if __name__ == "__main__":
    sys.exit(main())
