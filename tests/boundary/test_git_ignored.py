"""Files git itself ignores, in the project listings, the prompt assistant's tree and the reading
of the files the AI service chose.

Inside a git work tree, every rule git applies leaves a file out wherever in the work tree a
feature starts: the `.gitignore` at the top and in each folder, `.git/info/exclude` and the user's
excludes file. A tracked file stays listed (git does not call it ignored). Outside a work tree the
working folder's own `.gitignore` is the rule, as it always was.
"""

import json
import os
import pathlib

import pytest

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


def listed_paths(entries):
    return {os.fsencode(entry["path"]).decode("utf-8", "backslashreplace") for entry in entries}


def docs_writer_listing():
    import docs_writer

    return listed_paths(docs_writer.DocsWriter()._get_file_list())


def docset_listing():
    import docset_planner

    return listed_paths(docset_planner.DocsetPlanner()._get_file_list())


def prompt_listing():
    import query_booster

    return listed_paths(query_booster.QueryBooster()._get_file_list())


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


# Outside a work tree: git cannot answer, and the working folder's `.gitignore` alone decides.
NO_WORK_TREE = {
    "no-repository": None,
    "broken-repository": "gitdir: /nowhere/at/all\n",
}


@pytest.mark.parametrize("git_file", list(NO_WORK_TREE.values()), ids=list(NO_WORK_TREE))
def test_outside_a_work_tree_the_working_folders_gitignore_is_the_rule(project, tmp_path, monkeypatch, git_file):
    monkeypatch.setenv("GIT_CEILING_DIRECTORIES", str(tmp_path))
    if git_file is not None:
        (project / ".git").write_text(git_file)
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
