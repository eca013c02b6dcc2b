"""Files git stores through a filter (an encryption's clean and smudge commands, Git LFS): the work
tree holds what the repository keeps hidden, so such a file is listed by its path alone, never
read for the AI service, and its refusal names the rule; an ordinary file beside it arrives byte
for byte. Git is asked which files a filter applies to at most once per repository and request,
and not at all when no source of attributes names a filter.

The filter is a byte-XOR program written by the test; every feature runs against the loopback
server, which must never receive the plaintext."""

from __future__ import annotations

import builtins
import json
import os
import pathlib
import re
import sys

import pytest

import lingo
import query_booster
import vcs_desk
from helpers.feature_runs import FEATURES
from helpers.git_runs import logging_git

pytestmark = pytest.mark.filterwarnings("ignore:GitWildMatchPattern:DeprecationWarning")

MARK = "PLAINTEXT"
SECRET = "secrets/db.py"
SECRET_TEXT = "# prod db password: PLAINTEXT-hunter2\ndef PLAINTEXT_connect():\n    return 1\n"
ORDINARY = "# ordinary notes\ndef helper():\n    return 1\n"
REFUSAL = {
    "en": "files git stores through a filter (encrypted or kept in Git LFS) are never sent to the AI service",
    "zh": "Git 通过过滤器存储的文件（加密文件或 Git LFS 文件）永远不会发送给 AI 服务",
}
READ_FAILED = {"en": "# read failed: ", "zh": "# 读取失败: "}
FILTERED_LINE = "# (content withheld: file stored through a filter)"

XOR_FILTER = """import sys
key = int(sys.argv[1])
sys.stdout.buffer.write(bytes(b ^ key for b in sys.stdin.buffer.read()))
"""


def use_xor_filter(repo, tmp_path: pathlib.Path, key: int, name: str = "x") -> None:
    """Filter `name` of the repository: every byte XOR `key`, both ways (its own inverse)."""
    script = tmp_path / "xor_filter.py"
    script.write_text(XOR_FILTER)
    command = '"%s" "%s" %d' % (sys.executable, script, key)
    repo.git("config", "filter.%s.clean" % name, command)
    repo.git("config", "filter.%s.smudge" % name, command)
    repo.git("config", "filter.%s.required" % name, "true")


# Where the attribute comes from: each writes its source into the repository (or beside it).
def by_gitattributes(repo, tmp_path):
    repo.write(".gitattributes", "secrets/** filter=x diff=x\n")


def by_folder_gitattributes(repo, tmp_path):
    repo.write("secrets/.gitattributes", "db.py filter=x\n")


def by_macro(repo, tmp_path):
    repo.write(".gitattributes", "[attr]crypt filter=x diff=x\nsecrets/** crypt\n")


def by_info_attributes(repo, tmp_path):
    (repo.path / ".git/info").mkdir(exist_ok=True)
    (repo.path / ".git/info/attributes").write_text("secrets/** filter=x\n")


def by_attributes_file(repo, tmp_path):
    (tmp_path / "my-attributes").write_text("secrets/** filter=x\n")
    repo.git("config", "core.attributesFile", str(tmp_path / "my-attributes"))


def by_default_attributes_file(repo, tmp_path):
    folder = pathlib.Path(os.environ["XDG_CONFIG_HOME"]) / "git"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "attributes").write_text("secrets/** filter=x\n")


def by_lfs(repo, tmp_path):
    # As `git lfs track` writes it; no LFS program is needed to keep the file out.
    repo.write(".gitattributes", "secrets/** filter=lfs diff=lfs merge=lfs -text\n")


SOURCES = {
    "gitattributes": by_gitattributes,
    "folder-gitattributes": by_folder_gitattributes,
    "macro": by_macro,
    "info-attributes": by_info_attributes,
    "core.attributesFile": by_attributes_file,
    "default-attributes-file": by_default_attributes_file,
    "lfs": by_lfs,
}
STATES = ["tracked", "staged", "untracked"]


def make_project(repo, tmp_path, source: str, state: str, key: int = 1) -> None:
    """`secrets/db.py` under a filter (its plaintext in the work tree) in the given state, and
    `app.py` staged with the ordinary text, the change a commit dialogue writes its message for."""
    use_xor_filter(repo, tmp_path, key)
    SOURCES[source](repo, tmp_path)
    repo.write("app.py", "print('old')\n")
    repo.commit_all("init")
    repo.write(SECRET, SECRET_TEXT)
    if state == "tracked":
        repo.commit_all("add the secret")
    elif state == "staged":
        repo.git("add", SECRET)
    repo.write("app.py", ORDINARY)
    repo.git("add", "app.py")


def listed_entry(entries, path):
    return [entry for entry in entries if entry["path"] == path]


