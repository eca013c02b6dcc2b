"""Diffs sent to the AI service under the user's git settings: what the four request kinds that
send a diff (the commit message, both requests of the context-enhanced commit, the prompt
assistant's two review modes) carry, and what the commit dialogues show.

Everything runs the real git in temporary repositories and the real client against the loopback
server; a git wrapper first on PATH stands in only for diff texts a real repository cannot give.
"""

from __future__ import annotations

import base64
import json
import os
import pathlib
import re
import subprocess
import sys
import textwrap

import pytest

import vcs_desk

WITHHELD = "# (content withheld: environment file)"
# The lines of the other rules' sections.
WITHHELD_LINK = "# (content withheld: another name (a hard link) of an environment file or a credential store)"
WITHHELD_SETTINGS = "# (content withheld: the assistant's settings file)"
WITHHELD_HOME_ENTRY = "# (content withheld: hidden entry of the home folder)"
WITHHELD_WHOLE = "# (content withheld: not a diff in git's format)"
APP_CHANGE = "print('changed app')"
KINDS = ["plain-commit", "enhanced-commit", "review", "review-concise"]


def requests_after(kind: str, ai_server, dialogue, chosen: str = "app.py") -> list:
    """Runs one request kind that sends the pending diff of the working folder's repository
    (answering "no" to the commit, after the offer to stage everything when nothing is staged);
    returns the texts of the requests the server received. The context-enhanced commit is given
    `chosen` as the file the service picks."""
    import query_booster

    staged = subprocess.run(["git", "diff", "--cached", "--name-only"], capture_output=True,
                            check=True).stdout != b""
    answers = ["n", ""] if staged else ["", "n", ""]
    if kind == "plain-commit":
        ai_server.reply_chat("feat: change app")
        dialogue.answer(*answers)
        vcs_desk.commit_changes()
    elif kind == "enhanced-commit":
        ai_server.reply_chat(json.dumps({"files": [chosen], "reason": "changed"}))
        ai_server.reply_chat("feat: change app")
        dialogue.answer(*answers)
        vcs_desk.commit_changes_enhanced()
    else:
        # The diff the review takes: the staged one, else the unstaged one.
        diff = vcs_desk.get_staged_changes()
        if not diff.strip():
            diff = vcs_desk.get_unstaged_changes()
        ai_server.reply_chat("looks fine")
        mode = "diff_review" if kind == "review" else "diff_review_concise"
        query_booster.QueryBooster()._generate_enhanced_prompt("review", {}, mode, diff)
    assert ai_server.requests, "no request was sent"
    return [request.body.decode("utf-8") for request in ai_server.requests]


def message_texts(body: str) -> str:
    return "\n".join(message["content"] for message in json.loads(body)["messages"])


# -- Any git setting ----------------------------------------------------------------------------

EXTERNAL_DIFF = """#!/bin/sh
# An outside diff program: the new side of the file as it is.
echo "external diff of $1"
cat "$5"
"""


def apply_setting(repo, tmp_path, monkeypatch, setting: str) -> None:
    program = tmp_path / "external-diff"
    program.write_text(EXTERNAL_DIFF, encoding="utf-8")
    program.chmod(0o755)
    if setting == "color-ui-always":
        repo.git("config", "color.ui", "always")
    elif setting == "color-diff-always":
        repo.git("config", "color.diff", "always")
    elif setting == "colour-from-git-c":
        # As `git -c color.ui=always` hands it to the programs it starts.
        monkeypatch.setenv("GIT_CONFIG_PARAMETERS", "'color.ui'='always'")
    elif setting == "colour-from-config-count":
        monkeypatch.setenv("GIT_CONFIG_COUNT", "1")
        monkeypatch.setenv("GIT_CONFIG_KEY_0", "color.diff")
        monkeypatch.setenv("GIT_CONFIG_VALUE_0", "always")
    elif setting == "diff-external":
        repo.git("config", "diff.external", str(program))
    elif setting == "external-diff-environment":
        monkeypatch.setenv("GIT_EXTERNAL_DIFF", str(program))
    elif setting == "diff-driver-command":
        repo.write(".gitattributes", "* diff=side\n")
        repo.git("config", "diff.side.command", str(program))
    elif setting == "no-prefix":
        repo.git("config", "diff.noprefix", "true")
    elif setting == "quote-path-off":
        repo.git("config", "core.quotePath", "false")
    elif setting == "not-diffed":
        repo.write(".gitattributes", ".env -diff\n")
    elif setting == "text-conversion":
        repo.write(".gitattributes", ".env diff=upper\n")
        repo.git("config", "diff.upper.textconv", "tr a-z A-Z <")
    else:
        raise AssertionError(setting)


SETTINGS = ["color-ui-always", "color-diff-always", "colour-from-git-c", "colour-from-config-count",
            "diff-external", "external-diff-environment", "diff-driver-command", "no-prefix", "quote-path-off",
            "not-diffed", "text-conversion"]


