"""What withholding an environment file's lines costs a commit-message request when a diffed file
has a second name (a hard link), so that the environment files of the work tree must be found
to tell whether it is one of them.

The tree is the generated repository (trees.py), made a git repository with one commit. Its
staged diff changes one source and adds `notes.txt`, which is either an ordinary file or a hard
link of an untracked `.env` with the same content: the diff text is the same in both states, and
only the second name makes the withholding search the work tree. The request is
`vcs_desk.generate_commit_message(diff)` with the AI client replaced by one that answers at once
(no network, no spinner), so the figures are the local work alone.

1. Whole processes (start-up, import, the diff read from a file, the request): one request with
   no file of a second name (the reference), one request with the hard link, and two requests
   of the same diff with the hard link (a regeneration); beside them the start-up alone and the
   floor, a walk of the work tree outside `.git` by `find`. `--before PYTHON` adds the two
   requests with the hard link run by an interpreter whose `vcs_desk` is another build.
2. In-process: the same three, each run with a diff text of its own (a note line tells the runs
   apart) except the regeneration, which sends the text of the run before it again.

Every side runs the same number of times after one untimed run; medians of wall and CPU time are
printed, and each request must have withheld `notes.txt` when it is a hard link and sent it
when it is not.

    python bench/bench_sent_diff.py [--files N] [--runs N] [--before PYTHON] [--keep DIR]
"""
import argparse
import os
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import trees  # noqa: E402
from timing import (FLOOR, NATIVE, Call, Side, add_run_arguments, machine_summary,  # noqa: E402
                    measure_in_process, measure_processes, print_identical, print_in_process_table,
                    print_process_table)

SECRET = "DB_PASSWORD=bench-linked-secret\n"
# What a section of another name of an environment file says in place of its content.
WITHHELD = "# (content withheld: another name (a hard link) of an environment file or a credential store)"

# `vcs_desk` with an AI client that answers at once and keeps each user message in `sent`; the
# processes and the in-process runs set it up alike.
SET_UP = """\
import contextlib, sys, types
config = types.ModuleType("config")
class Config:
    @staticmethod
    def validate_ai_config():
        return True
config.Config = Config
sys.modules["config"] = config
import vcs_desk
sent = []
class Client:
    def chat_completion(self, messages, **options):
        sent.append(messages[-1]["content"])
        return {"choices": [{"message": {"content": "feat: bench"}}]}
vcs_desk.create_chat_link = Client
vcs_desk.loading_context = lambda message, style: contextlib.nullcontext()
"""
# The request in a process of its own; the user message goes to standard output.
PROGRAM = SET_UP + """\
with open(sys.argv[1], encoding="utf-8", newline="") as file:
    diff = file.read()
for _ in range(int(sys.argv[2])):
    vcs_desk.generate_commit_message(diff)
sys.stdout.write(sent[-1])
"""
START_UP = "import vcs_desk"


def git(root, *arguments, env):
    return subprocess.run(["git", *arguments], cwd=root, env=env, check=True, capture_output=True,
                          text=True, encoding="utf-8").stdout


def make_repository(work, files, env):
    """The generated tree as a repository with one commit, a staged change and `notes.txt`
    staged; returns the tree and the staged diff."""
    tree = trees.generated(Path(work), files)
    root = tree.path
    if not (root / ".git").exists():
        git(root, "init", "--quiet", "-b", "main", env=env)
        (root / "app.py").write_text("print('app')\n")
        git(root, "add", "--all", env=env)
        git(root, "-c", "user.name=bench", "-c", "user.email=bench@example.com", "commit", "--quiet",
            "-m", "init", env=env)
    (root / "app.py").write_text("print('changed app')\n")
    (root / ".env").write_text(SECRET)
    set_linked(root, False)
    git(root, "add", "app.py", "notes.txt", env=env)
    return tree, git(root, "diff", "--cached", env=env)


def files_outside_git(root):
    count = 0
    for _, folders, files in os.walk(root):
        if ".git" in folders:
            folders.remove(".git")
        count += len(files)
    return count


