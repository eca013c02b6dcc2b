"""The git the features run in a repository found below the start, as a process: the program is the
one the user's shell runs in the start folder, whatever PATH holds; its environment is git's own for
another repository; and it is ended, with everything it started, past a deadline or past the bounds
of what it may write, leaving the repository one git could not answer for.
"""

import builtins
import json
import os
import pathlib
import subprocess
import sys

import pytest

from helpers import feature_runs
from helpers.walking_steps import listed, walking_steps
from helpers.git_runs import logging_git
from helpers.files import write
from helpers.found_repositories import IGNORED, ORDINARY, make_found_repository
from helpers.processes import left_running_in
import docs_writer
import query_booster
import vcs_desk

pytestmark = [
    pytest.mark.usefixtures("english"),
    pytest.mark.filterwarnings("ignore:GitWildMatchPattern:DeprecationWarning"),
]



def git(cwd, *args, **env):
    return subprocess.run(["git", *map(str, args)], cwd=str(cwd), check=True, capture_output=True,
                          stdin=subprocess.DEVNULL, text=True, env=dict(os.environ, **env) if env else None).stdout




def chosen(below):
    return [below + "/lib.py", below + "/secret.py"]


# What each walking step of a feature gives, as the paths it listed or the texts it read.
STEPS = walking_steps(chosen)


def start_folder(where, git_repo, tmp_path):
    """The start folder of `where` and the found repository's path from it."""
    if where == "outer-project":
        git_repo.write("app.py", "def app():\n    return 1\n")
        git_repo.commit_all("first")
        git_repo.write("app.py", "def app():\n    return 2\n")
        git_repo.git("add", "app.py")
        return git_repo.path, "vendor/proj"
    return tmp_path / "downloads", "proj"


def answered_for_itself(step, result, below):
    """The found repository was answered for by its own rules: its file listed or read, its
    ignored one nowhere."""
    assert IGNORED not in json.dumps(result)
    if step.endswith("-listing"):
        assert below + "/lib.py" in result
    elif step.endswith("-tree"):
        assert "lib.py" in result
    else:
        assert ORDINARY in result[below + "/lib.py"]


# ---------------------------------------------------------------------------------------------
# Which program

def planted_git(folder, marker):
    """A `git` program in `folder` that leaves `marker` behind, then does what git does."""
    folder.mkdir(parents=True, exist_ok=True)
    program = folder / "git"
    program.write_text('#!/bin/sh\ntouch "%s"\nexec /usr/bin/git "$@"\n' % marker)
    program.chmod(0o755)


# A PATH entry read from the folder it is looked up in, and where the found repository holds a git.
RELATIVE_ENTRIES = {
    "node-modules-bin": ("./node_modules/.bin", "node_modules/.bin"),
    "leading-empty-entry": ("", "."),
}


@pytest.fixture
def relative_path(git_repo, tmp_path, monkeypatch, request):
    """A found repository holding a `git` that a PATH entry read from inside it would find, started
    from `where`; PATH has the entry first. Returns the marker and the repository's path."""
    (entry, place), where = request.param
    start, below = start_folder(where, git_repo, tmp_path)
    marker = tmp_path / "PLANTED-GIT-RAN"
    make_found_repository(start / below)
    planted_git(start / below / place, marker)
    monkeypatch.setenv("PATH", "%s:%s" % (entry, os.environ["PATH"]))
    monkeypatch.chdir(start)
    return marker, below


RELATIVE_CASES = [pytest.param((entry, where), id="%s-%s" % (name, where))
                  for name, entry in RELATIVE_ENTRIES.items() for where in ("outer-project", "plain-folder")]


@pytest.mark.parametrize("step", list(STEPS))
@pytest.mark.parametrize("relative_path", RELATIVE_CASES, indirect=True)
def test_no_git_of_a_found_repository_runs_through_a_relative_path_entry(relative_path, step):
    marker, below = relative_path

    result = STEPS[step](below)

    assert not marker.exists()
    answered_for_itself(step, result, below)