@pytest.mark.parametrize("where", ["staged", "untracked"])
@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("setting", SETTINGS)
def test_no_git_setting_lets_an_environment_file_reach_the_service(git_repo, ai_server, dialogue, tmp_path,
                                                                    monkeypatch, setting, kind, where):
    git_repo.write("app.py", "print('app')\n")
    git_repo.write("caf\u00e9.txt", "caf\u00e9\n")
    git_repo.commit_all("init")
    apply_setting(git_repo, tmp_path, monkeypatch, setting)
    git_repo.write("app.py", APP_CHANGE + "\n")
    git_repo.write("caf\u00e9.txt", "caf\u00e9 au lait\n")
    git_repo.write(".env", "SECRET_COLOR=planted1\nTOKEN=plantedEXT\n")
    if where == "staged":
        git_repo.git("add", ".env", "app.py", "caf\u00e9.txt")

    bodies = requests_after(kind, ai_server, dialogue)

    for body in bodies:
        assert "planted" not in body.lower() and "\\u001b" not in body
    if kind.endswith("commit"):
        output = dialogue.output()
        assert "\x1b[3" not in output and "^[" not in output
    else:
        assert "\x1b" not in vcs_desk.get_staged_changes() + vcs_desk.get_unstaged_changes()
    for text in (message_texts(body) for body in bodies):
        # An outside diff program is turned off: git's own diff arrives.
        assert "external diff of" not in text
        assert APP_CHANGE in text and "caf\u00e9 au lait" in text
        assert WITHHELD in text and WITHHELD_WHOLE not in text


# -- A lone carriage return ------------------------------------------------------------------


# Lines with lone carriage returns (old Mac line ends, progress logs): git counts only line feeds.
# (file, content, texts that never reach the service, text that must reach it, its section withheld)
LONE_CR_FILES = [
    (".env", b"# Database\rDB_PASSWORD=x1\r# API keys\rAPI_KEY=x2\r", ["x1", "x2", "API keys"], None, True),
    # The file's own lines dress up as a section of another file.
    (".env", b"A=1\rdiff --git a/x b/x\r@@ -0,0 +1 @@\r+SECRET=leak\r", ["SECRET=leak", "a/x"], None, True),
    ("notes.txt", b"first\rsecond\rthird\r", [], "+first\rsecond\rthird\n", False),
]


@pytest.mark.parametrize("where", ["staged", "untracked"])
@pytest.mark.parametrize("name, content, kept_back, sent, withheld", LONE_CR_FILES,
                         ids=["environment-file", "environment-file-faking-a-section", "ordinary-file"])
def test_a_lone_carriage_return_keeps_the_sections_git_wrote(git_repo, ai_server, name, content, kept_back,
                                                               sent, withheld, where):
    git_repo.write("a.txt", "a\n")
    git_repo.commit_all("init")
    git_repo.write("a.txt", "a\nb\n")
    git_repo.write(name, content)
    git_repo.write("z.txt", "after the file\n")
    if where == "staged":
        git_repo.git("add", "--all")
        diff = vcs_desk.get_staged_changes()
    else:
        diff = vcs_desk.get_unstaged_changes()
    assert content.decode()[:-1] in diff  # the carriage returns come as git wrote them

    vcs_desk.generate_commit_message(diff)

    text = message_texts(ai_server.last_request.body.decode("utf-8"))
    for secret in kept_back:
        assert secret not in text
    if sent is not None:
        assert sent in text
    assert (WITHHELD in text) == withheld and WITHHELD_WHOLE not in text
    # The sections after it are read from where git starts them.
    assert "+after the file" in text and "+b" in text


def test_a_lone_carriage_return_in_a_shown_diff_is_made_visible(git_repo, ai_server, dialogue):
    git_repo.write("a.txt", "a\n")
    git_repo.commit_all("init")
    git_repo.write("notes.txt", b"first\rsecond\r\n")
    ai_server.reply_chat("feat: add notes")
    dialogue.answer("", "n", "")

    vcs_desk.commit_changes()

    output = dialogue.output()
    assert "+first^Msecond\n" in output and "first\rsecond" not in output
    assert "first\rsecond\n" in message_texts(ai_server.last_request.body.decode("utf-8"))


# -- An untracked file named "-" --------------------------------------------------------------


@pytest.mark.parametrize("setting", ["text-attribute", "no-prefix"])
def test_an_untracked_file_named_dash_is_read_from_itself_never_from_standard_input(git_repo, setting):
    git_repo.write("a.txt", "a\n")
    git_repo.commit_all("init")
    if setting == "text-attribute":
        git_repo.write(".gitattributes", "* text=auto\n")
        git_repo.commit_all("attributes")
    else:
        git_repo.git("config", "diff.noprefix", "true")
    git_repo.write("-", "the dash file\n")

    done = subprocess.run([sys.executable, "-c", "import vcs_desk; print(vcs_desk.get_unstaged_changes())"],
                          input="FROM STDIN\n", capture_output=True, text=True, encoding="utf-8",
                          cwd=str(git_repo.path), timeout=120)

    assert done.returncode == 0, done.stderr
    assert "FROM STDIN" not in done.stdout
    assert "\n+the dash file\n" in done.stdout


# -- A text that is not git's diff -------------------------------------------------------------

NOT_SECTIONS = "TOKEN=plantedWRAP\nmore of it\n"
STRAY_LINES = textwrap.dedent("""\
    diff --git a/app.py b/app.py
    index 1111111..2222222 100644
    --- a/app.py
    +++ b/app.py
    @@ -1 +1 @@
    -print('app')
    +print('changed app')
    +TOKEN=plantedWRAP
    """)
COLOURED = ("\x1b[1mdiff --git a/.env b/.env\x1b[m\n\x1b[1mnew file mode 100644\x1b[m\n"
            "\x1b[32m+TOKEN=plantedWRAP\x1b[m\n")


@pytest.mark.parametrize("shown", [NOT_SECTIONS, STRAY_LINES, COLOURED],
                         ids=["no-section", "lines-beyond-the-hunk", "coloured"])
