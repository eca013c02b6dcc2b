"""Files git itself ignores, in the project listings, the prompt assistant's tree and the reading
of the files the AI service chose.

Inside a git work tree, every rule git applies leaves a file out wherever in the work tree a
feature starts: the `.gitignore` at the top and in each folder, `.git/info/exclude` and the user's
excludes file; inside a repository of its own in the project (a clone, a submodule), that
repository's rules. A tracked file stays listed (git does not call it ignored). Outside a work tree
the working folder's own `.gitignore` is the rule, as it always was; when git fails inside one,
nothing is read. A file that appears after git answered is judged when it is read.
"""

import json
import os
import pathlib
import subprocess

import pytest

from helpers.listings import docs_writer_listing, docset_listing, prompt_listing

from helpers.ai_server import ChatReply

pytestmark = [
    pytest.mark.usefixtures("english"),
    pytest.mark.filterwarnings("ignore:GitWildMatchPattern:DeprecationWarning"),
]

# id: the file below the working folder `src/` (bytes: its name may be anything), how the service
# would name it. Each holds "SECRET-<id>"; git ignores each, by the rule its id says.
IGNORED = {
    "top-gitignore": (b"credentials.json", "credentials.json"),
    "top-gitignore-folder": (b"cache/data.txt", "cache/data.txt"),
    "nested-gitignore": (b"sub/secret.txt", "sub/secret.txt"),
    "info-exclude": (b"excluded.txt", "excluded.txt"),
    "excludes-file": (b"personal.txt", "personal.txt"),
    "name-with-spaces": (b"two words.key", "two words.key"),
    "name-with-a-line-end": (b"new\nline.key", "new\nline.key"),
    "name-not-utf8": (b"caf\xe9.key", "caf\\xe9.key"),
}
# Listed and read: how the service names it, the file below `src/`, its text.
KEPT = {
    "app.py": (b"app.py", "# entry point\ndef main():\n    return 'VISIBLE-APP'\n"),
    "kept.log": (b"kept.log", "TRACKED-LOG\n"),  # `.git/info/exclude` matches it, but git tracks it
    "sub/ok.txt": (b"sub/ok.txt", "VISIBLE-SUB\n"),
    "caf\\xe9.txt": (b"caf\xe9.txt", "VISIBLE-CAFE\n"),
}


def write(path: pathlib.Path, text: str) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


