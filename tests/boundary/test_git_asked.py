"""How git is asked what it ignores: once per request for the whole directory, shared by the
request's listing, reading and tree; about the read paths alone for a reading that comes without
a listing. Asked either way, git gives every path the same answer.

The runs are counted by a `git` first on PATH that notes its arguments and runs the real one.
"""

import json
import os
import subprocess

import pytest

from helpers.git_runs import logging_git

pytestmark = [
    pytest.mark.usefixtures("english"),
    pytest.mark.filterwarnings("ignore:GitWildMatchPattern:DeprecationWarning"),
]

WHOLE = "ls-files"
NAMED = "check-ignore"


@pytest.fixture
def git_runs(tmp_path, monkeypatch):
    return logging_git(tmp_path / "git-wrapper", monkeypatch)


def write(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data if isinstance(data, bytes) else data.encode())


@pytest.fixture
def big_project(git_repo):
    """Sources, a tracked source in an ignored folder, and ignored files beside them; every rule
    in `.git/info/exclude`, so that the working folder's own `.gitignore` decides nothing."""
    root = git_repo.path
    write(root / ".git/info/exclude", "*.o\nbuild/\n")
    for number in range(10):
        write(root / ("src/m%d.py" % number), "def f%d():\n    return 'VISIBLE-%d'\n" % (number, number))
        write(root / ("src/m%d.o" % number), "SECRET-OBJECT\n")
    write(root / "build/out.txt", "SECRET-BUILD\n")
    git_repo.git("add", "src")
    git_repo.git("commit", "--quiet", "-m", "init")
    return git_repo


CHOSEN = ["src/m0.py", "src/m1.py", "src/m2.o", "build/out.txt", "src/m3.py", "src/m4.py", "src/m5.py", "src/m6.py"]


def test_one_prompt_request_lists_the_ignored_files_once(big_project, ai_server, git_runs):
    import query_booster

    ai_server.reply_chat(json.dumps({"files": CHOSEN}))
    ai_server.reply_chat("Answer.")
    engine = query_booster.QueryBooster()
    git_runs.clear()

    assert engine.enhance_prompt("task", "question") == "Answer."

    assert (git_runs.count(WHOLE), git_runs.count(NAMED)) == (1, 0)
    listing, answer = (request.json["messages"] for request in ai_server.requests)
    assert "src/m0.o" not in listing[1]["content"] and "src/m0.py" in listing[1]["content"]
    # The reading and the tree used the listing's answer.
    assert "SECRET" not in answer[1]["content"] and "VISIBLE-6" in answer[1]["content"]
    assert "m0.o" not in answer[1]["content"] and "build" not in answer[1]["content"]


def test_the_next_request_sees_the_tree_as_it_is_then(big_project, ai_server, git_runs):
    import query_booster

    write(big_project.path / "src/late.py", "LATE = 1\n")  # untracked: a rule may ignore it
    engine = query_booster.QueryBooster()
    for _ in range(2):
        ai_server.reply_chat(json.dumps({"files": ["src/m0.py", "src/late.py"]}))
        ai_server.reply_chat("Answer.")
    git_runs.clear()
    engine.enhance_prompt("task", "question")
    write(big_project.path / ".git/info/exclude", "*.o\nbuild/\nlate.py\n")
    engine.enhance_prompt("task", "question")

    assert (git_runs.count(WHOLE), git_runs.count(NAMED)) == (2, 0)
    first_listing, first, second_listing, second = (r.json["messages"][1]["content"] for r in ai_server.requests)
    assert "src/late.py" in first_listing and "LATE = 1" in first
    assert "src/late.py" not in second_listing and "LATE = 1" not in second


