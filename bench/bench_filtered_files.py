"""What telling the files git stores through a filter costs: the documentation writer's listing and
one prompt-assistant request in the many-folder work tree (a web framework's layout with about as
many folders as a large Django checkout; trees.py defines it), in two copies that differ in one
line of their `.gitattributes`:

- "no filter named": `*.never diff=crypt`. No source of attributes names a filter, so git is
  not asked at all.
- "a filter named": `*.never filter=crypt`. A filter is named, for no file of the tree: git is
  asked once about every listed file, and the listing shows and reads what the other copy does.

The filter question's cost is the difference of the two, taken round by round in this process
(the listing's own work is the same in both): its wall time, and the CPU time this process spends
on it (git's own is its child's), beside its floor: `git check-attr -z --stdin filter` with every
listed file on its input, the question the listing asks, run as a process. Target: the listing's
own part of the filter question (this process's CPU) costs no more than that run of git.

Each step is measured as a whole process too (start-up, import, the work). `--before PYTHON`
adds whole-process sides run by an interpreter whose modules are another build; their outputs
must be the same as this build's, and the two copies' outputs the same as each other's. The git
runs of each step are counted.

    python bench/bench_filtered_files.py [--runs N] [--before PYTHON] [--keep DIR]
"""
import argparse
import json
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import trees  # noqa: E402
from bench_git_ignored import (PROGRAMS, CountedGit, engines_in_process, git_environment,  # noqa: E402
                               in_tree, step_functions)  # noqa: E402
from timing import (FLOOR, NATIVE, Call, Side, add_run_arguments, machine_summary,  # noqa: E402
                    measure_in_process, measure_processes, median_cpu, median_wall, print_identical,
                    print_in_process_table, print_process_table, print_target)

STEPS = {"listing": "the documentation writer's listing",
         "request": "one prompt request (listing, choice, eight reads, tree)"}
COPIES = {"plain": ("no filter named", "*.never diff=crypt\n"),
          "filter": ("a filter named", "*.never filter=crypt\n")}
CHECK_ATTR = ["git", "check-attr", "-z", "--stdin", "filter"]


def copy_of(root, key):
    """The many-folder work tree with the `.gitattributes` of `key`, committed."""
    label, attributes = COPIES[key]
    path = root / f"many-folders-{key}"
    if not path.exists():
        partial = root / f"many-folders-{key}.partial"
        if partial.exists():
            shutil.rmtree(partial)
        shutil.copytree(trees.many_folder_work_tree(root).path, partial, symlinks=True)
        (partial / ".gitattributes").write_text(attributes)
        trees._git(partial, "add", ".gitattributes")
        trees._git(partial, "commit", "--quiet", "-m", "attributes")
        partial.rename(path)
    return trees.Tree(f"many-folder work tree, {label}", path,
                      f"the many-folder work tree, its .gitattributes `{attributes.strip()}`")


def listed_files(tree):
    """What the listing asks git about: every file it lists, NUL-terminated."""
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            cwd=tree.path, capture_output=True, check=True, env=git_environment()).stdout
    return listed.decode("utf-8", "surrogateescape")


def floor_side(tree):
    return Side(f"  floor: git check-attr with {listed_files(tree).count(chr(0)):,} paths", CHECK_ATTR,
                tree.path, FLOOR, env=git_environment(), stdin=listed_files(tree))


def whole_processes(step, copies, runs, work, before):
    """The step as a whole process in both copies (and by the before build), beside the floor.
    True when every output is the same."""
    sides = []
    for key, tree in copies.items():
        def side(label, python, build):
            output = work / f"{step}-{key}-{build}.json"
            return Side(label, [python, "-c", PROGRAMS[step], output], tree.path,
                        NATIVE if key == "plain" and build == "native" else "side", env=git_environment(),
                        collect=lambda run: json.loads(output.read_text(encoding="utf-8")))
        sides.append(side(tree.name, sys.executable, "native"))
        if before:
            sides.append(side(f"  before: {tree.name}", before, "before"))
    sides.append(floor_side(copies["filter"]))
    measure_processes(sides, runs)
    print_process_table(f"{STEPS[step]}, whole process", sides)
    # The listing's paths are the same in both copies; a request's texts name the copy's folder.
    groups = ([[side for side in sides if side.role != FLOOR]] if step == "listing"
              else [sides[index:index + 2] for index in range(0, len(sides) - 1, 2)] if before else [])
    if not groups:
        return True
    where = "both copies" if step == "listing" else "each copy"
    return print_identical(f"  outputs of {STEPS[step]} in {where}" + (" by both builds" if before else ""),
                           all(side.output == group[0].output for group in groups for side in group))


def in_process(copies, runs):
    """Both copies in the same rounds; the filter question's cost is their difference per round.
    True when it met its target."""
    met = True
    with engines_in_process():
        functions = {key: step_functions(tree) for key, tree in copies.items()}
        floor = floor_side(copies["filter"])
        for step in STEPS:
            calls = [Call(copies[key].name, in_tree(copies[key], functions[key][step]),
                          NATIVE if key == "plain" else "side") for key in copies]
            measure_in_process(calls + [floor], runs)
            print_in_process_table(f"{STEPS[step]}, in-process", calls + [floor])
            plain, filtered = (call.measures for call in calls)
            cost = statistics.median(b.wall - a.wall for a, b in zip(plain, filtered))
            # What this process spends on it: git's own time is its child's, not counted here.
            own = statistics.median(b.cpu - a.cpu for a, b in zip(plain, filtered))
            print(f"  the filter question in {STEPS[step]}: {cost * 1000:.1f} ms (median of the differences "
                  f"per round), of which this process's own CPU {own * 1000:.1f} ms; git check-attr alone "
                  f"{median_wall(floor) * 1000:.1f} ms, {median_cpu(floor) * 1000:.1f} ms CPU")
            if step == "listing":
                met = own <= median_cpu(floor)
                print_target("the listing's own part of the filter question costs no more than git's check-attr "
                             "run", met, f"{own * 1000:.1f} ms against {median_cpu(floor) * 1000:.1f} ms CPU")
        for key, tree in copies.items():
            counts = {}
            for step in STEPS:
                with CountedGit() as counted:
                    in_tree(tree, functions[key][step])()
                counts[step] = counted.counts.get("check-attr", 0)
            print(f"  git check-attr runs in {tree.path.name}: "
                  + "; ".join(f"{step}: {count}" for step, count in counts.items()))
    return met


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--before", help="an interpreter whose modules are another build")
    parser.add_argument("--keep", type=Path, help="lay the trees out in this directory and keep them")
    add_run_arguments(parser, default_runs=15)
    arguments = parser.parse_args()
    print(machine_summary())

    with tempfile.TemporaryDirectory() as directory:
        work = Path(directory)
        root = arguments.keep or work / "trees"
        root.mkdir(parents=True, exist_ok=True)
        copies = {key: copy_of(root, key) for key in COPIES}
        for tree in copies.values():
            print(tree.describe())
        identical = True
        for step in STEPS:
            identical &= whole_processes(step, copies, arguments.runs, work, arguments.before)
        met = in_process(copies, arguments.runs)
    return 0 if identical and met else 1


if __name__ == "__main__":
    sys.exit(main())
