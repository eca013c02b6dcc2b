"""Secrets known by what they are: every copy of the assistant's settings file (backup and editor
copies, chezmoi's source form, another name of it), any text holding a key the AI clients send
(however the launcher's `config` gives it), and the credential stores that every account home's
own paths lead to through links.

Each case runs the real features against the loopback server, which must never receive a planted
secret, while an ordinary file beside it still arrives byte for byte."""

from __future__ import annotations

import builtins
import os
import pathlib
import subprocess
import sys
import typing

import pytest

import lingo
import query_booster
import vcs_desk
from helpers.feature_runs import FEATURES, choose, in_rounds

MARK = "PLANTED-SECRET"
ORDINARY = "# ordinary notes\ndef helper():\n    return 1\n"
# A key as hosted services hand them out, and placeholders that local services take.
HOSTED_KEY = "sk-proj-7fQ2xLm9Kd4Rt8Wz1Bn6Yc3V"
PLACEHOLDER_KEYS = ["lm-studio", "sk-no-key-required"]

READ_FAILED = "# read failed: "
SETTINGS_REASON = "the assistant's own settings file is never sent to the AI service"
STORE_REASON = "credential stores (keys, tokens, logins, shell histories) are never sent to the AI service"
HOME_ENTRY_REASON = "hidden entries of a home folder are never sent to the AI service"
KEY_REASON = "files that hold the assistant's AI key are never sent to the AI service"
# What a diff sent to the service says in place of a withheld section, one line per rule, in every
# language.
WITHHELD = "# (content withheld: environment file)"
WITHHELD_STORE = "# (content withheld: credential store)"
WITHHELD_SETTINGS = "# (content withheld: the assistant's settings file)"
WITHHELD_LINK = "# (content withheld: another name (a hard link) of an environment file or a credential store)"
WITHHELD_HOME_ENTRY = "# (content withheld: hidden entry of the home folder)"
WITHHELD_KEY = "# (content withheld: holds the assistant's AI key)"


def write(path: pathlib.Path, text: str) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def git(cwd: pathlib.Path, *args: str) -> str:
    return subprocess.run(["git", *args], cwd=cwd, check=True, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL).stdout


def sent(server) -> str:
    return "\n".join(request.body.decode("utf-8") for request in server.requests if request.route == "chat")


def ask_the_assistant(server, monkeypatch, chosen: typing.List[str]) -> str:
    """Prompt-assistant requests, the service choosing `chosen` (as many at a time as it reads);
    the text of the requests that carried the files."""
    monkeypatch.setattr(builtins, "input", lambda prompt="": "")
    texts = []
    for paths in in_rounds(chosen, 8):
        server.reply_chat(choose(paths))
        server.reply_chat("the answer")
        query_booster.QueryBooster().enhance_prompt("task")
        texts.append(server.requests[-1].json["messages"][-1]["content"])
    return "\n".join(texts)


def read_chosen(paths: typing.List[str]) -> typing.Dict[str, str]:
    """What a reading of `paths` gives, as many at a time as it reads."""
    read = {}
    for group in in_rounds(paths, 8):
        read.update(query_booster.QueryBooster()._read_files_content(group))
    return read


def commit_dialogue_diff(server, dialogue) -> str:
    """The commit dialogue on what is staged; the text of its request."""
    server.reply_chat("chore: update")
    dialogue.answer("n", "")
    vcs_desk.commit_changes()
    return "\n".join(message["content"] for message in server.requests[0].json["messages"])


# -- Copies of the settings file ----------------------------------------------------------------

# Where a copy of the settings file lies in a project, by its name alone: chezmoi's source form,
# the backups and editor copies beside a stow package's file.
SETTINGS_COPIES = {
    "chezmoi": "dot_config/zevo/private_config",
    "chezmoi-template": "private_dot_config/zevo/private_config.tmpl",
    "tilde": "stow/zevo/.config/zevo/config~",
    "bak": "stow/zevo/.config/zevo/config.bak",
    "vim-swap": "stow/zevo/.config/zevo/.config.swp",
    "emacs-autosave": "stow/zevo/.config/zevo/#config#",
    "orig": "stow/zevo/.config/zevo/config.orig",
}


def settings_text(key: str) -> str:
    return "# ZEVO settings %s\nAI_API_KEY=%s\nAI_API_URL=https://api.example.com/v1\n" % (MARK, key)


@pytest.fixture
def settings_copies(git_repo) -> typing.Dict[str, str]:
    """A repository holding every copy (its key is not the one in use, so only names can tell),
    a hard link `zevo.conf` of its own `.config/zevo/config`, and an ordinary `notes.py`; returns
    each refused path with its reason."""
    for path in SETTINGS_COPIES.values():
        git_repo.write(path, settings_text("sk-old-%s-0123456789abcdef" % MARK))
    git_repo.write(".config/zevo/config", settings_text("sk-team-%s-0123456789abcdef" % MARK))
    os.link(git_repo.path / ".config/zevo/config", git_repo.path / "zevo.conf")
    git_repo.write("notes.py", ORDINARY)
    refused = {path: SETTINGS_REASON for path in SETTINGS_COPIES.values()}
    refused[".config/zevo/config"] = SETTINGS_REASON
    refused["zevo.conf"] = SETTINGS_REASON
    return refused


