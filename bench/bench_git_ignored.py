"""What asking git for the ignored files costs: one prompt-assistant request, the reading of eight
chosen files alone, and the documentation writer's listing, each in the standard library's work
tree without ignored files beside its sources and with many of them (60,000 and 200,000 empty
`*.o` files, each of which git names on its own; trees.py defines the trees).

- The prompt request is what `enhance_prompt` does on the machine: the listing, the choice of
  eight files (a stand-in client answers at once), their reading, and the project tree drawn for
  the answer request. Git lists the ignored files once for all of it.
- The reading alone is `_read_files_content` of eight sources: git is asked about those paths
  and the folders on their way, in one `git check-ignore` run.
- The documentation writer's listing walks every folder, the ignored files included.

Each is measured as a whole process (start-up, import, the work; the start-up and import alone
beside it) and in-process, every tree's side in the same rounds, beside the floor: the git
command the step wraps, alone (`git ls-files --others --ignored ...` for the whole directory,
`git check-ignore -z --stdin` with the reading's questions). `--before PYTHON` adds whole-process
sides run by an interpreter whose modules are another build; their outputs must be the same.

Target: reading eight chosen files beside 60,000 individually ignored files costs at most three
times what it costs in the same tree without them (in-process medians, side by side). The git
runs of each step are counted too.

Started deep: the documentation writer's listing started two folders inside a folder git ignores
(`out/a/b`, below the ignored `/out`, holding untracked copies of the `json` package). Git refuses
to list the ignored files below such a start, and only the files it tracks there can count: the
listing asks for those alone. Its floor is that question (`git ls-files --cached -- out/a/b`);
the target is the deep start beside the most ignored files within 1.1 times the same start beside
none (whole-process medians), which only holds when the tree's ignored files are never asked for.

    python bench/bench_git_ignored.py [--runs N] [--objects N ...] [--before PYTHON] [--keep DIR]
                                      [--steps [STEP ...]] [--no-deep]
"""
import argparse
import contextlib
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(1, str(HERE.parent / "tests"))

import pytest  # noqa: E402

import trees  # noqa: E402
from helpers.git_runs import GitRuns, logging_git  # noqa: E402
from timing import (FLOOR, NATIVE, Call, Side, add_run_arguments, machine_summary,  # noqa: E402
                    measure_in_process, measure_processes, median_cpu, median_wall, print_identical,
                    print_in_process_table, print_process_table, print_target)

import docs_writer  # noqa: E402
import query_booster  # noqa: E402

# Sources at several depths, in every interpreter's standard library.
CHOSEN = ["json/decoder.py", "email/mime/text.py", "asyncio/tasks.py", "collections/__init__.py",
          "xml/etree/ElementTree.py", "http/client.py", "logging/handlers.py", "unittest/mock.py"]
TARGET = 3.0

# A client that answers at once: the files to read, then the answer. The spinner is left out, so
# what is timed is the work on this machine.
STAND_IN = f"""
import contextlib, json
import query_booster
replies = []
class Client:
    def chat_completion(self, messages, **options):
        content = json.dumps({{"files": {CHOSEN!r}}}) if not replies else "Answer."
        replies.append(messages)
        return {{"choices": [{{"message": {{"content": content}}}}]}}
query_booster.create_chat_link = Client
query_booster.loading_context = lambda *args, **kwargs: contextlib.nullcontext()
"""
WRITE = """
import sys
with open(sys.argv[1], "w", encoding="utf-8") as out:
    json.dump(result, out, ensure_ascii=False)
"""
PROGRAMS = {
    "request": STAND_IN + "engine = query_booster.QueryBooster()\n"
                          "answer = engine.enhance_prompt('task', 'question')\n"
                          "result = [answer, replies[1][1]['content']]\n" + WRITE,
    "reading": "import json, query_booster\n"
               f"result = query_booster.QueryBooster()._read_files_content({CHOSEN!r})\n" + WRITE,
    "listing": "import json, docs_writer\nresult = docs_writer.DocsWriter()._get_file_list()\n" + WRITE,
}
MODULES = {"request": "query_booster", "reading": "query_booster", "listing": "docs_writer"}
TITLES = {
    "request": "one prompt request (listing, choice, eight reads, tree)",
    "reading": "reading eight chosen files alone",
    "listing": "the documentation writer's listing",
}
WHOLE_DIRECTORY = ["git", "ls-files", "--others", "--ignored", "--exclude-standard", "--directory", "-z"]
CHECK_IGNORE = ["git", "check-ignore", "-z", "--stdin"]