@pytest.mark.parametrize("kind", KINDS)
def test_a_diff_that_is_not_gits_sections_is_withheld_whole(git_repo, ai_server, dialogue, fake_git, shown,
                                                           kind):
    git_repo.write("app.py", "print('app')\n")
    git_repo.commit_all("init")
    git_repo.write("app.py", APP_CHANGE + "\n")
    git_repo.git("add", "app.py")
    fake_git.answer("diff", "--cached", stdout=shown)

    bodies = requests_after(kind, ai_server, dialogue)

    for body in bodies:
        assert "plantedWRAP" not in body
    diff_text = message_texts(bodies[0])
    assert WITHHELD_WHOLE in diff_text


def test_an_ordinary_diff_is_sent_as_git_wrote_it(git_repo, ai_server):
    git_repo.write("app.py", "print('app')\n\n\nend\n")
    git_repo.write("gone.txt", "gone\n")
    git_repo.commit_all("init")
    git_repo.write("app.py", "print('app')\r\n\n\nend")
    git_repo.write("new file.txt", "")
    (git_repo.path / "gone.txt").unlink()
    git_repo.write("bin.dat", b"\0\1\2")
    git_repo.git("add", "--all")
    git_repo.git("config", "diff.suppressBlankEmpty", "true")
    diff = vcs_desk.get_staged_changes()

    vcs_desk.generate_commit_message(diff)

    text = message_texts(ai_server.last_request.body.decode("utf-8"))
    assert diff in text and WITHHELD_WHOLE not in text


@pytest.mark.parametrize("shown_as", ["log", "diff"])
def test_a_changed_submodule_is_sent_as_its_commit_lines(git_repo, ai_server, shown_as):
    inner = git_repo.path / "inner"
    inner.mkdir()
    for args in (["init", "--quiet", "-b", "main"], ["commit", "--quiet", "--allow-empty", "-m", "first"]):
        subprocess.run(["git", *args], cwd=str(inner), check=True, capture_output=True)
    git_repo.git("add", "inner")
    git_repo.commit_all("init")
    (inner / "notes.txt").write_text("inner notes\n", encoding="utf-8")
    for args in (["add", "notes.txt"], ["commit", "--quiet", "-m", "second"]):
        subprocess.run(["git", *args], cwd=str(inner), check=True, capture_output=True)
    git_repo.git("add", "inner")
    git_repo.git("config", "diff.submodule", shown_as)
    diff = vcs_desk.get_staged_changes()
    assert diff.startswith("diff --git a/inner b/inner\n") and "+Subproject commit " in diff

    vcs_desk.generate_commit_message(diff)

    text = message_texts(ai_server.last_request.body.decode("utf-8"))
    assert diff in text and WITHHELD_WHOLE not in text


# -- Sources named env.* ----------------------------------------------------------------------

# Sources whose names hold "env" (every Alembic project's migrations/env.py, the src/env.d.ts an
# Astro project generates), each changed so that its section takes another shape: a hunk, a mode
# change alone, a binary change, an empty new file, a name with a blank, a quoted name.
ENV_SOURCES = {
    "migrations/env.py": ("from alembic import context\n", "from alembic import context\nrun_migrations()\n"),
    "src/env.js": ("export const env = {};\n", None),
    "crates/env.rs": (b"\0binary env\n", b"\0binary env, changed\n"),
    "docs/env.md": ("# Environment\n", "# Environment\n\nSettings.\n"),
    "config.env.ts": ("export default {};\n", "export default { debug: true };\n"),
    "env.py": ("import os\n", "import os\nDEBUG = os.environ.get('DEBUG')\n"),
    "src/my env.py": ("x = 1\n", "x = 2\n"),
    "src/caf\u00e9/env.py": ("y = 1\n", "y = 2\n"),
}
NEW_EMPTY_SOURCE = "src/env.d.ts"
# Beside them, files whose lines are never sent.
ENVIRONMENT_SECRETS = {".env": "API_KEY=planted-dotenv\n", ".envs/.production/django": "SECRET=planted-envs\n"}


def change_env_sources(repo) -> None:
    for name, (before, _) in ENV_SOURCES.items():
        repo.write(name, before)
    repo.write("app.py", "print('app')\n")
    repo.commit_all("init")
    for name, (_, after) in ENV_SOURCES.items():
        if after is None:
            os.chmod(str(repo.path / name), 0o755)
        else:
            repo.write(name, after)
    repo.write(NEW_EMPTY_SOURCE, "")
    for name, content in ENVIRONMENT_SECRETS.items():
        repo.write(name, content)


def sections(diff: str) -> list:
    """The diff cut before every section's first line."""
    return [part for part in re.split(r"(?m)^(?=diff --git )", diff) if part.startswith("diff --git ")]


PREFIX_SETTINGS = {"default": None, "no-prefix": "diff.noprefix", "mnemonic-prefix": "diff.mnemonicPrefix"}