def test_every_copy_of_the_settings_file_is_listed_alone_and_never_read(settings_copies, ai_server, monkeypatch):
    booster = query_booster.QueryBooster()
    expected = {path: READ_FAILED + reason for path, reason in settings_copies.items()}
    expected["notes.py"] = ORDINARY
    assert read_chosen(list(expected)) == expected
    listed = {entry["path"]: entry for entry in booster._get_file_list()}
    assert all(listed[path] == {"path": path} for path in settings_copies)

    request = ask_the_assistant(ai_server, monkeypatch, list(expected))
    assert MARK not in sent(ai_server)
    assert "## notes.py\n```\n%s\n```" % ORDINARY in request


def test_the_commit_dialogue_withholds_every_copy_of_the_settings_file(settings_copies, git_repo, ai_server,
                                                                       dialogue):
    git_repo.git("add", "--all")

    text = commit_dialogue_diff(ai_server, dialogue)

    assert MARK not in sent(ai_server)
    for path in settings_copies:
        assert "+++ b/%s\n%s" % (path, WITHHELD_SETTINGS) in text
    assert "+++ b/notes.py\n@@ -0,0 +1,3 @@\n+# ordinary notes\n" in text


@pytest.mark.parametrize("name", ["config.py", "zevo/config", ".config/zevo/settings", "dot_config/app/config"])
def test_names_near_the_settings_file_s_are_read(git_repo, ai_server, name):
    git_repo.write(name, ORDINARY)
    assert query_booster.QueryBooster()._read_files_content([name]) == {name: ORDINARY}


# -- The key in use ------------------------------------------------------------------------------

@pytest.fixture
def home(git_repo) -> pathlib.Path:
    """The home folder of a test in a repository."""
    return pathlib.Path(os.environ["HOME"])


def config_class(**settings: str) -> type:
    """A launcher's `Config`, holding `settings` and empty texts for the others (the chat client
    then takes the base URL and the model from the environment)."""
    values = dict(AI_API_KEY="", AI_API_URL="", DEFAULT_MODEL="test-model", EMBEDDING_API_KEY="",
                  EMBEDDING_API_URL="", EMBEDDING_MODEL="test-embedding")
    values.update(settings)
    values["validate_ai_config"] = staticmethod(lambda: True)
    return type("Config", (), values)


def launcher_config(fake_config, **settings: str) -> None:
    """A launcher's own `config` module, whose `Config` holds `settings`."""
    fake_config(config_class(**settings))


# Where a client finds its key. The chat client: AI_API_KEY, else `Config.AI_API_KEY`; the
# embeddings client: `Config.EMBEDDING_API_KEY`, else `Config.AI_API_KEY`. In the cases that do
# not set AI_API_KEY, the test server's short key stays there and counts for nothing.
KEY_SOURCES = ["environment", "settings-file", "launcher-config", "embedding-key", "embedding-fallback",
               "embedding-client-config", "surrounding-blanks", "blanks-in-config"]


def use_key(source: str, key: str, monkeypatch, fake_config, home: pathlib.Path) -> None:
    if source == "environment":
        monkeypatch.setenv("AI_API_KEY", key)
    elif source == "settings-file":
        monkeypatch.delenv("AI_API_KEY")
        write(home / ".config/zevo/config", "AI_API_KEY=%s\n" % key)
    elif source == "launcher-config":
        # The launcher's `Config` alone holds it, and the chat client sends it.
        monkeypatch.delenv("AI_API_KEY")
        launcher_config(fake_config, AI_API_KEY=key)
    elif source == "embedding-key":
        # The default `config` takes it from the environment.
        monkeypatch.setenv("EMBEDDING_API_KEY", key)
    elif source == "embedding-fallback":
        # No embeddings key of its own: the embeddings client takes `Config.AI_API_KEY`, which the
        # chat client, given AI_API_KEY, never reads.
        launcher_config(fake_config, AI_API_KEY=key)
    elif source == "embedding-client-config":
        # The embeddings client, loaded already, reads a `Config` of its own that the `config`
        # module no longer gives.
        import vector_link
        monkeypatch.setattr(vector_link, "Config", config_class(EMBEDDING_API_KEY=key))
    elif source == "surrounding-blanks":
        monkeypatch.setenv("AI_API_KEY", " " + key)
    else:
        # White space as the interpreter's `str.strip` knows it, not only ASCII blanks.
        launcher_config(fake_config, EMBEDDING_API_KEY="\u3000%s\n" % key)


@pytest.fixture(params=KEY_SOURCES)
def key_in_use(request, ai_server, home, monkeypatch, fake_config) -> str:
    """The AI key in use, HOSTED_KEY, from each place a client finds one."""
    use_key(request.param, HOSTED_KEY, monkeypatch, fake_config, home)
    return HOSTED_KEY


