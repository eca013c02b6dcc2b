"""How the features run git as a process: the program is the one the shell would run; the run
starts with its own process group, no signal blocked and SIGPIPE at its default; a question's
input never ends the process with a broken pipe, whatever it does with SIGPIPE. In a repository
found below the start, git's memory is bounded and it writes no trace to its error output; the
user's own repository's git keeps both as the user has them.
"""

import json
import os
import pathlib
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading

import pytest

from helpers import feature_runs
from helpers.git_runs import logging_git
from helpers.files import write
from helpers.found_repositories import IGNORED, ORDINARY, make_found_repository
from helpers.processes import left_running_in
from helpers.walking_steps import listed
import docs_writer
import query_booster
import vcs_desk

pytestmark = [
    pytest.mark.usefixtures("english"),
    pytest.mark.filterwarnings("ignore:GitWildMatchPattern:DeprecationWarning"),
]

REAL_GIT = shutil.which("git")


def git(cwd, *args):
    return subprocess.run([REAL_GIT, *map(str, args)], cwd=str(cwd), check=True, capture_output=True,
                          stdin=subprocess.DEVNULL, text=True).stdout




@pytest.fixture
def plain_start(git_repo, tmp_path, monkeypatch):
    """A plain folder holding a found repository (`proj`), the current folder; its path."""
    start = tmp_path / "downloads"
    make_found_repository(start / "proj", REAL_GIT)
    monkeypatch.chdir(start)
    return start


@pytest.fixture
def own_start(git_repo, monkeypatch):
    """The user's own repository with a staged change and a found repository at `vendor/proj`."""
    git_repo.write("app.py", "def app():\n    return 1\n")
    git_repo.commit_all("first")
    git_repo.write("app.py", "def app():\n    return 2\n")
    git_repo.git("add", "app.py")
    make_found_repository(git_repo.path / "vendor/proj", REAL_GIT)
    return git_repo.path


def answered(paths, below):
    """The found repository at `below` was answered for by its own rules."""
    return below + "/lib.py" in paths and below + "/secret.py" not in paths


# ---------------------------------------------------------------------------------------------
# Which program

def fifo_program(folder, tmp_path):
    os.mkfifo(str(folder / "git"))
    (folder / "git").chmod(0o755)


def link_to_fifo(folder, tmp_path):
    os.mkfifo(str(tmp_path / "a-fifo"))
    (tmp_path / "a-fifo").chmod(0o755)
    (folder / "git").symlink_to(tmp_path / "a-fifo")


def directory_program(folder, tmp_path):
    (folder / "git").mkdir(mode=0o755)


def program_without_the_right_to_run(folder, tmp_path):
    (folder / "git").write_text("#!/bin/sh\nexit 1\n")
    (folder / "git").chmod(0o644)


def link_to_program(folder, tmp_path):
    """The one form the shell takes: it leads to the logging git of the next entry."""
    (folder / "git").symlink_to(tmp_path / "logging/git")


# A `git` in the first entry of PATH, before the entry of a logging git.
FIRST_ENTRY_FORMS = {"fifo": fifo_program, "link-to-fifo": link_to_fifo, "directory": directory_program,
                     "not-executable": program_without_the_right_to_run, "link-to-program": link_to_program}


@pytest.mark.parametrize("form", list(FIRST_ENTRY_FORMS))
def test_the_program_is_the_one_the_shell_takes(own_start, tmp_path, monkeypatch, form, capsys):
    runs = logging_git(tmp_path / "logging", monkeypatch)
    first = tmp_path / "first"
    first.mkdir()
    FIRST_ENTRY_FORMS[form](first, tmp_path)
    monkeypatch.setenv("PATH", "%s%s%s" % (first, os.pathsep, os.environ["PATH"]))
    taken = subprocess.run(["sh", "-c", "command -v git"], capture_output=True, text=True).stdout.strip()

    assert answered(listed(docs_writer.DocsWriter()._get_file_list()), "vendor/proj")
    assert "+    return 2" in vcs_desk.get_git_diff()

    assert os.path.realpath(taken) == str(tmp_path / "logging/git")
    assert runs.count("ls-files") >= 2 and runs.count("diff") >= 1
    assert capsys.readouterr().out == ""


