"""Folders that git takes for a repository's own, and folders that only look like one.

A folder below the start that git would open as a repository (a bare clone kept in the project)
is left out by every listing, the prompt assistant's tree and the reading of chosen files, as
`.git` is. A folder that merely holds some of the same names (`HEAD`, `objects/`, `refs/`) is an
ordinary project folder. Nested work trees stay listed, their own `.git` left out.
"""

import json
import os
import pathlib
import subprocess

import pytest

from helpers.ai_server import ChatReply
from helpers.listings import docs_writer_listing, docset_listing, prompt_listing

pytestmark = [
    pytest.mark.usefixtures("english"),
    pytest.mark.filterwarnings("ignore:GitWildMatchPattern:DeprecationWarning"),
]

# Folders that hold some of a repository's names but that git would not open: what they hold.
LOOK_ALIKES = {
    "head-not-a-reference": {"HEAD": "not a reference\n", "objects/info.txt": "OBJ\n", "refs/notes.txt": "REF\n"},
    "no-head": {"objects/a.txt": "A\n", "refs/b.txt": "B\n"},
    "head-without-objects": {"HEAD": "ref: refs/heads/main\n", "refs/heads/main.txt": "MAIN\n"},
    "head-as-a-folder": {"HEAD/readme.txt": "HEAD FOLDER\n", "objects/c.txt": "C\n", "refs/d.txt": "D\n"},
}
BARE_TOKEN = "BARE-REPOSITORY-TOKEN"


def run_git(cwd, *args):
    subprocess.run(["git", *args], cwd=str(cwd), check=True)


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


@pytest.fixture
def lookalike_project(git_repo):
    """Look-alike folders below `tools/`, a bare repository as the last folder of `vendor/` (and
    of the project), and a nested clone beside it."""
    root = git_repo.path
    write(root / "app.py", "APP = 1\n")
    for folder, files in LOOK_ALIKES.items():
        for name, text in files.items():
            write(root / "tools" / folder / name, text)
    write(root / "vendor/aa/x.txt", "X\n")
    run_git(root, "init", "--quiet", "vendor/clone")
    write(root / "vendor/clone/lib.py", "LIB = 1\n")
    run_git(root, "init", "--quiet", "--bare", "vendor/zz.git")
    run_git(root / "vendor/zz.git", "config", "remote.origin.url", "https://u:%s@example.invalid/x" % BARE_TOKEN)
    run_git(root, "init", "--quiet", "--bare", "zz-store.git")
    return root


def look_alike_paths():
    return {"tools/%s/%s" % (folder, name) for folder, files in LOOK_ALIKES.items() for name in files}


LISTINGS = {"docs-writer": docs_writer_listing, "docset": docset_listing, "prompt-assistant": prompt_listing}


@pytest.mark.parametrize("listing", list(LISTINGS.values()), ids=list(LISTINGS))
def test_a_listing_keeps_look_alikes_and_leaves_bare_repositories_out(lookalike_project, listing):
    shown = listing()

    assert look_alike_paths() <= shown
    assert {"app.py", "vendor/aa/x.txt", "vendor/clone/lib.py"} <= shown
    assert not [path for path in shown if ".git" in path.split("/")[-2:] or path.startswith("vendor/zz.git")]
    assert not [path for path in shown if path.startswith("zz-store.git") or path.startswith("vendor/clone/.git")]


def test_the_tree_draws_look_alikes_and_no_bare_repository(lookalike_project):
    import query_booster

    tree = query_booster.QueryBooster()._generate_project_tree()

    lines = tree.split("\n")
    assert lines[0] == os.path.basename(str(lookalike_project)) + "/"
    # The bare repositories are the last folders of `vendor/` and of the project: the entries
    # before them close their blocks.
    assert "\n".join(lines[1:]) == "\n".join([
        "├── tools/",
        "│   ├── head-as-a-folder/",
        "│   │   ├── HEAD/",
        "│   │   │   └── readme.txt",
        "│   │   ├── objects/",
        "│   │   │   └── c.txt",
        "│   │   └── refs/",
        "│   │       └── d.txt",
        "│   ├── head-not-a-reference/",
        "│   │   ├── objects/",
        "│   │   │   └── info.txt",
        "│   │   ├── refs/",
        "│   │   │   └── notes.txt",
        "│   │   └── HEAD",
        "│   ├── head-without-objects/",
        "│   │   ├── refs/",
        "│   │   │   └── heads/",
        "│   │   │       └── main.txt",
        "│   │   └── HEAD",
        "│   └── no-head/",
        "│       ├── objects/",
        "│       │   └── a.txt",
        "│       └── refs/",
        "│           └── b.txt",
        "├── vendor/",
        "│   ├── aa/",
        "│   │   └── x.txt",
        "│   └── clone/",
        "│       └── lib.py",
        "└── app.py",
    ])