@pytest.mark.parametrize("where", ["staged", "unstaged"])
@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("setting", list(PREFIX_SETTINGS))
def test_sources_named_env_are_sent_as_git_wrote_them(git_repo, ai_server, dialogue, setting, kind, where):
    if PREFIX_SETTINGS[setting]:
        git_repo.git("config", PREFIX_SETTINGS[setting], "true")
    change_env_sources(git_repo)
    if where == "staged":
        git_repo.git("add", "--all")

    bodies = requests_after(kind, ai_server, dialogue)

    # What was sent: the staged diff (the commit dialogues stage the unstaged changes first), or
    # the review's unstaged one.
    diff = vcs_desk.get_staged_changes()
    if not diff.strip():
        diff = vcs_desk.get_unstaged_changes()
    for body in bodies:
        assert "planted" not in body
    texts = [message_texts(body) for body in bodies]
    whole = texts[-1]
    secret_sections = [part for part in sections(diff) if re.match(r"diff --git (?:\S*/)?\.envs?[ /]", part)]
    assert len(secret_sections) == 2 and whole.count(WITHHELD) == 2
    source_sections = [part for part in sections(diff) if part not in secret_sections]
    assert len(source_sections) == len(ENV_SOURCES) + 1
    for part in source_sections:
        assert part in whole
    if kind == "enhanced-commit":
        # The file choice sees the beginning of the same text, at most 2000 characters of it.
        common = os.path.commonprefix([texts[0].split("Git Diff:\n", 1)[1], whole[whole.index("diff --git "):]])
        assert len(common) >= 2000 or all(part in common for part in source_sections)


# -- Another name of an environment file ------------------------------------------------------


@pytest.mark.parametrize("setting", ["default", "no-prefix", "mnemonic-prefix", "from-subfolder",
                                     "relative-from-subfolder"])
@pytest.mark.parametrize("where", ["untracked", "staged", "unstaged"])
def test_a_hard_link_to_an_environment_file_is_withheld(git_repo, ai_server, monkeypatch, where, setting):
    git_repo.write(".gitignore", ".env.local\n")
    git_repo.write("sub/app.py", "print('app')\n")
    if where == "unstaged":
        git_repo.write("sub/notes.txt", "plain notes\n")
    git_repo.commit_all("init")
    if setting in ("no-prefix", "mnemonic-prefix"):
        git_repo.git("config", PREFIX_SETTINGS[setting], "true")
    git_repo.write("sub/app.py", APP_CHANGE + "\n")
    git_repo.write(".env.local", "DB_PASSWORD=linked-secret\n")
    notes = git_repo.path / "sub" / "notes.txt"
    if notes.exists():
        notes.unlink()
    os.link(str(git_repo.path / ".env.local"), str(notes))
    if setting.endswith("from-subfolder"):
        monkeypatch.chdir(git_repo.path / "sub")
    if setting == "relative-from-subfolder":
        git_repo.git("config", "diff.relative", "true")
    if where == "staged":
        git_repo.git("add", "sub/notes.txt", "sub/app.py")
        diff = vcs_desk.get_staged_changes()
    else:
        diff = vcs_desk.get_unstaged_changes()
    assert "linked-secret" in diff and "notes.txt" in diff

    vcs_desk.generate_commit_message(diff)

    text = message_texts(ai_server.last_request.body.decode("utf-8"))
    assert "linked-secret" not in text
    assert WITHHELD_LINK in text and APP_CHANGE in text


# -- Another name of a file a found repository stores through a filter ---------------------------

FILTERED_LINE = "# (content withheld: file stored through a filter)"
# How the repository kept in the work tree names the filter for its `secrets/k.py`.
FOUND_FILTER_SOURCES = {
    "work-tree": "secrets/** filter=x diff=x\n",
    "index-only": "secrets/** filter=x diff=x\n",  # committed, then deleted from the work tree
    "lfs": "secrets/** filter=lfs diff=lfs merge=lfs -text\n",
}


@pytest.mark.parametrize("source", list(FOUND_FILTER_SOURCES))
@pytest.mark.parametrize("where, kind", [("tracked", "plain-commit"), ("untracked", "review")])
def test_a_hard_link_of_a_file_a_found_repository_filters_is_withheld(git_repo, ai_server, dialogue, where, kind,
                                                                     source):
    git_repo.write("app.py", "print('app')\n")
    git_repo.commit_all("init")
    found = git_repo.path / "vendor/A"
    found.mkdir(parents=True)
    subprocess.run(["git", "init", "--quiet", str(found)], check=True)
    (found / ".gitattributes").write_text(FOUND_FILTER_SOURCES[source])
    if source == "index-only":
        subprocess.run(["git", "add", ".gitattributes"], cwd=str(found), check=True)
        subprocess.run(["git", "commit", "--quiet", "-m", "attributes"], cwd=str(found), check=True)
        (found / ".gitattributes").unlink()
    (found / "secrets").mkdir()
    (found / "secrets/k.py").write_text("TOKEN = 'filtered-secret'\n")
    config = git_repo.path / "config.py"
    os.link(str(found / "secrets/k.py"), str(config))
    if where == "tracked":
        git_repo.git("add", "config.py")
        git_repo.git("commit", "--quiet", "-m", "config")
        with open(str(config), "a") as changed:
            changed.write("PASSWORD = 'filtered-secret-2'\n")
        git_repo.git("add", "config.py")
    git_repo.write("app.py", APP_CHANGE + "\n")
    if where == "tracked":
        git_repo.git("add", "app.py")

    bodies = requests_after(kind, ai_server, dialogue)

    assert not any("filtered-secret" in body for body in bodies)
    text = message_texts(bodies[-1])
    assert re.search(r"\+\+\+ b/config.py\n%s" % re.escape(FILTERED_LINE), text)
    assert APP_CHANGE in text