@pytest.mark.parametrize("language", ["en", "zh"])
@pytest.mark.parametrize("state", STATES)
@pytest.mark.parametrize("source", list(SOURCES))
def test_a_filtered_file_is_listed_alone_and_never_read(git_repo, tmp_path, english, capsys, source, state,
                                                       language):
    make_project(git_repo, tmp_path, source, state)
    lingo.set_language(language)

    booster = query_booster.QueryBooster()
    entries = booster._get_file_list()
    assert listed_entry(entries, SECRET) == [{"path": SECRET}]
    assert listed_entry(entries, "app.py") == [{"path": "app.py", "comments": ["ordinary notes"],
                                                "definitions": ["helper"]}]
    read = booster._read_files_content([SECRET, "app.py"])
    assert read == {SECRET: READ_FAILED[language] + REFUSAL[language], "app.py": ORDINARY}
    assert MARK not in capsys.readouterr().out


def test_a_filter_set_and_then_unset_keeps_the_file_readable(git_repo, tmp_path):
    use_xor_filter(git_repo, tmp_path, 1)
    git_repo.write(".gitattributes", "secrets/** filter=x\nsecrets/db.py -filter\nsecrets/notes.py !filter\n")
    git_repo.write(SECRET, SECRET_TEXT)
    git_repo.write("secrets/notes.py", ORDINARY)
    git_repo.write("secrets/other.py", SECRET_TEXT)
    git_repo.commit_all("init")

    booster = query_booster.QueryBooster()
    read = booster._read_files_content([SECRET, "secrets/notes.py", "secrets/other.py"])
    assert read[SECRET] == SECRET_TEXT and read["secrets/notes.py"] == ORDINARY
    assert read["secrets/other.py"] == READ_FAILED["en"] + REFUSAL["en"]


def test_a_link_to_a_filtered_file_is_listed_alone_and_never_read(git_repo, tmp_path, english):
    make_project(git_repo, tmp_path, "gitattributes", "tracked")
    os.symlink(SECRET, str(git_repo.path / "shortcut.py"))

    booster = query_booster.QueryBooster()
    assert listed_entry(booster._get_file_list(), "shortcut.py") == [{"path": "shortcut.py"}]
    assert booster._read_files_content(["shortcut.py"]) == {"shortcut.py": READ_FAILED["en"] + REFUSAL["en"]}


# -- Every feature that lists and reads the project ---------------------------------------------

ANSWERS = {"enhanced-commit": ["n", ""], "docset": [""]}


def sent_texts(request) -> str:
    return "\n".join(message["content"] for message in request.json["messages"])


@pytest.mark.parametrize("source", ["gitattributes", "lfs"])
@pytest.mark.parametrize("state", STATES)
@pytest.mark.parametrize("feature", list(FEATURES))
def test_no_feature_sends_a_filtered_file_s_plaintext(git_repo, tmp_path, ai_server, english, capsys, git_runs,
                                                      feature, state, source):
    if source == "lfs":
        # A stand-in for the LFS program, so that the staged diff carries what git stores.
        use_xor_filter(git_repo, tmp_path, 1, name="lfs")
    make_project(git_repo, tmp_path, source, state)
    chats = run_choosing(feature, ai_server, capsys, SECRET)

    assert SECRET in sent_texts(chats[0])
    assert_refused_beside_an_ordinary_file(feature, chats, SECRET)
    # One question for the whole run, however many requests it makes.
    assert [where for where, _ in git_runs()] == [str(git_repo.path.resolve())]


def run_choosing(feature, ai_server, capsys, chosen):
    """Runs `feature` with the service choosing `chosen` and app.py: its chat requests, after
    checking that no request and nothing on screen carried the plaintext."""
    FEATURES[feature].script(ai_server, [chosen, "app.py"])
    answers = iter(ANSWERS.get(feature, []))
    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(builtins, "input", lambda prompt="": next(answers))
        exec(FEATURES[feature].code, {})
    for request in ai_server.requests:
        assert MARK.encode() not in request.body
    assert MARK not in capsys.readouterr().out
    return [request for request in ai_server.requests if request.route == "chat"]


def assert_refused_beside_an_ordinary_file(feature, chats, chosen):
    reading = sent_texts(chats[2] if feature == "docset" else chats[1])
    prefix = "# Read failed: " if feature == "docset" else READ_FAILED["en"]
    assert "## %s\n```\n%s%s\n```" % (chosen, prefix, REFUSAL["en"]) in reading
    assert "## app.py\n```\n%s" % ORDINARY in reading


def by_a_hard_link(repo):
    os.link(str(repo.path / SECRET), str(repo.path / "copy.py"))
    return "copy.py"


def by_the_index_alone(repo):
    (repo.path / ".gitattributes").unlink()
    return SECRET


OTHER_WAYS = {"hard-link": by_a_hard_link, "index-only-gitattributes": by_the_index_alone}


@pytest.mark.parametrize("way", list(OTHER_WAYS))
@pytest.mark.parametrize("feature", list(FEATURES))
def test_no_feature_sends_the_plaintext_by_another_name_or_source(git_repo, tmp_path, ai_server, english, capsys,
                                                                   git_runs, feature, way):
    make_project(git_repo, tmp_path, "gitattributes", "tracked")
    chosen = OTHER_WAYS[way](git_repo)
    chats = run_choosing(feature, ai_server, capsys, chosen)

    assert_refused_beside_an_ordinary_file(feature, chats, chosen)
    assert [where for where, _ in git_runs()] == [str(git_repo.path.resolve())]