@pytest.fixture(params=["src/", ""], ids=["from-a-subfolder", "from-the-top"])
def ignoring_repository(request, git_repo, tmp_path, monkeypatch):
    """A repository whose files below `src/` git ignores by every kind of rule, most of which live
    outside `src/`; the current directory is `src/` or the top. Yields how the service names a
    file below `src/`."""
    root = git_repo.path
    write(root / ".gitignore", "credentials.json\ncache/\n*.key\n")
    write(root / "src/sub/.gitignore", "secret.txt\n")
    write(root / ".git/info/exclude", "excluded.txt\n*.log\n")
    excludes = tmp_path / "personal-ignores"
    excludes.write_text("personal.txt\n")
    git_repo.git("config", "core.excludesFile", str(excludes))
    files = {name: "SECRET-%s\n" % case for case, (name, _) in IGNORED.items()}
    files.update(KEPT.values())
    for name, text in files.items():
        path = os.path.join(os.fsencode(root / "src"), name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as written:
            written.write(text)
    git_repo.git("add", ".gitignore", "src/sub/.gitignore", "src/app.py")
    git_repo.git("add", "--force", "src/kept.log")
    git_repo.git("commit", "--quiet", "-m", "init")
    monkeypatch.chdir(root / request.param)
    return lambda name: name if request.param else "src/" + name


def prompt_tree():
    import query_booster

    # Every name the tree draws, without its connectors.
    lines = query_booster.QueryBooster()._generate_project_tree().split("\n")[1:]
    names, folders = set(), []
    for line in lines:
        name = line.lstrip("│ ├└─")
        depth = (len(line) - len(name)) // 4 - 1  # four characters a level, the last the branch
        folders[depth:] = [name.rstrip("/")]
        names.add("/".join(folders))
    return names


LISTINGS = {
    "docs-writer": docs_writer_listing,
    "docset": docset_listing,
    "prompt-assistant": prompt_listing,
    "prompt-tree": prompt_tree,
}


@pytest.mark.parametrize("listing", list(LISTINGS.values()), ids=list(LISTINGS))
def test_a_listing_leaves_out_what_git_ignores(ignoring_repository, listing):
    named = ignoring_repository

    shown = listing()

    for _, service_name in IGNORED.values():
        assert named(service_name) not in shown
    assert named("cache") not in shown
    assert {named(name) for name in KEPT} <= shown


def docs_writer_read(paths):
    import docs_writer

    return docs_writer.DocsWriter()._read_files_content(paths)


def docset_read(paths):
    import docset_planner

    return docset_planner.DocsetPlanner()._read_files(paths)


def prompt_read(paths):
    import query_booster

    contents = {}
    for at in range(0, len(paths), 8):  # it reads eight at a time
        contents.update(query_booster.QueryBooster()._read_files_content(paths[at:at + 8]))
    return contents


READERS = {"docs-writer": docs_writer_read, "docset": docset_read, "prompt-assistant": prompt_read}


@pytest.mark.parametrize("read", list(READERS.values()), ids=list(READERS))
def test_a_chosen_file_git_ignores_is_not_read(ignoring_repository, read):
    named = ignoring_repository
    chosen = [named(service_name) for _, service_name in IGNORED.values()] + [named(name) for name in KEPT]

    contents = read(chosen)

    assert "SECRET" not in "".join(contents.values())
    for name, (_, text) in KEPT.items():
        assert contents[named(name)] == text


def test_docs_writer_never_sends_what_git_ignores(ignoring_repository, ai_server):
    import docs_writer

    named = ignoring_repository
    chosen = [named(service_name) for _, service_name in IGNORED.values()] + [named("app.py")]
    ai_server.reply_chat(json.dumps({"files": chosen, "reason": "chosen"}))
    ai_server.reply_chat("# The document")

    docs_writer.DocsWriter().generate_doc("readme")

    sent = "\n".join(m["content"] for request in ai_server.requests for m in request.json["messages"])
    assert "SECRET" not in sent
    assert "credentials.json" not in ai_server.requests[0].json["messages"][0]["content"]
    assert "VISIBLE-APP" in sent


def test_prompt_assistant_never_sends_what_git_ignores(ignoring_repository, ai_server):
    import query_booster

    named = ignoring_repository
    chosen = [named(name) for name in ("credentials.json", "sub/secret.txt", "personal.txt", "app.py")]
    ai_server.reply_chat(json.dumps({"files": chosen}))
    ai_server.reply_chat("Answer.")

    assert query_booster.QueryBooster().enhance_prompt("task", "question") == "Answer."

    sent = "\n".join(m["content"] for request in ai_server.requests for m in request.json["messages"])
    assert "SECRET" not in sent
    assert "credentials.json" not in sent
    assert "VISIBLE-APP" in sent


# Outside a work tree: git cannot answer, and the working folder's `.gitignore` alone decides. A
# `.git` folder that is no repository's is one git passes over, to no repository above it either.
NO_WORK_TREE = {
    "no-repository": lambda project: None,
    "a-git-folder-that-is-no-repository": lambda project: (project / ".git").mkdir(),
}


@pytest.mark.parametrize("make_git", list(NO_WORK_TREE.values()), ids=list(NO_WORK_TREE))
def test_outside_a_work_tree_the_working_folders_gitignore_is_the_rule(project, tmp_path, monkeypatch, make_git):
    monkeypatch.setenv("GIT_CEILING_DIRECTORIES", str(tmp_path))
    make_git(project)
    write(project / ".gitignore", "credentials.json\n")
    write(project / "credentials.json", "SECRET-TOP\n")
    # A folder's own `.gitignore` means something to git alone.
    write(project / "sub/.gitignore", "secret.txt\n")
    write(project / "sub/secret.txt", "NESTED-RULE-UNSEEN\n")

    for name, listing in LISTINGS.items():
        shown = listing()
        assert "credentials.json" not in shown, name
        assert "sub/secret.txt" in shown, name
    for name, read in READERS.items():
        contents = read(["credentials.json", "sub/secret.txt"])
        assert "SECRET" not in "".join(contents.values()), name
        assert contents["sub/secret.txt"] == "NESTED-RULE-UNSEEN\n", name


def test_inside_an_ignored_folder_everything_is_ignored(git_repo, monkeypatch):
    write(git_repo.path / ".gitignore", "generated/\n")
    write(git_repo.path / "generated/out.txt", "SECRET-GENERATED\n")
    git_repo.git("add", ".gitignore")
    git_repo.git("commit", "--quiet", "-m", "init")
    monkeypatch.chdir(git_repo.path / "generated")

    for name, listing in LISTINGS.items():
        assert "out.txt" not in listing(), name
    for name, read in READERS.items():
        assert "SECRET" not in "".join(read(["out.txt"]).values()), name


# ---------------------------------------------------------------------------------------------
# Repositories inside the project: a file is judged by the repository it belongs to

# Below the top of each inner repository: ignored by its own `.gitignore`, by its `info/exclude`
# and by a `.gitignore` of a folder in it; each holds "NESTED-SECRET".
NESTED_SECRETS = ["a.secret", "private.txt", "deep/hidden.txt"]
# Its ordinary files: the outer repository ignores `*.o`, which means nothing inside another one.
NESTED_KEPT = {"ok.py": "# ordinary café ✓\ndef ok():\n    return 'NESTED-OK'\n", "inner.o": "NESTED-OBJECT\n"}
# Where the feature starts (below the outer top), and where the inner repository's files lie from there.
NESTED_STARTS = {
    "clone-from-the-top": ("", "vendor/lib/"),
    "clone-from-inside": ("vendor/lib", ""),
    "clone-from-a-folder-above-it": ("vendor", "lib/"),
    "submodule-from-the-top": ("", "module/"),
    "submodule-from-inside": ("module", ""),
}


@pytest.fixture(params=list(NESTED_STARTS), ids=list(NESTED_STARTS))
def nested_repositories(request, git_repo, tmp_path, monkeypatch):
    """A work tree holding a clone that was never added (`vendor/lib`) and a submodule
    (`module`), each with its own rules; the current directory is the case's start. Returns how
    the service names an inner repository's file from there."""
    root = git_repo.path
    write(root / ".git/info/exclude", "*.o\n")
    write(root / "app.py", "OUTER = 1\n")
    git_repo.git("add", "app.py")
    git_repo.git("commit", "--quiet", "-m", "init")
    clone = root / "vendor/lib"
    subprocess.run(["git", "init", "--quiet", str(clone)], check=True)
    write(clone / ".git/info/exclude", "private.txt\n")
    source = tmp_path / "module-source"
    subprocess.run(["git", "init", "--quiet", "-b", "main", str(source)], check=True)
    write(source / "ok.py", NESTED_KEPT["ok.py"])
    subprocess.run(["git", "-C", str(source), "add", "ok.py"], check=True)
    subprocess.run(["git", "-C", str(source), "commit", "--quiet", "-m", "m"], check=True)
    git_repo.git("-c", "protocol.file.allow=always", "submodule", "--quiet", "add", str(source), "module")
    git_repo.git("commit", "--quiet", "-m", "module")
    write(root / ".git/modules/module/info/exclude", "private.txt\n")
    for inner in (clone, root / "module"):
        write(inner / ".gitignore", "*.secret\n")
        write(inner / "deep/.gitignore", "hidden.txt\n")
        for name in NESTED_SECRETS:
            write(inner / name, "# NESTED-SECRET %s\n" % name)
        for name, text in NESTED_KEPT.items():
            with open(inner / name, "w", encoding="utf-8") as written:
                written.write(text)
    start, prefix = NESTED_STARTS[request.param]
    monkeypatch.chdir(root / start)
    return lambda name: prefix + name


def test_an_inner_repositorys_own_rules_leave_its_files_out(nested_repositories):
    named = nested_repositories
    chosen = [named(name) for name in NESTED_SECRETS + list(NESTED_KEPT)]

    for name, listing in LISTINGS.items():
        shown = listing()
        assert not {named(secret) for secret in NESTED_SECRETS} & shown, name
        assert {named(kept) for kept in NESTED_KEPT} <= shown, name
    for name, read in READERS.items():
        contents = read(chosen)
        assert "NESTED-SECRET" not in "".join(contents.values()), name
        assert {path: contents[path] for path in map(named, NESTED_KEPT)} == \
            {named(kept): text for kept, text in NESTED_KEPT.items()}, name


def run_prompt_request(ai_server, chosen):
    import query_booster

    ai_server.reply_chat(json.dumps({"files": chosen}))
    ai_server.reply_chat("Answer.")
    assert query_booster.QueryBooster().enhance_prompt("task", "question") == "Answer."


def run_document(ai_server, chosen):
    import docs_writer

    ai_server.reply_chat(json.dumps({"files": chosen, "reason": "chosen"}))
    ai_server.reply_chat("# The document")
    assert docs_writer.DocsWriter().generate_doc("readme") == "# The document"


REQUESTS = {"prompt-request": run_prompt_request, "document": run_document}


def sent_texts(ai_server):
    return "\n".join(m["content"] for request in ai_server.requests for m in request.json["messages"])


@pytest.mark.parametrize("run", list(REQUESTS.values()), ids=list(REQUESTS))
def test_an_inner_repositorys_ignored_files_never_reach_the_service(nested_repositories, ai_server, run):
    named = nested_repositories

    run(ai_server, [named(name) for name in NESTED_SECRETS + list(NESTED_KEPT)])

    sent = sent_texts(ai_server)
    assert "NESTED-SECRET" not in sent
    for name in NESTED_SECRETS:
        assert named(name) not in ai_server.requests[0].json["messages"][-1]["content"]
    for text in NESTED_KEPT.values():
        assert text in sent


# ---------------------------------------------------------------------------------------------
# A `.git` git cannot open: started in its folder or below it, git fails there, and nothing in
# that folder is listed or read, as in any repository git fails inside; started at the top, the
# outer repository ignores it all. Only the file beside it, which the outer repository keeps,
# is listed and read.

# id: what the folder's `.git` is
UNOPENED_GITS = {
    "stale-submodule-gitdir": lambda folder: write(folder / ".git", "gitdir: ../../.git/modules/dep\n"),
    "junk-file": lambda folder: write(folder / ".git", "not a pointer at all\n"),
    "empty-folder": lambda folder: (folder / ".git").mkdir(),
}
# id: the start, from the top of the outer work tree
UNOPENED_STARTS = {"the-folder-itself": "deps/dep", "below-it": "deps/dep/sub", "the-top": ""}
BELOW_UNOPENED = {"deps/dep/lib.py": "# LIB-PREVIEW\nLIB = 'BELOW-UNOPENED'\n",
                  "deps/dep/sub/deep.py": "# DEEP-PREVIEW\nDEEP = 'BELOW-UNOPENED'\n"}
BESIDE = "APP = 'BESIDE-IT'\n"


@pytest.fixture(params=[(git, start) for git in UNOPENED_GITS for start in UNOPENED_STARTS],
                ids=["%s-from-%s" % (git, start) for git in UNOPENED_GITS for start in UNOPENED_STARTS])
def below_an_unopened_git(request, git_repo, monkeypatch):
    """The outer repository ignores `deps/`, where `deps/dep` holds a `.git` git cannot open. Returns
    the paths the service would name from the start: those below that folder, and the file beside
    it when the start is the top."""
    kind, where = request.param
    root = git_repo.path
    write(root / ".gitignore", "deps/\n")
    write(root / "app.py", BESIDE)
    git_repo.git("add", ".gitignore", "app.py")
    git_repo.git("commit", "--quiet", "-m", "init")
    for name, text in BELOW_UNOPENED.items():
        write(root / name, text)
    UNOPENED_GITS[kind](root / "deps/dep")
    start = UNOPENED_STARTS[where]
    monkeypatch.chdir(root / start)
    below = [os.path.relpath(name, start or ".") for name in BELOW_UNOPENED if name.startswith(start)]
    return below, ["app.py"] if not start else []


def test_below_a_git_that_cannot_be_opened_nothing_is_listed_or_read(below_an_unopened_git):
    below, beside = below_an_unopened_git
    for name, listing in LISTINGS.items():
        shown = listing()
        assert not any(path.endswith(".py") and path not in beside for path in shown), (name, shown)
        assert set(beside) <= shown, name
    for name, read in READERS.items():
        contents = read(below + beside)
        assert "BELOW-UNOPENED" not in "".join(contents.values()), name
        assert {path: contents[path] for path in beside} == {path: BESIDE for path in beside}, name


@pytest.mark.parametrize("run", list(REQUESTS.values()), ids=list(REQUESTS))
def test_below_a_git_that_cannot_be_opened_nothing_reaches_the_service(below_an_unopened_git, ai_server, run):
    below, beside = below_an_unopened_git

    run(ai_server, below + beside)

    sent = sent_texts(ai_server)
    assert "BELOW-UNOPENED" not in sent and "PREVIEW" not in sent
    assert all(BESIDE in sent for _ in beside)


def test_a_start_whose_git_file_leads_nowhere_lists_and_reads_nothing(project, tmp_path, monkeypatch, capsys):
    monkeypatch.setenv("GIT_CEILING_DIRECTORIES", str(tmp_path))
    (project / ".git").write_text("gitdir: /nowhere/at/all\n")
    write(project / "sub/ok.txt", "UNOPENED-OK\n")

    for name, listing in LISTINGS.items():
        assert "sub/ok.txt" not in listing(), name
    for name, read in READERS.items():
        assert "UNOPENED-OK" not in "".join(read(["sub/ok.txt"]).values()), name
    assert "Git refused the repository ., so nothing in it is listed or read: fatal: not a git repository: " \
        "/nowhere/at/all\n" in capsys.readouterr().out


# ---------------------------------------------------------------------------------------------
# Deep inside an ignored folder: git is asked from the top of the work tree, where it answers

# id: the start, and whether git tracks a file there (then git no longer takes the folder for
# ignored as a whole, and names the ignored files one by one).
DEEP_STARTS = {
    "two-folders-in": ("build/sub", False),
    "three-folders-in": ("build/sub/more", False),
    "excluded-folder": ("logs/2024/june", False),
    "beside-a-tracked-file": ("build/sub", True),
}
TRACKED_TEXT = "# kept on purpose\nKEPT = 'DEEP-TRACKED'\n"


@pytest.fixture(params=list(DEEP_STARTS), ids=list(DEEP_STARTS))
def deep_in_an_ignored_folder(request, git_repo, monkeypatch):
    """The start lies folders deep inside a folder git ignores. Returns the files git keeps there."""
    root = git_repo.path
    start, tracked = DEEP_STARTS[request.param]
    write(root / ".gitignore", "build/\n")
    write(root / ".git/info/exclude", "logs/\n")
    write(root / start / "secret.py", "# DEEP-SECRET\nTOKEN = 'DEEP-SECRET'\n")
    write(root / start / "inner/notes.txt", "DEEP-SECRET notes\n")
    git_repo.git("add", ".gitignore")
    kept = {}
    if tracked:
        write(root / start / "tracked.py", TRACKED_TEXT)
        git_repo.git("add", "--force", os.path.join(start, "tracked.py"))
        kept["tracked.py"] = TRACKED_TEXT
    git_repo.git("commit", "--quiet", "-m", "init")
    monkeypatch.chdir(root / start)
    return kept


def test_deep_in_an_ignored_folder_nothing_git_ignores_is_listed_or_read(deep_in_an_ignored_folder):
    kept = deep_in_an_ignored_folder
    for name, listing in LISTINGS.items():
        shown = listing()
        assert "secret.py" not in shown and "inner/notes.txt" not in shown, name
        assert set(kept) <= shown, name
    for name, read in READERS.items():
        contents = read(["secret.py", "inner/notes.txt"] + list(kept))
        assert "DEEP-SECRET" not in "".join(contents.values()), name
        assert {path: contents[path] for path in kept} == kept, name


@pytest.mark.parametrize("run", list(REQUESTS.values()), ids=list(REQUESTS))
def test_deep_in_an_ignored_folder_a_request_sends_only_what_git_keeps(deep_in_an_ignored_folder, ai_server, run):
    kept = deep_in_an_ignored_folder

    run(ai_server, ["secret.py", "inner/notes.txt"] + list(kept))

    sent = sent_texts(ai_server)
    assert "DEEP-SECRET" not in sent
    assert "secret.py" not in ai_server.requests[0].json["messages"][-1]["content"]
    assert all(text in sent for text in kept.values())


# When git fails inside a work tree, nothing in it is read: a failed question never means that
# nothing is ignored.
GIT_FAILURES = {
    "broken-index": lambda root, monkeypatch: (root / ".git/index").write_bytes(b"DIRC not an index"),
    "no-git-program": lambda root, monkeypatch: monkeypatch.setenv("PATH", str(root / "no-programs-here")),
}


@pytest.mark.parametrize("failure", list(GIT_FAILURES.values()), ids=list(GIT_FAILURES))
def test_when_git_fails_inside_a_work_tree_nothing_is_read(git_repo, monkeypatch, failure):
    write(git_repo.path / ".git/info/exclude", "*.key\n")
    write(git_repo.path / "app.py", "APP = 1\n")
    write(git_repo.path / "server.key", "FAILED-SECRET\n")
    git_repo.git("add", "app.py")
    git_repo.git("commit", "--quiet", "-m", "init")
    failure(git_repo.path, monkeypatch)

    for name, listing in LISTINGS.items():
        assert "server.key" not in listing(), name
    for name, read in READERS.items():
        assert "FAILED-SECRET" not in "".join(read(["server.key", "app.py"]).values()), name


# ---------------------------------------------------------------------------------------------
# A file that appears after git answered is judged when it is read

class ChoiceThatMakesFiles(ChatReply):
    """The service's choice of files, sent once it has made `files` (path: text) in the project:
    they appear after the request's listing, before the reading."""

    def __init__(self, content, root, files):
        super().__init__(content)
        self.root, self.files = root, files

    def render(self, request, server):
        for name, text in self.files.items():
            write(self.root / name, text)
        return super().render(request, server)


# id: the files that appear (each "LATE-SECRET" one ignored by a rule in force when it is read)
LATE_FILES = {
    "matched-by-a-folders-gitignore": {"sub/new.key": "LATE-SECRET key\n"},
    "in-an-ignored-folder": {"logs/app.log": "LATE-SECRET log\n"},
    "in-a-folder-that-appeared-ignored": {"cache/deep/blob.txt": "LATE-SECRET cache\n"},
    "under-a-gitignore-that-appeared-with-it": {"fresh/.gitignore": "token.txt\n",
                                                "fresh/token.txt": "LATE-SECRET token\n"},
    "in-an-inner-repository": {"vendor/lib/late.secret": "LATE-SECRET inner\n"},
}
LATE_KEPT = {"sub/late.py": "LATE = 'LATE-KEPT'\n"}


@pytest.fixture
def late_files_project(git_repo):
    root = git_repo.path
    write(root / "sub/.gitignore", "*.key\n")
    write(root / ".git/info/exclude", "logs/\ncache/\n")
    write(root / "logs/old.log", "old\n")
    write(root / "app.py", "APP = 'VISIBLE'\n")
    subprocess.run(["git", "init", "--quiet", str(root / "vendor/lib")], check=True)
    write(root / "vendor/lib/.gitignore", "*.secret\n")
    write(root / "vendor/lib/lib.py", "LIB = 1\n")
    git_repo.git("add", "app.py", "sub/.gitignore")
    git_repo.git("commit", "--quiet", "-m", "init")
    return root


# The late files chosen (read before the tree is drawn), or only made (the tree judges them alone).
@pytest.mark.parametrize("chosen", [True, False], ids=["chosen", "made-only"])
@pytest.mark.parametrize("late", list(LATE_FILES.values()), ids=list(LATE_FILES))
def test_a_file_made_after_the_listing_is_judged_when_it_is_read(late_files_project, ai_server, late, chosen):
    import query_booster

    files = dict(late, **LATE_KEPT)
    names = list(files if chosen else LATE_KEPT)
    ai_server.push("chat", ChoiceThatMakesFiles(json.dumps({"files": names + ["app.py"]}),
                                                late_files_project, files))
    ai_server.reply_chat("Answer.")

    assert query_booster.QueryBooster().enhance_prompt("task", "question") == "Answer."

    listing, answer = (request.json["messages"][1]["content"] for request in ai_server.requests)
    assert not any(name in listing for name in files)
    assert "LATE-SECRET" not in answer
    assert "## sub/late.py\n```\nLATE = 'LATE-KEPT'\n" in answer and "APP = 'VISIBLE'" in answer
    # The tree, drawn after the reading, judges the new names as the reading did.
    tree = answer.split("\n## ")[0]
    drawn = {line.split("── ")[-1] for line in tree.split("\n") if "── " in line}
    assert "late.py" in drawn and "app.py" in drawn
    assert not drawn & {name.rsplit("/", 1)[-1] for name, text in late.items() if "LATE-SECRET" in text}


def test_a_file_made_during_a_documentation_set_run_is_judged_by_every_later_document(late_files_project,
                                                                                     ai_server, dialogue,
                                                                                     monkeypatch):
    import contextlib

    import docset_planner

    monkeypatch.setattr(docset_planner, "loading_context", lambda *args, **kwargs: contextlib.nullcontext())
    late = {name: text for files in LATE_FILES.values() for name, text in files.items()}
    late.update(LATE_KEPT)
    chosen = [name for name in late if not name.endswith(".gitignore")]
    # The first document's choice makes the files; it and the second one choose them.
    ai_server.push("chat", ChoiceThatMakesFiles(
        json.dumps({"files": chosen, "reason": "r", "need_more_files": False}), late_files_project, late))
    ai_server.reply_chat("# First")
    ai_server.reply_chat(json.dumps({"files": chosen + ["app.py"], "reason": "r", "need_more_files": False}))
    ai_server.reply_chat("# Second")
    dialogue.answer("")
    planner = docset_planner.DocsetPlanner()
    planner._ask_ai_to_plan_docs = lambda file_list: [
        {"number": 1, "title": "A", "filename": "a.md", "description": "a"},
        {"number": 2, "title": "B", "filename": "b.md", "description": "b"}]

    assert planner.generate_all_docs() is True

    first, second = (ai_server.requests[at].json["messages"][-1]["content"] for at in (1, 3))
    for document in (first, second):
        assert "LATE-SECRET" not in document
        assert "LATE = 'LATE-KEPT'" in document
    assert "APP = 'VISIBLE'" in second


def test_a_folder_whose_git_leads_nowhere_is_the_outer_repositorys(git_repo):
    # Git takes a folder whose `.git` names no repository for a folder of the outer one.
    write(git_repo.path / ".git/info/exclude", "*.o\n")
    write(git_repo.path / "vendor/broken/.git", "gitdir: /nowhere/at/all\n")
    write(git_repo.path / "vendor/broken/out.o", "OUTER-RULE-SECRET\n")
    write(git_repo.path / "vendor/broken/ok.py", "BROKEN_OK = 1\n")

    for name, listing in LISTINGS.items():
        shown = listing()
        assert "vendor/broken/out.o" not in shown and "vendor/broken/ok.py" in shown, name
    for name, read in READERS.items():
        contents = read(["vendor/broken/out.o", "vendor/broken/ok.py"])
        assert "OUTER-RULE-SECRET" not in "".join(contents.values()), name
        assert contents["vendor/broken/ok.py"] == "BROKEN_OK = 1\n", name
