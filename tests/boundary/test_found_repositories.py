"""A repository the walk finds below the start folder is a stranger's (an unpacked archive, a copied
project, a download): whatever its own settings name, no program runs when a feature asks git about
it, nor when git would fetch a rules file a partial clone lacks, and its own ignore rules still
hold. Only the work tree the feature started in is the user's, and there git keeps the user's
settings (its own partial clone still fetches what it lacks).

A repository git refuses (owned by another user), or one where git would wait forever on opening a
FIFO, is listed and read not at all, and the user is told so with a first line of its own.
"""

import builtins
import json
import os
import pathlib
import shlex
import subprocess

import pytest

from helpers import feature_runs
from helpers.walking_steps import listed, walking_steps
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
            ("gc.auto", "1"), ("gc.autoDetach", "false"), ("maintenance.auto", "true"),
            ("core.gitProxy", command), ("remote.origin.url", "ssh://example.invalid/x"),
            ("remote.origin.uploadpack", command), ("remote.origin.receivepack", command),
            ("remote.origin.proxy", "http://127.0.0.1:9"), ("protocol.allow", "always"),
            ("uploadpack.packObjectsHook", command), ("core.alternateRefsCommand", command),
            ("gpg.program", command), ("submodule.crafted.update", "!" + command),
            ("help.autocorrect", "immediate"), ("diff.crafted.command", command),
            ("difftool.crafted.cmd", command), ("mergetool.crafted.cmd", command),
            ("browser.crafted.cmd", command), ("web.browser", "crafted"), ("imap.tunnel", command),
            ("interactive.diffFilter", command), ("gpg.ssh.defaultKeyCommand", command)]:
        git(repository, "config", key, value)
    # A file of its own goes through the crafted filter (so git is asked about filters there); the
    # ordinary file does not, and is still read.
    write(repository / ".git/info/attributes", "*.dat filter=crafted diff=crafted\n")
    write(repository / "blob.dat", "data\n")
    for hook in ("post-index-change", "reference-transaction", "pre-auto-gc", "post-checkout"):
        write(repository / "hooks" / hook, "#!/bin/sh\n%s\n" % command)
        (repository / "hooks" / hook).chmod(0o755)


# How a partial clone's lazy fetch would reach the program: through the transport its promisor
# remote names.
TRANSPORTS = {
    "upload-pack": lambda marker: [("remote.origin.url", "/nowhere/repository.git"),
                                   ("remote.origin.uploadpack", program(marker))],
    "ext-url": lambda marker: [("remote.origin.url", "ext::sh -c touch% " + str(marker)),
                               ("protocol.ext.allow", "always")],
    "ssh-command": lambda marker: [("remote.origin.url", "ssh://example.invalid/repository.git"),
                                   ("core.sshCommand", program(marker))],
    "remote-helper": lambda marker: [("remote.origin.url", "/nowhere/repository.git"),
                                     ("remote.origin.vcs", "crafted"),
                                     ("alias.remote-crafted", "!" + program(marker))],
    "instead-of-rewrite": lambda marker: [("remote.origin.url", "crafted:repository"),
                                          ("url.ext::sh -c touch%% %s #.insteadOf" % marker, "crafted:"),
                                          ("protocol.ext.allow", "always")],
}


def drop_object(repository, path):
    """Takes the stored object of `path` out of the repository (a partial clone never fetched it)."""
    oid = git(repository, "rev-parse", ":" + path).strip()
    (repository / ".git/objects" / oid[:2] / oid[2:]).unlink()