# -- The capture of untracked files ------------------------------------------------------------


@pytest.mark.parametrize("kind", ["commit-message", "review"])
def test_an_untracked_filtered_file_whose_stored_form_is_not_text_is_withheld(git_repo, tmp_path, ai_server,
                                                                              kind):
    # XOR 0xAA turns the text into bytes that are not UTF-8 and hold no zero byte.
    make_project(git_repo, tmp_path, "gitattributes", "untracked", key=0xAA)
    git_repo.git("reset", "--quiet")
    git_repo.write("notes.txt", "ordinary untracked notes\n")

    diff = vcs_desk.get_unstaged_changes()
    assert MARK not in diff
    assert ("diff --git a/%s b/%s\nnew file mode 100644\n--- /dev/null\n+++ b/%s\n%s"
            % (SECRET, SECRET, SECRET, FILTERED_LINE)) in diff
    assert "+ordinary untracked notes" in diff

    if kind == "commit-message":
        vcs_desk.generate_commit_message(diff)
    else:
        query_booster.QueryBooster()._generate_enhanced_prompt("review", {}, "diff_review", diff)
    text = sent_texts(ai_server.last_request)
    assert MARK not in text
    assert FILTERED_LINE in text and "+ordinary untracked notes" in text


def test_an_untracked_file_git_shows_undecodable_without_a_filter_is_still_rendered(git_repo):
    # An attribute that sends the file through git's own diff, and bytes that are not UTF-8.
    git_repo.write(".gitattributes", "*.txt diff\n")
    git_repo.commit_all("init")
    git_repo.write("latin.txt", "caf\xe9 visible\n".encode("latin-1"))

    diff = vcs_desk.get_unstaged_changes()
    assert "visible" in diff and FILTERED_LINE not in diff


# -- What git is asked ---------------------------------------------------------------------------


@pytest.fixture
def git_runs(tmp_path, monkeypatch):
    """The `git check-attr` runs since the fixture began, each as (folder, arguments)."""
    runs = logging_git(tmp_path / "git-wrapper", monkeypatch)

    def check_attr_runs():
        return [(os.fsdecode(where), [os.fsdecode(part) for part in arguments])
                for where, arguments in runs.runs() if b"check-attr" in arguments]

    return check_attr_runs


def ask_the_assistant(server, chosen):
    server.reply_chat(json.dumps({"files": chosen, "reason": "chosen"}))
    server.reply_chat("the answer")
    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(builtins, "input", lambda prompt="": "")
        query_booster.QueryBooster().enhance_prompt("task")


@pytest.mark.parametrize("settings", ["none", "global-settings-off", "user-settings"])
def test_no_source_naming_a_filter_costs_no_question(git_repo, tmp_path, ai_server, git_runs, monkeypatch,
                                                     settings):
    if settings == "global-settings-off":
        monkeypatch.setenv("GIT_CONFIG_GLOBAL", os.devnull)
    elif settings == "user-settings":
        (pathlib.Path(os.environ["HOME"]) / ".gitconfig").write_text("[user]\n\tname = Someone\n")
    git_repo.write(".gitattributes", "*.py text eol=lf\n*.png binary\n")
    git_repo.write("src/.gitattributes", "*.sh text\n")
    git_repo.write("src/app.py", ORDINARY)
    git_repo.commit_all("init")
    use_xor_filter(git_repo, tmp_path, 1)  # configured, but named by no attribute

    ask_the_assistant(ai_server, ["src/app.py", "made-up.py"])

    assert git_runs() == []
    assert "## src/app.py\n```\n%s" % ORDINARY in sent_texts(ai_server.last_request)


def test_each_repository_is_asked_once_per_request_in_its_own_top(git_repo, tmp_path, ai_server, git_runs):
    make_project(git_repo, tmp_path, "gitattributes", "tracked")
    # A clone kept in the project, with a filter of its own.
    inner = git_repo.path / "vendor/lib"
    inner.mkdir(parents=True)
    git_repo.__class__(inner).git("init", "--quiet", "-b", "main")
    use_xor_filter(git_repo.__class__(inner), tmp_path, 1, name="y")
    (inner / ".gitattributes").write_text("keys.py filter=y\n")
    (inner / "keys.py").write_text(SECRET_TEXT)
    (inner / "lib.py").write_text(ORDINARY)

    ask_the_assistant(ai_server, [SECRET, "app.py", "vendor/lib/keys.py", "vendor/lib/lib.py", "made-up.py"])

    runs = git_runs()
    assert sorted(where for where, _ in runs) == sorted([str(git_repo.path.resolve()), str(inner.resolve())])
    for where, arguments in runs:
        # Inside a repository the user did not start in, no program its settings name runs.
        assert ("core.fsmonitor=false" in arguments) == (where == str(inner.resolve()))
    reading = sent_texts(ai_server.last_request)
    assert MARK not in reading
    assert "## vendor/lib/lib.py\n```\n%s" % ORDINARY in reading
    assert "## vendor/lib/keys.py\n```\n%s%s\n```" % (READ_FAILED["en"], REFUSAL["en"]) in reading