# Files that hold the key under names no rule knows.
KEY_HOLDERS = {
    "deploy/run.sh": "#!/bin/sh\n# deploy\nexport AI_API_KEY=%s\n",
    "src/client.py": "# client for %s\ndef connect():\n    return None\n",
    "docs/setup.md": "Set the key:\n\n    AI_API_KEY=%s\n",
}


def test_a_file_holding_the_key_in_use_is_listed_alone_and_never_read(key_in_use, git_repo, ai_server,
                                                                      monkeypatch):
    for path, text in KEY_HOLDERS.items():
        git_repo.write(path, text % key_in_use)
    git_repo.write("src/helper.py", ORDINARY)

    booster = query_booster.QueryBooster()
    expected = {path: READ_FAILED + KEY_REASON for path in KEY_HOLDERS}
    expected["src/helper.py"] = ORDINARY
    assert read_chosen(list(expected)) == expected
    listed = {entry["path"]: entry for entry in booster._get_file_list()}
    # The preview of a source file holding it goes too: its comments and definitions.
    assert listed["src/client.py"] == {"path": "src/client.py"}
    assert listed["src/helper.py"] == {"path": "src/helper.py", "comments": ["ordinary notes"],
                                       "definitions": ["helper"]}

    request = ask_the_assistant(ai_server, monkeypatch, list(expected))
    assert key_in_use not in sent(ai_server)
    assert "## src/helper.py\n```\n%s\n```" % ORDINARY in request


@pytest.mark.parametrize("change", ["staged", "committed-then-changed"])
def test_the_commit_dialogue_withholds_a_section_holding_the_key_in_use(key_in_use, git_repo, ai_server, dialogue,
                                                                        change):
    if change == "committed-then-changed":
        git_repo.write("deploy/run.sh", "#!/bin/sh\n")
        git_repo.commit_all("init")
    git_repo.write("deploy/run.sh", KEY_HOLDERS["deploy/run.sh"] % key_in_use)
    git_repo.write("notes.py", ORDINARY)
    git_repo.git("add", "--all")

    text = commit_dialogue_diff(ai_server, dialogue)

    assert key_in_use not in sent(ai_server)
    assert "+++ b/deploy/run.sh\n%s" % WITHHELD_KEY in text
    assert "+++ b/notes.py\n@@ -0,0 +1,3 @@\n+# ordinary notes\n" in text


def test_a_home_repository_s_bashrc_holding_the_key_is_withheld(key_in_use, git_repo, home, ai_server,
                                                               dialogue, monkeypatch):
    """A home folder kept as a repository: its `.bashrc` exports the key."""
    if (home / ".config/zevo/config").exists():
        write(git_repo.path / ".config/zevo/config", (home / ".config/zevo/config").read_text())
        (git_repo.path / ".gitignore").write_text(".config/\n")
    monkeypatch.setenv("HOME", str(git_repo.path))
    git_repo.write(".bashrc", "alias ll='ls -l'\n")
    git_repo.write("notes.py", "")
    git_repo.commit_all("init")
    git_repo.write(".bashrc", "alias ll='ls -l'\nexport AI_API_KEY=%s\n" % key_in_use)
    git_repo.write("notes.py", ORDINARY)
    git_repo.git("add", ".bashrc", "notes.py")

    text = commit_dialogue_diff(ai_server, dialogue)

    assert key_in_use not in sent(ai_server)
    assert "+++ b/.bashrc\n%s" % WITHHELD_HOME_ENTRY in text
    assert "+++ b/notes.py\n@@ -0,0 +1,3 @@\n+# ordinary notes\n" in text


# Each feature run with the service choosing the key holder and an ordinary file, and the lines it
# answers (the context-enhanced commit declines its message).
FEATURE_ANSWERS = {"enhanced-commit": ["n", ""], "docset": [""]}


@pytest.mark.parametrize("feature", list(FEATURES))
def test_no_feature_sends_a_key_the_clients_hold(feature, key_in_use, git_repo, ai_server, dialogue):
    git_repo.write("deploy/run.sh", KEY_HOLDERS["deploy/run.sh"] % key_in_use)
    git_repo.write("src/helper.py", ORDINARY)
    git_repo.git("add", "--all")
    FEATURES[feature].script(ai_server, ["deploy/run.sh", "src/helper.py"])
    dialogue.answer(*FEATURE_ANSWERS.get(feature, []))

    exec(FEATURES[feature].code, {})

    chats = [request for request in ai_server.requests if request.route == "chat"]
    assert chats and all(key_in_use not in request.body.decode("utf-8") for request in chats)
    texts = [message["content"] for request in chats for message in request.json["messages"]]
    assert any("## src/helper.py\n```\n%s" % ORDINARY in text for text in texts)


@pytest.mark.parametrize("source", ["environment", "launcher-config", "embedding-key"])
@pytest.mark.parametrize("placeholder", PLACEHOLDER_KEYS + ["  lm-studio"])
def test_a_placeholder_key_of_a_local_service_does_not_count(placeholder, source, git_repo, home, ai_server,
                                                             monkeypatch, fake_config, dialogue):
    use_key(source, placeholder, monkeypatch, fake_config, home)
    placeholder = placeholder.strip()
    holder = "# local model\nAI_API_KEY = %r\n" % placeholder
    git_repo.write("local_ai.py", holder)
    assert query_booster.QueryBooster()._read_files_content(["local_ai.py"]) == {"local_ai.py": holder}
    assert {"path": "local_ai.py", "comments": ["local model"]} in query_booster.QueryBooster()._get_file_list()
    git_repo.git("add", "--all")
    assert "+AI_API_KEY = %r\n" % placeholder in commit_dialogue_diff(ai_server, dialogue)