def partial_clone(route, transport):
    """A partial clone whose rules file `sub/.<route>` git reads from the index, the object never
    fetched: git asked about `sub/` would fetch it through the `transport`. With `route` None, the
    control: the same repository with the rules file in place."""
    def configure(repository, marker):
        if route == "gitattributes":
            write(repository / "sub/.gitattributes", "*.txt text\n")
            # A filter named for a file of its own: git is asked about the filters there.
            write(repository / ".git/info/attributes", "*.dat filter=crafted\n")
            write(repository / "blob.dat", "data\n")
        else:
            write(repository / "sub/.gitignore", "*.log\n")
        write(repository / "sub/kept.txt", "kept\n")
        git(repository, "add", ".")
        git(repository, "-c", "user.name=Them", "-c", "user.email=them@example.com", "commit", "--quiet", "-m", "theirs")
        if route == "gitattributes":
            drop_object(repository, "sub/.gitattributes")
            (repository / "sub/.gitattributes").unlink()
        elif route == "gitignore":
            drop_object(repository, "sub/.gitignore")
            git(repository, "update-index", "--skip-worktree", "sub/.gitignore")
            (repository / "sub/.gitignore").unlink()
        write(repository / "sub/new.txt", "untracked\n")
        for key, value in [("core.repositoryformatversion", "1"), ("extensions.partialClone", "origin"),
                           ("remote.origin.promisor", "true")] + TRANSPORTS[transport](marker):
            git(repository, "config", key, value)
    return configure


PARTIAL_CLONES = {"partial-clone-%s-%s" % (route, transport): partial_clone(route, transport)
                  for route in ("gitattributes", "gitignore") for transport in TRANSPORTS}
CONTROLS = {"control-%s" % transport: partial_clone(None, transport) for transport in TRANSPORTS}


def every_program_setting_in_a_partial_clone(repository, marker):
    """Every setting that names a program, in a partial clone whose lazy fetch could reach them."""
    partial_clone("gitignore", "upload-pack")(repository, marker)
    every_program_setting(repository, marker)


PARTIAL_CLONES["every-program-setting-in-a-partial-clone"] = every_program_setting_in_a_partial_clone
SETTINGS = {"fsmonitor": only_fsmonitor, "every-program-setting": every_program_setting, **PARTIAL_CLONES,
            **CONTROLS}


def fifo_at(place):
    """A FIFO where the found repository keeps the file at `place` (an unpacked archive keeps FIFOs):
    git would wait forever on opening it."""
    def configure(repository, marker):
        write(repository / "sub/new.txt", "untracked\n")
        path = repository / place
        path.parent.mkdir(parents=True, exist_ok=True)
        if path.exists():
            path.unlink()
        os.mkfifo(str(path))
    return configure


FIFO_PLACES = [".gitignore", ".gitattributes", "sub/.gitignore", "sub/.gitattributes", ".git/info/exclude",
               ".git/info/attributes", ".git/config", ".git/HEAD", ".git/index", ".git/commondir",
               ".git/objects/info/alternates", ".git/packed-refs"]
FIFOS = {"fifo-" + place.replace("/", "-"): fifo_at(place) for place in FIFO_PLACES}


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
    make_found_repository(start / below, marker, {**SETTINGS, **FIFOS}[settings])
    monkeypatch.chdir(start)
    return marker, below, settings


def cases(starts, settings):
    return [pytest.param((where, setting), id="%s-%s" % (where, setting)) for where in starts for setting in settings]


def chosen(below):
    """What a reading is asked for: the ordinary file, the ignored one, and one in `sub/`."""
    return [below + "/lib.py", below + "/secret.py", below + "/sub/new.txt"]


# What each walking step of a feature gives, as the paths it listed or the texts it read.
STEPS = walking_steps(chosen)


def answers_for_itself(settings):
    """Git can read every rules file of the found repository: its ignores are its own. A partial
    clone that lacks one answers for nothing, or for the files the missing one does not concern."""
    return settings not in PARTIAL_CLONES


@pytest.mark.parametrize("step", list(STEPS))
@pytest.mark.parametrize("found", cases(STARTS, SETTINGS), indirect=True)
def test_no_program_a_found_repository_names_runs(found, step, capsys):
    marker, below, settings = found

    result = STEPS[step](below)

    assert not marker.exists()
    assert IGNORED not in json.dumps(result)
    if step.endswith("-listing"):
        assert below + "/secret.py" not in result
    if not answers_for_itself(settings):
        return
    if step.endswith("-listing"):
        assert below + "/lib.py" in result and below + "/.gitignore" in result
    elif step.endswith("-tree"):
        assert "lib.py" in result and "secret.py" not in result
    else:
        assert ORDINARY in result[below + "/lib.py"]


