"""A repository the walk finds below the start folder is a stranger's (an unpacked archive, a copied
project, a download): whatever its own settings name, no program runs when a feature asks git about
it, and its own ignore rules still hold. Only the work tree the feature started in is the user's,
and there git keeps the user's settings.

A repository git refuses (owned by another user) is listed and read not at all, and the user is
told so with git's own first line.
"""

import builtins
import json
import os
import pathlib
import shlex
import subprocess

import pytest

from helpers import feature_runs
import docs_writer
import docset_planner
import query_booster

pytestmark = [
    pytest.mark.usefixtures("english"),
    pytest.mark.filterwarnings("ignore:GitWildMatchPattern:DeprecationWarning"),
]

ORDINARY = "ORDINARY-LIBRARY"
IGNORED = "IGNORED-BY-ITS-OWN-RULES"


def git(cwd, *args):
    return subprocess.run(["git", *map(str, args)], cwd=str(cwd), check=True, capture_output=True,
                          stdin=subprocess.DEVNULL, text=True).stdout


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def program(marker):
    """A shell command that leaves `marker` behind when git runs it, then fails."""
    return "touch %s; false" % shlex.quote(str(marker))


def only_fsmonitor(repository, marker):
    git(repository, "config", "core.fsmonitor", program(marker))


def every_program_setting(repository, marker):
    """The fsmonitor, and every other setting that names a program: none of them may run either."""
    only_fsmonitor(repository, marker)
    command = program(marker)
    for key, value in [
            ("core.pager", command), ("pager.ls-files", "true"), ("pager.check-ignore", "true"),
            ("alias.ls-files", "!" + command), ("alias.check-ignore", "!" + command),
            ("core.hooksPath", str(repository / "hooks")),
            ("filter.crafted.clean", command), ("filter.crafted.smudge", command),
            ("filter.crafted.process", command), ("diff.crafted.textconv", command),
            ("diff.external", command), ("core.editor", command), ("sequence.editor", command),
            ("core.askPass", command), ("credential.helper", "!" + command), ("core.sshCommand", command),
            ("gc.auto", "1"), ("gc.autoDetach", "false")]:
        git(repository, "config", key, value)
    # A file of its own goes through the crafted filter (so git is asked about filters there); the
    # ordinary file does not, and is still read.
    write(repository / ".git/info/attributes", "*.dat filter=crafted diff=crafted\n")
    write(repository / "blob.dat", "data\n")
    for hook in ("post-index-change", "reference-transaction", "pre-auto-gc", "post-checkout"):
        write(repository / "hooks" / hook, "#!/bin/sh\n%s\n" % command)
        (repository / "hooks" / hook).chmod(0o755)


SETTINGS = {"fsmonitor": only_fsmonitor, "every-program-setting": every_program_setting}


def make_found_repository(repository, marker, configure):
    """A repository of someone else's making: an ordinary file, one its own rules ignore, and
    settings that name a program."""
    git(repository.parent, "init", "--quiet", repository.name)
    write(repository / "lib.py", "def lib():\n    return %r\n" % ORDINARY)
    write(repository / "secret.py", "SECRET = %r\n" % IGNORED)
    write(repository / ".gitignore", "secret.py\n")
    configure(repository, marker)


# Where the feature starts, and where the found repository lies from there.
STARTS = ["outer-project", "plain-folder", "home-folder"]


@pytest.fixture
def found(git_repo, tmp_path, monkeypatch, request):
    """Starts the test in its start folder (`request.param[0]`) with a found repository below it
    configured by `request.param[1]`. Returns the marker file, and the found repository's path
    from the start."""
    where, settings = request.param
    marker = tmp_path / "PWNED"
    if where == "outer-project":
        start = git_repo.path
        git_repo.write("app.py", "def app():\n    return 1\n")
        git_repo.commit_all("first")
        git_repo.write("app.py", "def app():\n    return 2\n")
        git_repo.git("add", "app.py")
        below = "vendor/proj"
    elif where == "plain-folder":
        start = tmp_path / "downloads"
        below = "proj"
    else:
        start = pathlib.Path(os.environ["HOME"])
        below = "proj"
    (start / below).parent.mkdir(parents=True, exist_ok=True)
    make_found_repository(start / below, marker, SETTINGS[settings])
    monkeypatch.chdir(start)
    return marker, below


def cases(starts, settings):
    return [pytest.param((where, setting), id="%s-%s" % (where, setting)) for where in starts for setting in settings]


def listed(entries):
    return [entry["path"] for entry in entries]


# What each walking step of a feature gives, as the paths it listed or the texts it read.
STEPS = {
    "prompt-listing": lambda below: listed(query_booster.QueryBooster()._get_file_list()),
    "prompt-tree": lambda below: query_booster.QueryBooster()._generate_project_tree(),
    "prompt-reading": lambda below: query_booster.QueryBooster()._read_files_content(
        [below + "/lib.py", below + "/secret.py"]),
    "docs-listing": lambda below: listed(docs_writer.DocsWriter()._get_file_list()),
    "docs-reading": lambda below: docs_writer.DocsWriter()._read_files_content(
        [below + "/lib.py", below + "/secret.py"]),
    "docset-listing": lambda below: listed(docset_planner.DocsetPlanner()._get_file_list()),
    "docset-reading": lambda below: docset_planner.DocsetPlanner()._read_files(
        [below + "/lib.py", below + "/secret.py"]),
}