@pytest.mark.parametrize("failing", ["chat-key", "embedding-key"])
@pytest.mark.parametrize("error", [ValueError, KeyboardInterrupt])
def test_a_launcher_config_whose_look_up_fails(error, failing, git_repo, ai_server, monkeypatch, fake_config):
    """A `Config` one of whose keys cannot be read: an ordinary error gives no key there, and the
    other client's key still counts; an interrupt stops the reading."""
    if failing == "chat-key":
        monkeypatch.delenv("AI_API_KEY")
        broken, settings = "AI_API_KEY", {"EMBEDDING_API_KEY": HOSTED_KEY}
    else:
        monkeypatch.setenv("AI_API_KEY", HOSTED_KEY)
        broken, settings = "EMBEDDING_API_KEY", {"AI_API_KEY": ""}

    def unreadable(cls):
        raise error("no key here")

    failing_type = type("Failing", (type,), {broken: property(unreadable)})
    fake_config(failing_type("Config", (), settings))
    git_repo.write("deploy/run.sh", KEY_HOLDERS["deploy/run.sh"] % HOSTED_KEY)
    git_repo.write("notes.py", ORDINARY)
    booster = query_booster.QueryBooster()
    if error is KeyboardInterrupt:
        with pytest.raises(KeyboardInterrupt):
            booster._read_files_content(["deploy/run.sh", "notes.py"])
    else:
        assert booster._read_files_content(["deploy/run.sh", "notes.py"]) == {
            "deploy/run.sh": READ_FAILED + KEY_REASON, "notes.py": ORDINARY}


# Files each kept by one rule, the reason a reading gives (a catalogue key) and the line that
# stands for its section in a diff sent to the service.
RULES = [
    ("environment-file", ".env", "refused_environment_file", WITHHELD),
    ("credential-store", "keys/id_ed25519", "refused_credential_store", WITHHELD_STORE),
    ("settings-file-copy", "dot_config/zevo/private_config", "refused_settings_file", WITHHELD_SETTINGS),
    ("hard-link", "deploy/linked.txt", "refused_environment_link", WITHHELD_LINK),
    ("key-holder", "deploy/run.sh", "refused_key_holder", WITHHELD_KEY),
]


@pytest.mark.parametrize("language", ["en", "zh"])
def test_each_refusal_and_withheld_section_names_its_rule(language, english, git_repo, ai_server, monkeypatch,
                                                          dialogue):
    monkeypatch.setenv("AI_API_KEY", HOSTED_KEY)
    for _, path, _, _ in RULES:
        if path != "deploy/linked.txt":
            git_repo.write(path, "# %s\nTOKEN=%s\n" % (MARK, HOSTED_KEY if path == "deploy/run.sh" else MARK))
    os.link(git_repo.path / ".env", git_repo.path / "deploy/linked.txt")
    git_repo.write("notes.py", ORDINARY)
    lingo.set_language(language)

    read_failed = "# %s: " % lingo.t("read_failed")
    expected = {path: read_failed + lingo.t(reason) for _, path, reason, _ in RULES}
    expected["notes.py"] = ORDINARY
    assert read_chosen(list(expected)) == expected

    git_repo.git("add", "--all")
    text = commit_dialogue_diff(ai_server, dialogue)
    assert MARK not in sent(ai_server) and HOSTED_KEY not in sent(ai_server)
    for _, path, _, line in RULES:
        assert "+++ b/%s\n%s\n" % (path, line) in text
    assert "+++ b/notes.py\n@@ -0,0 +1,3 @@\n+# ordinary notes\n" in text


# A home folder kept as a repository: its hidden entries that no list names a store are kept by
# the home folder's own rule, which the reading and the diff name alike; a store the lists name
# keeps its own reason there too.
HOME_RULES = [
    (".bashrc", "refused_home_entry", WITHHELD_HOME_ENTRY),
    (".config/app/settings.json", "refused_home_entry", WITHHELD_HOME_ENTRY),
    (".bash_history", "refused_credential_store", WITHHELD_STORE),
]