# The files git opens to tell whether a folder holds a repository: the outer work tree's own git
# opens them when it meets the found repository, before any question of the found one's.
OPENED_BY_THE_OUTER_GIT = {"fifo-.git-HEAD", "fifo-.git-commondir"}
FIFO_CASES = [case for case in cases(STARTS, FIFOS)
              if not (case.values[0][0] == "outer-project" and case.values[0][1] in OPENED_BY_THE_OUTER_GIT)]


@pytest.mark.parametrize("step", list(STEPS))
@pytest.mark.parametrize("found", FIFO_CASES, indirect=True)
def test_a_fifo_git_would_wait_on_leaves_the_found_repository_out(found, step, capsys):
    marker, below, settings = found
    fifo = below + "/" + FIFO_PLACES[list(FIFOS).index(settings)]

    result = STEPS[step](below)

    assert ORDINARY not in json.dumps(result)
    if step.endswith("-listing"):
        assert not any(path.startswith(below + "/") for path in result)
        # Git never ran there: the line is the listing's own, with paths from the start.
        assert capsys.readouterr().out == NOT_ASKED % (below, fifo)
    elif step.endswith("-tree"):
        assert "lib.py" not in result


# The questions the features ask of a found repository, as plain git would run them there.
PLAIN_QUESTIONS = {
    "gitattributes": (["check-attr", "--stdin", "filter"], "sub/kept.txt\n"),
    "gitignore": (["check-ignore", "--stdin"], "sub/new.txt\n"),
}


@pytest.mark.parametrize("settings", list(PARTIAL_CLONES))
def test_each_partial_clone_would_start_its_program_under_plain_git(tmp_path, settings):
    """The table's partial clones are real doors: plain git, asked as the features ask, runs the
    program."""
    marker = tmp_path / "PWNED"
    make_found_repository(tmp_path / "proj", marker, SETTINGS[settings])
    arguments, question = PLAIN_QUESTIONS["gitattributes" if "gitattributes" in settings else "gitignore"]

    subprocess.run(["git", *arguments], cwd=str(tmp_path / "proj"), input=question, capture_output=True, text=True)

    assert marker.exists()


# The whole features against the loopback server, each from every start it has: the
# context-enhanced commit needs a repository with a staged change to start in.
FEATURE_SETTINGS = ["every-program-setting"] + ["partial-clone-%s-%s" % (route, transport)
                                                for route in ("gitattributes", "gitignore")
                                                for transport in ("upload-pack", "ext-url", "ssh-command")]
FEATURE_CASES = [pytest.param(feature, (where, setting), id="%s-%s-%s" % (feature, where, setting))
                 for feature in feature_runs.FEATURES
                 for where in (["outer-project"] if feature == "enhanced-commit" else STARTS)
                 for setting in FEATURE_SETTINGS] + [
    pytest.param(feature, ("outer-project", "fsmonitor"), id="%s-outer-project-fsmonitor" % feature)
    for feature in feature_runs.FEATURES]


@pytest.mark.parametrize("feature, found", FEATURE_CASES, indirect=["found"])
def test_no_program_runs_during_a_whole_feature(found, feature, ai_server, monkeypatch):
    marker, below, settings = found
    script, _, code, _ = feature_runs.FEATURES[feature]
    # The commit's message is declined: nothing is committed.
    monkeypatch.setattr(builtins, "input", lambda prompt="": "n" if feature == "enhanced-commit" else "")

    script(ai_server, [below + "/lib.py", below + "/secret.py"])
    exec(code, {})

    assert not marker.exists()
    bodies = [request.body.decode("utf-8") for request in ai_server.requests if request.route == "chat"]
    assert any(ORDINARY in body for body in bodies) or not answers_for_itself(settings)
    assert not any(IGNORED in body for body in bodies)