def test_one_review_request_lists_the_ignored_files_once(big_project, ai_server, dialogue, git_runs):
    import query_booster

    big_project.write("src/m0.py", "changed = 1\n")
    big_project.git("add", "src/m0.py")
    ai_server.reply_chat(json.dumps({"files": CHOSEN}))
    ai_server.reply_chat("Reviewed.")
    dialogue.answer("review it", "5", "n")
    git_runs.clear()

    query_booster.run_query_booster()

    assert (git_runs.count(WHOLE), git_runs.count(NAMED)) == (1, 0)
    assert "SECRET" not in ai_server.requests[1].json["messages"][1]["content"]


def test_a_retried_answer_lists_the_ignored_files_once_more(big_project, ai_server, dialogue, git_runs):
    import query_booster

    for _ in range(2):
        ai_server.reply_chat(json.dumps({"files": CHOSEN}))
        ai_server.reply_chat("Answer.")
    # An answer, then one retry with the same prompt in the same mode, then done.
    dialogue.answer("task", "3", "r", "", "3", "n")
    git_runs.clear()

    query_booster.run_query_booster()

    assert (git_runs.count(WHOLE), git_runs.count(NAMED)) == (2, 0)
    assert "SECRET" not in ai_server.requests[3].json["messages"][1]["content"]


def test_one_document_lists_the_ignored_files_once(big_project, ai_server, git_runs):
    import docs_writer

    ai_server.reply_chat(json.dumps({"files": CHOSEN, "reason": "chosen"}))
    ai_server.reply_chat("# The document")
    writer = docs_writer.DocsWriter()
    git_runs.clear()

    assert writer.generate_doc("readme") == "# The document"

    assert (git_runs.count(WHOLE), git_runs.count(NAMED)) == (1, 0)
    assert "SECRET" not in ai_server.requests[1].json["messages"][1]["content"]


def test_one_documentation_set_run_lists_the_ignored_files_once(big_project, ai_server, dialogue, git_runs,
                                                                 monkeypatch):
    import contextlib

    import docset_planner

    monkeypatch.setattr(docset_planner, "loading_context", lambda *args, **kwargs: contextlib.nullcontext())
    for _ in range(2):
        ai_server.reply_chat(json.dumps({"files": CHOSEN[:4], "reason": "r", "need_more_files": True}))
        ai_server.reply_chat(json.dumps({"files": CHOSEN[4:], "reason": "r", "need_more_files": False}))
        ai_server.reply_chat("# Doc")
    dialogue.answer("")
    planner = docset_planner.DocsetPlanner()
    # The plan as the service would give it, without the ten documents it must hold.
    planner._ask_ai_to_plan_docs = lambda file_list: [
        {"number": 1, "title": "A", "filename": "a.md", "description": "a"},
        {"number": 2, "title": "B", "filename": "b.md", "description": "b"}]
    git_runs.clear()

    assert planner.generate_all_docs() is True

    assert (git_runs.count(WHOLE), git_runs.count(NAMED)) == (1, 0)
    sent = "".join(m["content"] for request in ai_server.requests for m in request.json["messages"])
    assert "SECRET" not in sent and "VISIBLE-6" in sent


def prompt_read(paths):
    import query_booster

    return query_booster.QueryBooster()._read_files_content(paths)


def docs_writer_read(paths):
    import docs_writer

    return docs_writer.DocsWriter()._read_files_content(paths)


def docset_read(paths):
    import docset_planner

    return docset_planner.DocsetPlanner()._read_files(paths)


READERS = {"prompt-assistant": prompt_read, "docs-writer": docs_writer_read, "docset": docset_read}


@pytest.mark.parametrize("read", list(READERS.values()), ids=list(READERS))
def test_a_reading_alone_asks_about_its_paths_in_one_run(big_project, git_runs, read):
    git_runs.clear()

    contents = read(CHOSEN)

    assert (git_runs.count(WHOLE), git_runs.count(NAMED)) == (0, 1)
    [run] = [command for command in git_runs.commands() if command[:1] == [NAMED.encode()]]
    assert run == [b"check-ignore", b"--verbose", b"--non-matching", b"-z", b"--stdin"]
    assert "SECRET" not in "".join(contents.values())
    assert contents["src/m6.py"] == "def f6():\n    return 'VISIBLE-6'\n"


