"""The unstaged changes of a repository with many untracked files, each shown as a new-file diff:
what the plain commit, the diff review and the diff copy wait for.

The headline is the whole command as a process (`python -c "import vcs_desk;
vcs_desk.get_unstaged_changes()"`), beside the baseline that shows each file by one git run
(tests/reference/plain_unstaged.py, the way the files were shown before) and beside the floors:
reading the same files (`cat`) and git's listing of them (`git ls-files --others
--exclude-standard`), with the start-up alone (`import vcs_desk`). Every command runs the same
number of times, after one untimed run each, in alternating rounds; medians of wall-clock and
CPU time (the process and its children) and peak memory are printed, and beside them the call
alone timed inside this process (the interpreter's start and the imports left out), native
against the plain baseline, whose texts must be identical. `--before PYTHON` adds an
interpreter whose `vcs_desk` is another build, run as a whole process the same way.

Memory: the whole command's peak above the start-up's, against the untracked bytes and against
the text returned (its UTF-8 bytes; the Python text itself takes twice that once a character lies
beyond Latin-1, as the untracked heading's do). The target is three times the untracked bytes.

    python bench/bench_untracked.py [--files N ...] [--lines N] [--runs N] [--before PYTHON]
"""
import argparse
import os
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
TESTS = HERE.parent / "tests"
sys.path.insert(0, str(HERE))
sys.path.insert(1, str(TESTS))  # the plain-Python references

from timing import (FLOOR, NATIVE, PLAIN, Call, Side, add_run_arguments, floor_command,  # noqa: E402
                    machine_summary, measure_in_process, measure_processes, median_peak_kib,
                    print_identical, print_in_process_table, print_process_table, print_target,
                    run_measured)
from reference import plain_unstaged  # noqa: E402

import vcs_desk  # noqa: E402

NATIVE_PROGRAM = "import vcs_desk; vcs_desk.get_unstaged_changes()"
PLAIN_PROGRAM = ("import sys; sys.path.insert(0, %r); from reference import plain_unstaged; "
                 "plain_unstaged.unstaged_changes()" % str(TESTS))
SHOWN_PROGRAM = "import sys, vcs_desk; sys.stdout.write(vcs_desk.get_unstaged_changes())"
# The whole command's peak memory above the start-up's, within this many times the untracked bytes.
PEAK_TARGET = 3.0


def generate_repository(root: Path, files: int, env, lines: int = 40) -> int:
    """One definition for every run: a repository with one commit and `files` untracked source
    files of `lines` lines each (40 unless asked), a tenth of them executable, spread over 20
    folders. Returns the untracked bytes."""
    root.mkdir(parents=True)
    subprocess.run(["git", "init", "--quiet", "-b", "main", str(root)], check=True, env=env)
    (root / "README.md").write_text("# generated\n")
    subprocess.run(["git", "add", "README.md"], cwd=root, check=True, env=env)
    subprocess.run(["git", "-c", "user.name=bench", "-c", "user.email=bench@example.com", "commit", "--quiet",
                    "-m", "init"], cwd=root, check=True, env=env)
    untracked = 0
    for number in range(files):
        folder = root / ("package_%02d" % (number % 20))
        folder.mkdir(exist_ok=True)
        path = folder / ("module_%05d.py" % number)
        content = "".join("def function_%d_%d(value):  # line %d\n" % (number, line, line)
                          for line in range(lines))
        path.write_text(content)
        untracked += len(content.encode())
        if number % 10 == 0:
            path.chmod(0o755)
    return untracked


def print_memory(native: Side, start_up: Side, untracked: int, rendered: int) -> bool:
    """The whole command's peak above the start-up's, against the untracked and rendered bytes."""
    native_peak, start_up_peak = median_peak_kib(native), median_peak_kib(start_up)
    if native_peak is None or start_up_peak is None:
        print("  memory: peak unknown on this machine")
        return True
    above = (native_peak - start_up_peak) * 1024
    print(f"  memory: peak {native_peak / 1024:.1f} MB, {above / 1e6:.1f} MB above the start-up's;"
          f" untracked {untracked / 1e6:.1f} MB ({above / untracked:.2f} x),"
          f" text returned {rendered / 1e6:.1f} MB as UTF-8 ({above / rendered:.2f} x)")
    met = above <= PEAK_TARGET * untracked
    print_target(f"peak above the start-up's within {PEAK_TARGET:g} x the untracked bytes", met,
                 f"{above / untracked:.2f} x")
    return met


def compare(files: int, lines: int, runs: int, before: "str | None") -> bool:
    with tempfile.TemporaryDirectory() as directory:
        root = Path(directory) / "repository"
        env = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", HOME=directory)
        untracked = generate_repository(root, files, env, lines)
        names = subprocess.run(["git", "ls-files", "-z", "--others", "--exclude-standard"], cwd=root, env=env,
                               check=True, capture_output=True).stdout.split(b"\0")[:-1]
        list_file = Path(directory) / "names"
        list_file.write_bytes(b"".join(name + b"\0" for name in names))

        sides = [Side("native (vcs_desk)", [sys.executable, "-c", NATIVE_PROGRAM], root, NATIVE, env)]
        if before:
            sides.append(Side("before (vcs_desk)", [before, "-c", NATIVE_PROGRAM], root, NATIVE, env))
        sides += [
            Side("plain (one git per file)", [sys.executable, "-c", PLAIN_PROGRAM], root, PLAIN, env),
            Side(f"cat of the {len(names):,} files (floor)", floor_command(list_file), root, FLOOR, env),
            Side("git ls-files --others --exclude-standard", ["git", "ls-files", "--others", "--exclude-standard"],
                 root, FLOOR, env),
            Side("start-up alone (import vcs_desk)", [sys.executable, "-c", "import vcs_desk"], root,
                 "start-up", env),
        ]
        print(f"\n{files:,} untracked files of {lines} lines ({untracked / 1e6:.1f} MB)")
        measure_processes(sides, runs)
        print_process_table("whole command", sides)

        # The calls alone, in this process, in the repository and with its environment.
        saved_directory, saved_environment = os.getcwd(), dict(os.environ)
        os.chdir(root)
        os.environ.update(env)
        try:
            calls = measure_in_process([
                Call("vcs_desk.get_unstaged_changes()", vcs_desk.get_unstaged_changes, NATIVE),
                Call("plain_unstaged.unstaged_changes()", plain_unstaged.unstaged_changes, PLAIN),
            ], runs)
        finally:
            os.chdir(saved_directory)
            os.environ.clear()
            os.environ.update(saved_environment)
        print_in_process_table("the call alone, in-process", calls)
        native, plain = calls
        identical = print_identical("texts of native and plain", native.output == plain.output)
        print_memory(sides[0], sides[-1], untracked, len(native.output.encode("utf-8")))
        if before:
            shown = run_measured([before, "-c", SHOWN_PROGRAM], root, env)
            identical &= print_identical("texts of native and before", shown.stdout == native.output)
        return identical


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--files", type=int, nargs="*", default=[1000, 3000, 8000])
    parser.add_argument("--lines", type=int, default=40, help="lines of each untracked file")
    add_run_arguments(parser)
    parser.add_argument("--before", help="an interpreter whose vcs_desk is another build")
    arguments = parser.parse_args()
    print(machine_summary())
    identical = True
    for files in arguments.files:
        identical &= compare(files, arguments.lines, arguments.runs, arguments.before)
    return 0 if identical else 1


if __name__ == "__main__":
    sys.exit(main())