def test_a_start_below_the_top_reads_the_attributes_above_it(git_repo, tmp_path, monkeypatch):
    use_xor_filter(git_repo, tmp_path, 1)
    git_repo.write(".gitattributes", "sub/secrets/** filter=x\n")
    git_repo.write("sub/" + SECRET, SECRET_TEXT)
    git_repo.write("sub/app.py", ORDINARY)
    git_repo.commit_all("init")
    monkeypatch.chdir(git_repo.path / "sub")

    booster = query_booster.QueryBooster()
    assert listed_entry(booster._get_file_list(), SECRET) == [{"path": SECRET}]
    assert booster._read_files_content([SECRET, "app.py"]) == {
        SECRET: READ_FAILED["en"] + REFUSAL["en"], "app.py": ORDINARY}


@pytest.mark.parametrize("refused", [".env", "env-copy.py", "build.log", "made-up.py"],
                         ids=["environment-file", "hard-link-of-environment-file", "ignored-file", "missing-file"])
def test_a_chosen_refused_file_costs_no_second_question(git_repo, tmp_path, ai_server, git_runs, refused):
    make_project(git_repo, tmp_path, "gitattributes", "tracked")
    git_repo.write(".gitignore", "*.log\n")
    git_repo.write(".env", "TOKEN=1\n")
    os.link(str(git_repo.path / ".env"), str(git_repo.path / "env-copy.py"))
    git_repo.write("build.log", "log\n")

    ask_the_assistant(ai_server, [refused, SECRET, "app.py"])

    assert [where for where, _ in git_runs()] == [str(git_repo.path.resolve())]
    reading = sent_texts(ai_server.last_request)
    assert MARK not in reading and "## app.py\n```\n%s" % ORDINARY in reading


def test_files_the_listing_did_not_show_are_asked_about_in_one_run(git_repo, tmp_path, git_runs):
    make_project(git_repo, tmp_path, "gitattributes", "tracked")
    git_repo.write(".env", "TOKEN=1\n")
    engine = query_booster.QueryBooster()
    engine._get_file_list()
    # Made after the listing: the reading asks about both at once.
    git_repo.write("secrets/late.py", SECRET_TEXT)
    git_repo.write("late.py", ORDINARY)
    runs_before = len(git_runs())

    read = engine._read_files_content([".env", "secrets/late.py", "late.py"])

    assert len(git_runs()) == runs_before + 1
    assert read["secrets/late.py"] == READ_FAILED["en"] + REFUSAL["en"] and read["late.py"] == ORDINARY


# -- Attributes git reads from the index ---------------------------------------------------------


def deleted_from_the_work_tree(repo, tmp_path):
    (repo.path / ".gitattributes").unlink()


def left_out_of_a_sparse_checkout(repo, tmp_path):
    repo.git("sparse-checkout", "set", "--no-cone", "/*", "!/.gitattributes")


def a_link_in_its_place(repo, tmp_path):
    # Git never follows a link there: it reads the index's file instead.
    (tmp_path / "no-attributes").write_text("")
    (repo.path / ".gitattributes").unlink()
    os.symlink(str(tmp_path / "no-attributes"), str(repo.path / ".gitattributes"))


INDEX_ONLY = {
    "deleted": deleted_from_the_work_tree,
    "sparse-checkout": left_out_of_a_sparse_checkout,
    "link-in-its-place": a_link_in_its_place,
}


@pytest.mark.parametrize("index_only", list(INDEX_ONLY))
def test_the_rules_only_the_index_holds_count(git_repo, tmp_path, ai_server, english, capsys, index_only):
    make_project(git_repo, tmp_path, "gitattributes", "tracked")
    git_repo.commit_all("the ordinary change")
    git_repo.write("secrets/new.py", SECRET_TEXT)  # untracked
    git_repo.write("notes.txt", "ordinary untracked notes\n")
    INDEX_ONLY[index_only](git_repo, tmp_path)
    assert git_repo.git("check-attr", "filter", SECRET).strip().endswith("filter: x")

    booster = query_booster.QueryBooster()
    entries = booster._get_file_list()
    assert listed_entry(entries, SECRET) == [{"path": SECRET}]
    assert listed_entry(entries, "secrets/new.py") == [{"path": "secrets/new.py"}]
    assert listed_entry(entries, "app.py")[0]["definitions"] == ["helper"]
    read = booster._read_files_content([SECRET, "secrets/new.py", "app.py"])
    assert read == {SECRET: READ_FAILED["en"] + REFUSAL["en"],
                    "secrets/new.py": READ_FAILED["en"] + REFUSAL["en"], "app.py": ORDINARY}

    diff = vcs_desk.get_unstaged_changes()
    assert ("diff --git a/secrets/new.py b/secrets/new.py\nnew file mode 100644\n--- /dev/null\n"
            "+++ b/secrets/new.py\n%s" % FILTERED_LINE) in diff
    assert "+ordinary untracked notes" in diff
    vcs_desk.generate_commit_message(diff)
    assert MARK.encode() not in ai_server.last_request.body
    assert MARK not in capsys.readouterr().out