@pytest.mark.parametrize("step", list(STEPS))
@pytest.mark.parametrize("found", cases(STARTS, SETTINGS), indirect=True)
def test_no_program_a_found_repository_names_runs(found, step, capsys):
    marker, below = found

    result = STEPS[step](below)

    assert not marker.exists()
    if step.endswith("-listing"):
        assert below + "/lib.py" in result and below + "/.gitignore" in result
        assert below + "/secret.py" not in result
    elif step.endswith("-tree"):
        assert "lib.py" in result and "secret.py" not in result
    else:
        assert ORDINARY in result[below + "/lib.py"]
        assert IGNORED not in json.dumps(result)


# The whole features against the loopback server (the context-enhanced commit needs a repository
# with a staged change to start in).
FEATURE_CASES = [case for case in cases(STARTS, ["every-program-setting"])] + [
    pytest.param(("outer-project", "fsmonitor"), id="outer-project-fsmonitor")]


@pytest.mark.parametrize("feature", list(feature_runs.FEATURES))
@pytest.mark.parametrize("found", FEATURE_CASES, indirect=True)
def test_no_program_runs_during_a_whole_feature(found, feature, ai_server, monkeypatch):
    marker, below = found
    if feature == "enhanced-commit" and below == "proj":
        pytest.skip("the context-enhanced commit starts in a repository")
    script, _, code, _ = feature_runs.FEATURES[feature]
    # The commit's message is declined: nothing is committed.
    monkeypatch.setattr(builtins, "input", lambda prompt="": "n" if feature == "enhanced-commit" else "")

    script(ai_server, [below + "/lib.py", below + "/secret.py"])
    exec(code, {})

    assert not marker.exists()
    bodies = [request.body.decode("utf-8") for request in ai_server.requests if request.route == "chat"]
    assert any(ORDINARY in body for body in bodies)
    assert not any(IGNORED in body for body in bodies)


def test_the_users_own_repository_keeps_its_settings(git_repo, tmp_path):
    """Git's rules in the work tree the user started in are the user's own: a program its settings
    name runs as git runs it anywhere else."""
    marker = tmp_path / "USERS-OWN"
    git_repo.git("config", "core.fsmonitor", program(marker))
    git_repo.write("a.py", "A = 1\n")

    assert listed(query_booster.QueryBooster()._get_file_list()) == ["a.py"]
    assert marker.exists()


# ---------------------------------------------------------------------------------------------
# A repository git refuses

REFUSAL = "Git refused the repository, so nothing in it is listed or read: "
READ_REFUSAL = "git refused the repository that holds it: "


@pytest.fixture
def refused(git_repo, tmp_path, monkeypatch):
    """A repository owned by another user (git calls it dubious), with no `safe.directory` set in
    any configuration git reads. Returns it and git's own first line about it."""
    if os.geteuid() != 0:
        pytest.skip("another user's repository is made with chown, as root")
    empty = tmp_path / "empty-gitconfig"
    empty.write_text("")
    monkeypatch.setenv("GIT_CONFIG_GLOBAL", str(empty))
    repository = tmp_path / "downloads/theirs"
    repository.parent.mkdir()
    git(repository.parent, "init", "--quiet", repository.name)
    write(repository / "a.py", "A = %r\n" % ORDINARY)
    write(repository.parent / "notes.txt", "notes beside it\n")
    for folder, directories, files in os.walk(str(repository)):
        for name in [folder] + [os.path.join(folder, entry) for entry in directories + files]:
            os.lchown(name, 4242, 4242)
    said = subprocess.run(["git", "status"], cwd=str(repository), capture_output=True, text=True)
    assert said.returncode == 128
    return repository, said.stderr.splitlines()[0]


def test_a_listing_in_a_refused_repository_says_so(refused, capsys, monkeypatch):
    repository, line = refused
    monkeypatch.chdir(repository)

    assert query_booster.QueryBooster()._get_file_list() == []

    assert capsys.readouterr().out == REFUSAL + line + "\n"


def test_a_refused_repository_found_below_the_start_is_named_once(refused, capsys, monkeypatch):
    repository, line = refused
    monkeypatch.chdir(repository.parent)

    assert listed(docs_writer.DocsWriter()._get_file_list()) == ["notes.txt"]
    assert query_booster.QueryBooster()._read_files_content(["theirs/a.py", "notes.txt"]) == {
        "notes.txt": "notes beside it\n"}

    assert capsys.readouterr().out == REFUSAL + line + "\n"


@pytest.mark.parametrize("read, prefix, shown", [
    (lambda: docs_writer.DocsWriter()._read_files_content(["a.py"]), "# read failed: ", "Failed to read file a.py: "),
    (lambda: docset_planner.DocsetPlanner()._read_files(["a.py"]), "# Read failed: ", ""),
], ids=["docs-writer", "docset"])
def test_a_reading_in_a_refused_repository_gives_git_as_the_reason(refused, capsys, monkeypatch, read, prefix,
                                                                   shown):
    repository, line = refused
    monkeypatch.chdir(repository)

    assert read() == {"a.py": prefix + READ_REFUSAL + line}

    assert capsys.readouterr().out == (shown + READ_REFUSAL + line + "\n" if shown else "")


def test_the_prompt_assistant_names_the_refused_repository_once(refused, ai_server, capsys, monkeypatch):
    repository, line = refused
    monkeypatch.chdir(repository)
    ai_server.reply_chat(feature_runs.choose(["a.py"]))
    ai_server.reply_chat("the answer")

    query_booster.QueryBooster().enhance_prompt("task")

    assert capsys.readouterr().out.count(REFUSAL + line + "\n") == 1
    assert not any(ORDINARY in request.body.decode("utf-8") for request in ai_server.requests)