def questions():
    """What the reading asks git: every folder on the way to each file, and the file."""
    asked = []
    for path in CHOSEN:
        parts = path.split("/")
        for end in range(1, len(parts) + 1):
            name = "/".join(parts[:end])
            if name not in asked:
                asked.append(name)
    return "".join("./%s\0" % name for name in asked)


def floor(step):
    return (CHECK_IGNORE, questions()) if step == "reading" else (WHOLE_DIRECTORY, None)


def git_environment():
    return dict(os.environ, **trees.GIT_ENVIRONMENT)


# ---------------------------------------------------------------------------------------------
# Whole processes


def whole_processes(step, work_trees, runs, work, before):
    """The step as a whole process in every tree, with its floor in every tree and the start-up
    alone. True when the before build wrote the same."""
    sides, pairs = [], []
    for tree in work_trees:
        def side(label, python, key, role):
            output = work / f"{step}-{tree.path.name}-{key}.json"
            return Side(label, [python, "-c", PROGRAMS[step], output], tree.path, role, env=git_environment(),
                        collect=lambda run: json.loads(output.read_text(encoding="utf-8")))
        native = side(f"{tree.name}", sys.executable, "native", NATIVE)
        sides.append(native)
        if before:
            other = side(f"  before: {tree.name}", before, "before", "before")
            sides.append(other)
            pairs.append((native, other))
        command, stdin = floor(step)
        sides.append(Side(f"  floor: {' '.join(command[1:3])} ({tree.path.name})", command, tree.path, FLOOR,
                          env=git_environment(), stdin=stdin, statuses=(0, 1)))
    sides.append(Side(f"start-up and import of {MODULES[step]} alone",
                      [sys.executable, "-c", f"import {MODULES[step]}"], work_trees[0].path, "start-up"))
    measure_processes(sides, runs)
    print_process_table(f"{TITLES[step]}, whole process", sides, reference="no objects")
    identical = True
    for native, other in pairs:
        identical &= print_identical(f"  outputs of the build and the before build in {native.cwd.name}",
                                     native.output == other.output)
    return identical


# ---------------------------------------------------------------------------------------------
# In-process


class CountedGit:
    """The git commands run meanwhile, counted by their first argument that is no option, through
    the tests' logging `git` first on PATH: the modules start git themselves, by the program PATH
    names, so only such a stand-in sees every run."""

    def __enter__(self):
        self.folder = tempfile.TemporaryDirectory()
        self.patch = pytest.MonkeyPatch()
        self.runs = logging_git(Path(self.folder.name) / "git", self.patch)
        return self

    def __exit__(self, *error):
        self.counts = {}
        for arguments in self.runs.commands():
            name = GitRuns.subcommand(arguments)
            if name is not None:
                self.counts[name.decode()] = self.counts.get(name.decode(), 0) + 1
        self.patch.undo()
        self.folder.cleanup()


@contextlib.contextmanager
def engines_in_process():
    """The prompt assistant run in this process with no spinner, git asked as the whole-process
    runs ask it; its client, its spinner and the working directory restored after."""
    saved = (query_booster.create_chat_link, query_booster.loading_context, os.getcwd())
    query_booster.loading_context = lambda *args, **kwargs: contextlib.nullcontext()
    os.environ.update(trees.GIT_ENVIRONMENT)
    try:
        yield
    finally:
        query_booster.create_chat_link, query_booster.loading_context, directory = saved
        os.chdir(directory)


def in_tree(tree, function):
    """`function` run with `tree` the working directory, as the commands run."""
    def call():
        os.chdir(tree.path)
        return function()
    return call