def test_nothing_ignored_among_the_paths_is_an_answer_too(big_project, git_runs):
    git_runs.clear()

    contents = prompt_read(["src/m0.py", "src/m1.py"])

    assert (git_runs.count(WHOLE), git_runs.count(NAMED)) == (0, 1)
    assert sorted(contents) == ["src/m0.py", "src/m1.py"]


@pytest.mark.parametrize("setting", ["GIT_ICASE_PATHSPECS", "GIT_LITERAL_PATHSPECS"])
def test_when_git_refuses_the_paths_the_whole_directory_answers(big_project, git_runs, monkeypatch, setting):
    # Settings of the user's that `git check-ignore` refuses to work with.
    monkeypatch.setenv(setting, "1")
    git_runs.clear()

    contents = prompt_read(CHOSEN)

    assert (git_runs.count(NAMED), git_runs.count(WHOLE)) == (1, 1)
    assert "SECRET" not in "".join(contents.values())
    assert "src/m6.py" in contents


# ---------------------------------------------------------------------------------------------
# The answers of the paths alone are the whole directory's

# How the service names a file, the file's bytes below the top, and whether the prompt assistant
# reads it. Every rule lives in `.git/info/exclude`, the user's excludes file or a folder's own
# `.gitignore`: the working folder's `.gitignore` would decide on its own.
CASES = {
    "plain-source": ("app.py", b"app.py", True),
    "info-exclude": ("excluded.txt", b"excluded.txt", False),
    "excludes-file": ("personal.txt", b"personal.txt", False),
    "nested-gitignore": ("sub/local.txt", b"sub/local.txt", False),
    "beside-a-nested-rule": ("sub/ok.txt", b"sub/ok.txt", True),
    "in-an-ignored-folder": ("build/out.txt", b"build/out.txt", False),
    "deep-in-an-ignored-folder": ("build/deep/more/out.txt", b"build/deep/more/out.txt", False),
    "tracked-in-an-ignored-folder": ("build/kept.txt", b"build/kept.txt", True),
    "tracked-and-matched": ("tracked.o", b"tracked.o", True),
    "untracked-and-matched": ("loose.o", b"loose.o", False),
    "all-ignored-folder": ("objs/a.o", b"objs/a.o", False),
    "blanks": ("two words.o", b"two words.o", False),
    "blanks-kept": ("two words.txt", b"two words.txt", True),
    "line-feed": ("new\nline.o", b"new\nline.o", False),
    "not-utf8": ("caf\\xe9.o", b"caf\xe9.o", False),
    "not-utf8-kept": ("caf\\xe9.txt", b"caf\xe9.txt", True),
    # A leading colon is pathspec magic to git: ":magic.txt" is not "magic.txt".
    "colon-named-kept": (":magic.txt", b":magic.txt", True),
    "colon-named-ignored": (":colon.txt", b":colon.txt", False),
    # Glob characters: git takes the name as a pattern too, and "y[1].c" matches the tracked y1.c.
    "glob-untracked-ignored": ("y[1].c", b"y[1].c", False),
    "glob-tracked-matched": ("y1.c", b"y1.c", True),
    "glob-tracked-kept": ("pages/[id].tsx", b"pages/[id].tsx", True),
    "glob-untracked-kept": ("pages/[slug].tsx", b"pages/[slug].tsx", True),
    # A repository of its own and a submodule: git's listing never looks inside them.
    "in-a-repository-of-its-own": ("nested/inner.o", b"nested/inner.o", True),
    "in-a-submodule": ("module/inner.o", b"module/inner.o", True),
    "beyond-a-linked-folder": ("linked/app.py", None, False),
    "link-to-an-ignored-file": ("link.txt", None, False),
    "link-to-a-kept-file": ("link-to-app.py", None, True),
}


