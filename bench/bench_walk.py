"""The walks of the project: a prompt request, the prompt assistant's tree, the documentation
writer's listing and the first search for other names of environment files, against another build.

On the many-folder work tree (trees.py defines it: about 3,200 folders, as many as a large
project's checkout), plain and with ignored objects spread among its files (the last also placed
further down), each walk runs as a whole process in the tree's top:

- prompt request: `QueryBooster().enhance_prompt(...)` against a loopback AI service that chooses
  two files (the listing, the tree and the reading of one request);
- tree: `QueryBooster()._generate_project_tree()`;
- listing: `DocsWriter()._get_file_list()`;
- hard-link search: `QueryBooster()._read_files_content([...])` of a file with a second name,
  which makes the reading look for every environment file of the work tree.

Given `--baseline PYTHON` (the interpreter of a virtual environment with another build), each walk
runs in pairs, each build first in every other pair, after one untimed run each; the medians of
wall and CPU time are printed with the median of the paired ratios beside them (of the work alone,
as the process itself timed it after its import, the git runs it waited for included, and of the
whole process), and the target (at most 1.05x the other build) is checked on the work alone's CPU
ratio: the interpreter's start and the import take most of a whole process and would hide the walk.
The floors beside them: the interpreter importing the modules and nothing more, and the git command
the listing wraps (`git ls-files` of the ignored files).

    python bench/bench_walk.py [--baseline PYTHON] [--runs N] [--ignored N ...] [--deeper N] [--keep DIR]
"""

import argparse
import json
import os
import statistics
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(1, str(HERE.parent / "tests"))

import trees  # noqa: E402
from timing import (FLOOR, NATIVE, PLAIN, Side, add_run_arguments, machine_summary,  # noqa: E402
                    measure_processes, median_cpu, median_wall, print_process_table, print_target)
from helpers.ai_server import AIServer  # noqa: E402

TARGET = 1.05
CHOSEN = ["framework/contrib/app0/views.py", "docs/topic0/part0/index.txt"]
LINKED = "framework/contrib/app1/views.py"
LINK = "framework/contrib/app1/views_link.py"

# Each program prints the CPU and wall seconds of its work alone (after the import) as its
# last line: the in-process figure beside the whole process. Its CPU time counts the git runs it
# waited for, as the whole process's does.
TIMED = ("import json, resource, time\n"
         "def cpu():\n"
         "    own, runs = resource.getrusage(resource.RUSAGE_SELF), resource.getrusage(resource.RUSAGE_CHILDREN)\n"
         "    return own.ru_utime + own.ru_stime + runs.ru_utime + runs.ru_stime\n"
         "start_cpu, start_wall = cpu(), time.perf_counter()\n{work}"
         "print(json.dumps([cpu() - start_cpu, time.perf_counter() - start_wall]))\n")
WORK = {
    "prompt request": ("import query_booster\n",
                       "assert query_booster.QueryBooster().enhance_prompt('task', 'question') == 'Answer.'\n"),
    "tree": ("import query_booster\n", "query_booster.QueryBooster()._generate_project_tree()\n"),
    "listing": ("import docs_writer\n", "docs_writer.DocsWriter()._get_file_list()\n"),
    "hard-link search": ("import query_booster\n",
                         f"read = query_booster.QueryBooster()._read_files_content([{LINKED!r}])\n"
                         f"assert read[{LINKED!r}].startswith('# a module'), read\n"),
}
PROGRAMS = {name: imports + TIMED.format(work=work) for name, (imports, work) in WORK.items()}
IMPORT_ONLY = "import query_booster, docs_writer\n"
GIT_FLOOR = ["git", "ls-files", "--others", "--ignored", "--exclude-standard", "--directory", "-z"]


def environment(server):
    env = dict(os.environ, **trees.GIT_ENVIRONMENT)
    env.update(AI_API_URL=server.url, AI_API_KEY="bench-key", AI_MODEL="test-model")
    # The user's settings file stays out of it: a home of the run's own.
    env["HOME"] = str(Path(tempfile.gettempdir()) / "bench-walk-home")
    Path(env["HOME"]).mkdir(exist_ok=True)
    return env


def paired_ratio(ours, theirs, key):
    return statistics.median(key(a) / key(b) for a, b in zip(ours.measures, theirs.measures))


