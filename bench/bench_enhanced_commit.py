"""The context-enhanced commit: `vcs_desk.commit_changes_enhanced()` for one staged change,
against another build.

In the many-folder work tree (trees.py defines it; no ignored objects) with one file changed and
staged, the commit runs as a whole process in the tree's top against a loopback AI service that
chooses two files and writes a message, which the run declines (so nothing is committed and the
tree is the same for every run): the diff, the listing and the file choice, the reading, the tree
and the message request.

Given `--baseline PYTHON` (the interpreter of a virtual environment with another build), it runs in
pairs, each build first in every other pair, after one untimed run each; the medians of wall and
CPU time are printed with the median of the paired ratios beside them (of the work alone, as the
process itself timed it after its import, the git runs it waited for included, and of the whole
process), and the target (at most 1.05x the other build) is checked on the work alone's CPU ratio.
The requests both builds sent must be the same. The floors beside them: the interpreter importing
the module and nothing more, and `git diff --cached`, the diff the commit describes.

    python bench/bench_enhanced_commit.py [--baseline PYTHON] [--runs N] [--keep DIR]
"""

import argparse
import json
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(1, str(HERE.parent / "tests"))

import trees  # noqa: E402
from bench_walk import CHOSEN, TIMED, environment, print_work_alone  # noqa: E402
from timing import (FLOOR, NATIVE, PLAIN, Side, add_run_arguments, machine_summary,  # noqa: E402
                    measure_processes, print_identical, print_process_table)
from helpers.ai_server import AIServer  # noqa: E402

CHANGED = "framework/contrib/app3/views.py"
PROGRAM = TIMED.format(work="import vcs_desk\nvcs_desk.commit_changes_enhanced()\nprint()\n")
# The message declined, then the pause.
ANSWERS = "n\n\n"
IMPORT_ONLY = "import vcs_desk\n"
GIT_FLOOR = ["git", "diff", "--cached"]


def staged_change(tree, env):
    """One file of the tree changed and staged (the same change every time)."""
    path = tree.path / CHANGED
    text = path.read_text()
    if not text.endswith("# changed\n"):
        path.write_text(text + "".join(f"value_{n} = {n}  # changed\n" for n in range(40)))
    subprocess.run(["git", "add", CHANGED], cwd=tree.path, check=True, env=env)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_run_arguments(parser, default_runs=7)
    parser.add_argument("--baseline", help="the interpreter of a virtual environment with the other build")
    parser.add_argument("--keep", type=Path, help="lay the tree out in this directory and keep it")
    arguments = parser.parse_args()
    print(machine_summary())
    with tempfile.TemporaryDirectory() as scratch:
        work = arguments.keep or Path(scratch)
        work.mkdir(parents=True, exist_ok=True)
        tree = trees.many_folder_work_tree(work, 0)
        print(tree.describe())
        with AIServer() as server:
            env = environment(server)
            staged_change(tree, env)
            requests = {}

            def script(label):
                def reset():
                    server.reset()
                    server.reply_chat(json.dumps({"files": CHOSEN}))
                    server.reply_chat("feat: change")
                return reset

            def own_figures(label, figures):
                def collect(run):
                    if run.returncode != 0:
                        raise SystemExit(f"{label} failed:\n{run.stderr}")
                    figures.append(json.loads(run.stdout.strip().splitlines()[-1]))
                    requests[label] = [request.json for request in server.requests]
                return collect

            our_work, their_work = [], []
            ours = Side("this build", [sys.executable, "-c", PROGRAM], tree.path, NATIVE, env,
                        reset=script("this"), collect=own_figures("this", our_work), stdin=ANSWERS)
            sides = [ours]
            theirs = None
            if arguments.baseline:
                theirs = Side("baseline build", [arguments.baseline, "-c", PROGRAM], tree.path, PLAIN, env,
                              reset=script("baseline"), collect=own_figures("baseline", their_work),
                              stdin=ANSWERS)
                sides.append(theirs)
            sides.append(Side("floor: import only", [sys.executable, "-c", IMPORT_ONLY], tree.path, FLOOR, env))
            sides.append(Side("floor: git diff --cached", GIT_FLOOR, tree.path, FLOOR, env))
            measure_processes(sides, arguments.runs)
            print_process_table("context-enhanced commit, whole processes", sides, reference="this")
            # The warm-up run's figure is not counted.
            our_work, their_work = our_work[-arguments.runs:], their_work[-arguments.runs:]
            print_work_alone("context-enhanced commit", ours, theirs, our_work, their_work)
            if theirs is None:
                return 0
            identical = print_identical("requests of this build and the baseline", requests["this"] == requests["baseline"])
    return 0 if identical else 1


if __name__ == "__main__":
    sys.exit(main())