@pytest.fixture
def every_kind(git_repo, tmp_path):
    """A work tree holding every case; the test starts at its top."""
    root = git_repo.path
    write(root / ".git/info/exclude", "excluded.txt\nbuild/\n*.o\n:colon.txt\nmagic.txt\ny*.c\nguard.txt\n")
    excludes = tmp_path / "personal-ignores"
    excludes.write_text("personal.txt\n")
    git_repo.git("config", "core.excludesFile", str(excludes))
    write(root / "sub/.gitignore", "local.txt\n")
    for _, name, _ in CASES.values():
        if name is not None and not name.startswith(b"module/"):  # the submodule comes later
            # Plain ASCII text whatever the name, so that every file decodes.
            write(root / os.fsdecode(name), b"TEXT OF %r\n" % name)
    write(root / "guard.txt", "SECRET-GUARD\n")
    write(root / "magic.txt", "plain\n")
    write(root / "objs/b.o", "object\n")
    inner = root / "nested"
    subprocess.run(["git", "init", "--quiet", str(inner)], check=True)
    source = tmp_path / "module-source"
    subprocess.run(["git", "init", "--quiet", "-b", "main", str(source)], check=True)
    subprocess.run(["git", "-C", str(source), "commit", "--quiet", "--allow-empty", "-m", "m"], check=True)
    git_repo.git("-c", "protocol.file.allow=always", "submodule", "--quiet", "add", str(source), "module")
    write(root / "module/inner.o", b"TEXT OF %r\n" % b"module/inner.o")
    os.symlink("sub", root / "linked")
    write(root / "sub/app.py", "TEXT OF sub/app.py\n")
    os.symlink("guard.txt", root / "link.txt")
    os.symlink("app.py", root / "link-to-app.py")
    git_repo.git("add", "app.py", "sub", ":(literal)pages/[id].tsx", ".gitmodules", "module")
    git_repo.git("add", "--force", "build/kept.txt", "tracked.o", "y1.c")
    git_repo.git("commit", "--quiet", "-m", "init")
    return root


def listed(listing):
    """The paths of a listing, as the service names them."""
    return {os.fsencode(entry["path"]).decode("utf-8", "backslashreplace") for entry in listing}


def prompt_listing():
    import query_booster

    return listed(query_booster.QueryBooster()._get_file_list())


@pytest.mark.parametrize("case", list(CASES), ids=list(CASES))
def test_a_path_asked_alone_gets_the_whole_directorys_answer(every_kind, case):
    service_name, _, read = CASES[case]
    # Beside a file git ignores: no path in one run may keep git from answering for the others.
    contents = prompt_read([service_name, "guard.txt"])

    assert "guard.txt" not in contents
    assert (service_name in contents) == read
    if read:
        assert contents[service_name].startswith("TEXT OF ")
    # The listing, which asks git for the whole directory, says the same.
    assert (service_name in prompt_listing()) == read


def test_every_case_in_one_reading_as_its_listing_says(every_kind):
    import docset_planner

    planner = docset_planner.DocsetPlanner()
    chosen = [name for name, _, _ in CASES.values()] + ["guard.txt"]

    contents = planner._read_files(chosen)

    read = {name for name, text in contents.items() if not text.startswith("# Read failed: ")}
    assert read == set(chosen) & listed(planner._get_file_list())
    assert "app.py" in read and "module/inner.o" in read


@pytest.mark.parametrize("chosen, runs", [
    # The name the service saw escaped is not there: the reading finds the file and asks then.
    ("caf\\xe9.o", 1),
    # Where the link leads was not named: one more run, about it alone.
    ("link.txt", 2),
], ids=["escaped-name", "link-target"])
def test_a_path_found_while_reading_is_asked_in_one_more_run(every_kind, git_runs, chosen, runs):
    git_runs.clear()

    assert prompt_read([chosen]) == {}

    assert (git_runs.count(WHOLE), git_runs.count(NAMED)) == (0, runs)


