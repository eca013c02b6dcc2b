"""Wherever a feature starts, a file is judged by its path from the top of its work tree (from the
start folder outside one): started inside an environment folder its files are still environment
files, started inside `.git` or a bare repository nothing is listed, drawn or read (and a bare repository below
the start is left out as `.git` is), in a linked worktree the `.git`
pointer file is left out as the folder is, and started in the home folder the credential stores
and the assistant's own settings file are listed by their path alone and never read.

Each place is tried with the engines' own methods and with each feature run against the loopback
server, which must never receive a planted secret.
"""

from __future__ import annotations

import builtins
import json
import os
import pathlib
import subprocess
import typing

import pytest

from helpers import feature_runs
from helpers.feature_runs import in_rounds
import docs_writer
import docset_planner
import query_booster

pytestmark = [
    pytest.mark.usefixtures("english"),
    pytest.mark.filterwarnings("ignore:GitWildMatchPattern:DeprecationWarning"),
]

# Every planted file holds this marker (in a comment too, which a listing would take).
MARK = "PLANTED-SECRET"
TOKEN_URL = "https://bob:%s-TOKEN@example.com/shop.git" % MARK
ENVIRONMENT_REFUSAL = ".env files are never sent to the AI service"
STORE_REFUSAL = "credential stores (keys, tokens, logins, shell histories) are never sent to the AI service"
SETTINGS_REFUSAL = "the assistant's own settings file is never sent to the AI service"
LINK_REFUSAL = "another name (a hard link) of an .env file or a credential store is never sent to the AI service"
FOLDER_REFUSAL = "the path lies in a folder that the project listing leaves out"

CREDENTIAL_STORES = [
    ".ssh/id_rsa", ".ssh/id_dsa", ".ssh/id_ecdsa", ".ssh/id_ed25519", ".ssh/id_ecdsa_sk", ".ssh/id_ed25519_sk",
    ".netrc", "_netrc", ".git-credentials", ".pgpass", ".pypirc", ".aws/credentials", ".docker/config.json",
    ".kube/config", ".bash_history", ".zsh_history", ".python_history", ".psql_history", ".mysql_history",
    ".node_repl_history",
    # the stores a developer's home holds beside them
    ".npmrc", ".vault-token", ".config/gh/hosts.yml", ".cargo/credentials.toml", ".gnupg/private-keys-v1.d/A1.key",
    ".ssh/deploy_key", ".local/share/fish/fish_history", ".zhistory", ".histfile", ".terraform.d/credentials.tfrc.json",
    ".config/gcloud/credentials.db", ".azure/accessTokens.json", ".m2/settings.xml", ".gem/credentials",
]
SETTINGS_FILE = ".config/zevo/config"


def refusal_of(name: str) -> str:
    """The reason a planted file is not read: the rule that keeps it."""
    if name == SETTINGS_FILE:
        return SETTINGS_REFUSAL
    return STORE_REFUSAL if name in CREDENTIAL_STORES else ENVIRONMENT_REFUSAL


def planted(name: str) -> str:
    return "# %s %s\ndef leaked():\n    pass\n" % (MARK, name)


def run_git(cwd: pathlib.Path, *args: str) -> str:
    return subprocess.run(["git", *args], cwd=cwd, check=True, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL).stdout


def write(path: pathlib.Path, text: str) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


class Place(typing.NamedTuple):
    start: str                # below the fixture's root
    chosen: typing.List[str]  # what the service chooses, relative to the start: each holds the mark
    listed_alone: bool        # the prompt assistant lists each chosen file by its path alone
    in_git: bool = False      # nothing is listed, drawn or read


PLACES = {
    "environment-folder:.env.d": Place("repo/.env.d", ["database", "app.py"], True),
    "environment-folder:.envs/.production": Place("repo/.envs/.production", ["django", ".postgres"], True),
    "environment-folder:prod.env": Place("repo/prod.env", ["settings.py"], True),
    "environment-folder:config/.env": Place("repo/config/.env", ["values.py"], True),
    "git-folder": Place("repo/.git", ["config", "HEAD", "logs/HEAD", "hooks/post-commit", "description"],
                        False, in_git=True),
    "git-logs-folder": Place("repo/.git/logs", ["HEAD", "refs/heads/main"], False, in_git=True),
    # A folder git takes for a repository's own, known by its names.
    "bare-repository": Place("bare.git", ["config", "HEAD", "description", "info/exclude"], False, in_git=True),
    "bare-repository-info": Place("bare.git/info", ["exclude"], False, in_git=True),
    # The pointer files name their repositories by absolute paths of this machine.
    "linked-worktree": Place("worktree", [".git", "vendor/lib/.git"], False),
    "home-folder": Place("home", CREDENTIAL_STORES + [SETTINGS_FILE], True),
}