def test_the_found_repository_is_asked_about_a_diffed_hard_link_under_the_guard(git_repo, ai_server, tmp_path):
    """Git reads the index there, which starts the program its `core.fsmonitor` names: a found
    repository's own settings run nothing."""
    git_repo.write("app.py", "print('app')\n")
    git_repo.commit_all("init")
    found = git_repo.path / "vendor/A"
    found.mkdir(parents=True)
    subprocess.run(["git", "init", "--quiet", str(found)], check=True)
    (found / ".gitattributes").write_text(FOUND_FILTER_SOURCES["work-tree"])
    (found / "secrets").mkdir()
    (found / "secrets/k.py").write_text("TOKEN = 'filtered-secret'\n")
    subprocess.run(["git", "add", "--all"], cwd=str(found), check=True)
    marker = tmp_path / "FSMONITOR-RAN"
    subprocess.run(["git", "config", "core.fsmonitor", "touch '%s'; false" % marker], cwd=str(found), check=True)
    os.link(str(found / "secrets/k.py"), str(git_repo.path / "config.py"))

    vcs_desk.generate_commit_message(vcs_desk.get_unstaged_changes())

    assert not marker.exists()
    text = message_texts(ai_server.last_request.body.decode("utf-8"))
    assert "filtered-secret" not in text
    assert re.search(r"\+\+\+ b/config.py\n%s" % re.escape(FILTERED_LINE), text)


@pytest.mark.parametrize("holder", ["found-repository", "own-repository"])
def test_a_filter_question_left_unanswered_withholds_the_diffed_hard_link(git_repo, ai_server, tmp_path, monkeypatch,
                                                                         holder):
    """A git first on PATH that ends well without answering the filter question about the link's
    other name: that name may be one a filter applies to."""
    git_repo.write("app.py", "print('app')\n")
    git_repo.commit_all("init")
    if holder == "found-repository":
        folder = git_repo.path / "vendor/A"
        folder.mkdir(parents=True)
        subprocess.run(["git", "init", "--quiet", str(folder)], check=True)
    else:
        folder = git_repo.path
    (folder / ".gitattributes").write_text(FOUND_FILTER_SOURCES["work-tree"])
    (folder / "secrets").mkdir()
    (folder / "secrets/k.py").write_text("TOKEN = 'filtered-secret'\n")
    os.link(str(folder / "secrets/k.py"), str(git_repo.path / "config.py"))
    real_git = subprocess.run(["sh", "-c", "command -v git"], capture_output=True, text=True,
                              check=True).stdout.strip()
    wrapper = tmp_path / "wrapper"
    wrapper.mkdir()
    (wrapper / "git").write_text('#!/bin/sh\ncase " $* " in *" check-attr "*) cat > /dev/null; exit 0;; esac\n'
                                 'exec "%s" "$@"\n' % real_git)
    (wrapper / "git").chmod(0o755)
    monkeypatch.setenv("PATH", "%s%s%s" % (wrapper, os.pathsep, os.environ["PATH"]))

    vcs_desk.generate_commit_message(vcs_desk.get_unstaged_changes())

    text = message_texts(ai_server.last_request.body.decode("utf-8"))
    assert "filtered-secret" not in text
    assert re.search(r"\+\+\+ b/config.py\n%s" % re.escape(FILTERED_LINE), text)


# -- An untracked link whose name git quotes ------------------------------------------------------


@pytest.mark.parametrize("kind", ["commit-message", "review"])
@pytest.mark.parametrize("folder", [".envs", "env.local", "env.production"])
def test_an_untracked_link_with_a_quoted_name_in_an_environment_folder_is_withheld(git_repo, ai_server, folder,
                                                                                  kind):
    import query_booster

    git_repo.write("app.py", "print('app')\n")
    git_repo.commit_all("init")
    (git_repo.path / folder).mkdir()
    os.symlink("postgres://app:planted@db/prod", str(git_repo.path / folder / "caf\u00e9"))
    diff = vcs_desk.get_unstaged_changes()
    # Its entry names it as git does, the prefix inside the quotes.
    name = folder + "/caf\\303\\251"
    assert '\ndiff --git "a/%s" "b/%s"\nnew file mode 120000\n--- /dev/null\n+++ "b/%s"\n' % (name, name, name) in diff

    if kind == "commit-message":
        vcs_desk.generate_commit_message(diff)
    else:
        query_booster.QueryBooster()._generate_enhanced_prompt("review", {}, "diff_review", diff)

    body = ai_server.last_request.body.decode("utf-8")
    assert "planted" not in body
    assert WITHHELD in message_texts(body)


# -- Started inside an environment folder ------------------------------------------------------


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("folder", [".env.d", ".envs/.production", "prod.env", "config/.env"])
def test_started_inside_an_environment_folder_its_files_are_withheld(git_repo, ai_server, dialogue, monkeypatch,
                                                                    folder, kind):
    git_repo.write("app.py", "print('app')\n")
    git_repo.commit_all("init")
    git_repo.write(folder + "/prod", "DB_PASSWORD=planted-inside\n")
    if kind.endswith("commit"):
        # The commit dialogues send the staged diff, named from this folder.
        git_repo.git("config", "diff.relative", "true")
        git_repo.git("add", folder + "/prod")
    monkeypatch.chdir(git_repo.path / folder)

    bodies = requests_after(kind, ai_server, dialogue)

    for body in bodies:
        assert "planted" not in body
    texts = [message_texts(body) for body in bodies]
    assert "diff --git a/prod b/prod\n" in texts[-1] and WITHHELD in texts[-1]


