"""The comment injection as the user runs it: `remark_planter` as a process, fed "CONFIRM".

Three measurements, each a median of equal runs, wall time beside CPU time (user + system of the
child) and the child's peak resident memory:

1. Real trees (copies of the interpreter's standard library, rewritten from a store extracted
   once): the injection against a plain rewrite of the same files in Python (read, add a comment
   to each stored line, write a temporary file, rename it over the original), once with a flush
   (fsync) of each file before its rename, as the injection does, and once without.
2. Entries on one line: one C line of N block comments, each an entry of the store, for N
   doubling from 2,000 to 16,000. Time that grows four times per doubling is quadratic.
3. Interpolation holes left open line after line: JavaScript files of "x = `${(" lines doubling
   in length from 72 KB. Peak memory that grows four times per doubling is quadratic.

    python bench/bench_injection.py [--runs N] [--copies N] [--modules DIR] [--only SECTION ...]

`--modules DIR` runs the children with the extension modules found in DIR (for instance a copy
of an earlier build) instead of the installed ones.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import sysconfig
import tempfile
import time
from pathlib import Path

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


def run_once(arguments, cwd, modules, stdin, usage):
    """Wall seconds, CPU seconds (user + system) and peak RSS in MiB of one child, as
    /usr/bin/time sees it (a child forked from this large process would otherwise report this
    process's peak as its own)."""
    env = dict(os.environ, PYTHONPATH=modules)
    command = ["/usr/bin/time", "-f", "%U %S %M", "-o", usage.name, sys.executable, "-S", *arguments]
    start = time.perf_counter()
    done = subprocess.run(command, cwd=cwd, env=env, input=stdin.encode(), stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        raise RuntimeError(f"{command} failed: {done.stderr.decode(errors='replace')[-2000:]}")
    usage.seek(0)
    user, system, peak = usage.read().split()[-3:]
    return wall, float(user) + float(system), int(peak) / 1024


def measured_together(variants, cwd, prepare=None, runs=3):
    """Each variant (arguments, modules, stdin) run `runs` times, the variants taking turns so
    that a slow spell of the machine or the disk falls on all of them; the medians of wall
    seconds, CPU seconds and peak MiB per variant."""
    figures = [[] for _ in variants]
    with tempfile.NamedTemporaryFile("r") as usage:
        for _ in range(runs):
            for index, (arguments, modules, stdin) in enumerate(variants):
                if prepare is not None:
                    prepare()
                figures[index].append(run_once(arguments, cwd, modules, stdin, usage))
    return [tuple(statistics.median(column) for column in zip(*runs_of)) for runs_of in figures]


def measured(arguments, cwd, modules, stdin="", prepare=None, runs=3):
    return measured_together([(arguments, modules, stdin)], cwd, prepare, runs)[0]


def row(label, figures, floor=None):
    wall, cpu, peak = figures
    ratio = f"  {wall / floor:6.2f} x floor" if floor else ""
    print(f"  {label:<34} wall {wall:8.3f} s  cpu {cpu:8.3f} s  peak {peak:8.1f} MiB{ratio}")


def extract_store(project, modules):
    measured(["-c", "import remark_harvester; remark_harvester.extract_comments()"], project, modules,
             runs=1)
    return json.loads((project / ".zevo" / "comments.json").read_text(encoding="utf-8"))


def real_trees(arguments, modules, work):
    stdlib = Path(sysconfig.get_paths()["stdlib"])
    pristine = work / "pristine"
    for copy in range(arguments.copies):
        shutil.copytree(stdlib, pristine / f"copy{copy}", symlinks=True,
                        ignore=shutil.ignore_patterns("site-packages", "dist-packages", "__pycache__",
                                                      "*.pyc"))
    records = extract_store(pristine, modules)
    files = len(records)
    entries = sum(len(record["comments"]) for record in records)
    print(f"\n{arguments.copies} copies of the standard library: {files} files, {entries} entries")
    project = work / "project"

    def restore():
        if project.exists():
            shutil.rmtree(project)
        shutil.copytree(pristine, project, symlinks=True)
        os.sync()  # the copy's own dirty pages are not the run's to flush

    variants = [("injection (remark_planter)", ["-c", INJECTION], modules, "CONFIRM\n")]
    if arguments.baseline:
        variants.append(("injection, baseline build", ["-c", INJECTION], arguments.baseline,
                         "CONFIRM\n"))
    variants += [("plain rewrite, fsync per file", ["-c", PLAIN_REWRITE, "flush"], modules, ""),
                 ("plain rewrite, no flush (floor)", ["-c", PLAIN_REWRITE, "none"], modules, "")]
    results = measured_together([variant[1:] for variant in variants], project, restore,
                                arguments.runs)
    floor = results[-1][0]
    for (label, *_), figures in zip(variants, results):
        row(label, figures, floor)


def one_line(arguments, modules, work):
    print("\nEntries on one line (C, block comments):")
    for count in (2000, 4000, 8000, 16000):
        project = work / f"line{count}"
        project.mkdir()
        source = " ".join(f"/* c{k} */" for k in range(count)) + "\n"
        store = [{"file": "a.c", "comments": [{"line": "1", "content": f"c{k}"} for k in range(count)]}]
        (project / ".zevo").mkdir()
        (project / ".zevo" / "comments.json").write_text(json.dumps(store), encoding="utf-8")

        def restore():
            (project / "a.c").write_text(source, encoding="utf-8")

        row(f"{count:6d} entries", measured(["-c", INJECTION], project, modules, "CONFIRM\n", restore,
                                            arguments.runs))


def open_holes(arguments, modules, work):
    print("\nInterpolation holes left open (JavaScript lines 'x = `${('):")
    line = "x = `${(\n"
    for size in (72 << 10, 144 << 10, 288 << 10, 576 << 10):
        if size > arguments.largest_file << 10:
            break
        project = work / f"holes{size}"
        project.mkdir()
        count = size // len(line)
        (project / "a.js").write_text(line * count, encoding="utf-8")
        store = [{"file": "a.js", "comments": [{"line": str(count), "content": "end"}]}]
        (project / ".zevo").mkdir()
        (project / ".zevo" / "comments.json").write_text(json.dumps(store), encoding="utf-8")
        row(f"{size >> 10:6d} KB", measured(["-c", INJECTION], project, modules, "CONFIRM\n",
                                            runs=arguments.runs))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3, help="runs per measurement (median counts)")
    parser.add_argument("--copies", type=int, default=4, help="copies of the standard library")
    parser.add_argument("--modules", help="directory of the extension modules to run")
    parser.add_argument("--baseline", help="directory of an earlier build's modules, run beside "
                        "the current one on the real trees")
    parser.add_argument("--largest-file", type=int, default=576,
                        help="KB of the largest interpolating file (an earlier build needs GBs)")
    parser.add_argument("--only", nargs="*", choices=["trees", "line", "holes"])
    arguments = parser.parse_args()
    if arguments.baseline:
        arguments.baseline = str(Path(arguments.baseline).resolve())
    if arguments.modules:
        modules = str(Path(arguments.modules).resolve())
    else:
        import remark_planter
        modules = str(Path(remark_planter.__file__).parent)
    print(f"Python {sys.version.split()[0]}, modules from {modules}, {arguments.runs} runs each (medians)")
    sections = arguments.only or ["trees", "line", "holes"]
    with tempfile.TemporaryDirectory() as directory:
        work = Path(directory)
        if "trees" in sections:
            real_trees(arguments, modules, work)
        if "line" in sections:
            one_line(arguments, modules, work)
        if "holes" in sections:
            open_holes(arguments, modules, work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