def step_functions(tree):
    """The three steps in `tree`, each on an object made beforehand (its construction reads the
    `.gitignore`, which is no part of what is measured here)."""
    os.chdir(tree.path)
    engine = query_booster.QueryBooster()
    writer = docs_writer.DocsWriter()

    def request():
        replies = []

        class Client:
            def chat_completion(self, messages, **options):
                content = json.dumps({"files": CHOSEN}) if not replies else "Answer."
                replies.append(messages)
                return {"choices": [{"message": {"content": content}}]}

        query_booster.create_chat_link = Client
        return [engine.enhance_prompt("task", "question"), replies[1][1]["content"]]

    return {"request": request,
            "reading": lambda: engine._read_files_content(CHOSEN),
            "listing": writer._get_file_list}


def git_floor(step, tree):
    command, stdin = floor(step)
    return lambda: subprocess.run(command, cwd=tree.path, input=stdin.encode() if stdin else None,
                                  stdout=subprocess.DEVNULL, env=git_environment()).returncode


def in_process(work_trees, runs):
    """Every step in every tree, side by side in the same rounds. Returns the calls by step."""
    with engines_in_process():
        functions = {tree.path: step_functions(tree) for tree in work_trees}
        calls = {step: [] for step in TITLES}
        for step in TITLES:
            for index, tree in enumerate(work_trees):
                calls[step].append(Call(tree.name, in_tree(tree, functions[tree.path][step]),
                                        NATIVE if index == 0 else "objects"))
            for tree in work_trees:
                calls[step].append(Call(f"  floor: {' '.join(floor(step)[0][1:3])} ({tree.path.name})",
                                        git_floor(step, tree), FLOOR))
        measure_in_process([call for step in TITLES for call in calls[step]], runs)
        for tree in work_trees:
            counts = {}
            for step in TITLES:
                with CountedGit() as counted:
                    in_tree(tree, functions[tree.path][step])()
                counts[step] = counted.counts
            print(f"  git runs in {tree.path.name}: "
                  + "; ".join(f"{step}: " + (", ".join(f"{name} {count}" for name, count in sorted(found.items()))
                                             or "none")
                              for step, found in counts.items()))
    for step in TITLES:
        print_in_process_table(f"{TITLES[step]}, in-process", calls[step], reference="no objects")
    return calls


# ---------------------------------------------------------------------------------------------
# Started deep inside an ignored folder


class StartFolder:
    """A folder to run a step in, as `in_tree` takes it."""

    def __init__(self, path):
        self.path = path

DEEP_START = "out/a/b"
DEEP_TARGET = 1.1


def lay_out_deep_start(tree):
    """Untracked copies of the `json` package two folders inside the ignored `/out`."""
    folder = tree.path / DEEP_START
    if not folder.exists():
        folder.mkdir(parents=True)
        for source in sorted((tree.path / "json").glob("*.py")):
            (folder / source.name).write_bytes(source.read_bytes())
    return folder