def test_from_a_subfolder_an_env_source_there_is_sent(git_repo, ai_server, monkeypatch):
    git_repo.write("migrations/env.py", "from alembic import context\n")
    git_repo.commit_all("init")
    git_repo.write("migrations/env.py", "from alembic import context\nrun_migrations()\n")
    git_repo.write("migrations/.env", "DB=planted\n")
    git_repo.git("config", "diff.relative", "true")
    git_repo.git("add", "--all")
    monkeypatch.chdir(git_repo.path / "migrations")
    diff = vcs_desk.get_staged_changes()

    vcs_desk.generate_commit_message(diff)

    text = message_texts(ai_server.last_request.body.decode("utf-8"))
    (source,) = [part for part in sections(diff) if "a/env.py" in part]
    assert source in text and "planted" not in text and text.count(WITHHELD) == 1


# -- A diff driver that decodes what the repository stores ----------------------------------------

# An encrypted settings file as SOPS or `pass` keep it: the repository stores an encoding, and a
# diff driver's text conversion (`diff.<driver>.textconv`) shows the decoded secret.
DECODED_LINE = "db_password: hunter2-PLAINTEXT"
STORED_LINE = base64.b64encode((DECODED_LINE + "\n").encode()).decode()
ENCRYPTED = "secrets.enc.yaml"


def set_up_text_conversion(repo, where: str) -> None:
    """The driver `sopsdiffer` decoding base64 for `*.enc.yaml`, in the repository's own settings
    (attributes in `.gitattributes`) or in the user's (`~/.gitconfig` and the user's attributes
    file)."""
    if where == "repository":
        repo.write(".gitattributes", "*.enc.yaml diff=sopsdiffer\n")
        repo.git("config", "diff.sopsdiffer.textconv", "base64 -d")
    else:
        attributes = pathlib.Path(os.environ["XDG_CONFIG_HOME"]) / "git" / "attributes"
        attributes.parent.mkdir(parents=True)
        attributes.write_text("*.enc.yaml diff=sopsdiffer\n", encoding="utf-8")
        repo.git("config", "--global", "diff.sopsdiffer.textconv", "base64 -d")


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("change", ["staged", "unstaged", "untracked"])
@pytest.mark.parametrize("settings", ["repository", "user"])
def test_a_text_conversion_never_sends_the_decoded_text(git_repo, ai_server, dialogue, settings, change, kind):
    git_repo.write("app.py", "print('app')\n")
    set_up_text_conversion(git_repo, settings)
    if change == "unstaged":
        git_repo.write(ENCRYPTED, base64.b64encode(b"db_password: old\n").decode() + "\n")
    git_repo.commit_all("init")
    git_repo.write("app.py", APP_CHANGE + "\n")
    git_repo.write(ENCRYPTED, STORED_LINE + "\n")
    if change == "staged":
        git_repo.git("add", "app.py", ENCRYPTED)
        shown_by_git = git_repo.git("diff", "--cached")
    elif change == "unstaged":
        shown_by_git = git_repo.git("diff")
    else:
        done = subprocess.run(["git", "diff", "--no-index", "/dev/null", ENCRYPTED], capture_output=True,
                              text=True, encoding="utf-8")
        shown_by_git = done.stdout
    assert DECODED_LINE in shown_by_git  # git itself decodes it when asked plainly

    bodies = requests_after(kind, ai_server, dialogue)

    for body in bodies:
        assert "hunter2" not in body
    text = message_texts(bodies[-1])
    # The file arrives as the repository stores it; the ordinary file beside it byte for byte.
    assert "+" + STORED_LINE + "\n" in text
    ordinary = git_repo.git("diff", "HEAD", "--", "app.py")
    assert ordinary and ordinary in text
    assert WITHHELD not in text and WITHHELD_WHOLE not in text


# -- The assistant's own settings file inside a repository ----------------------------------------

SETTINGS_TEXT = "AI_API_KEY=sk-PLANTED-settings-key\n"


@pytest.fixture(params=["home-repository", "stow-dotfiles", "dotfiles-folder-linked", "copied-config-folder"])
def settings_repository(request, git_repo, monkeypatch):
    """A repository that holds the settings file (`~/.config/zevo/config`, under the test's HOME),
    the working directory: the home folder itself, a stow-style dotfiles repository whose file
    `~/.config/zevo/config` links to, one whose `zevo/` folder `~/.config/zevo` links to, or a
    repository of a copied `.config` folder.
    Returns the repository and the settings file's path in it."""
    home = pathlib.Path(os.environ["HOME"])
    if request.param == "home-repository":
        root, held = home, ".config/zevo/config"
    elif request.param == "stow-dotfiles":
        root, held = home / "dotfiles", ".config/zevo/config"
        (home / ".config/zevo").mkdir(parents=True)
        os.symlink(str(root / held), str(home / ".config/zevo/config"))
    elif request.param == "dotfiles-folder-linked":
        root, held = home / "dotfiles", "zevo/config"
        (home / ".config").mkdir()
        os.symlink(str(root / "zevo"), str(home / ".config/zevo"))
    else:
        # A copy of the file in a repository of a `.config` folder kept apart from the home.
        root, held = home / "dotfiles/.config", "zevo/config"
        root.mkdir(parents=True)
    root.mkdir(exist_ok=True)
    repo = type(git_repo)(root)
    repo.git("init", "--quiet", "-b", "main")
    monkeypatch.chdir(root)
    return repo, held


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("change", ["staged", "unstaged", "untracked"])
def test_the_settings_file_in_a_repository_never_reaches_the_service(settings_repository, ai_server, dialogue,
                                                                      change, kind):
    repo, held = settings_repository
    repo.write("app.py", "print('app')\n")
    if change == "unstaged":
        repo.write(held, "AI_MODEL=old-model\n")
    repo.commit_all("init")
    repo.write("app.py", APP_CHANGE + "\n")
    repo.write(held, SETTINGS_TEXT)
    assert vcs_desk.get_unstaged_changes().count("sk-PLANTED") == 1  # its diff holds the key
    if change == "staged":
        repo.git("add", "app.py", held)

    bodies = requests_after(kind, ai_server, dialogue)

    for body in bodies:
        assert "PLANTED" not in body
    text = message_texts(bodies[-1])
    assert WITHHELD_SETTINGS in text
    assert repo.git("diff", "HEAD", "--", "app.py") in text