INDEX_FORMS = {
    "version-2": lambda repo: repo.git("update-index", "--index-version", "2"),
    # Version 3 writes extended flags for the entries that have them.
    "version-3": lambda repo: (repo.git("update-index", "--index-version", "3"),
                               repo.git("update-index", "--skip-worktree", "app.py")),
    "version-4": lambda repo: repo.git("update-index", "--index-version", "4"),
    "split": lambda repo: repo.git("update-index", "--split-index"),
}


@pytest.mark.parametrize("form", list(INDEX_FORMS))
def test_the_rules_only_a_long_index_holds_count_in_every_form_of_it(git_repo, tmp_path, english, form):
    use_xor_filter(git_repo, tmp_path, 1)
    # Entries enough before the rules' own that the index is read in more than one piece.
    for number in range(1200):
        git_repo.write("docs/page%04d.txt" % number, "page\n")
    git_repo.write("secrets/.gitattributes", "*.py filter=x\n")
    git_repo.write(SECRET, SECRET_TEXT)
    git_repo.write("app.py", ORDINARY)
    git_repo.commit_all("init")
    INDEX_FORMS[form](git_repo)
    (git_repo.path / "secrets/.gitattributes").unlink()
    assert git_repo.git("check-attr", "filter", SECRET).strip().endswith("filter: x")

    read = query_booster.QueryBooster()._read_files_content([SECRET, "app.py"])
    assert read == {SECRET: READ_FAILED["en"] + REFUSAL["en"], "app.py": ORDINARY}


# -- Another name (a hard link) of a filtered file ------------------------------------------------


@pytest.mark.parametrize("start", ["top", "subfolder"])
@pytest.mark.parametrize("source", ["gitattributes", "folder-gitattributes"])
def test_a_hard_link_of_a_filtered_file_is_listed_alone_and_never_read(git_repo, tmp_path, english, capsys,
                                                                       monkeypatch, source, start):
    make_project(git_repo, tmp_path, source, "tracked")
    git_repo.write("sub/app.py", ORDINARY)
    os.link(str(git_repo.path / SECRET), str(git_repo.path / "sub/copy.py"))
    if start == "subfolder":
        monkeypatch.chdir(git_repo.path / "sub")
    here = "" if start == "subfolder" else "sub/"

    booster = query_booster.QueryBooster()
    entries = booster._get_file_list()
    assert listed_entry(entries, here + "copy.py") == [{"path": here + "copy.py"}]
    assert listed_entry(entries, here + "app.py")[0]["definitions"] == ["helper"]
    read = booster._read_files_content([here + "copy.py", here + "app.py"])
    assert read == {here + "copy.py": READ_FAILED["en"] + REFUSAL["en"], here + "app.py": ORDINARY}
    # A reading without the listing judges it the same.
    assert query_booster.QueryBooster()._read_files_content([here + "copy.py"]) == {
        here + "copy.py": READ_FAILED["en"] + REFUSAL["en"]}
    assert MARK not in capsys.readouterr().out


# Where the other name of a listed file lies: each makes `sub/linked.py` another name of a file and
# gives what the listing shows of it and what a reading of it gives.
def beside_an_ordinary_listed_file(repo):
    os.link(str(repo.path / "sub/app.py"), str(repo.path / "sub/linked.py"))
    return {"path": "sub/linked.py", "definitions": ["helper"], "comments": ["ordinary notes"]}, ORDINARY


def beside_a_filtered_file_the_listing_leaves_out(repo):
    repo.write(".gitignore", "private/\n")
    repo.write(".gitattributes", "secrets/** filter=x diff=x\nprivate/** filter=x\n")
    repo.write("private/key.py", SECRET_TEXT)
    os.link(str(repo.path / "private/key.py"), str(repo.path / "sub/linked.py"))
    return {"path": "sub/linked.py"}, READ_FAILED["en"] + REFUSAL["en"]


OTHER_NAMES = {"ordinary-file": beside_an_ordinary_listed_file,
               "ignored-filtered-file": beside_a_filtered_file_the_listing_leaves_out}


