"""The walks of a plain folder holding many repositories, each one found below the start and asked
on its own (trees.py's nested clones), against another build.

Each walk runs as a whole process in the folder: the documentation writer's listing, the prompt
assistant's tree and a prompt request that reads two files of two clones. Given `--baseline
PYTHON`, the builds run in pairs, as in bench_walk.py, and the target (at most 1.05x the other
build) is checked on the work alone's CPU ratio, the git runs it waited for included. The floor
beside them: one `git ls-files` of the ignored files per clone, run by a shell loop.

    python bench/bench_found_repositories.py [--baseline PYTHON] [--runs N] [--clones N] [--keep DIR]
"""

import argparse
import json
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(1, str(HERE.parent / "tests"))

import trees  # noqa: E402
from bench_walk import TIMED, TARGET, environment, measure_walks  # noqa: E402
from timing import FLOOR, Side, add_run_arguments, machine_summary  # noqa: E402
from helpers.ai_server import AIServer  # noqa: E402

CHOSEN = ["clone000/views.py", "clone399/models.py"]
WORK = {
    "listing": ("import docs_writer\n", "docs_writer.DocsWriter()._get_file_list()\n"),
    "tree": ("import query_booster\n", "query_booster.QueryBooster()._generate_project_tree()\n"),
    "prompt request": ("import query_booster\n",
                       "assert query_booster.QueryBooster().enhance_prompt('task', 'question') == 'Answer.'\n"),
}
PROGRAMS = {name: imports + TIMED.format(work=work) for name, (imports, work) in WORK.items()}
GIT_FLOOR = ["sh", "-c", "for c in */; do git -C \"$c\" ls-files --others --ignored --exclude-standard "
             "--directory -z >/dev/null; done"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_run_arguments(parser, default_runs=7)
    parser.add_argument("--baseline", help="the interpreter of a virtual environment with the other build")
    parser.add_argument("--clones", type=int, default=trees.NESTED_CLONES)
    parser.add_argument("--keep", type=Path, help="lay the tree out in this directory and keep it")
    arguments = parser.parse_args()
    print(machine_summary())
    with tempfile.TemporaryDirectory() as scratch, AIServer() as server:
        work = arguments.keep or Path(scratch)
        work.mkdir(parents=True, exist_ok=True)
        tree = trees.nested_clones(work, arguments.clones)
        print(tree.describe())
        env = environment(server)

        def script_request():
            server.reset()
            server.reply_chat(json.dumps({"files": CHOSEN}))
            server.reply_chat("Answer.")

        floors = [Side("floor: git ls-files in each clone", GIT_FLOOR, tree.path, FLOOR, env)]
        met = measure_walks(tree.path, PROGRAMS, arguments, env, floors, script_request)
    if arguments.baseline:
        print(f"every walk's work alone within {TARGET}x of the baseline: {'met' if met else 'NOT met'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