# ---------------------------------------------------------------------------------------------
# How a run starts

def recording_git(folder, log):
    """A `git` that records where it runs and its own status as the run started it: its process
    and group, the signals blocked and ignored. It answers nothing."""
    folder.mkdir()
    (folder / "git").write_text('#!/bin/sh\npwd -P >> "%s"\n'
                                'exec /bin/grep -E "^(Pid|NSpgid|SigBlk|SigIgn):" /proc/self/status >> "%s"\n'
                                % (log, log))
    (folder / "git").chmod(0o755)
    return folder


def started(log):
    """Each run's folder and its status fields."""
    lines = log.read_text().splitlines()
    return [(lines[at], dict(line.split(":\t") for line in lines[at + 1:at + 5])) for at in range(0, len(lines), 5)]


def test_a_run_starts_in_a_group_of_its_own_with_no_signal_blocked_or_a_broken_pipe_ignored(own_start, tmp_path,
                                                                                             monkeypatch):
    """The interpreter ignores SIGPIPE and SIGXFSZ, and the caller's thread may block signals (the
    runner blocks them all while it starts the child): git gets none of it, in the user's
    repository and in a found one."""
    log = tmp_path / "started"
    monkeypatch.setenv("PATH", "%s%s%s" % (recording_git(tmp_path / "recording", log), os.pathsep,
                                           os.environ["PATH"]))
    blocked = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})
    try:
        query_booster.QueryBooster()._get_file_list()
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, blocked)

    runs = started(log)
    assert {str(own_start.resolve()), str((own_start / "vendor/proj").resolve())} <= {folder for folder, _ in runs}
    for _, status in runs:
        assert status["NSpgid"] == status["Pid"]
        assert int(status["SigBlk"], 16) == 0
        ignored = int(status["SigIgn"], 16)
        assert not ignored & (1 << (signal.SIGPIPE - 1)) and not ignored & (1 << (signal.SIGXFSZ - 1))


# ---------------------------------------------------------------------------------------------
# Its input

# Questions whose input is more than a pipe holds (64 KiB): the filter question of a listing of
# many files, the ignore question of a reading of the most files one round reads (the
# documentation set's), with long names, and the attributes question of the unstaged changes'
# untracked files. Each prints what it gives of the files: previews, texts, or whether the diff
# names every one of them.
ASKING = """
import signal, sys
signal.signal(signal.SIGPIPE, signal.SIG_DFL)
import docset_planner, vcs_desk
if sys.argv[1] == "listing":
    listed = docset_planner.DocsetPlanner()._get_file_list()
    print(sorted(entry["path"] for entry in listed if "long_named" in entry["path"]))
elif sys.argv[1] == "reading":
    read = docset_planner.DocsetPlanner()._read_files(sys.argv[2:])
    print(sorted(path for path, text in read.items() if "long_named" in text))
else:
    shown = vcs_desk.get_unstaged_changes()
    print(all("+++ b/%s\\n" % path in shown for path in sys.argv[2:]))
print("SURVIVED")
"""

# question: where it is asked, what asks it and what it gives when git does not answer, how many
# files, how long a name, and the questions a quitting git leaves unanswered (a reading whose
# ignore question fails falls back on the listing's).
QUITTING = {"listing-check-attr": ("found", "listing", "[]", 500, 200, ("check-attr",)),
            "reading-check-ignore": ("found", "reading", "[]", 100, 600, ("check-ignore", "ls-files")),
            "unstaged-changes-check-attr": ("own", "unstaged", "True", 500, 200, ("check-attr",))}