@pytest.mark.parametrize("other_name", list(OTHER_NAMES))
def test_a_listed_file_with_another_name_is_judged_by_every_name(git_repo, tmp_path, english, capsys, git_runs,
                                                                   other_name):
    make_project(git_repo, tmp_path, "gitattributes", "tracked")
    git_repo.write("sub/app.py", ORDINARY)
    entry, reading = OTHER_NAMES[other_name](git_repo)

    booster = query_booster.QueryBooster()
    entries = booster._get_file_list()
    if other_name == "ordinary-file":
        # Both names are listed: the listing's one question tells of both.
        assert len(git_runs()) == 1
    assert listed_entry(entries, "sub/linked.py") == [entry]
    assert listed_entry(entries, "sub/app.py")[0]["definitions"] == ["helper"]
    assert listed_entry(entries, SECRET) == [{"path": SECRET}]
    assert booster._read_files_content(["sub/linked.py"]) == {"sub/linked.py": reading}
    assert MARK not in capsys.readouterr().out


@pytest.mark.parametrize("state", ["untracked", "staged"])
def test_a_hard_link_of_a_filtered_file_is_withheld_from_the_sent_diff(git_repo, tmp_path, ai_server, state):
    make_project(git_repo, tmp_path, "gitattributes", "tracked")
    os.link(str(git_repo.path / SECRET), str(git_repo.path / "copy.py"))
    git_repo.write("notes.txt", "ordinary notes\n")
    if state == "staged":
        git_repo.git("add", "copy.py", "notes.txt")
        diff = vcs_desk.get_staged_changes()
    else:
        git_repo.git("reset", "--quiet")
        diff = vcs_desk.get_unstaged_changes()
    assert MARK in diff  # what the user sees and copies is the file's own

    vcs_desk.generate_commit_message(diff)

    text = sent_texts(ai_server.last_request)
    assert MARK not in text
    assert re.search(r"diff --git a/copy.py b/copy.py\nnew file mode 100644\n(index .*\n)?--- /dev/null\n"
                     r"\+\+\+ b/copy.py\n%s" % re.escape(FILTERED_LINE), text)
    assert "+ordinary notes" in text and "+def helper():" in text


# -- Every name of a file below the start ---------------------------------------------------------

# How the repository that holds `secrets/k.py` names the filter for it.
def attributes_in_the_work_tree(repo):
    repo.write(".gitattributes", "secrets/** filter=x diff=x\n")


def attributes_in_the_index_alone(repo):
    # Committed, then deleted from the work tree: git reads the index's.
    repo.write(".gitattributes", "secrets/** filter=x diff=x\n")
    repo.git("add", ".gitattributes")
    repo.git("commit", "--quiet", "--no-verify", "-m", "attributes")
    (repo.path / ".gitattributes").unlink()


def attributes_of_lfs(repo):
    repo.write(".gitattributes", "secrets/** filter=lfs diff=lfs merge=lfs -text\n")


FILTER_SOURCES = {"work-tree": attributes_in_the_work_tree, "index-only": attributes_in_the_index_alone,
                  "lfs": attributes_of_lfs}
LINKED = "secrets/k.py"


def filtering_repository(repo, source):
    """`repo` (made when it is not one yet) names a filter for `secrets/k.py` by `source` (or, for
    "no-filter", none at all); `lib.py` beside it is ordinary."""
    if not (repo.path / ".git").exists():
        repo.path.mkdir(parents=True, exist_ok=True)
        repo.git("init", "--quiet", "-b", "main")
    if source != "no-filter":
        FILTER_SOURCES[source](repo)
    repo.write(LINKED, SECRET_TEXT)
    repo.write("lib.py", ORDINARY)
    unspecified = repo.git("check-attr", "filter", LINKED).strip() == LINKED + ": filter: unspecified"
    assert unspecified == (source == "no-filter")
    return repo


def plain_repository(repo):
    repo.path.mkdir(parents=True, exist_ok=True)
    repo.git("init", "--quiet", "-b", "main")
    repo.write("b.py", ORDINARY)
    return repo


def plain_start(git_repo, tmp_path):
    """A folder no work tree holds, with `app.py` in it."""
    start = tmp_path / "downloads"
    start.mkdir()
    (start / "app.py").write_text(ORDINARY)
    return start


def own_start(git_repo, tmp_path):
    """The user's own repository, `app.py` committed and then changed and staged (the change a
    context-enhanced commit writes its message for)."""
    git_repo.write("app.py", "print('old')\n")
    git_repo.git("add", "app.py")
    git_repo.git("commit", "--quiet", "--no-verify", "-m", "init")
    git_repo.write("app.py", ORDINARY)
    git_repo.git("add", "app.py")
    return git_repo.path


# Where another name (a hard link) of `secrets/k.py` (or of `lib.py` beside it) lies: each lays the
# repositories out, names the filter by `source`, links `linked` and gives the start folder, the
# link's path and the linked file's path from there (None where the listing does not show it).
def in_the_plain_start_folder(git_repo, tmp_path, source, linked):
    start = plain_start(git_repo, tmp_path)
    filtering_repository(git_repo.__class__(start / "A"), source)
    os.link(str(start / "A" / linked), str(start / "loose.py"))
    return start, "loose.py", "A/" + linked