def docs_writer_read(paths):
    import docs_writer

    return docs_writer.DocsWriter()._read_files_content(paths)


def prompt_read(paths):
    import query_booster

    return query_booster.QueryBooster()._read_files_content(paths)


READERS = {"docs-writer": docs_writer_read, "prompt-assistant": prompt_read}


@pytest.mark.parametrize("read", list(READERS.values()), ids=list(READERS))
def test_a_reading_takes_look_alikes_and_refuses_a_bare_repository(lookalike_project, read):
    chosen = ["tools/head-not-a-reference/HEAD", "tools/no-head/objects/a.txt", "vendor/zz.git/config",
              "zz-store.git/HEAD"]

    contents = read(chosen)

    assert contents.get("tools/head-not-a-reference/HEAD") == "not a reference\n"
    assert contents.get("tools/no-head/objects/a.txt") == "A\n"
    assert BARE_TOKEN not in "".join(contents.values())
    assert "refs/heads" not in "".join(v for k, v in contents.items() if k.startswith("zz-store.git"))


# ---------------------------------------------------------------------------------------------
# The folders above the start count as the folders on the way, wherever a name's rule begins

# Start folder (outside any work tree), the chosen file below it, and whether it is refused.
STARTS_IN_SECRET_FOLDERS = {
    "config-then-gcloud": ("outside/.config", "gcloud/credentials.db", True),
    "config-then-gh-hosts": ("outside/.config", "gh/hosts.yml", True),
    "config-gh-then-hosts": ("outside/.config/gh", "hosts.yml", True),
    "config-gh-then-other": ("outside/.config/gh", "notes.yml", False),
    "deep-in-ssh": ("outside/a/.ssh/keys/old", "deploy", True),
    "public-key-in-ssh": ("outside/a/.ssh/keys", "id_ed25519.pub", False),
    "known-hosts-in-ssh": ("outside/a/.ssh", "known_hosts", False),
    "in-an-environment-folder": ("outside/deploy.env/b/c", "settings.py", True),
    "docker-then-config": ("outside/.docker", "config.json", True),
    "plain-then-config": ("outside/lib", "config.json", False),
}


@pytest.mark.parametrize("case", list(STARTS_IN_SECRET_FOLDERS))
def test_a_start_inside_a_secret_folder_judges_every_file_by_the_folders_above(tmp_path, monkeypatch, case):
    import query_booster

    start, name, refused = STARTS_IN_SECRET_FOLDERS[case]
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    text = "PLANTED %s\n" % name
    write(tmp_path / start / name, text)
    monkeypatch.chdir(tmp_path / start)

    booster = query_booster.QueryBooster()
    read = booster._read_files_content([name])
    listed = [entry for entry in booster._get_file_list() if entry["path"] == name]

    if refused:
        assert read[name].startswith("# read failed: ") and "PLANTED" not in read[name]
        assert listed == [{"path": name}]
    else:
        assert read == {name: text}
        assert len(listed) == 1


# ---------------------------------------------------------------------------------------------
# A folder the listing walked becomes a repository of its own before the reading

class ChoiceThatMakesARepository(ChatReply):
    """The service's choice of files, sent once `folder` (walked by the request's listing) has
    become a repository with its own rules and a new file they ignore."""

    def __init__(self, content, folder):
        super().__init__(content)
        self.folder = folder

    def render(self, request, server):
        run_git(self.folder, "init", "--quiet")
        write(self.folder / ".gitignore", "*.secret\n")
        write(self.folder / "late.secret", "LATE-NESTED-SECRET\n")
        write(self.folder / "late.py", "LATE = 'LATE-NESTED-KEPT'\n")
        return super().render(request, server)