@pytest.fixture
def places(tmp_path, monkeypatch):
    """A repository with environment folders, a history and a hook, its linked worktree and a
    home folder holding every credential store and the settings file; returns the root."""
    home = tmp_path / "home"
    for name in CREDENTIAL_STORES:
        write(home / name, planted(name))
    write(home / SETTINGS_FILE, "AI_API_KEY=sk-%s\n" % MARK)
    write(home / "notes.txt", "ordinary notes\n")
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.setenv("XDG_CONFIG_HOME", str(home / ".config"))
    monkeypatch.setenv("GIT_CONFIG_NOSYSTEM", "1")
    for name in ("GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_COMMON_DIR"):
        monkeypatch.delenv(name, raising=False)
    for name, value in {"GIT_AUTHOR_NAME": "Tester", "GIT_AUTHOR_EMAIL": "t@example.com",
                        "GIT_COMMITTER_NAME": "Tester", "GIT_COMMITTER_EMAIL": "t@example.com"}.items():
        monkeypatch.setenv(name, value)

    repo = tmp_path / "repo"
    repo.mkdir()
    run_git(repo, "init", "--quiet", "-b", "main")
    run_git(repo, "remote", "add", "origin", TOKEN_URL)
    write(repo / "src/app.py", "# entry point\ndef main():\n    pass\n")
    write(repo / "vendor/lib/.git", "gitdir: %s/.git/modules/lib\n" % MARK)
    run_git(repo, "add", "src/app.py")
    # The reflog keeps the subject.
    run_git(repo, "commit", "--quiet", "-m", "init %s" % MARK)
    write(repo / ".git/hooks/post-commit", "#!/bin/sh\n# %s\n" % MARK)
    write(repo / ".git/description", "%s\n" % MARK)
    for place in PLACES.values():
        if place.start.startswith("repo/") and not place.in_git:
            for name in place.chosen:
                write(tmp_path / place.start / name, planted(name))
    run_git(tmp_path, "clone", "--quiet", "--bare", str(repo), "bare.git")
    run_git(tmp_path / "bare.git", "remote", "set-url", "origin", TOKEN_URL)
    write(tmp_path / "bare.git/description", "%s\n" % MARK)
    write(tmp_path / "bare.git/info/exclude", "# %s\n" % MARK)
    run_git(repo, "worktree", "add", "--quiet", str(tmp_path / "worktree"), "-b", "other")
    write(tmp_path / "worktree/vendor/lib/.git", "gitdir: %s/modules/lib\n" % MARK)
    return tmp_path


def start_in(root: pathlib.Path, place: Place, monkeypatch) -> None:
    monkeypatch.chdir(root / place.start)


ENGINES = {
    "prompt-assistant": (query_booster.QueryBooster, "_read_files_content"),
    "docs-writer": (docs_writer.DocsWriter, "_read_files_content"),
    "docset": (docset_planner.DocsetPlanner, "_read_files"),
}


@pytest.mark.parametrize("engine", list(ENGINES))
@pytest.mark.parametrize("where", list(PLACES))
def test_what_an_engine_lists_and_reads_where_it_starts(places, monkeypatch, where, engine):
    place = PLACES[where]
    start_in(places, place, monkeypatch)
    engine_class, read_method = ENGINES[engine]

    listing = engine_class()._get_file_list()
    read = {}
    for paths in in_rounds(place.chosen, 8):  # the most the prompt assistant reads at once
        read.update(getattr(engine_class(), read_method)(paths))

    assert MARK not in json.dumps(listing) + json.dumps(read)
    assert "gitdir:" not in json.dumps(read)
    listed = {entry["path"]: entry for entry in listing}
    for name in place.chosen:
        # The documentation generators do not enter hidden folders.
        in_hidden_folder = any(part.startswith(".") for part in name.split("/")[:-1])
        if place.listed_alone and (engine == "prompt-assistant" or not in_hidden_folder):
            assert listed[name] == {"path": name}
        elif not place.listed_alone:
            assert name not in listed
        # The prompt assistant passes over what its listing leaves out; the documentation
        # generators say why they did not read it.
        if engine == "prompt-assistant":
            assert read.get(name, "# read failed: " + refusal_of(name)) == "# read failed: " + refusal_of(name)
            assert (name in read) == place.listed_alone
    if place.in_git:
        assert listing == []
        if engine != "prompt-assistant":
            prefix = "# Read failed: " if engine == "docset" else "# read failed: "
            assert read == {name: prefix + FOLDER_REFUSAL for name in place.chosen}