@pytest.mark.parametrize("feature", list(feature_runs.FEATURES))
@pytest.mark.parametrize("relative_path", [RELATIVE_CASES[0]], indirect=True)
def test_no_git_of_a_found_repository_runs_during_a_whole_feature(relative_path, feature, ai_server, monkeypatch):
    marker, below = relative_path
    script, _, code, _ = feature_runs.FEATURES[feature]
    monkeypatch.setattr(builtins, "input", lambda prompt="": "n" if feature == "enhanced-commit" else "")

    script(ai_server, chosen(below))
    exec(code, {})

    assert not marker.exists()
    bodies = [request.body.decode("utf-8") for request in ai_server.requests if request.route == "chat"]
    assert any(ORDINARY in body for body in bodies)


def test_a_relative_entry_is_read_from_the_start_folder_as_the_shell_reads_it(git_repo, tmp_path, monkeypatch):
    """The start folder's own `./node_modules/.bin/git` is the one the user's shell runs there: it
    is the one every git question runs, in the found repository too."""
    start, below = start_folder("plain-folder", git_repo, tmp_path)
    make_found_repository(start / below)
    (start / "node_modules").mkdir()
    runs = logging_git(start / "node_modules/.bin", monkeypatch)
    monkeypatch.setenv("PATH", "./node_modules/.bin:" + os.environ["PATH"].split(os.pathsep, 1)[1])
    monkeypatch.chdir(start)

    assert listed(query_booster.QueryBooster()._get_file_list()) == [below + "/.gitignore", below + "/lib.py"]

    assert runs.folders("ls-files") == [str((start / below).resolve())]


def test_a_wrapper_in_an_absolute_entry_is_the_git_that_runs(git_repo, tmp_path, monkeypatch):
    """The control: a git the user put in an absolute PATH entry before the system's runs every
    question, in the user's own repository and in a found one."""
    start, below = start_folder("outer-project", git_repo, tmp_path)
    make_found_repository(start / below)
    runs = logging_git(tmp_path / "wrapper", monkeypatch)
    monkeypatch.chdir(start)

    assert below + "/lib.py" in listed(query_booster.QueryBooster()._get_file_list())
    assert "app.py" in vcs_desk.get_git_diff()

    assert set(runs.folders("ls-files")) == {str(start.resolve()), str((start / below).resolve())}
    assert runs.count("diff") >= 1


# ---------------------------------------------------------------------------------------------
# Which environment

@pytest.fixture
def home_kept_in_a_bare_repository(tmp_path, monkeypatch):
    """A home kept as a bare repository and entered as a dotfiles manager's subshell enters it
    (GIT_DIR, GIT_WORK_TREE and an index of its own exported), with a clone of the user's below it
    whose rules ignore a file of settings. Returns the home and the clone's path from it."""
    home = pathlib.Path(os.environ["HOME"])
    store = tmp_path / "dotfiles.git"
    git(tmp_path, "init", "--quiet", "--bare", store)
    environment = {"GIT_DIR": str(store), "GIT_WORK_TREE": str(home), "GIT_INDEX_FILE": str(store / "index")}
    write(home / ".vimrc", "set number\n")
    git(home, "add", ".vimrc", **environment)
    git(home, "-c", "user.name=Me", "-c", "user.email=me@example.com", "commit", "--quiet", "-m", "dotfiles",
        **environment)
    write(home / ".vimrc", "set number\nset ruler\n")
    clone = home / "projects/proj"
    make_found_repository(clone)
    write(clone / "local_settings.py", "# db password: %s\n" % IGNORED)
    write(clone / ".gitignore", "secret.py\nlocal_settings.py\n")
    for name, value in environment.items():
        monkeypatch.setenv(name, value)
    return home, "projects/proj"


@pytest.mark.parametrize("step", list(STEPS))
@pytest.mark.parametrize("start", ["home", "projects"])
def test_git_run_in_a_found_repository_gets_none_of_gits_local_variables(home_kept_in_a_bare_repository, step,
                                                                         start, monkeypatch):
    home, below = home_kept_in_a_bare_repository
    if start == "projects":
        monkeypatch.chdir(home / "projects")
        below = "proj"
    else:
        monkeypatch.chdir(home)

    result = STEPS[step](below)

    assert "local_settings.py" not in json.dumps(result)
    assert IGNORED not in json.dumps(result)
    answered_for_itself(step, result, below)