def print_work_alone(name, ours, theirs, our_work, their_work):
    """Prints the medians of the work alone (the figures each timed run printed) and, with a
    baseline, the paired ratios beside the whole process's and the verdict, judged by the work
    alone's CPU ratio: whether it is met (True without a baseline)."""
    print(f"    in-process work alone, this build: CPU {statistics.median(f[0] for f in our_work):.3f} s, "
          f"wall {statistics.median(f[1] for f in our_work):.3f} s")
    if theirs is None:
        return True
    print(f"    in-process work alone, baseline:   CPU {statistics.median(f[0] for f in their_work):.3f} s, "
          f"wall {statistics.median(f[1] for f in their_work):.3f} s")
    wall = paired_ratio(ours, theirs, lambda m: m.wall)
    cpu = paired_ratio(ours, theirs, lambda m: m.cpu)
    work_cpu = statistics.median(a[0] / b[0] for a, b in zip(our_work, their_work))
    work_wall = statistics.median(a[1] / b[1] for a, b in zip(our_work, their_work))
    print(f"    paired ratio this / baseline, work alone: CPU {work_cpu:.3f}x, wall {work_wall:.3f}x; "
          f"whole process: CPU {cpu:.3f}x, wall {wall:.3f}x")
    ok = work_cpu <= TARGET
    print_target(f"{name}, the work alone, within {TARGET}x of the baseline (CPU, paired)", ok,
                 f"work alone CPU {work_cpu:.3f}x, whole process CPU {cpu:.3f}x; "
                 f"whole process CPU {median_cpu(ours):.3f} s against {median_cpu(theirs):.3f} s, "
                 f"wall {median_wall(ours):.3f} s against {median_wall(theirs):.3f} s")
    return ok


def own_figures(figures):
    """Collects the figure of the work alone that a timed run printed as its last line."""
    def collect(run):
        figures.append(json.loads(run.stdout.strip().splitlines()[-1]))
    return collect


def measure_walks(path, programs, arguments, env, floors, script_request=None, requested="prompt request"):
    """Runs each of `programs` (name: program) as a whole process in `path`, against the baseline
    when one is given, beside the `floors` (sides of their own); prints the tables and the
    verdicts. The program named `requested` gets `script_request` before each run. Returns whether
    every walk met the target."""
    met = True
    for name, program in programs.items():
        reset = script_request if name == requested else None
        our_work, their_work = [], []
        ours = Side("this build", [sys.executable, "-c", program], path, NATIVE, env, reset=reset,
                    collect=own_figures(our_work))
        sides = [ours]
        theirs = None
        if arguments.baseline:
            theirs = Side("baseline build", [arguments.baseline, "-c", program], path, PLAIN, env,
                          reset=reset, collect=own_figures(their_work))
            sides.append(theirs)
        sides.extend(floors)
        measure_processes(sides, arguments.runs)
        print_process_table(f"{name}, whole processes", sides, reference="this")
        # The warm-up run's figure is not counted.
        our_work, their_work = our_work[-arguments.runs:], their_work[-arguments.runs:]
        met &= print_work_alone(name, ours, theirs, our_work, their_work)
    print()
    return met


def measure_tree(tree, arguments, server, env):
    print(tree.describe())
    link = tree.path / LINK
    if not link.exists():
        os.link(tree.path / LINKED, link)

    def script_request():
        server.reset()
        server.reply_chat(json.dumps({"files": CHOSEN}))
        server.reply_chat("Answer.")

    floors = [Side("floor: import only", [sys.executable, "-c", IMPORT_ONLY], tree.path, FLOOR, env),
              Side("floor: git ls-files", GIT_FLOOR, tree.path, FLOOR, env)]
    return measure_walks(tree.path, PROGRAMS, arguments, env, floors, script_request)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_run_arguments(parser, default_runs=7)
    parser.add_argument("--baseline", help="the interpreter of a virtual environment with the other build")
    parser.add_argument("--ignored", type=int, nargs="+", default=[0, 200000],
                        help="ignored objects spread among the files, one tree each (default 0 200000)")
    parser.add_argument("--deeper", type=int, default=10,
                        help="the last tree also this many folders further down (default 10; 0: not)")
    parser.add_argument("--keep", type=Path, help="lay the trees out in this directory and keep them")
    arguments = parser.parse_args()
    print(machine_summary())
    with tempfile.TemporaryDirectory() as scratch:
        work = arguments.keep or Path(scratch)
        work.mkdir(parents=True, exist_ok=True)
        laid_out = [trees.many_folder_work_tree(work, count) for count in arguments.ignored]
        if arguments.deeper:
            laid_out.append(trees.many_folder_work_tree(work / "deep", arguments.ignored[-1], arguments.deeper))
        with AIServer() as server:
            env = environment(server)
            met = all([measure_tree(tree, arguments, server, env) for tree in laid_out])
    if arguments.baseline:
        print(f"every walk's work alone within {TARGET}x of the baseline: {'met' if met else 'NOT met'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