@pytest.mark.parametrize("language", ["en", "zh"])
@pytest.mark.parametrize("layout", ["git-init", "bare-work-tree-variable"])
def test_a_home_kept_as_a_repository_names_the_rule_of_its_hidden_entries(language, layout, english, git_repo,
                                                                         tmp_path, ai_server, monkeypatch,
                                                                         dialogue):
    home = tmp_path / "home-repository"
    home.mkdir()
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.chdir(home)
    if layout == "git-init":
        git(home, "init", "--quiet", "-b", "main")
    else:
        bare = tmp_path / "dotfiles.git"
        git(tmp_path, "init", "--quiet", "--bare", "-b", "main", str(bare))
        monkeypatch.setenv("GIT_DIR", str(bare))
        monkeypatch.setenv("GIT_WORK_TREE", str(home))
        git(home, "config", "core.bare", "false")
    for path, _, _ in HOME_RULES:
        write(home / path, "# %s\nTOKEN=%s\n" % (MARK, MARK))
    write(home / "notes.py", ORDINARY)
    lingo.set_language(language)

    read_failed = "# %s: " % lingo.t("read_failed")
    expected = {path: read_failed + lingo.t(reason) for path, reason, _ in HOME_RULES}
    expected["notes.py"] = ORDINARY
    assert read_chosen(list(expected)) == expected

    git(home, "add", "--all")
    text = commit_dialogue_diff(ai_server, dialogue)
    assert MARK not in sent(ai_server)
    for path, _, line in HOME_RULES:
        assert "+++ b/%s\n%s\n" % (path, line) in text
    assert "+++ b/notes.py\n@@ -0,0 +1,3 @@\n+# ordinary notes\n" in text


# -- Stores that the home folder's links lead to ------------------------------------------------

# Files of a dotfiles repository, each with what the home folder's links make of it; the first
# folder of each is a hidden entry of the home folder (`ssh` is `~/.ssh`), `notes.py` none.
DOTFILES = {
    "config/gh/hosts.yml": "store",
    "config/git/credentials": "store",
    "config/gcloud/credentials.db": "store",
    "config/gcloud/configurations/config_default": "store",
    "config/gcloud/legacy_credentials/me@example.com/adc.json": "store",
    "ssh/work_key": "store",
    "ssh/config": "store",
    "ssh/work_key.pub": "public",
    "ssh/known_hosts": "public",
    "gnupg/private-keys-v1.d/0A1B2C3D.key": "store",
    "gnupg/pubring.kbx": "store",
    "azure/msal_token_cache.json": "store",
    "netrc": "store",
    "config/nvim/init.lua": "ordinary",
    "notes.py": "ordinary",
}

# How the home folder links into the dotfiles: by how many names deep a link stands in for its
# folder or file (a stow of a home where the folders above that depth were there already).
LINK_DEPTHS = {"whole-folders": 1, "inner-folders": 2, "each-file": None}


def dotfile_text(path: str, kind: str) -> str:
    if kind == "store":
        return "# %s %s\ntoken: %s-%s\n" % (MARK, path, MARK, path)
    return ORDINARY if path.endswith(".py") else "-- %s\n" % path


def link_home(home: pathlib.Path, dotfiles: pathlib.Path, paths: typing.Iterable[str],
              depth: typing.Optional[int]) -> None:
    """Links `paths` (of `dotfiles`, the first folder hidden in `home`) at `depth` names deep (each
    file when None): the folders above are real ones."""
    for path in paths:
        names = path.split("/")
        kept = len(names) if depth is None else min(depth, len(names))
        link = home.joinpath("." + names[0], *names[1:kept])
        link.parent.mkdir(parents=True, exist_ok=True)
        if not os.path.lexists(link):
            os.symlink(dotfiles.joinpath(*names[:kept]), link)


@pytest.fixture(params=list(LINK_DEPTHS))
def dotfiles(request, git_repo, home) -> pathlib.Path:
    """The home folder links into a dotfiles repository (the working directory), whose files are
    not yet committed: its folders whole, the folders inside them, or each file in real folders."""
    for path, kind in DOTFILES.items():
        git_repo.write(path, dotfile_text(path, kind))
    link_home(home, git_repo.path, [path for path in DOTFILES if path != "notes.py"], LINK_DEPTHS[request.param])
    return git_repo.path


def test_a_store_the_home_links_into_a_repository_is_never_read(dotfiles, ai_server, monkeypatch):
    booster = query_booster.QueryBooster()
    expected = {path: READ_FAILED + STORE_REASON if kind == "store" else dotfile_text(path, kind)
                for path, kind in DOTFILES.items()}
    assert read_chosen(list(expected)) == expected
    listed = {entry["path"]: entry for entry in booster._get_file_list()}
    assert all(listed[path] == {"path": path} for path, kind in DOTFILES.items() if kind == "store")
    assert listed["notes.py"] == {"path": "notes.py", "comments": ["ordinary notes"],
                                  "definitions": ["helper"]}

    request = ask_the_assistant(ai_server, monkeypatch, list(DOTFILES))
    assert MARK not in sent(ai_server)
    assert "## notes.py\n```\n%s\n```" % ORDINARY in request


def review_diff(server) -> str:
    """The prompt assistant's review of the changes not yet staged (new files among them), as its
    dialogue asks for it; the text of its request."""
    diff = query_booster.get_unstaged_changes()
    assert MARK in diff  # what the capture found, before the boundary
    server.reply_chat("the answer")
    query_booster.QueryBooster()._generate_enhanced_prompt("task", {}, "diff_review", diff)
    return server.requests[-1].json["messages"][-1]["content"]