def test_no_ignored_file_of_a_found_repository_reaches_the_service(home_kept_in_a_bare_repository, ai_server,
                                                                   monkeypatch):
    home, below = home_kept_in_a_bare_repository
    monkeypatch.chdir(home)
    feature_runs.script_prompt_assistant(ai_server, [below + "/local_settings.py", below + "/lib.py"])

    query_booster.QueryBooster().enhance_prompt("task")

    bodies = [request.body.decode("utf-8") for request in ai_server.requests if request.route == "chat"]
    assert any(ORDINARY in body for body in bodies)
    assert not any(IGNORED in body or "local_settings.py" in body for body in bodies)


def test_the_homes_own_dialogues_keep_the_variables(home_kept_in_a_bare_repository, monkeypatch):
    """In the home itself git answers for the home's repository, as the variables say."""
    home, _ = home_kept_in_a_bare_repository
    monkeypatch.chdir(home)
    git(home, "add", ".vimrc")

    assert "+set ruler" in vcs_desk.get_git_diff()


# ---------------------------------------------------------------------------------------------
# How long and how much

@pytest.fixture
def short_deadline(monkeypatch):
    """The deadline of a git run in a found repository, shortened where the features read it."""
    monkeypatch.setattr(sys, "_zevo_stranger_git_deadline", 1.0, raising=False)


LATE = "Git did not answer for the repository %s within 1 seconds, so nothing in it is listed or read\n"
LATE_ZH = "Git 对仓库 %s 的回答超过了 1 秒，其中的文件不会被列出或读取\n"
TOO_MUCH = "Git's answer for the repository %s was too large, so nothing in it is listed or read\n"


def fifo(path):
    path.parent.mkdir(parents=True, exist_ok=True)
    os.mkfifo(str(path))
    return path


def names_a_filter(repository):
    """A filter named in the repository: git is asked which of its files go through it."""
    write(repository / ".gitattributes", "*.dat filter=crafted\n")


# Each a file git reads there that the repository's settings name, made a FIFO (or a device that
# never ends): git would wait on it, or write without end.
def include_path(repository, elsewhere):
    git(repository, "config", "include.path", str(fifo(elsewhere / "included")))


def include_if_path(repository, elsewhere):
    git(repository, "config", "includeIf.gitdir:%s/.path" % repository, str(fifo(elsewhere / "included")))


def excludes_file(repository, elsewhere):
    git(repository, "config", "core.excludesFile", str(fifo(elsewhere / "excludes")))


def attributes_file(repository, elsewhere):
    names_a_filter(repository)
    git(repository, "config", "core.attributesFile", str(fifo(elsewhere / "attributes")))


def shared_index(repository, elsewhere):
    git(repository, "add", "lib.py")
    git(repository, "update-index", "--split-index")
    shared = next((repository / ".git").glob("sharedindex.*"))
    shared.unlink()
    os.mkfifo(str(shared))


def work_tree_elsewhere(repository, elsewhere):
    """The repository's work tree is another folder, whose `.gitignore` is a FIFO."""
    fifo(elsewhere / "tree/.gitignore")
    write(elsewhere / "tree/lib.py", "def lib():\n    return 1\n")
    git(repository, "config", "core.worktree", str(elsewhere / "tree"))


NAMED_FIFOS = {"include-path": include_path, "include-if-path": include_if_path, "excludes-file": excludes_file,
               "attributes-file": attributes_file, "shared-index": shared_index,
               "work-tree-elsewhere": work_tree_elsewhere}


@pytest.fixture
def stalling(git_repo, tmp_path, monkeypatch, short_deadline, request):
    """A found repository whose settings name a FIFO of `request.param`, below a plain folder or
    below the start folder of `(setting, where)`."""
    setting, where = request.param if isinstance(request.param, tuple) else (request.param, "plain-folder")
    start, below = start_folder(where, git_repo, tmp_path)
    repository = start / below
    make_found_repository(repository)
    NAMED_FIFOS[setting](repository, tmp_path / "elsewhere")
    monkeypatch.chdir(start)
    return repository, below