def test_a_walked_folder_that_became_a_repository_is_judged_by_its_own_rules(git_repo, ai_server):
    import query_booster

    write(git_repo.path / "tools/deep/tool.py", "TOOL = 1\n")
    # Listed by the request as the outer work tree's: its new rules leave it out when it is read.
    write(git_repo.path / "tools/old.secret", "OLD-NESTED-SECRET\n")
    write(git_repo.path / "app.py", "APP = 'VISIBLE'\n")
    chosen = ["tools/late.secret", "tools/old.secret", "tools/late.py", "app.py"]
    ai_server.push("chat", ChoiceThatMakesARepository(json.dumps({"files": chosen}), git_repo.path / "tools"))
    ai_server.reply_chat("Answer.")

    assert query_booster.QueryBooster().enhance_prompt("task", "question") == "Answer."

    answer = ai_server.requests[1].json["messages"][1]["content"]
    assert "LATE-NESTED-SECRET" not in answer and "OLD-NESTED-SECRET" not in answer
    assert "LATE = 'LATE-NESTED-KEPT'" in answer and "APP = 'VISIBLE'" in answer


# ---------------------------------------------------------------------------------------------
# A `.git` that leads nowhere inside a work tree: the folder is part of the repository around it

# The `.git` file of a folder that names no repository git can open.
NOWHERE_GITS = {
    "stale-submodule": "gitdir: ../nowhere\n",
    "stale-absolute": "gitdir: /nowhere/at/all/.git/modules/stale\n",
    "junk": "not a git file at all\n",
}
STALE_SOURCE = "# A stale comment\ndef stale_function():\n    return 'STALE-SOURCE'\n"


@pytest.fixture(params=["own-repository", "found-repository"])
def stale_folder(request, git_repo, tmp_path, monkeypatch):
    """A folder `stale` whose `.git` leads nowhere, in the user's own repository (started at its
    top) or in a repository found below the start: the repository's rules ignore `*.log` and name a
    filter for `*.dat`. Returns the folder's path from the start."""
    if request.param == "own-repository":
        top, prefix = git_repo.path, ""
    else:
        top, prefix = tmp_path / "downloads/found", "found/"
        top.parent.mkdir()
        run_git(top.parent, "init", "--quiet", top.name)
    write(top / ".gitignore", "*.log\n")
    write(top / ".gitattributes", "*.dat filter=crafted\n")
    write(top / "stale/mod.py", STALE_SOURCE)
    write(top / "stale/debug.log", "STALE-LOGGED\n")
    write(top / "stale/blob.dat", "STALE-BLOB\n")
    monkeypatch.chdir(top if not prefix else top.parent)
    return prefix + "stale"


@pytest.mark.parametrize("kind", list(NOWHERE_GITS))
def test_a_folder_whose_git_leads_nowhere_is_listed_and_read_as_its_repositorys(stale_folder, kind, capsys):
    import docs_writer
    import query_booster

    write(pathlib.Path(stale_folder) / ".git", NOWHERE_GITS[kind])
    source, log, blob = (stale_folder + "/" + name for name in ("mod.py", "debug.log", "blob.dat"))
    # Each listing shows the definitions in its own way.
    for owner, definition in ((query_booster.QueryBooster(), "stale_function"),
                              (docs_writer.DocsWriter(), "def stale_function()")):
        entries = owner._get_file_list()
        assert {"path": source, "comments": ["A stale comment"], "definitions": [definition]} in entries
        # Its repository's rules: the ignored file left out, the filtered one by its path alone.
        assert {"path": blob} in entries
        assert log not in [entry["path"] for entry in entries]
        contents = owner._read_files_content([source, log, blob])
        assert contents[source] == STALE_SOURCE
        assert "STALE-LOGGED" not in json.dumps(contents) and "STALE-BLOB" not in json.dumps(contents)
    assert "mod.py" in query_booster.QueryBooster()._generate_project_tree()
    # No repository git could not answer for: no line says so.
    assert not [line for line in capsys.readouterr().out.splitlines() if line.startswith("Git ")]