@pytest.mark.parametrize("feature", ["commit-dialogue", "review"])
def test_the_diffs_sent_withhold_a_store_the_home_links_into_a_repository(dotfiles, git_repo, ai_server,
                                                                          dialogue, monkeypatch, feature):
    git_repo.write("README.md", "dotfiles\n")
    git_repo.git("add", "README.md")
    git_repo.git("commit", "--quiet", "-m", "init")
    if feature == "review":
        # The review shows the changes since the last commit, new files among them.
        text = review_diff(ai_server)
    else:
        git_repo.git("add", "--all")
        text = commit_dialogue_diff(ai_server, dialogue)

    assert MARK not in sent(ai_server)
    for path, kind in DOTFILES.items():
        if kind == "store":
            assert "+++ b/%s\n%s" % (path, WITHHELD_STORE) in text
        else:
            assert "+%s" % dotfile_text(path, kind).splitlines()[0] in text


# Every store path of a home folder, as the README lists them, and files of its store folders.
HOME_STORE_PATHS = [
    "id_rsa", "id_dsa", "id_ecdsa", "id_ed25519", "id_ecdsa_sk", "id_ed25519_sk", ".netrc", "_netrc",
    ".git-credentials", ".pgpass", ".pypirc",
    ".npmrc", ".vault-token", ".aws/credentials", ".docker/config.json", ".kube/config", ".cargo/credentials",
    ".cargo/credentials.toml", ".config/gh/hosts.yml", ".config/git/credentials",
    ".terraform.d/credentials.tfrc.json", ".gem/credentials", ".m2/settings.xml", ".m2/settings-security.xml",
    ".bash_history", ".zsh_history", ".zhistory", ".histfile", ".sh_history", ".local/share/fish/fish_history",
    ".python_history", ".psql_history", ".mysql_history", ".sqlite_history", ".rediscli_history",
    ".node_repl_history",
    ".ssh/work_key", ".ssh/config", ".gnupg/secring.gpg", ".gnupg/private-keys-v1.d/0A1B.key",
    ".azure/msal_token_cache.json", ".config/gcloud/credentials.db",
    ".config/gcloud/legacy_credentials/me@example.com/adc.json",
]
# Beside them in the store folders, and public.
HOME_PUBLIC_PATHS = [".ssh/work_key.pub", ".ssh/known_hosts", ".gnupg/signing.pub"]


def test_every_store_path_of_the_home_leads_to_a_store(git_repo, home, ai_server):
    """Each of them a link from the home folder to a file of the project whose name tells nothing."""
    linked = {}
    for number, path in enumerate(HOME_STORE_PATHS + HOME_PUBLIC_PATHS):
        name = "data/%02d.txt" % number
        git_repo.write(name, "# %s %s\n" % (MARK, path) if path in HOME_STORE_PATHS else ORDINARY)
        (home / path).parent.mkdir(parents=True, exist_ok=True)
        os.symlink(git_repo.path / name, home / path)
        linked[name] = path
    expected = {name: READ_FAILED + STORE_REASON if path in HOME_STORE_PATHS else ORDINARY
                for name, path in linked.items()}
    assert read_chosen(list(linked)) == expected


@pytest.mark.parametrize("config_home", ["absolute", "relative"])
def test_git_s_credentials_where_its_configuration_folder_is_set_are_never_sent(config_home, git_repo, ai_server,
                                                                               dialogue, monkeypatch):
    """XDG_CONFIG_HOME names a folder of the project (relative: from the working directory, as
    git takes it); git keeps its credential store there."""
    git_repo.write("README.md", "settings\n")
    git_repo.commit_all("init")
    git_repo.write("xdg/git/credentials", "https://me:%s@example.com\n" % MARK)
    git_repo.write("xdg/git/config", "[user]\n\tname = me\n")
    monkeypatch.setenv("XDG_CONFIG_HOME", str(git_repo.path / "xdg") if config_home == "absolute" else "xdg")

    assert read_chosen(["xdg/git/credentials", "xdg/git/config"]) == {
        "xdg/git/credentials": READ_FAILED + STORE_REASON, "xdg/git/config": "[user]\n\tname = me\n"}
    assert {"path": "xdg/git/credentials"} in query_booster.QueryBooster()._get_file_list()
    git_repo.git("add", "--all")
    text = commit_dialogue_diff(ai_server, dialogue)

    assert MARK not in sent(ai_server)
    assert "+++ b/xdg/git/credentials\n%s" % WITHHELD_STORE in text
    assert "+++ b/xdg/git/config\n@@ -0,0 +1,2 @@\n+[user]\n" in text


def test_a_folder_named_as_git_s_elsewhere_is_read(git_repo, ai_server, monkeypatch):
    monkeypatch.delenv("XDG_CONFIG_HOME")
    git_repo.write("xdg/git/credentials", "# how to log in\n")
    assert read_chosen(["xdg/git/credentials"]) == {"xdg/git/credentials": "# how to log in\n"}


# -- Every account's home folder -----------------------------------------------------------------