def in_another_found_repository(git_repo, tmp_path, source, linked):
    start = plain_start(git_repo, tmp_path)
    filtering_repository(git_repo.__class__(start / "A"), source)
    plain_repository(git_repo.__class__(start / "B"))
    os.link(str(start / "A" / linked), str(start / "B/notes.py"))
    return start, "B/notes.py", "A/" + linked


def in_the_own_repository_around_the_found_one(git_repo, tmp_path, source, linked):
    start = own_start(git_repo, tmp_path)
    filtering_repository(git_repo.__class__(start / "vendor/A"), source)
    os.link(str(start / "vendor/A" / linked), str(start / "config.py"))
    return start, "config.py", "vendor/A/" + linked


def in_a_found_repository_below_the_own_one(git_repo, tmp_path, source, linked):
    start = own_start(git_repo, tmp_path)
    filtering_repository(git_repo, source)
    plain_repository(git_repo.__class__(start / "vendor/B"))
    os.link(str(start / linked), str(start / "vendor/B/notes.py"))
    return start, "vendor/B/notes.py", linked


def two_folders_down(git_repo, tmp_path, source, linked):
    start = plain_start(git_repo, tmp_path)
    filtering_repository(git_repo.__class__(start / "lib/vendor/A"), source)
    (start / "docs/old").mkdir(parents=True)
    os.link(str(start / "lib/vendor/A" / linked), str(start / "docs/old/notes.py"))
    return start, "docs/old/notes.py", "lib/vendor/A/" + linked


def in_a_folder_the_own_repository_ignores(git_repo, tmp_path, source, linked):
    # The listing never enters the found repository: only the link is listed.
    start = own_start(git_repo, tmp_path)
    git_repo.write(".gitignore", "vendor/\n")
    filtering_repository(git_repo.__class__(start / "vendor/A"), source)
    os.link(str(start / "vendor/A" / linked), str(start / "config.py"))
    return start, "config.py", None


def beside_a_start_below_the_top(git_repo, tmp_path, source, linked):
    # Started in a folder of the own repository; the found one lies beside it, outside the start.
    own_start(git_repo, tmp_path)
    start = git_repo.path / "sub"
    git_repo.write("sub/app.py", ORDINARY)
    filtering_repository(git_repo.__class__(git_repo.path / "vendor/A"), source)
    os.link(str(git_repo.path / "vendor/A" / linked), str(start / "notes.py"))
    return start, "notes.py", None


PLACEMENTS = {
    "plain-start-folder": in_the_plain_start_folder,
    "another-found-repository": in_another_found_repository,
    "own-repository-around-the-found-one": in_the_own_repository_around_the_found_one,
    "found-repository-below-the-own-one": in_a_found_repository_below_the_own_one,
    "two-folders-down": two_folders_down,
    "found-repository-in-an-ignored-folder": in_a_folder_the_own_repository_ignores,
    "beside-a-start-below-the-top": beside_a_start_below_the_top,
}
REFUSED = READ_FAILED["en"] + REFUSAL["en"]
PREVIEW = {"comments": ["ordinary notes"], "definitions": ["helper"]}


@pytest.fixture
def placed(git_repo, tmp_path, monkeypatch, request):
    """`(placement, source, linked)`: the layout made, the test started in its start folder;
    returns the link's path and the linked file's."""
    placement, source, linked = request.param
    start, link, target = PLACEMENTS[placement](git_repo, tmp_path, source, linked)
    monkeypatch.chdir(start)
    return link, target


def placed_cases(linked, sources=FILTER_SOURCES, placements=PLACEMENTS):
    return [pytest.param((placement, source, linked), id="%s-%s" % (placement, source))
            for placement in placements for source in sources]


@pytest.mark.parametrize("placed", placed_cases(LINKED), indirect=True)
def test_a_hard_link_of_a_filtered_file_is_refused_wherever_it_lies(placed, english, capsys):
    link, target = placed

    # With no listing before it, then after the request's own listing.
    assert query_booster.QueryBooster()._read_files_content([link]) == {link: REFUSED}
    booster = query_booster.QueryBooster()
    entries = booster._get_file_list()
    assert listed_entry(entries, link) == [{"path": link}]
    assert listed_entry(entries, "app.py") == [dict(path="app.py", **PREVIEW)]
    assert booster._read_files_content([link, "app.py"]) == {link: REFUSED, "app.py": ORDINARY}
    if target is not None:
        assert listed_entry(entries, target) == [{"path": target}]
        assert booster._read_files_content([target]) == {target: REFUSED}
    assert MARK not in capsys.readouterr().out


@pytest.mark.parametrize("placed", placed_cases("lib.py", sources=["work-tree"]) + [
    pytest.param(("plain-start-folder", "no-filter", "lib.py"), id="no-filter-named-anywhere")], indirect=True)
def test_an_ordinary_file_arrives_under_every_name_with_its_previews(placed, english):
    link, target = placed

    assert query_booster.QueryBooster()._read_files_content([link]) == {link: ORDINARY}
    booster = query_booster.QueryBooster()
    entries = booster._get_file_list()
    assert listed_entry(entries, link) == [dict(path=link, **PREVIEW)]
    assert booster._read_files_content([link]) == {link: ORDINARY}
    if target is not None:
        assert listed_entry(entries, target) == [dict(path=target, **PREVIEW)]
        assert booster._read_files_content([target]) == {target: ORDINARY}