def test_the_users_own_repository_keeps_its_settings(git_repo, tmp_path):
    """Git's rules in the work tree the user started in are the user's own: a program its settings
    name runs as git runs it anywhere else."""
    marker = tmp_path / "USERS-OWN"
    git_repo.git("config", "core.fsmonitor", program(marker))
    git_repo.write("a.py", "A = 1\n")

    assert listed(query_booster.QueryBooster()._get_file_list()) == ["a.py"]
    assert marker.exists()


def test_the_users_own_partial_clone_still_fetches_what_it_lacks(git_repo, tmp_path, monkeypatch):
    """In the work tree the user started in, git fetches a rules file and a diff's blobs the partial
    clone never fetched, as it does anywhere else."""
    git_repo.write("sub/.gitignore", "*.log\n")
    git_repo.write("notes.txt", "first\n")
    git_repo.commit_all("first")
    origin = tmp_path / "origin.git"
    git(tmp_path, "clone", "--quiet", "--bare", str(git_repo.path), str(origin))
    git(origin, "config", "uploadpack.allowFilter", "true")
    # Sparse: `sub/.gitignore` stays in the index alone, its blob never fetched.
    git(tmp_path, "clone", "--quiet", "--filter=blob:none", "--sparse", "file://%s" % origin, "clone")
    clone = tmp_path / "clone"
    assert not (clone / "sub/.gitignore").exists()
    write(clone / "sub/debug.log", "LOGGED\n")
    write(clone / "sub/kept.txt", "KEPT\n")
    (clone / "notes.txt").write_text("second\n")
    monkeypatch.chdir(clone)
    import vcs_desk

    assert listed(query_booster.QueryBooster()._get_file_list()) == ["notes.txt", "sub/kept.txt"]
    assert "-first\n+second\n" in vcs_desk.get_unstaged_changes()


# ---------------------------------------------------------------------------------------------
# A repository git refuses

REFUSAL = "Git refused the repository %s, so nothing in it is listed or read: "
NOT_ASKED = ("Git was not asked about the repository %s, because %s is not a regular file, so nothing in "
             "it is listed or read\n")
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

    assert capsys.readouterr().out == REFUSAL % "." + line + "\n"


def test_a_refused_repository_found_below_the_start_is_named_once(refused, capsys, monkeypatch):
    repository, line = refused
    monkeypatch.chdir(repository.parent)

    assert listed(docs_writer.DocsWriter()._get_file_list()) == ["notes.txt"]
    assert query_booster.QueryBooster()._read_files_content(["theirs/a.py", "notes.txt"]) == {
        "theirs/a.py": "# read failed: " + READ_REFUSAL + line, "notes.txt": "notes beside it\n"}

    assert capsys.readouterr().out == (REFUSAL % "theirs" + line + "\n"
                                       + "Failed to read file theirs/a.py: " + READ_REFUSAL + line + "\n")


@pytest.mark.parametrize("read, prefix", [
    (lambda: query_booster.QueryBooster()._read_files_content(["a.py"]), "# read failed: "),
    (lambda: docs_writer.DocsWriter()._read_files_content(["a.py"]), "# read failed: "),
    (lambda: docset_planner.DocsetPlanner()._read_files(["a.py"]), "# Read failed: "),
], ids=["prompt-assistant", "docs-writer", "docset"])
def test_a_reading_in_a_refused_repository_gives_git_as_the_reason(refused, capsys, monkeypatch, read, prefix):
    repository, line = refused
    monkeypatch.chdir(repository)

    assert read() == {"a.py": prefix + READ_REFUSAL + line}

    assert capsys.readouterr().out == "Failed to read file a.py: " + READ_REFUSAL + line + "\n"


def test_the_prompt_assistant_names_the_refused_repository_once(refused, ai_server, capsys, monkeypatch):
    repository, line = refused
    monkeypatch.chdir(repository)
    ai_server.reply_chat(feature_runs.choose(["a.py"]))
    ai_server.reply_chat("the answer")

    query_booster.QueryBooster().enhance_prompt("task")

    assert capsys.readouterr().out.count(REFUSAL % "." + line + "\n") == 1
    assert not any(ORDINARY in request.body.decode("utf-8") for request in ai_server.requests)