def deep_start(work_trees, runs, work, before):
    """The listing started deep in every tree, as a whole process beside its floor; then its git
    runs, counted in-process. True when the before build wrote the same."""
    sides, natives, pairs = [], [], []
    for tree in work_trees:
        start = lay_out_deep_start(tree)

        def side(label, python, key, role):
            output = work / f"deep-{tree.path.name}-{key}.json"
            return Side(label, [python, "-c", PROGRAMS["listing"], output], start, role, env=git_environment(),
                        collect=lambda run: json.loads(output.read_text(encoding="utf-8")))
        native = side(f"{tree.name}", sys.executable, "native", NATIVE)
        sides.append(native)
        natives.append(native)
        if before:
            other = side(f"  before: {tree.name}", before, "before", "before")
            sides.append(other)
            pairs.append((native, other))
        sides.append(Side(f"  floor: ls-files --cached -- {DEEP_START} ({tree.path.name})",
                          ["git", "ls-files", "--cached", "-z", "--", DEEP_START], tree.path, FLOOR,
                          env=git_environment()))
    sides.append(Side("start-up and import of docs_writer alone", [sys.executable, "-c", "import docs_writer"],
                      work_trees[0].path, "start-up"))
    measure_processes(sides, runs)
    print_process_table(f"the documentation writer's listing started in {DEEP_START} (inside an ignored "
                        "folder), whole process", sides, reference="no objects")
    identical = True
    for native, other in pairs:
        identical &= print_identical(f"  outputs of the build and the before build in {native.cwd}",
                                     native.output == other.output)
    identical &= print_identical("the deep listing in every tree",
                                 all(native.output == natives[0].output for native in natives))
    saved = os.getcwd()
    os.environ.update(trees.GIT_ENVIRONMENT)
    try:
        calls = []
        for index, tree in enumerate(work_trees):
            os.chdir(tree.path / DEEP_START)
            writer = docs_writer.DocsWriter()
            with CountedGit() as counted:
                writer._get_file_list()
            print(f"  git runs started deep in {tree.path.name}: "
                  + (", ".join(f"{name} {count}" for name, count in sorted(counted.counts.items())) or "none"))
            calls.append(Call(tree.name, in_tree(StartFolder(tree.path / DEEP_START), writer._get_file_list),
                              NATIVE if index == 0 else "objects"))
        for tree in work_trees:
            command = ["git", "ls-files", "--cached", "-z", "--", DEEP_START]
            calls.append(Call(f"  floor: ls-files --cached -- {DEEP_START} ({tree.path.name})",
                              lambda command=command, tree=tree: subprocess.run(
                                  command, cwd=tree.path, stdout=subprocess.DEVNULL, env=git_environment()),
                              FLOOR))
        measure_in_process(calls, runs)
    finally:
        os.chdir(saved)
    print_in_process_table(f"the documentation writer's listing started in {DEEP_START}, in-process", calls,
                           reference="no objects")
    without, most = median_wall(natives[0]), median_wall(natives[-1])
    ratio = most / without
    print_target(f"the deep start beside {work_trees[-1].name.split(' with ')[-1]} within {DEEP_TARGET:g} x "
                 "the same start beside none", ratio <= DEEP_TARGET,
                 f"{ratio:.2f} x: {most * 1e3:.1f} ms against {without * 1e3:.1f} ms "
                 f"(CPU {median_cpu(natives[-1]) * 1e3:.1f} ms against {median_cpu(natives[0]) * 1e3:.1f} ms)")
    return identical


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--objects", type=int, nargs="+", default=[60000, 200000],
                        help="ignored objects of the trees measured beside the tree without them")
    parser.add_argument("--before", help="an interpreter whose modules are another build")
    parser.add_argument("--keep", type=Path, help="lay the trees out in this directory and keep them")
    parser.add_argument("--steps", nargs="*", choices=list(TITLES), default=list(TITLES),
                        help="the steps measured as whole processes (default: all; none: in-process only)")
    parser.add_argument("--no-deep", dest="deep", action="store_false",
                        help="leave out the listing started inside an ignored folder")
    add_run_arguments(parser)
    arguments = parser.parse_args()
    print(machine_summary())

    with tempfile.TemporaryDirectory() as directory:
        work = Path(directory)
        root = arguments.keep or work / "trees"
        root.mkdir(parents=True, exist_ok=True)
        work_trees = [trees.standard_library_work_tree(root, objects) for objects in [0, *arguments.objects]]
        for tree in work_trees:
            print(tree.describe())
        identical = True
        for step in arguments.steps:
            identical &= whole_processes(step, work_trees, arguments.runs, work, arguments.before)
        calls = in_process(work_trees, arguments.runs)

        for step in ("request", "reading"):
            # The same but for the tree's own name, which the project tree begins with.
            outputs = [json.dumps(call.output).replace(tree.path.name, "")
                       for call, tree in zip(calls[step], work_trees)]
            identical &= print_identical(f"{TITLES[step]} in every tree",
                                         all(output == outputs[0] for output in outputs))
        reading = calls["reading"]
        without = median_wall(reading[0])
        for call in reading[1:len(work_trees)]:
            if "60,000" in call.label:
                ratio = median_wall(call) / without
                print_target(f"reading eight chosen files beside 60,000 ignored files within {TARGET:g} x "
                             "the same tree without them", ratio <= TARGET,
                             f"{ratio:.2f} x: {median_wall(call) * 1e3:.1f} ms against {without * 1e3:.1f} ms")
        if arguments.deep:
            identical &= deep_start(work_trees, arguments.runs, work, arguments.before)
    return 0 if identical else 1


if __name__ == "__main__":
    sys.exit(main())