@pytest.mark.parametrize("question", list(QUITTING))
def test_a_git_that_ends_without_reading_its_input_ends_nothing_else(plain_start, tmp_path, question):
    """With SIGPIPE at its default in the process (a launcher's `signal(SIGPIPE, SIG_DFL)`), a git
    that exits at once, reading none of a long input, leaves the process running: a found
    repository it did not answer for gives nothing of its files; the user's own changes still
    name every file."""
    where, step, given, count, length, quitting = QUITTING[question]
    if where == "own":
        git(plain_start, "init", "--quiet")
    holder = "proj" if where == "found" else "notes"
    write(plain_start / holder / ".gitattributes", "*.dat filter=crafted\n")
    folder = "/".join(["a-folder-with-a-long-name-" + "x" * 200] * (length // 200))
    paths = ["%s/%s/long_named_module_%04d.py" % (holder, folder, number) for number in range(count)]
    for path in paths:
        write(plain_start / path, "def long_named():\n    return 1\n")
    assert sum(len(path) + 1 for path in paths) > 65536
    wrapper = tmp_path / "quitting"
    wrapper.mkdir()
    (wrapper / "git").write_text('#!/bin/sh\ncase " $* " in %s) exit 128;; esac\nexec "%s" "$@"\n'
                                 % ("|".join('*" %s "*' % name for name in quitting), REAL_GIT))
    (wrapper / "git").chmod(0o755)
    environment = dict(os.environ, PATH="%s%s%s" % (wrapper, os.pathsep, os.environ["PATH"]))

    done = subprocess.run([sys.executable, "-c", ASKING, step] + paths, cwd=str(plain_start), env=environment,
                          capture_output=True, text=True, timeout=120)

    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-2:] == [given, "SURVIVED"]


# ---------------------------------------------------------------------------------------------
# How much memory

# A `git` that records, for each run, where it ran, the RLIMIT_DATA it was started with, and how
# the real git it runs ended and the most memory it held (KiB). A git with no bound is stopped at
# BACKSTOP, so that a run that lost its bound fails the test instead of filling the machine.
MEASURING_GIT = """#!%(python)s
import json, os, resource, subprocess, sys
soft, hard = resource.getrlimit(resource.RLIMIT_DATA)
backstop = %(backstop)d
if soft == resource.RLIM_INFINITY or soft > backstop:
    resource.setrlimit(resource.RLIMIT_DATA, (backstop, hard if hard != resource.RLIM_INFINITY and hard < backstop
                                               else backstop))
done = subprocess.run([%(git)r] + sys.argv[1:])
with open(%(log)r, "a") as log:
    log.write(json.dumps({"folder": os.getcwd(), "arguments": sys.argv[1:], "limit": soft,
                          "status": done.returncode,
                          "peak": resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss}) + "\\n")
sys.exit(done.returncode if done.returncode >= 0 else 128 - done.returncode)
"""

AT_MOST = 2 << 30
PREVIEWED = "A-COMMENT-A-LISTING-WOULD-PREVIEW"


@pytest.fixture
def endless_attributes(own_start, tmp_path, monkeypatch):
    """A found repository whose attributes file is /dev/zero, with a filter named beside it, so
    that git reads the device for the filter question; a measuring git first on PATH. Returns
    the log of its runs."""
    repository = own_start / "vendor/proj"
    write(repository / ".gitattributes", "*.dat filter=crafted\n")
    write(repository / "blob.dat", "data\n")
    write(repository / "tool.py", "# %s\ndef found_repository_tool():\n    return 1\n" % PREVIEWED)
    git(repository, "config", "core.attributesFile", "/dev/zero")
    log = tmp_path / "measured"
    wrapper = tmp_path / "measuring"
    wrapper.mkdir()
    (wrapper / "git").write_text(MEASURING_GIT % {"python": sys.executable, "backstop": 3 << 30, "git": REAL_GIT,
                                                  "log": str(log)})
    (wrapper / "git").chmod(0o755)
    monkeypatch.setenv("PATH", "%s%s%s" % (wrapper, os.pathsep, os.environ["PATH"]))
    return log


def measured(log):
    return [json.loads(line) for line in log.read_text().splitlines()]


def test_a_found_repositorys_git_reading_a_device_without_end_is_bounded(endless_attributes, own_start, ai_server,
                                                                          capsys):
    feature_runs.script_prompt_assistant(ai_server, ["vendor/proj/lib.py", "vendor/proj/tool.py", "app.py"])

    query_booster.QueryBooster().enhance_prompt("task")

    runs = measured(endless_attributes)
    found = [run for run in runs if run["folder"] == str((own_start / "vendor/proj").resolve())]
    own = [run for run in runs if run["folder"] == str(own_start.resolve())]
    filter_question = [run for run in found if "check-attr" in run["arguments"]]
    assert filter_question and all(run["status"] != 0 for run in filter_question)
    assert all(run["limit"] <= AT_MOST and run["peak"] * 1024 < AT_MOST for run in found)
    # The user's own repository's git keeps the limit the process has.
    assert own and all(run["limit"] == resource.getrlimit(resource.RLIMIT_DATA)[0] for run in own)
    bodies = [request.body.decode("utf-8") for request in ai_server.requests if request.route == "chat"]
    assert any("app.py" in body for body in bodies)
    # Git could not answer for the repository: nothing in it is listed or read, and a line names it.
    assert not any(text in body for body in bodies for text in (ORDINARY, PREVIEWED, "found_repository_tool"))
    assert "vendor/proj/" not in bodies[0]  # the listing the service chooses from
    assert "Git refused the repository vendor/proj, so nothing in it is listed or read: fatal: Out of memory" \
        in capsys.readouterr().out
    assert left_running_in(own_start / "vendor/proj") == []


# ---------------------------------------------------------------------------------------------
# Traces

TRACE_VARIABLES = ["GIT_TRACE", "GIT_TRACE_CURL", "GIT_TRACE_FSMONITOR", "GIT_TRACE_PACKET", "GIT_TRACE_PACKFILE",
                   "GIT_TRACE_PACK_ACCESS", "GIT_TRACE_REFS", "GIT_TRACE_PERFORMANCE", "GIT_TRACE_SETUP",
                   "GIT_TRACE_SHALLOW", "GIT_TRACE_WORKING_TREE_ENCODING"]
TRACE2_VARIABLES = ["GIT_TRACE2", "GIT_TRACE2_EVENT", "GIT_TRACE2_PERF"]
# The traces the questions asked of a found repository write to.
WRITTEN = ["GIT_TRACE", "GIT_TRACE_PERFORMANCE", "GIT_TRACE_SETUP"] + TRACE2_VARIABLES

# Values git takes for its error output or a descriptor, or warns of there.
ERROR_OUTPUT_FORMS = {"one": "1", "two": "2", "true": "True", "descriptor": "7", "not-understood": "verbose",
                      "file-it-cannot-open": "/nonexistent-folder/trace.log"}


@pytest.mark.parametrize("form", list(ERROR_OUTPUT_FORMS))
@pytest.mark.parametrize("variable", TRACE_VARIABLES + TRACE2_VARIABLES)
def test_a_trace_sent_to_the_error_output_refuses_no_found_repository(plain_start, monkeypatch, variable, form,
                                                                      capsys):
    monkeypatch.setenv(variable, ERROR_OUTPUT_FORMS[form])

    assert answered(listed(docs_writer.DocsWriter()._get_file_list()), "proj")
    assert capsys.readouterr().out == ""


def test_trace2_warnings_of_a_target_it_cannot_write_refuse_no_found_repository(plain_start, monkeypatch, capsys):
    monkeypatch.setenv("GIT_TRACE2", "/nonexistent-folder/trace.log")
    monkeypatch.setenv("GIT_TRACE2_DST_DEBUG", "1")

    assert answered(listed(docs_writer.DocsWriter()._get_file_list()), "proj")
    assert capsys.readouterr().out == ""


@pytest.fixture
def short_folder():
    """A folder whose path fits a socket's name."""
    folder = tempfile.mkdtemp(prefix="trace")
    yield pathlib.Path(folder)
    shutil.rmtree(folder)


class TraceSocket:
    """A stream socket at `path` that takes every connection and keeps what each sends."""

    def __init__(self, path):
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(str(path))
        self.server.listen(64)
        self.received = []
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:  # closed
                return
            with connection:
                chunks = iter(lambda: connection.recv(65536), b"")
                self.received.append(b"".join(chunks).decode())

    def close(self):
        """Everything received, once every connection made has been read."""
        self.server.shutdown(socket.SHUT_RDWR)
        self.server.close()
        self.thread.join()
        return "".join(self.received)


# Every trace writes to a file; trace2 to a file in a folder or to a socket too.
ELSEWHERE = [(variable, "file") for variable in WRITTEN] + [
    (variable, form) for variable in TRACE2_VARIABLES for form in ("folder", "socket")]


@pytest.mark.parametrize("variable, form", ELSEWHERE, ids=["%s-%s" % case for case in ELSEWHERE])
def test_a_trace_the_user_sends_elsewhere_still_goes_there(plain_start, short_folder, monkeypatch, variable, form,
                                                          capsys):
    target = short_folder / "trace"
    server = None
    if form == "folder":
        target.mkdir()
    elif form == "socket":
        server = TraceSocket(target)
    monkeypatch.setenv(variable, ("af_unix:stream:%s" if form == "socket" else "%s") % target)

    assert answered(listed(docs_writer.DocsWriter()._get_file_list()), "proj")
    assert capsys.readouterr().out == ""
    if server is not None:
        trace = server.close()
    elif form == "folder":
        trace = "".join(path.read_text() for path in target.iterdir())
    else:
        trace = target.read_text()
    # A trace of the found repository's own runs.
    assert "ls-files" in trace or "worktree: %s" % (plain_start / "proj").resolve() in trace


@pytest.mark.parametrize("form", ["1", "true", "2", "7", "verbose"])
@pytest.mark.parametrize("setting", ["trace2.normalTarget", "trace2.eventTarget", "trace2.perfTarget"])
def test_a_trace2_target_of_the_users_configuration_refuses_no_found_repository(plain_start, setting, form, capsys):
    git(plain_start, "config", "--global", setting, form)

    assert answered(listed(docs_writer.DocsWriter()._get_file_list()), "proj")
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("setting", ["trace2.normalTarget", "trace2.eventTarget", "trace2.perfTarget"])
def test_a_trace2_file_of_the_users_configuration_still_gets_the_trace(plain_start, tmp_path, setting, capsys):
    """Through an include of the user's configuration too, with warnings asked for."""
    trace = tmp_path / "configured.trace"
    write(tmp_path / "included", "[trace2]\n\tdestinationDebug = true\n\t%s = %s\n"
          % (setting.split(".")[1], trace))
    git(plain_start, "config", "--global", "include.path", tmp_path / "included")

    assert answered(listed(docs_writer.DocsWriter()._get_file_list()), "proj")
    assert capsys.readouterr().out == ""
    assert "ls-files" in trace.read_text()


def test_the_users_own_repository_keeps_the_trace_variables(own_start, tmp_path, monkeypatch, capsys):
    log = tmp_path / "seen"
    wrapper = tmp_path / "seeing"
    wrapper.mkdir()
    (wrapper / "git").write_text('#!/bin/sh\nprintf "%%s %%s %%s\\n" "$(pwd -P)" "${GIT_TRACE-unset}" '
                                 '"${GIT_TRACE2_PERF-unset}" >> "%s"\nexec "%s" "$@"\n' % (log, REAL_GIT))
    (wrapper / "git").chmod(0o755)
    monkeypatch.setenv("PATH", "%s%s%s" % (wrapper, os.pathsep, os.environ["PATH"]))
    monkeypatch.setenv("GIT_TRACE", "1")
    monkeypatch.setenv("GIT_TRACE2_PERF", "2")

    assert answered(listed(docs_writer.DocsWriter()._get_file_list()), "vendor/proj")

    seen = {tuple(line.rsplit(" ", 2)) for line in log.read_text().splitlines()}
    assert (str(own_start.resolve()), "1", "2") in seen
    assert (str((own_start / "vendor/proj").resolve()), "unset", "0") in seen
    assert all(trace == "unset" for folder, trace, _ in seen if folder != str(own_start.resolve()))
    assert capsys.readouterr().out == ""