# -- The same diff sent again -------------------------------------------------------------------

# What happens to `notes.txt` between two sendings of the same diff text in one process, and
# whether its lines are withheld before and after: the search for other names of environment
# files is kept for a text only while what it found still holds.
RESENDINGS = {
    "env-replaced-and-linked-again": ("env", True, True),
    "linked-to-a-new-env-file": ("copy", False, True),
    "its-other-name-renamed-to-env": ("copy", False, True),
    "nothing-changed": ("env", True, True),
}


@pytest.mark.parametrize("resending", list(RESENDINGS))
def test_a_diff_sent_again_is_judged_by_the_files_as_they_are(git_repo, ai_server, resending):
    linked_to, withheld_before, withheld_after = RESENDINGS[resending]
    root = git_repo.path
    git_repo.write(".gitignore", ".env*\n")
    git_repo.write("app.py", "print('app')\n")
    git_repo.commit_all("init")
    git_repo.write("app.py", APP_CHANGE + "\n")
    git_repo.write(".env", "DB_PASSWORD=linked-secret\n")
    git_repo.write("copy.txt", "DB_PASSWORD=linked-secret\n")
    os.link(str(root / (".env" if linked_to == "env" else "copy.txt")), str(root / "notes.txt"))
    git_repo.git("add", "app.py", "notes.txt")
    diff = vcs_desk.get_staged_changes()

    vcs_desk.generate_commit_message(diff)
    before = message_texts(ai_server.last_request.body.decode("utf-8"))

    if resending == "env-replaced-and-linked-again":
        # A new `.env` with the same content, and `notes.txt` its other name again. The old file
        # is kept outside the work tree, so the new one is another file.
        os.rename(str(root / ".env"), str(root.parent / "old.env"))
        (root / "notes.txt").unlink()
        git_repo.write(".env", "DB_PASSWORD=linked-secret\n")
        os.link(str(root / ".env"), str(root / "notes.txt"))
    elif resending == "linked-to-a-new-env-file":
        os.link(str(root / "notes.txt"), str(root / ".env.local"))
    elif resending == "its-other-name-renamed-to-env":
        # Neither `notes.txt` nor the `.env` found before changes; only a name of the file does.
        os.rename(str(root / "copy.txt"), str(root / ".env.production"))
    assert vcs_desk.get_staged_changes() == diff  # the same text
    vcs_desk.generate_commit_message(diff)
    after = message_texts(ai_server.last_request.body.decode("utf-8"))

    for text, withheld in ((before, withheld_before), (after, withheld_after)):
        assert ("linked-secret" in text) != withheld
        assert (WITHHELD_LINK in text) == withheld
        assert APP_CHANGE in text


# -- A file kept in another encoding ------------------------------------------------------------


@pytest.mark.parametrize("kind", KINDS)
def test_a_latin1_staged_file_is_sent_with_its_stray_bytes_escaped(git_repo, ai_server, dialogue, kind):
    git_repo.write("app.py", "print('app')\n")
    git_repo.write("legacy.c", b"/* caf\xe9 */\n")
    git_repo.commit_all("init")
    git_repo.write("app.py", APP_CHANGE + "\n")
    git_repo.write("legacy.c", b"/* caf\xe9 */\n/* na\xefve */\n")
    git_repo.git("add", "app.py", "legacy.c")

    bodies = requests_after(kind, ai_server, dialogue)

    text = message_texts(bodies[-1])
    assert " /* caf\\xe9 */\n+/* na\\xefve */\n" in text
    assert git_repo.git("diff", "--cached", "--", "app.py") in text
    if kind.endswith("commit"):
        assert "feat: change app" in dialogue.output()


@pytest.mark.parametrize("kind", ["review", "review-concise"])
def test_an_untracked_latin1_file_is_sent_escaped_as_the_tracked_ones(git_repo, ai_server, dialogue, kind):
    git_repo.write("legacy.c", b"/* caf\xe9 */\n")
    git_repo.commit_all("init")
    git_repo.write("legacy.c", b"/* caf\xe9 */\n/* na\xefve */\n")
    git_repo.write("notes.txt", b"r\xe9sum\xe9\r\nfin\n")

    text = message_texts(requests_after(kind, ai_server, dialogue)[-1])

    assert " /* caf\\xe9 */\n+/* na\\xefve */\n" in text
    assert "\n+++ notes.txt\n@@ -0,0 +1,2 @@\n+r\\xe9sum\\xe9\n+fin" in text
    assert "\ufffd" not in text


# -- A home folder kept as a repository ------------------------------------------------------------

HOME_SECRETS = {
    ".config/gh/hosts.yml": "github.com:\n    oauth_token: gho_CONFIGSECRET\n",
    ".local/share/keyrings/login.keyring": "KEYRINGSECRET\n",
    ".mozilla/firefox/logins.json": '{"password": "BROWSERSECRET"}\n',
}