# ---------------------------------------------------------------------------------------------
# Each repository is asked in its own top folder, once per request


@pytest.fixture
def with_inner_repositories(big_project, tmp_path):
    """The big project with a clone that was never added and a submodule, each with its own
    ignored file. Returns the folders git runs in: the top and the two inner repositories."""
    root = big_project.path
    clone = root / "vendor/lib"
    subprocess.run(["git", "init", "--quiet", str(clone)], check=True)
    write(clone / ".gitignore", "*.secret\n")
    write(clone / "ok.py", "CLONE = 'VISIBLE-CLONE'\n")
    write(clone / "a.secret", "SECRET-CLONE\n")
    source = tmp_path / "module-source"
    subprocess.run(["git", "init", "--quiet", "-b", "main", str(source)], check=True)
    write(source / "ok.py", "MODULE = 'VISIBLE-MODULE'\n")
    subprocess.run(["git", "-C", str(source), "add", "ok.py"], check=True)
    subprocess.run(["git", "-C", str(source), "commit", "--quiet", "-m", "m"], check=True)
    big_project.git("-c", "protocol.file.allow=always", "submodule", "--quiet", "add", str(source), "module")
    big_project.git("commit", "--quiet", "-m", "module")
    write(root / ".git/modules/module/info/exclude", "*.secret\n")
    write(root / "module/a.secret", "SECRET-MODULE\n")
    return [os.path.realpath(folder) for folder in (root, clone, root / "module")]


INNER_CHOSEN = ["src/m0.py", "vendor/lib/ok.py", "vendor/lib/a.secret", "module/ok.py", "module/a.secret"]


def test_one_prompt_request_asks_each_repository_once_in_its_top(with_inner_repositories, ai_server, git_runs):
    import query_booster

    ai_server.reply_chat(json.dumps({"files": INNER_CHOSEN}))
    ai_server.reply_chat("Answer.")
    engine = query_booster.QueryBooster()
    git_runs.clear()

    assert engine.enhance_prompt("task", "question") == "Answer."

    assert sorted(git_runs.folders(WHOLE)) == sorted(with_inner_repositories)
    assert git_runs.count(NAMED) == 0
    answer = ai_server.requests[1].json["messages"][1]["content"]
    assert "SECRET" not in answer
    assert "VISIBLE-CLONE" in answer and "VISIBLE-MODULE" in answer and "VISIBLE-0" in answer


def test_a_reading_alone_asks_each_repository_about_its_own_paths(with_inner_repositories, git_runs):
    git_runs.clear()

    contents = prompt_read(INNER_CHOSEN)

    assert git_runs.count(WHOLE) == 0
    assert sorted(git_runs.folders(NAMED)) == sorted(with_inner_repositories)
    assert sorted(contents) == ["module/ok.py", "src/m0.py", "vendor/lib/ok.py"]


def test_from_a_subfolder_git_is_asked_in_the_top_about_that_folder(big_project, ai_server, git_runs, monkeypatch):
    import query_booster

    monkeypatch.chdir(big_project.path / "src")
    ai_server.reply_chat(json.dumps({"files": ["m0.py", "m0.o"]}))
    ai_server.reply_chat("Answer.")
    engine = query_booster.QueryBooster()
    git_runs.clear()

    engine.enhance_prompt("task", "question")

    [(folder, arguments)] = git_runs.runs()
    assert folder == os.fsencode(os.path.realpath(big_project.path))
    assert arguments[-3:] == [b"--", b".git", b"src"]
    assert "SECRET" not in ai_server.requests[1].json["messages"][1]["content"]


