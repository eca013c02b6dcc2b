"""The unstaged changes of a repository with many untracked files, each shown as a new-file diff:
what the plain commit, the diff review and the diff copy wait for.

The headline is the whole command as a process (`python -c "import vcs_desk;
vcs_desk.get_unstaged_changes()"`), beside the baseline that shows each file by one git run
(tests/reference/plain_unstaged.py, the way the files were shown before) and beside the floor:
reading the same files (`cat`) and git's listing of them (`git ls-files --others
--exclude-standard`). Every command runs the same number of times; medians of wall-clock and CPU
time (the process and its children) are printed, and beside them the call alone timed inside the
process (the interpreter's start and the imports, which the floor `import vcs_desk` shows, left
out). `--before PYTHON` adds an interpreter whose `vcs_desk` is another build, timed the same way.
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TESTS = Path(__file__).resolve().parent.parent / "tests"

NATIVE = "import vcs_desk; vcs_desk.get_unstaged_changes()"
# The same call timed inside the process, without the interpreter's start and the imports.
IN_PROCESS = ("import time, vcs_desk; start = time.perf_counter(); vcs_desk.get_unstaged_changes(); "
              "print(time.perf_counter() - start)")
PLAIN = "import sys; sys.path.insert(0, %r); from reference import plain_unstaged; plain_unstaged.unstaged_changes()"


def generate_repository(root: Path, files: int) -> None:
    """One definition for every run: a repository with one commit and `files` untracked source
    files of 40 lines each, a tenth of them executable, spread over 20 folders."""
    root.mkdir(parents=True)
    env = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", HOME=str(root.parent))
    subprocess.run(["git", "init", "--quiet", "-b", "main", str(root)], check=True, env=env)
    (root / "README.md").write_text("# generated\n")
    subprocess.run(["git", "add", "README.md"], cwd=root, check=True, env=env)
    subprocess.run(["git", "-c", "user.name=bench", "-c", "user.email=bench@example.com", "commit", "--quiet",
                    "-m", "init"], cwd=root, check=True, env=env)
    for number in range(files):
        folder = root / ("package_%02d" % (number % 20))
        folder.mkdir(exist_ok=True)
        path = folder / ("module_%05d.py" % number)
        path.write_text("".join("def function_%d_%d(value):  # line %d\n" % (number, line, line)
                                for line in range(40)))
        if number % 10 == 0:
            path.chmod(0o755)


def timed(command, cwd: Path, env) -> "tuple[float, float]":
    """Wall-clock and CPU seconds (user and system, the command and everything it started)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(command, cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def median_times(command, cwd: Path, env, runs: int) -> "tuple[float, float]":
    walls, cpus = zip(*(timed(command, cwd, env) for _ in range(runs)))
    return statistics.median(walls), statistics.median(cpus)


def median_in_process(python: str, cwd: Path, env, runs: int) -> float:
    return statistics.median(
        float(subprocess.run([python, "-c", IN_PROCESS], cwd=cwd, env=env, check=True,
                             capture_output=True).stdout)
        for _ in range(runs))


def output_of(python: str, code: str, cwd: Path, env) -> bytes:
    """What the command's capture gives, written out."""
    shown = code.replace("vcs_desk.get_unstaged_changes()", "sys.stdout.write(vcs_desk.get_unstaged_changes())")
    shown = shown.replace("plain_unstaged.unstaged_changes()", "sys.stdout.write(plain_unstaged.unstaged_changes())")
    return subprocess.run([python, "-c", "import sys; " + shown], cwd=cwd, env=env, check=True,
                          capture_output=True).stdout


def compare(files: int, runs: int, before: "str | None") -> bool:
    with tempfile.TemporaryDirectory() as directory:
        root = Path(directory) / "repository"
        generate_repository(root, files)
        env = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", HOME=directory)
        names = subprocess.run(["git", "ls-files", "-z", "--others", "--exclude-standard"], cwd=root, env=env,
                               check=True, capture_output=True).stdout.split(b"\0")[:-1]
        list_file = Path(directory) / "names"
        list_file.write_bytes(b"\0".join(names) + b"\0")

        commands = [("native (vcs_desk)", [sys.executable, "-c", NATIVE])]
        if before:
            commands.append(("before (vcs_desk)", [before, "-c", NATIVE]))
        commands += [
            ("plain (one git per file)", [sys.executable, "-c", PLAIN % str(TESTS)]),
            ("floor: cat", ["sh", "-c", "xargs -0 cat < %s > /dev/null" % list_file]),
            ("floor: git ls-files", ["git", "ls-files", "--others", "--exclude-standard"]),
            ("floor: import vcs_desk", [sys.executable, "-c", "import vcs_desk"]),
        ]
        native_text = output_of(sys.executable, NATIVE, root, env)
        identical = native_text == output_of(sys.executable, PLAIN % str(TESTS), root, env)
        if before:
            identical &= native_text == output_of(before, NATIVE, root, env)

        print(f"{files} untracked files, median of {runs} runs each:")
        results = {}
        for label, command in commands:
            results[label] = median_times(command, root, env, runs)
            wall, cpu = results[label]
            print(f"  {label:28} wall {wall:8.3f} s   cpu {cpu:8.3f} s")
        in_process = {"native (vcs_desk)": median_in_process(sys.executable, root, env, runs)}
        if before:
            in_process["before (vcs_desk)"] = median_in_process(before, root, env, runs)
        for label, seconds in in_process.items():
            print(f"  {label:28} in-process {seconds:8.3f} s (the call alone)")
        if before:
            print(f"  before / native, in-process: {in_process['before (vcs_desk)'] / in_process['native (vcs_desk)']:6.1f} x")
        native_wall = results["native (vcs_desk)"][0]
        for label in ("before (vcs_desk)", "plain (one git per file)"):
            if label in results:
                print(f"  {label} / native: {results[label][0] / native_wall:6.1f} x")
        print(f"  identical output: {'yes' if identical else 'NO'}")
        return identical


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--files", type=int, nargs="*", default=[1000, 3000])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--before", help="an interpreter whose vcs_desk is another build")
    arguments = parser.parse_args()
    print(f"Python {sys.version.split()[0]}")
    identical = True
    for files in arguments.files:
        identical &= compare(files, arguments.runs, arguments.before)
    return 0 if identical else 1


if __name__ == "__main__":
    sys.exit(main())