def set_linked(root, linked):
    """`notes.txt` as a hard link of `.env`, or as an ordinary file with the same content; left as
    it is when it is so already (a regeneration sends the same diff of unchanged files: a file
    linked anew would be searched for anew)."""
    notes = root / "notes.txt"
    if notes.exists():
        if notes.samefile(root / ".env") == linked:
            return
        notes.unlink()
    if linked:
        os.link(root / ".env", notes)
    else:
        notes.write_text(SECRET)


def check_sent(text, linked):
    """The request withheld the file exactly when it was a hard link of `.env`."""
    withheld = WITHHELD in text and "bench-linked-secret" not in text
    if withheld != linked:
        raise SystemExit(f"the request {'sent' if linked else 'withheld'} notes.txt "
                         f"{'as a hard link' if linked else 'as an ordinary file'}")
    return text


class StateCall(Call):
    """A `Call` whose file state is set, untimed, before each run."""

    def __init__(self, label, function, reset, role=NATIVE):
        super().__init__(label, function, role)
        self.reset = reset

    def run_once(self):
        self.reset()
        return super().run_once()


def in_process(root, diff, runs):
    """The three requests in this process, the AI client replaced as in the processes."""
    names = {}
    exec(SET_UP, names)
    vcs_desk, sent = names["vcs_desk"], names["sent"]
    counter = iter(range(1 << 30))
    last = [diff]

    def request(linked, again=False):
        # A note line between sections makes every run's diff text its own.
        text = last[0] if again else diff + "# run %d\n" % next(counter)
        last[0] = text
        vcs_desk.generate_commit_message(text)
        return check_sent(sent[-1], linked)

    saved = os.getcwd()
    os.chdir(root)
    try:
        calls = measure_in_process([
            StateCall("one request, no second name", lambda: request(False), lambda: set_linked(root, False)),
            StateCall("one request, a hard link", lambda: request(True), lambda: set_linked(root, True)),
            StateCall("the same diff again (regeneration)", lambda: request(True, again=True),
                      lambda: set_linked(root, True)),
        ], runs)
    finally:
        os.chdir(saved)
    print_in_process_table("the request alone, in-process", calls, reference="no link")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--files", type=int, default=trees.GENERATED_FILES,
                        help=f"files of the generated repository (default {trees.GENERATED_FILES:,})")
    parser.add_argument("--keep", type=Path, help="lay the tree out in this directory and keep it")
    parser.add_argument("--before", help="an interpreter whose vcs_desk is another build")
    add_run_arguments(parser)
    arguments = parser.parse_args()
    print(machine_summary())
    with tempfile.TemporaryDirectory() as scratch:
        work = arguments.keep or Path(scratch)
        env = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", HOME=scratch)
        tree, diff = make_repository(work, arguments.files, env)
        root = tree.path
        diff_file = Path(scratch) / "staged.diff"
        diff_file.write_text(diff, encoding="utf-8")
        print(f"\n{tree.name}: {files_outside_git(root):,} files outside .git in {root} ({tree.origin}); "
              f"staged diff {len(diff.encode()):,} bytes, {diff.count('diff --git '):,} sections")

        def side(label, python, linked, requests, role=NATIVE):
            return Side(label, [python, "-c", PROGRAM, diff_file, requests], root, role, env,
                        reset=lambda: set_linked(root, linked),
                        collect=lambda run: check_sent(run.stdout, linked))

        sides = [
            side("one request, no second name", sys.executable, False, 1),
            side("one request, a hard link", sys.executable, True, 1),
            side("two requests, a hard link", sys.executable, True, 2),
        ]
        if arguments.before:
            sides += [side("before: one request, a hard link", arguments.before, True, 1),
                      side("before: two requests, a hard link", arguments.before, True, 2)]
        sides += [
            Side("find outside .git (floor)", ["find", ".", "-path", "./.git", "-prune", "-o", "-print"], root,
                 FLOOR, env),
            Side("start-up alone (import vcs_desk)", [sys.executable, "-c", START_UP], root, "start-up", env),
        ]
        measure_processes(sides, arguments.runs)
        print_process_table("whole command", sides, reference="no link")
        app_section = diff[diff.index("diff --git a/app.py"):diff.index("diff --git a/notes.txt")]
        identical = print_identical("the other section, sent with and without the link",
                                    all(app_section in side.output for side in sides[:3]))
        in_process(root, diff, arguments.runs)
        return 0 if identical else 1


if __name__ == "__main__":
    sys.exit(main())