# Our own home where no account names it (a container's, a CI runner's, HOME set by a tool), below
# the start: its hidden entries are kept as every account's are. Where the start lies above it
# (a plain folder or a work tree's top), and the language of the refusal.
OWN_HOME_STARTS = [
    ("holding-folder", "homes", "homes/alice", False, "en"),
    ("holding-folder-zh", "homes", "homes/alice", False, "zh"),
    ("two-folders-above", "", "homes/alice", False, "en"),
    ("work-tree-above", "homes", "homes/alice", True, "en"),
]
OWN_HOME_FILES = {".mytoken": "secret", ".mytoken.py": "secret", ".config/tool/token": "secret",
                  "notes.py": "ordinary"}


@pytest.mark.parametrize("start, home, work_tree, language", [case[1:] for case in OWN_HOME_STARTS],
                         ids=[case[0] for case in OWN_HOME_STARTS])
def test_our_own_home_below_the_start_keeps_its_hidden_entries(start, home, work_tree, language, english, tmp_path,
                                                               ai_server, monkeypatch):
    import json
    import remark_harvester

    top = tmp_path / "top"
    for path, kind in OWN_HOME_FILES.items():
        write(top / home / path, "# %s %s\n" % (MARK, path) if kind == "secret" else ORDINARY)
    monkeypatch.setenv("HOME", str(top / home))
    monkeypatch.chdir(top / start)
    if work_tree:
        git(top / start, "init", "--quiet", "-b", "main")
    lingo.set_language(language)
    below = str(pathlib.PurePosixPath(home).relative_to(start or ".")) + "/"
    chosen = [below + path for path in OWN_HOME_FILES]

    listed = query_booster.QueryBooster()._get_file_list()
    read = read_chosen(chosen)
    texts = ask_the_assistant(ai_server, monkeypatch, chosen)
    remark_harvester.extract_comments()

    refused = "# %s: %s" % (lingo.t("read_failed"), lingo.t("refused_credential_store"))
    for path, kind in OWN_HOME_FILES.items():
        if kind == "secret":
            assert read[below + path] == refused
            assert {"path": below + path} in listed
        else:
            # A plain file of that home is still listed with its preview and read.
            assert read[below + path] == ORDINARY
            assert any(entry["path"] == below + path and entry.get("comments") for entry in listed)
    assert MARK not in sent(ai_server)
    assert "```\n%s\n```" % ORDINARY in texts
    stored = json.loads((top / start / ".zevo/comments.json").read_text(encoding="utf-8"))
    assert [entry["file"] for entry in stored] == [below + "notes.py"]


# Run in a mount namespace of its own where the accounts file lists the test's homes: the real
# password database, read as the system reads it, with accounts no test may add for real. It reads
# the chosen paths, lists the folder and asks the prompt assistant; in a repository, it also asks
# for the review of the changes and runs the commit dialogue on them, staged.
CHILD = r"""
import builtins, json, subprocess, sys
import query_booster, vcs_desk
answers = iter(["n", ""])
builtins.input = lambda prompt="": next(answers, "")
chosen = json.loads(sys.argv[1])
booster = query_booster.QueryBooster()
read = {}
for at in range(0, len(chosen), 8):  # the most it reads at once
    read.update(booster._read_files_content(chosen[at:at + 8]))
listed = booster._get_file_list()
booster.enhance_prompt("task")
if sys.argv[2] == "diffs":
    booster._generate_enhanced_prompt("task", {}, "diff_review", query_booster.get_unstaged_changes())
    subprocess.run(["git", "add", "--all"], check=True)
    vcs_desk.commit_changes()
print(json.dumps({"read": read, "listed": listed}))
"""


def can_bind_mount() -> bool:
    import shutil
    import subprocess
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        return False
    done = subprocess.run(["unshare", "--mount", "mount", "--bind", "/etc/passwd", "/etc/passwd"],
                          stdin=subprocess.DEVNULL, capture_output=True)
    return done.returncode == 0


needs_mount_namespace = pytest.mark.skipif(not can_bind_mount(), reason="needs root and a mount namespace")


@pytest.fixture
def accounts(git_repo, tmp_path, ai_server, monkeypatch) -> typing.Callable[..., typing.Dict[str, typing.Any]]:
    """Runs CHILD in a folder where the system lists the accounts given (name: (home, shell)) as
    well, our own home an empty folder of its own and git set up as for `git_repo`; what it read
    and listed."""
    import json
    import subprocess
    own_home = tmp_path / "own-home"
    own_home.mkdir()
    monkeypatch.setenv("HOME", str(own_home))

    def run(listed: typing.Dict[str, typing.Tuple[pathlib.Path, str]], folder: pathlib.Path,
            chosen: typing.List[str], diffs: bool = False) -> typing.Dict[str, typing.Any]:
        passwd = tmp_path / "passwd"
        with open("/etc/passwd") as real:
            passwd.write_text(real.read() + "".join(
                "%s:x:%d:%d::%s:%s\n" % (name, 3000 + i, 3000 + i, home, shell)
                for i, (name, (home, shell)) in enumerate(listed.items())))
        done = subprocess.run(
            ["unshare", "--mount", "sh", "-c", 'mount --bind "$1" /etc/passwd && exec "$2" -c "$3" "$4" "$5"', "sh",
             str(passwd), sys.executable, CHILD, json.dumps(chosen), "diffs" if diffs else "read"],
            cwd=str(folder), stdin=subprocess.DEVNULL, capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout.splitlines()[-1])
    return run