def test_a_name_made_after_the_listing_is_asked_about_alone(big_project, ai_server, git_runs):
    import query_booster

    from helpers.ai_server import ChatReply

    class MakingChoice(ChatReply):
        def render(self, request, server):
            write(big_project.path / "src/late.o", "SECRET-LATE\n")
            return super().render(request, server)

    ai_server.push("chat", MakingChoice(json.dumps({"files": CHOSEN[:7] + ["src/late.o"]})))
    ai_server.reply_chat("Answer.")
    engine = query_booster.QueryBooster()
    git_runs.clear()

    assert engine.enhance_prompt("task", "question") == "Answer."

    assert (git_runs.count(WHOLE), git_runs.count(NAMED)) == (1, 1)
    assert "SECRET" not in ai_server.requests[1].json["messages"][1]["content"]


@pytest.mark.parametrize("setting", ["GIT_ICASE_PATHSPECS", "GIT_LITERAL_PATHSPECS"])
def test_names_made_after_the_listing_that_git_refuses_are_judged_by_a_new_whole_answer(big_project, ai_server,
                                                                                        git_runs, monkeypatch,
                                                                                        setting):
    """Git refuses the question about the new names under a setting of the user's: the whole
    directory is asked again, as it is now, and decides each of them; none is left out for a rule
    that did not decide it."""
    import query_booster

    from helpers.ai_server import ChatReply

    class MakingChoice(ChatReply):
        def render(self, request, server):
            write(big_project.path / "src/late.o", "SECRET-LATE\n")
            write(big_project.path / "src/late.py", "LATE = 'VISIBLE-LATE'\n")
            return super().render(request, server)

    monkeypatch.setenv(setting, "1")
    ai_server.push("chat", MakingChoice(json.dumps({"files": ["src/m0.py", "src/late.o", "src/late.py"]})))
    ai_server.reply_chat("Answer.")
    engine = query_booster.QueryBooster()
    git_runs.clear()

    assert engine.enhance_prompt("task", "question") == "Answer."

    assert (git_runs.count(WHOLE), git_runs.count(NAMED)) == (2, 1)
    answer = ai_server.requests[1].json["messages"][1]["content"]
    assert "SECRET" not in answer and "VISIBLE-LATE" in answer and "VISIBLE-0" in answer


@pytest.mark.parametrize("answers, whole_runs", [
    (["n", ""], 1),
    # A regenerated message draws the tree as it is then.
    (["r", "n", ""], 2),
], ids=["one-message", "regenerated"])
def test_one_context_enhanced_commit_message_lists_the_ignored_files_once(big_project, ai_server, dialogue,
                                                                          git_runs, answers, whole_runs):
    import vcs_desk

    big_project.write("src/m0.py", "changed = 1\n")
    big_project.git("add", "src/m0.py")
    ai_server.reply_chat(json.dumps({"files": CHOSEN}))
    ai_server.reply_chat("feat: one", times=2)
    dialogue.answer(*answers)
    git_runs.clear()

    vcs_desk.commit_changes_enhanced()

    assert (git_runs.count(WHOLE), git_runs.count(NAMED)) == (whole_runs, 0)
    message = ai_server.requests[1].json["messages"][1]["content"]
    assert "SECRET" not in message and "VISIBLE-6" in message and "m0.o" not in message


def test_git_in_a_found_repository_runs_with_its_programs_off(with_inner_repositories, ai_server, git_runs):
    import query_booster

    top, clone, module = with_inner_repositories
    ai_server.reply_chat(json.dumps({"files": INNER_CHOSEN}))
    ai_server.reply_chat("Answer.")
    engine = query_booster.QueryBooster()
    git_runs.clear()

    engine.enhance_prompt("task", "question")
    prompt_read(INNER_CHOSEN)

    runs = [(os.fsdecode(folder), arguments) for folder, arguments in git_runs.runs()
            # The trace2 targets of the user's configuration, read once outside every repository.
            if not (folder == b"/" and git_runs.subcommand(arguments) == b"config")]
    assert sorted({folder for folder, _ in runs}) == sorted(with_inner_repositories)
    for folder, arguments in runs:
        # The work tree the user started in keeps the user's own settings.
        expected = [] if folder == top else [b"-c", b"core.fsmonitor=false"]
        assert arguments[:2] == expected or (folder == top and b"-c" not in arguments), (folder, arguments)