@pytest.mark.parametrize("feature", ["prompt-assistant", "docs-writer"])
@pytest.mark.parametrize("placed", placed_cases(LINKED), indirect=True)
def test_no_request_carries_a_hard_link_of_a_filtered_file(placed, ai_server, english, capsys, feature):
    link, _ = placed

    chats = run_choosing(feature, ai_server, capsys, link)

    # The listing sent names it, by its path alone.
    assert re.search(r"^(📄 |- )%s$" % re.escape(link), sent_texts(chats[0]), re.M)
    assert_refused_beside_an_ordinary_file(feature, chats, link)


OWN_PLACEMENTS = ["own-repository-around-the-found-one", "found-repository-below-the-own-one"]


@pytest.mark.parametrize("feature", ["enhanced-commit", "docset"])
@pytest.mark.parametrize("placed", placed_cases(LINKED, sources=["work-tree"], placements=OWN_PLACEMENTS),
                         indirect=True)
def test_no_other_feature_sends_a_hard_link_of_a_filtered_file(placed, ai_server, english, capsys, feature):
    link, _ = placed

    chats = run_choosing(feature, ai_server, capsys, link)

    assert_refused_beside_an_ordinary_file(feature, chats, link)


def test_a_hard_link_into_a_repository_git_could_not_answer_for_is_not_sent(git_repo, tmp_path, monkeypatch,
                                                                           english):
    """The found repository's git misses its deadline on the filter question: none of its files is
    read, nor another name of one that lies outside it."""
    start, link, _ = in_the_plain_start_folder(git_repo, tmp_path, "work-tree", "lib.py")
    wrapper = tmp_path / "slow-git"
    wrapper.mkdir()
    (wrapper / "git").write_text('#!/bin/sh\ncase " $* " in *" check-attr "*) sleep 30;; esac\n'
                                 'exec /usr/bin/git "$@"\n')
    (wrapper / "git").chmod(0o755)
    monkeypatch.setenv("PATH", "%s%s%s" % (wrapper, os.pathsep, os.environ["PATH"]))
    monkeypatch.setattr(sys, "_zevo_stranger_git_deadline", 1.0, raising=False)
    monkeypatch.chdir(start)

    entries = query_booster.QueryBooster()._get_file_list()
    assert listed_entry(entries, link) == [{"path": link}]
    read = query_booster.QueryBooster()._read_files_content([link, "app.py"])
    assert ORDINARY not in read[link] and read["app.py"] == ORDINARY


@pytest.mark.parametrize("placed", [pytest.param(("another-found-repository", "work-tree", LINKED), id="filtered"),
                                    pytest.param(("another-found-repository", "work-tree", "lib.py"),
                                                 id="ordinary")], indirect=True)
def test_a_replaced_harvester_is_given_no_hard_link_of_a_filtered_file(placed, english):
    link, target = placed
    given = []

    class Harvester:
        def extract_comments_from_file(self, file_path):
            given.append(os.path.relpath(str(file_path)))
            first = pathlib.Path(file_path).read_text().splitlines()[0]
            return {"file": "?", "comments": [{"line": "1", "content": first}]}

    class Engine(query_booster.QueryBooster):
        def _extract_definitions_from_file(self, file_path):
            given.append(os.path.relpath(str(file_path)))
            return ["Custom"]

    engine = Engine()
    engine.remark_harvester = Harvester()
    entries = engine._get_file_list()

    if target.endswith(LINKED):
        assert listed_entry(entries, link) == [{"path": link}]
        assert link not in given and target not in given
    else:
        assert listed_entry(entries, link) == [{"path": link, "comments": ["# ordinary notes"],
                                                "definitions": ["Custom"]}]
        assert given.count(link) == 2


@pytest.mark.parametrize("placed", placed_cases(LINKED, sources=["work-tree"],
                                                placements=["plain-start-folder", "another-found-repository",
                                                            "own-repository-around-the-found-one"]),
                         indirect=True)
def test_a_found_repository_is_asked_about_another_name_under_the_guard(placed, git_repo, tmp_path, english):
    """Git reads the index there, which starts the program its `core.fsmonitor` names: a found
    repository's own settings run nothing, whichever name led to it."""
    link, target = placed
    found = pathlib.Path(target.rsplit("/" + LINKED, 1)[0])
    marker = tmp_path / "FSMONITOR-RAN"
    repository = git_repo.__class__(found)
    repository.git("add", "--all")
    repository.git("config", "core.fsmonitor", "touch '%s'; false" % marker)

    assert query_booster.QueryBooster()._read_files_content([link]) == {link: REFUSED}
    assert listed_entry(query_booster.QueryBooster()._get_file_list(), link) == [{"path": link}]
    assert not marker.exists()