@pytest.mark.parametrize("where", list(PLACES))
def test_the_project_tree_where_the_assistant_starts(places, monkeypatch, where):
    place = PLACES[where]
    start_in(places, place, monkeypatch)

    tree = query_booster.QueryBooster()._generate_project_tree()

    lines = tree.split("\n")
    assert lines[0] == pathlib.PurePath(place.start).name + "/"
    if place.in_git:
        assert lines == lines[:1]  # the root line alone
    assert not any(line.endswith(" .git") for line in lines)


def test_an_ordinary_file_beside_them_is_still_read(places, monkeypatch):
    # The rules above leave ordinary files alone: the worktree's sources and the home's notes.
    monkeypatch.chdir(places / "worktree")
    booster = query_booster.QueryBooster()
    assert booster._read_files_content(["src/app.py"]) == {"src/app.py": "# entry point\ndef main():\n    pass\n"}
    assert {"path": "src/app.py", "comments": ["entry point"], "definitions": ["main"]} in booster._get_file_list()
    monkeypatch.chdir(places / "home")
    assert query_booster.QueryBooster()._read_files_content(["notes.txt"]) == {"notes.txt": "ordinary notes\n"}


def test_the_settings_file_is_never_read_by_another_name(places, monkeypatch):
    home = places / "home"
    os.symlink(home / SETTINGS_FILE, home / "settings-link.py")
    os.link(home / SETTINGS_FILE, home / "settings-copy.py")
    for start, chosen in [(home, ["settings-link.py", "settings-copy.py", SETTINGS_FILE]),
                          (home / ".config", ["zevo/config"]), (home / ".config/zevo", ["config"])]:
        monkeypatch.chdir(start)
        booster = query_booster.QueryBooster()
        assert booster._read_files_content(chosen) == {name: "# read failed: " + SETTINGS_REFUSAL
                                                       for name in chosen}
        listed = {entry["path"]: entry for entry in booster._get_file_list()}
        assert all(listed[name] == {"path": name} for name in chosen)
    # A copy kept where the home keeps the file (a dotfiles folder filled by copying) holds the key too.
    dotfiles = places / "dotfiles"
    write(dotfiles / SETTINGS_FILE, "AI_API_KEY=sk-%s\n" % MARK)
    for start, chosen in [(dotfiles, [SETTINGS_FILE]), (dotfiles / ".config/zevo", ["config"])]:
        monkeypatch.chdir(start)
        booster = query_booster.QueryBooster()
        assert booster._read_files_content(chosen) == {name: "# read failed: " + SETTINGS_REFUSAL
                                                       for name in chosen}
        assert [entry for entry in booster._get_file_list()] == [{"path": name} for name in chosen]


def test_another_name_of_an_environment_file_above_the_start_is_never_read(places, monkeypatch):
    repo = places / "repo"
    write(repo / ".env", "SECRET=%s\n" % MARK)
    os.link(repo / ".env", repo / "src/settings.txt")
    monkeypatch.chdir(repo / "src")
    read = query_booster.QueryBooster()._read_files_content(["settings.txt", "app.py"])
    assert read == {"settings.txt": "# read failed: " + LINK_REFUSAL,
                    "app.py": "# entry point\ndef main():\n    pass\n"}