def test_a_folder_the_listing_entered_costs_the_tree_no_question(big_project, ai_server, git_runs):
    import query_booster

    (big_project.path / "empty/deeper").mkdir(parents=True)
    # Every file in it ignored: git names the folder as ignored, and the tree leaves it out.
    write(big_project.path / "objects-only/a.o", "SECRET-OBJECT\n")
    ai_server.reply_chat(json.dumps({"files": ["src/m0.py"]}))
    ai_server.reply_chat("Answer.")
    engine = query_booster.QueryBooster()
    git_runs.clear()

    engine.enhance_prompt("task", "question")

    assert (git_runs.count(WHOLE), git_runs.count(NAMED)) == (1, 0)
    answer = ai_server.requests[1].json["messages"][1]["content"]
    assert "empty/" in answer and "deeper/" in answer
    assert "objects-only" not in answer and "a.o" not in answer


# ---------------------------------------------------------------------------------------------
# Started deep inside a folder git ignores

# The files of each layout below the top, tracked or not (every rule in `.git/info/exclude`), and
# the `ls-files` and `check-ignore` runs it takes: one question about the start, also when nothing
# git tracks lies on the way (git then names the ignored folder above the start).
DEEP_LAYOUTS = {
    "nothing-tracked-there": ([], ["ig/a/b/u.py", "ig/a/b/c/v.py", "ig/x.py"], (1, 0)),
    "tracked-beside-the-start": (["ig/x.py"], ["ig/a/b/u.py", "ig/a/b/c/v.py"], (1, 0)),
    "tracked-in-the-start": (["ig/a/b/t.py"], ["ig/a/b/u.py", "ig/a/b/c/v.py"], (1, 0)),
    "tracked-below-the-start": (["ig/a/b/c/t.py"], ["ig/a/b/u.py", "ig/a/b/c/v.py", "ig/a/b/d/w.py"], (1, 0)),
}


@pytest.mark.parametrize("layout", list(DEEP_LAYOUTS))
def test_started_deep_in_an_ignored_folder_only_its_tracked_files_count(git_repo, git_runs, monkeypatch, layout):
    import docs_writer

    tracked, untracked, runs = DEEP_LAYOUTS[layout]
    write(git_repo.path / ".git/info/exclude", "ig/\n")
    write(git_repo.path / "top.py", "TOP = 1\n")
    for name in tracked + untracked:
        write(git_repo.path / name, "NAME = %r\n" % name)
    git_repo.git("add", "--force", "top.py", *tracked)
    git_repo.git("commit", "--quiet", "-m", "layout")
    whole = [entry["path"] for entry in docs_writer.DocsWriter()._get_file_list()]
    monkeypatch.chdir(git_repo.path / "ig/a/b")
    git_runs.clear()

    listed = [entry["path"] for entry in docs_writer.DocsWriter()._get_file_list()]

    # As the whole tree's answer says, and what git tracks there is all of it.
    assert sorted(listed) == sorted(path[len("ig/a/b/"):] for path in whole if path.startswith("ig/a/b/"))
    assert sorted(listed) == sorted(path[len("ig/a/b/"):] for path in tracked if path.startswith("ig/a/b/"))
    # The whole tree is never asked: every run names the start folder.
    assert git_runs.runs() and all(arguments[-3:] == [b"--", b".git", b"ig/a/b"] or arguments[0] == NAMED.encode()
                                   for _, arguments in git_runs.runs())
    assert (git_runs.count(WHOLE), git_runs.count(NAMED)) == runs