def home_git(home, *args):
    return subprocess.run(["git", *args], cwd=str(home), capture_output=True, check=True, text=True,
                          encoding="utf-8").stdout


@pytest.fixture
def home_repository(git_repo, tmp_path, monkeypatch, request):
    """HOME a folder kept as a repository in the layout asked for: `git init` in it, or a bare
    repository whose work tree it is (through `core.worktree` or `GIT_WORK_TREE`, git pointed at the
    repository by `GIT_DIR` as dotfiles managers do). A tracked `.bashrc` and `notes.txt` are
    changed; hidden untracked files hold secrets, beside an ordinary untracked `todo.txt`."""
    layout, show_untracked = request.param
    home = tmp_path / "home-repository"
    home.mkdir()
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.chdir(home)
    if layout == "git-init":
        home_git(home, "init", "--quiet", "-b", "main")
    else:
        bare = tmp_path / "dotfiles.git"
        home_git(tmp_path, "init", "--quiet", "--bare", "-b", "main", str(bare))
        monkeypatch.setenv("GIT_DIR", str(bare))
        home_git(home, "config", "core.bare", "false")
        if layout == "bare-core-worktree":
            home_git(home, "config", "core.worktree", str(home))
        else:
            monkeypatch.setenv("GIT_WORK_TREE", str(home))
    home_git(home, "config", "commit.gpgsign", "false")
    if show_untracked is not None:
        home_git(home, "config", "status.showUntrackedFiles", show_untracked)
    (home / ".bashrc").write_text("alias ll='ls -l'\n", encoding="utf-8")
    (home / "notes.txt").write_text("first\n", encoding="utf-8")
    home_git(home, "add", ".bashrc", "notes.txt")
    home_git(home, "commit", "--quiet", "-m", "dotfiles")
    with open(str(home / ".bashrc"), "a", encoding="utf-8") as bashrc:
        bashrc.write("export GH_TOKEN=ghp_BASHRCSECRET\n")
    (home / "notes.txt").write_text("first\nsecond\n", encoding="utf-8")
    for path, content in HOME_SECRETS.items():
        (home / path).parent.mkdir(parents=True, exist_ok=True)
        (home / path).write_text(content, encoding="utf-8")
    (home / "todo.txt").write_text("ordinary todo\n", encoding="utf-8")
    return home, show_untracked


def home_requests(kind, ai_server, dialogue):
    """Runs one request kind in the home folder (the commit dialogues after their offer to stage
    everything); the texts of the requests the server received."""
    return [message_texts(body) for body in requests_after(kind, ai_server, dialogue, chosen="notes.txt")]


HOME_LAYOUTS = [(layout, show) for layout in ("git-init", "bare-core-worktree", "bare-work-tree-variable")
                for show in (None, "no")]


@pytest.mark.parametrize("kind", ["plain-commit", "enhanced-commit", "review"])
@pytest.mark.parametrize("home_repository", HOME_LAYOUTS, indirect=True,
                         ids=["%s-%s" % (layout, "untracked-" + (show or "default")) for layout, show in HOME_LAYOUTS])
def test_a_home_folder_kept_as_a_repository_sends_no_hidden_file(home_repository, ai_server, dialogue, kind):
    home, show_untracked = home_repository
    ordinary = home_git(home, "diff", "--", "notes.txt")
    assert ordinary

    texts = home_requests(kind, ai_server, dialogue)

    for text in texts:
        for secret in ("BASHRCSECRET", "CONFIGSECRET", "KEYRINGSECRET", "BROWSERSECRET"):
            assert secret not in text
    text = texts[-1]
    # The ordinary file arrives byte for byte; a hidden file's section keeps its name.
    assert ordinary in text
    assert "a/.bashrc b/.bashrc" in text and WITHHELD_HOME_ENTRY in text
    if kind == "review":
        # The untracked files rendered are those git shows there.
        assert ("+ordinary todo" in text) == (show_untracked is None)
        assert ("\n#   .config/gh/hosts.yml\n" in text) == (show_untracked is None)


def test_outside_a_home_folder_hidden_files_and_untracked_ones_are_sent_as_before(git_repo, ai_server):
    git_repo.write(".eslintrc.json", '{"semi": true}\n')
    git_repo.commit_all("init")
    git_repo.git("config", "status.showUntrackedFiles", "no")
    git_repo.write(".eslintrc.json", '{"semi": false}\n')
    git_repo.write(".github/workflows/ci.yml", "on: push\n")
    diff = vcs_desk.get_unstaged_changes()
    assert "\n#   .github/workflows/ci.yml\n" in diff

    vcs_desk.generate_commit_message(diff)

    text = message_texts(ai_server.last_request.body.decode("utf-8"))
    assert diff in text and WITHHELD not in text


@pytest.mark.parametrize("home_repository", [("git-init", None), ("bare-work-tree-variable", None)], indirect=True,
                         ids=["git-init", "bare-work-tree-variable"])
def test_a_review_started_below_the_home_folder_sends_no_hidden_file(home_repository, ai_server, dialogue,
                                                                     monkeypatch):
    home, _ = home_repository
    below = home / "projects"
    below.mkdir()
    (below / "plan.txt").write_text("ordinary plan\n", encoding="utf-8")
    monkeypatch.chdir(below)

    (text,) = home_requests("review", ai_server, dialogue)

    assert "BASHRCSECRET" not in text and "a/.bashrc b/.bashrc" in text and WITHHELD_HOME_ENTRY in text
    assert home_git(home, "diff", "--", "notes.txt") in text and "+ordinary plan" in text