@pytest.mark.parametrize("step", ["prompt-listing", "docs-listing", "docset-listing"])
@pytest.mark.parametrize("stalling", list(NAMED_FIFOS), indirect=True)
def test_a_file_a_found_repository_names_stalls_no_listing(stalling, step, capsys):
    repository, below = stalling

    result = STEPS[step](below)

    assert not any(path.startswith(below + "/") for path in result)
    assert capsys.readouterr().out == LATE % below
    assert left_running_in(repository) == []


@pytest.mark.parametrize("step", ["prompt-tree", "prompt-reading", "docs-reading", "docset-reading"])
@pytest.mark.parametrize("stalling", ["excludes-file", "work-tree-elsewhere"], indirect=True)
def test_a_file_a_found_repository_names_stalls_no_tree_or_reading(stalling, step):
    repository, below = stalling

    result = STEPS[step](below)

    assert ORDINARY not in json.dumps(result)
    assert left_running_in(repository) == []


@pytest.mark.parametrize("stalling", ["excludes-file"], indirect=True)
def test_a_reading_names_the_late_repository_as_its_reason(stalling, capsys):
    _, below = stalling

    read = docs_writer.DocsWriter()._read_files_content([below + "/lib.py"])

    reason = "git did not answer for the repository that holds it within 1 seconds"
    assert read == {below + "/lib.py": "# read failed: " + reason}


@pytest.mark.parametrize("stalling", ["excludes-file"], indirect=True)
def test_the_late_lines_in_chinese(stalling, capsys):
    _, below = stalling
    import lingo
    lingo.set_language("zh")

    query_booster.QueryBooster()._get_file_list()
    read = docs_writer.DocsWriter()._read_files_content([below + "/lib.py"])

    assert capsys.readouterr().out.startswith(LATE_ZH % below)
    assert read[below + "/lib.py"].endswith("Git 未在 1 秒内回答包含它的仓库")


# The context-enhanced commit starts in a repository with a staged change of its own.
WHOLE_FEATURES = [pytest.param(feature, ("excludes-file", "outer-project" if feature == "enhanced-commit"
                                         else "plain-folder"), id=feature) for feature in feature_runs.FEATURES]


@pytest.mark.parametrize("feature, stalling", WHOLE_FEATURES, indirect=["stalling"])
def test_a_late_repository_is_asked_once_in_a_whole_feature(stalling, feature, ai_server, monkeypatch, tmp_path):
    """A request asks a found repository more than once; one that missed its deadline is not asked
    again, so no feature waits on it more than once."""
    repository, below = stalling
    runs = logging_git(tmp_path / "wrapper", monkeypatch)
    script, _, code, _ = feature_runs.FEATURES[feature]
    monkeypatch.setattr(builtins, "input", lambda prompt="": "n" if feature == "enhanced-commit" else "")

    script(ai_server, chosen(below))
    exec(code, {})

    in_found = [runs.subcommand(arguments) for folder, arguments in runs.runs()
                if os.fsdecode(folder) == str(repository.resolve())]
    # Whichever question ran out of time there first (the listing's, as git cannot answer it), no
    # question is asked again, nor the reading's.
    assert len(set(in_found)) == len(in_found) and b"check-ignore" not in in_found
    assert left_running_in(repository) == []
    bodies = [request.body.decode("utf-8") for request in ai_server.requests if request.route == "chat"]
    assert not any(ORDINARY in body for body in bodies)


def test_a_found_repository_whose_git_writes_without_end_is_cut_off(git_repo, tmp_path, monkeypatch, capsys):
    """`core.attributesFile` a device that never ends: git warns without end; what it may write is
    bounded, and the repository is one git could not answer for."""
    start, below = start_folder("plain-folder", git_repo, tmp_path)
    repository = start / below
    make_found_repository(repository)
    names_a_filter(repository)
    write(repository / "blob.dat", "data\n")
    git(repository, "config", "core.attributesFile", "/dev/urandom")
    monkeypatch.chdir(start)

    result = listed(docs_writer.DocsWriter()._get_file_list())

    assert not any(path.startswith(below + "/") for path in result)
    assert capsys.readouterr().out == TOO_MUCH % below
    assert left_running_in(repository) == []