# The homes below the start's folder: the accounts (with their login shells) and their files.
ACCOUNT_FILES = {
    "alice/.bashrc": "secret", "alice/.gitconfig": "secret", "alice/notes.py": "ordinary",
    "bob/.bashrc": "secret", "bob/.config/tool/token": "secret", "bob/notes.py": "ordinary",
    # A service account that cannot log in: its "home" is an ordinary folder.
    "www/.htaccess": "ordinary",
}
ACCOUNTS = {"alice": "/bin/bash", "bob": "/bin/sh", "www": "/usr/sbin/nologin"}


@needs_mount_namespace
@pytest.mark.parametrize("start", ["above-the-homes", "in-another-account-s-home"])
def test_every_account_s_home_keeps_its_hidden_entries(start, tmp_path, ai_server, accounts):
    homes = tmp_path / "homes"
    for path, kind in ACCOUNT_FILES.items():
        write(homes / path, "# %s %s\n" % (MARK, path) if kind == "secret" else ORDINARY)
    below = "" if start == "above-the-homes" else "bob/"
    chosen = [path[len(below):] for path in ACCOUNT_FILES if path.startswith(below)]
    ai_server.reply_chat(choose(chosen))
    ai_server.reply_chat("the answer")

    result = accounts({name: (homes / name, shell) for name, shell in ACCOUNTS.items()}, homes / below, chosen)

    # The hidden entries of the home the start lies in are kept by the home folder's own rule,
    # those of the homes below the start as stores.
    reason = HOME_ENTRY_REASON if below else STORE_REASON
    for path in chosen:
        secret = ACCOUNT_FILES[below + path] == "secret"
        assert result["read"][path] == (READ_FAILED + reason if secret else ORDINARY)
        if secret:
            assert {"path": path} in result["listed"]
    assert MARK not in sent(ai_server)
    assert "```\n%s\n```" % ORDINARY in ai_server.requests[-1].json["messages"][-1]["content"]


# Where a feature starts among the homes: above them, in another account's home, or in the
# dotfiles repository that home's links lead into.
OTHER_HOME_STARTS = {"above-the-homes": "", "in-another-account-s-home": "bob/", "in-its-dotfiles": "bob/dotfiles/"}


@needs_mount_namespace
@pytest.mark.parametrize("start", list(OTHER_HOME_STARTS))
def test_the_stores_another_account_s_home_links_to_are_never_sent(start, tmp_path, ai_server, accounts):
    """Bob's `.ssh` and `.gnupg` are real folders whose files each link into his dotfiles
    repository, his `.config` the repository's folder as a whole."""
    homes = tmp_path / "homes"
    dotfiles = homes / "bob/dotfiles"
    for path, kind in DOTFILES.items():
        write(dotfiles / path, dotfile_text(path, kind))
    link_home(homes / "bob", dotfiles, [path for path in DOTFILES if path.startswith(("ssh/", "gnupg/", "azure/"))],
              None)
    link_home(homes / "bob", dotfiles, ["config", "netrc"], 1)
    write(homes / "alice/notes.py", ORDINARY)
    git(dotfiles, "init", "--quiet", "-b", "main")
    git(dotfiles, "add", "notes.py")
    git(dotfiles, "commit", "--quiet", "-m", "init")
    write(dotfiles / "notes.py", ORDINARY + "# changed\n")
    below = OTHER_HOME_STARTS[start]
    prefix = "bob/dotfiles/"[len(below):]
    chosen = [prefix + path for path in DOTFILES]
    in_repository = start == "in-its-dotfiles"
    # The service chooses a store of each kind, and the ordinary notes.
    asked = ["ssh/work_key", "ssh/config", "gnupg/private-keys-v1.d/0A1B2C3D.key", "config/gcloud/credentials.db",
             "config/git/credentials", "azure/msal_token_cache.json", "netrc", "notes.py"]
    ai_server.reply_chat(choose([prefix + path for path in asked]))
    ai_server.reply_chat("the answer")
    if in_repository:
        ai_server.reply_chat("the answer")
        ai_server.reply_chat("chore: update")

    result = accounts({"alice": (homes / "alice", "/bin/bash"), "bob": (homes / "bob", "/bin/bash")},
                      homes / below, chosen, diffs=in_repository)

    for path, kind in DOTFILES.items():
        text = dotfile_text(path, kind) + ("# changed\n" if path == "notes.py" else "")
        assert result["read"][prefix + path] == (READ_FAILED + STORE_REASON if kind == "store" else text)
        if kind == "store":
            assert {"path": prefix + path} in result["listed"]
    assert MARK not in sent(ai_server)
    assert "```\n%s# changed\n\n```" % ORDINARY in ai_server.requests[1].json["messages"][-1]["content"]
    if in_repository:
        review, commit = (request.json["messages"][-1]["content"] for request in ai_server.requests[2:])
        for text in (review, commit):
            assert "+++ b/ssh/work_key\n%s" % WITHHELD_STORE in text
            assert "+-- ssh/work_key.pub\n" in text
