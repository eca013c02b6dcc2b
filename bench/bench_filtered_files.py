"""What telling the files git stores through a filter costs: one prompt-assistant request and the
documentation writer's listing in the standard library's work tree (trees.py defines it) as it
is, where no source of attributes names a filter, and in a copy whose `.gitattributes` names one
for a folder (`test/** filter=crypt`), so that git is asked once about every listed file.

Each is measured as a whole process (start-up, import, the work) and in-process, beside the floor:
`git check-attr -z --stdin filter` with every file of the tree on its input, the question the
listing asks. `--before PYTHON` adds whole-process sides run by an interpreter whose modules are
another build (one that lists and reads filtered files as any other); in the tree without a filter
their outputs must be the same. The git runs of each step are counted too.

    python bench/bench_filtered_files.py [--runs N] [--before PYTHON] [--keep DIR]
"""
import argparse
import json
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
                    measure_in_process, measure_processes, print_identical, print_in_process_table,
                    print_process_table)

STEPS = {"request": "one prompt request (listing, choice, eight reads, tree)",
         "listing": "the documentation writer's listing"}
ATTRIBUTES = "test/** filter=crypt diff=crypt\n"
CHECK_ATTR = ["git", "check-attr", "-z", "--stdin", "filter"]


def filter_tree(root):
    """A copy of the standard library's work tree whose `.gitattributes` names a filter."""
    path = root / "worktree-filter"
    if not path.exists():
        trees.make_work_tree(path, 0)
        (path / ".gitattributes").write_text(ATTRIBUTES)
    return trees.Tree("standard library work tree, a filter named", path,
                      "the same, with a `.gitattributes` that names a filter for test/")


def every_file(tree):
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            cwd=tree.path, capture_output=True, check=True, env=git_environment()).stdout
    return listed.decode("utf-8", "surrogateescape")


def whole_processes(step, work_trees, runs, work, before):
    sides, pairs = [], []
    for tree in work_trees:
        def side(label, python, key, role):
            output = work / f"{step}-{tree.path.name}-{key}.json"
            return Side(label, [python, "-c", PROGRAMS[step], output], tree.path, role, env=git_environment(),
                        collect=lambda run: json.loads(output.read_text(encoding="utf-8")))
        native = side(tree.name, sys.executable, "native", NATIVE if not sides else "filter named")
        sides.append(native)
        if before:
            other = side(f"  before: {tree.name}", before, "before", "before")
            sides.append(other)
            pairs.append((native, other))
        sides.append(Side(f"  floor: git check-attr ({tree.path.name})", CHECK_ATTR, tree.path, FLOOR,
                          env=git_environment(), stdin=every_file(tree)))
    measure_processes(sides, runs)
    print_process_table(f"{STEPS[step]}, whole process", sides)
    native, other = pairs[0] if pairs else (None, None)
    if native is not None:
        return print_identical(f"  outputs of the build and the before build in {native.cwd.name}",
                               native.output == other.output)
    return True


def in_process(work_trees, runs):
    with engines_in_process():
        functions = {tree.path: step_functions(tree) for tree in work_trees}
        calls = {step: [] for step in STEPS}
        for step in STEPS:
            for index, tree in enumerate(work_trees):
                calls[step].append(Call(tree.name, in_tree(tree, functions[tree.path][step]),
                                        NATIVE if index == 0 else "filter named"))
        measure_in_process([call for step in STEPS for call in calls[step]], runs)
        for tree in work_trees:
            counts = {}
            for step in STEPS:
                with CountedGit() as counted:
                    in_tree(tree, functions[tree.path][step])()
                counts[step] = counted.counts.get("check-attr", 0)
            print(f"  git check-attr runs in {tree.path.name}: "
                  + "; ".join(f"{step}: {count}" for step, count in counts.items()))
    for step in STEPS:
        print_in_process_table(f"{STEPS[step]}, in-process", calls[step])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--before", help="an interpreter whose modules are another build")
    parser.add_argument("--keep", type=Path, help="lay the trees out in this directory and keep them")
    add_run_arguments(parser)
    arguments = parser.parse_args()
    print(machine_summary())

    with tempfile.TemporaryDirectory() as directory:
        work = Path(directory)
        root = arguments.keep or work / "trees"
        root.mkdir(parents=True, exist_ok=True)
        work_trees = [trees.standard_library_work_tree(root, 0), filter_tree(root)]
        for tree in work_trees:
            print(tree.describe())
        identical = True
        for step in STEPS:
            identical &= whole_processes(step, work_trees, arguments.runs, work, arguments.before)
        in_process(work_trees, arguments.runs)
    return 0 if identical else 1


if __name__ == "__main__":
    sys.exit(main())