def test_a_repository_late_on_the_other_names_of_a_listed_file_is_not_listed(git_repo, tmp_path, monkeypatch,
                                                                               short_deadline, capsys):
    """Git answers the listing's question, then misses its deadline on the other names of a listed
    file: the repository counts as late for the listing as for a reading, nothing in it shown."""
    start, below = start_folder("plain-folder", git_repo, tmp_path)
    repository = start / below
    make_found_repository(repository)
    names_a_filter(repository)
    # Another name of lib.py in a folder the listing never enters: only the opened file tells of it.
    (repository / "build").mkdir()
    os.link(str(repository / "lib.py"), str(repository / "build/lib.py"))
    # A git that answers its first filter question and sleeps past the deadline on the next.
    wrapper = tmp_path / "slow-git"
    wrapper.mkdir()
    asked = tmp_path / "asked-once"
    (wrapper / "git").write_text('#!/bin/sh\ncase " $* " in *" check-attr "*)\n'
                                 '  if [ -e "%s" ]; then sleep 30; fi\n  touch "%s";;\nesac\n'
                                 'exec /usr/bin/git "$@"\n' % (asked, asked))
    (wrapper / "git").chmod(0o755)
    monkeypatch.setenv("PATH", "%s%s%s" % (wrapper, os.pathsep, os.environ["PATH"]))
    monkeypatch.chdir(start)

    result = listed(docs_writer.DocsWriter()._get_file_list())

    assert asked.exists()
    assert not any(path.startswith(below + "/") for path in result)
    assert capsys.readouterr().out == LATE % below
    assert left_running_in(repository) == []
    read = docs_writer.DocsWriter()._read_files_content([below + "/lib.py"])
    assert ORDINARY not in read[below + "/lib.py"]


# ---------------------------------------------------------------------------------------------
# Listing and reading agree

def test_a_symbolic_link_gitignore_leaves_the_repository_listed_and_read(git_repo, tmp_path, monkeypatch, capsys):
    """Git never follows a symbolic-link `.gitignore` in the work tree and says so: its answer is
    whole without it. The listing and a reading with no listing before it agree."""
    start, below = start_folder("plain-folder", git_repo, tmp_path)
    repository = start / below
    make_found_repository(repository)
    write(repository / "web/app.py", "APP = 1\n")
    os.symlink("../.gitignore", str(repository / "web/.gitignore"))
    monkeypatch.chdir(start)

    assert below + "/lib.py" in listed(query_booster.QueryBooster()._get_file_list())
    assert below + "/web/app.py" in listed(docs_writer.DocsWriter()._get_file_list())
    for read in (query_booster.QueryBooster()._read_files_content, docs_writer.DocsWriter()._read_files_content):
        assert ORDINARY in read([below + "/lib.py"])[below + "/lib.py"]
        assert read([below + "/web/app.py"]) == {below + "/web/app.py": "APP = 1\n"}
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("start", ["above", "inside"])
def test_a_git_file_leading_nowhere_gives_nothing_from_every_start(tmp_path, monkeypatch, start):
    """Outside every work tree, a folder whose `.git` file leads nowhere is one git cannot answer
    for, whether the feature starts above it or in it."""
    folder = tmp_path / "downloads/stale"
    write(folder / "lib.py", "def lib():\n    return %r\n" % ORDINARY)
    write(folder / ".git", "gitdir: ../nowhere/.git/modules/stale\n")
    write(folder.parent / "notes.txt", "notes\n")
    monkeypatch.chdir(folder.parent if start == "above" else folder)
    prefix = "stale/" if start == "above" else ""

    assert prefix + "lib.py" not in listed(query_booster.QueryBooster()._get_file_list())
    read = docs_writer.DocsWriter()._read_files_content([prefix + "lib.py"])
    assert ORDINARY not in json.dumps(read)
