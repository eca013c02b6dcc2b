"""How long the changelog's entry writer takes to fetch the selected commits of a long history.

Generates a linear repository of many commits with `git fast-import` (subjects with "|", non-ASCII
authors, multi-line bodies, some empty messages), then runs `select_commits_for_changelog` as a
whole process (start-up, import, the fetch, its lines) for selections of the newest and of the
oldest commits, with and without gaps. The AI settings are left unset, so the process stops right
after the fetch, before any request. Beside each figure stands its floor: one `git log` over the
span of the selection, the same format and date form, as a process of its own; and the start-up
alone (the interpreter importing `vcs_desk`). The entry writer's figure is set against the floor
and against the start-up and the floor together, the least a whole process could take. For
selections of at most --reference-limit numbers, the plain per-number fetch (one `git log` per
number, tests/reference/) runs too.

Every side runs --runs times after one untimed run, the sides of a selection in alternating
rounds; medians of wall time, of CPU time (user + system of the process and its children) and of
peak memory are printed. The targets: the oldest selection within twice the newest of the same
size, and the entry writer within twice the start-up and the floor together.

    python bench/bench_changelog.py [--commits N] [--runs N] [--commit-graph] [--only LABELS]
                                    [--reference-limit N]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
TESTS = HERE.parent / "tests"
sys.path.insert(0, str(HERE))
sys.path.insert(1, str(TESTS))  # the plain-Python references

from timing import (FLOOR, NATIVE, PLAIN, Side, add_run_arguments, machine_summary,  # noqa: E402
                    measure_processes, median_wall, print_process_table, print_target)
from reference.plain_changelog_fetch import LOG_FORMAT  # noqa: E402

TARGET = 2.0

AUTHORS = [("Ann Lee", "ann@example.com"), ("Bó Zhāng", "bo@example.com"), ("李雷", "lilei@example.com"),
           ("Zoë O'Neil", "zoe@example.com")]

ENTRY_PROCESS = (
    "import sys, vcs_desk\n"
    "vcs_desk.select_commits_for_changelog(int(sys.argv[1]))\n"
)
START_PROCESS = "import vcs_desk\n"
REFERENCE_PROCESS = (
    "import sys\n"
    "sys.path.insert(0, sys.argv[1])\n"
    "from reference.plain_changelog_fetch import per_number_records, selection_numbers\n"
    "per_number_records(selection_numbers(sys.argv[2]))\n"
)


def message(number):
    """Commit messages of several shapes, by number."""
    if number % 97 == 0:
        return ""
    if number % 13 == 0:
        return "fix: parser | lexer %d\n\nA body of\nseveral lines — ünïcode.\n" % number
    return "feat: change number %d\n" % number


def generate_repository(root, commits):
    """A linear history of `commits` commits on `main`, each touching one of a hundred files."""
    subprocess.run(["git", "init", "--quiet", "--initial-branch=main", str(root)], check=True)
    stream = []
    for number in range(1, commits + 1):
        name, email = AUTHORS[number % len(AUTHORS)]
        text = message(number).encode()
        content = ("line %d\n" % number).encode()
        stamp = 1_600_000_000 + number * 60
        stream.append(b"commit refs/heads/main\nmark :%d\n" % number)
        stream.append(b"author %s <%s> %d +0000\n" % (name.encode(), email.encode(), stamp))
        stream.append(b"committer %s <%s> %d +0000\n" % (name.encode(), email.encode(), stamp))
        stream.append(b"data %d\n%s\n" % (len(text), text))
        if number > 1:
            stream.append(b"from :%d\n" % (number - 1))
        stream.append(b"M 644 inline file%d.txt\ndata %d\n%s\n" % (number % 100, len(content), content))
    subprocess.run(["git", "fast-import", "--quiet"], cwd=root, input=b"".join(stream), check=True)
    subprocess.run(["git", "checkout", "--quiet", "main"], cwd=root, check=True)


def selections(commits):
    oldest = commits - 19
    return [
        ("newest 20", "1-20"),
        ("oldest 20", "%d-%d" % (oldest, commits)),
        ("newest 1000", "1-1000"),
        ("oldest 1000", "%d-%d" % (commits - 999, commits)),
        ("oldest 1000, every other", " ".join(str(n) for n in range(commits - 999, commits + 1, 2))),
        ("newest and oldest", "1 %d" % commits),
    ]


def span(selection):
    numbers = [int(n) for piece in selection.split() for n in piece.split("-")]
    return min(numbers), max(numbers)


def compare_selection(label, selection, arguments, root, env, startup):
    """The sides of one selection measured together; returns the entry writer's side."""
    first, last = span(selection)
    floor = Side("floor: one git log over the span",
                 ["git", "log", LOG_FORMAT, "--date=iso", "--skip=%d" % (first - 1),
                  "--max-count=%d" % (last - first + 1)], root, FLOOR, env)

    def reached_the_ai_step(run):
        if "Changelog generation failed" not in run.stdout:
            raise SystemExit("the entry writer did not reach the AI step:\n" + run.stdout + run.stderr)

    entry = Side("entry writer, whole process",
                 [sys.executable, "-I", "-c", ENTRY_PROCESS, str(arguments.commits)], root, NATIVE, env,
                 collect=reached_the_ai_step, stdin=selection + "\n\n\n")
    sides = [entry, floor]
    count = sum(span(piece)[1] - span(piece)[0] + 1 for piece in selection.split())
    if count <= arguments.reference_limit:
        sides.append(Side("per-number fetch (reference)",
                          [sys.executable, "-I", "-c", REFERENCE_PROCESS, str(TESTS), selection], root,
                          PLAIN, env))
    measure_processes(sides, arguments.runs)
    print_process_table("%s (span %d-%d)" % (label, first, last), sides, reference="entry")
    least = median_wall(startup) + median_wall(floor)
    ratio = median_wall(entry) / least
    print_target("entry writer within %g x (start-up + floor)" % TARGET, ratio <= TARGET, "%.2f x" % ratio)
    return entry


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--commits", type=int, default=100_000, help="commits of the generated history")
    add_run_arguments(parser, default_runs=3)
    parser.add_argument("--commit-graph", action="store_true", help="write a commit-graph file first")
    parser.add_argument("--only", default="", help="comma-separated labels of the selections to run (all)")
    parser.add_argument("--reference-limit", type=int, default=20,
                        help="largest selection that the per-number fetch also runs for")
    arguments = parser.parse_args()

    env = {k: v for k, v in os.environ.items() if not k.startswith("AI_") and not k.startswith("PYTHON")}
    env["ZEVO_LANG"] = "en"
    print(machine_summary())
    print(subprocess.run(["git", "--version"], capture_output=True, text=True).stdout.strip())
    with tempfile.TemporaryDirectory() as directory:
        root = Path(directory) / "history"
        started = time.perf_counter()
        generate_repository(root, arguments.commits)
        if arguments.commit_graph:
            subprocess.run(["git", "commit-graph", "write", "--reachable"], cwd=root, check=True)
        print("generated %d commits in %.1f s%s" % (arguments.commits, time.perf_counter() - started,
                                                   " (with a commit-graph)" if arguments.commit_graph else ""))
        startup = Side("start-up alone (import vcs_desk)", [sys.executable, "-I", "-c", START_PROCESS], root,
                       "start-up", env)
        measure_processes([startup], arguments.runs)
        print_process_table("start-up", [startup])
        only = [label.strip() for label in arguments.only.split(",") if label.strip()]
        entries = {}
        for label, selection in selections(arguments.commits):
            if not only or label in only:
                entries[label] = compare_selection(label, selection, arguments, root, env, startup)
        for size in ("20", "1000"):
            newest, oldest = entries.get("newest " + size), entries.get("oldest " + size)
            if newest and oldest:
                ratio = median_wall(oldest) / median_wall(newest)
                print_target("oldest %s within %g x the newest %s" % (size, TARGET, size), ratio <= TARGET,
                             "%.2f x" % ratio)
    return 0


if __name__ == "__main__":
    sys.exit(main())