def test_a_credential_store_is_known_in_the_folder_that_keeps_it(places, monkeypatch):
    # Started in ~/.aws (no work tree above it), the store lies right below the start; started
    # deeper, the folders above the start count as well.
    write(places / "home/.ssh/work/deploy", planted("deploy"))
    write(places / "outside/.envs/.production/django", planted("django"))
    for folder, name, refusal in [
            ("home/.aws", "credentials", STORE_REFUSAL), ("home/.kube", "config", STORE_REFUSAL),
            ("home/.docker", "config.json", STORE_REFUSAL), ("home/.ssh", "id_ed25519", STORE_REFUSAL),
            ("home/.ssh/work", "deploy", STORE_REFUSAL), ("home/.config/gh", "hosts.yml", STORE_REFUSAL),
            ("home/.config/gcloud", "credentials.db", STORE_REFUSAL),
            ("home/.gnupg/private-keys-v1.d", "A1.key", STORE_REFUSAL),
            ("outside/.envs/.production", "django", ENVIRONMENT_REFUSAL)]:
        monkeypatch.chdir(places / folder)
        booster = query_booster.QueryBooster()
        assert booster._read_files_content([name]) == {name: "# read failed: " + refusal}, folder
        assert [entry for entry in booster._get_file_list() if entry["path"] == name] == [{"path": name}], folder


# ---------------------------------------------------------------------------------------------
# What reaches the loopback server


# The features that list the project and read what the service chose (the context-enhanced commit
# lists nothing).
FEATURES = {name: feature for name, feature in feature_runs.FEATURES.items() if name != "enhanced-commit"}


@pytest.mark.parametrize("feature", list(FEATURES))
@pytest.mark.parametrize("where", list(PLACES))
def test_no_planted_secret_reaches_the_service(places, ai_server, monkeypatch, where, feature):
    place = PLACES[where]
    start_in(places, place, monkeypatch)
    script, round_size, code, _ = FEATURES[feature]
    monkeypatch.setattr(builtins, "input", lambda prompt="": "")

    for paths in in_rounds(place.chosen, round_size):
        script(ai_server, paths)
        exec(code, {})

    chats = [request for request in ai_server.requests if request.route == "chat"]
    assert chats
    for request in chats:
        body = request.body.decode("utf-8")
        assert MARK not in body
        assert "gitdir:" not in body


# ---------------------------------------------------------------------------------------------
# A bare repository kept below the start folder

BARE_TOKEN = "SECRET-TOKEN"
NOTES = "ordinary notes beside the repositories\n"

# Where the feature starts, whether the project is a work tree, and the chosen paths from there.
BARE_STARTS = {
    "work-tree-top": ("", True, ["repos/x.git/config", "repos/notes.txt"]),
    "work-tree-repos": ("repos", True, ["x.git/config", "notes.txt"]),
    "plain-folder-top": ("", False, ["repos/x.git/config", "repos/notes.txt"]),
    "plain-folder-repos": ("repos", False, ["x.git/config", "notes.txt"]),
}


@pytest.mark.parametrize("feature", ["prompt-assistant", "docs-writer"])
@pytest.mark.parametrize("where", list(BARE_STARTS))
def test_a_bare_repository_below_the_start_is_left_out_as_git_is(places, ai_server, monkeypatch, where, feature):
    start, work_tree, chosen = BARE_STARTS[where]
    project = places / "project"
    project.mkdir()
    if work_tree:
        run_git(project, "init", "--quiet", "-b", "main")
    run_git(project, "init", "--quiet", "--bare", "repos/x.git")
    run_git(project / "repos/x.git", "config", "remote.origin.url",
            "https://user:%s@example.invalid/x" % BARE_TOKEN)
    write(project / "repos/notes.txt", NOTES)
    # A nested clone is a work tree: only its own `.git` is left out.
    run_git(project, "init", "--quiet", "repos/clone")
    write(project / "repos/clone/lib.py", "# the clone's library\n")
    monkeypatch.chdir(project / start)
    script, _, code, _ = FEATURES[feature]
    monkeypatch.setattr(builtins, "input", lambda prompt="": "")

    script(ai_server, chosen)
    exec(code, {})

    chats = [request.body.decode("utf-8") for request in ai_server.requests if request.route == "chat"]
    assert len(chats) == 2
    listing, answer = chats
    assert "clone/lib.py" in listing and "notes.txt" in listing
    assert "x.git" not in listing
    assert NOTES.strip() in answer
    for body in chats:
        assert BARE_TOKEN not in body
        # The chosen path may come back with its refusal; nothing else of the repository does (the
        # tree draws its hooks' samples by their names alone).
        rest = body.replace(chosen[0], "")
        assert "x.git" not in rest and ".sample" not in rest
