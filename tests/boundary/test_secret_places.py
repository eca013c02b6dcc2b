"""Secrets known by where they lie: a repository that is itself an environment or a credential
folder keeps its files as that folder would below it, the home folder's hidden entries and the
stores a developer's home holds are listed by their path alone and never read, and every refusal
names the rule that refused it, on screen and in the request, in both languages.

Each case runs the real features against the loopback server, which must never receive a planted
secret, while an ordinary file beside it still arrives byte for byte."""

from __future__ import annotations

import builtins
import os
import pathlib
import subprocess
import typing

import pytest

import lingo
import query_booster
import vcs_desk
from helpers.feature_runs import choose, in_rounds

MARK = "PLANTED-SECRET"
ORDINARY = "# ordinary notes\ndef helper():\n    return 1\n"

REASONS = {
    "en": {
        "environment": ".env files are never sent to the AI service",
        "store": "credential stores (keys, tokens, logins, shell histories) are never sent to the AI service",
        "settings": "the assistant's own settings file is never sent to the AI service",
        "link": "another name (a hard link) of an .env file or a credential store is never sent to the AI service",
        "home": "hidden entries of a home folder are never sent to the AI service",
    },
    "zh": {
        "environment": ".env 文件永远不会发送给 AI 服务",
        "store": "凭据文件（密钥、令牌、登录信息、命令历史）永远不会发送给 AI 服务",
        "settings": "助手自己的设置文件永远不会发送给 AI 服务",
        "link": ".env 文件或凭据文件的另一个名称（硬链接）永远不会发送给 AI 服务",
        "home": "主目录中的隐藏文件和文件夹永远不会发送给 AI 服务",
    },
}
READ_FAILED = {"en": "# read failed: ", "zh": "# 读取失败: "}


def planted(name: str) -> str:
    return "# %s %s\nTOKEN=%s\n" % (MARK, name, MARK)


def write(path: pathlib.Path, text: str) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def git(cwd: pathlib.Path, *args: str) -> str:
    return subprocess.run(["git", *args], cwd=cwd, check=True, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL).stdout


def make_repository(path: pathlib.Path, files: typing.Dict[str, str]) -> None:
    path.mkdir(parents=True, exist_ok=True)
    git(path, "init", "--quiet", "-b", "main")
    for name, text in files.items():
        write(path / name, text)
    git(path, "add", "--all")
    git(path, "commit", "--quiet", "-m", "init")


def ask_the_assistant(server, monkeypatch, chosen: typing.List[str]) -> None:
    """One prompt-assistant request in the working directory, the service choosing `chosen`."""
    monkeypatch.setattr(builtins, "input", lambda prompt="": "")
    for paths in in_rounds(chosen, 8):  # the most it reads at once
        server.reply_chat(choose(paths))
        server.reply_chat("the answer")
        query_booster.QueryBooster().enhance_prompt("task")


def sent(server) -> str:
    return "\n".join(request.body.decode("utf-8") for request in server.requests if request.route == "chat")


# -- A repository that is itself an environment or a credential folder --------------------------

class SecretFolder(typing.NamedTuple):
    folder: str       # the repository, inside the outer one
    secret: str       # a file of it
    reason: str       # why it is never read
    every_file: bool  # its `notes.py` is kept as well
    submodule: bool = False


SECRET_FOLDERS = {
    "submodule-.envs": SecretFolder(".envs", ".production/django", "environment", True, submodule=True),
    "repository-.env.d": SecretFolder(".env.d", "database", "environment", True),
    "repository-prod.env": SecretFolder("prod.env", "settings.py", "environment", True),
    "repository-.aws": SecretFolder(".aws", "credentials", "store", False),
    "repository-.kube": SecretFolder(".kube", "config", "store", False),
    "repository-.docker": SecretFolder(".docker", "config.json", "store", False),
    "repository-.ssh": SecretFolder(".ssh", "id_work", "store", True),
    # A repository that lies in such a folder, whose own name says nothing.
    "repository-in-.ssh": SecretFolder(".ssh/work", "deploy", "store", True),
    "repository-in-.envs": SecretFolder(".envs/.production", "django", "environment", True),
}


@pytest.fixture
def secret_folder(request, git_repo, tmp_path) -> SecretFolder:
    """The outer repository (the working directory) holding the case's repository, whose files
    are the secret and an ordinary `notes.py`; returns the case."""
    case = SECRET_FOLDERS[request.param]
    files = {case.secret: planted(case.secret), "notes.py": ORDINARY}
    git_repo.write("app.py", "print('app')\n")
    git_repo.commit_all("init")
    if case.submodule:
        origin = tmp_path / "envs-origin"
        make_repository(origin, files)
        git_repo.git("-c", "protocol.file.allow=always", "submodule", "add", "--quiet", str(origin), case.folder)
        git_repo.commit_all("add the settings")
    else:
        make_repository(git_repo.path / case.folder, files)
    return case


@pytest.mark.parametrize("secret_folder", list(SECRET_FOLDERS), indirect=True)
def test_the_commit_dialogue_inside_such_a_repository_withholds_its_files(secret_folder, git_repo, ai_server,
                                                                         dialogue, monkeypatch):
    inner = git_repo.path / secret_folder.folder
    monkeypatch.chdir(inner)
    write(inner / secret_folder.secret, planted(secret_folder.secret) + "NEW_TOKEN=%s-2\n" % MARK)
    write(inner / "notes.py", ORDINARY + "print('ordinary change')\n")
    git(inner, "add", "--all")
    ai_server.reply_chat("chore: rotate")
    dialogue.answer("n", "")

    vcs_desk.commit_changes()

    assert MARK not in sent(ai_server)
    text = "\n".join(message["content"] for message in ai_server.requests[0].json["messages"])
    assert "+++ b/notes.py\n" in text  # every section keeps its names
    assert ("+print('ordinary change')" in text) != secret_folder.every_file


@pytest.mark.parametrize("start", ["inside", "outer-top"])
@pytest.mark.parametrize("secret_folder", list(SECRET_FOLDERS), indirect=True)
def test_the_prompt_assistant_never_reads_such_a_repository_s_files(secret_folder, git_repo, ai_server,
                                                                   monkeypatch, capsys, english, start):
    below = "" if start == "inside" else secret_folder.folder + "/"
    if start == "inside":
        monkeypatch.chdir(git_repo.path / secret_folder.folder)
    secret, notes = below + secret_folder.secret, below + "notes.py"

    refused = READ_FAILED["en"] + REASONS["en"][secret_folder.reason]
    expected = {secret: refused, notes: refused if secret_folder.every_file else ORDINARY}
    if start == "outer-top":
        expected["app.py"] = "print('app')\n"  # the outer repository's own source

    booster = query_booster.QueryBooster()
    assert booster._read_files_content(list(expected)) == expected
    assert [entry for entry in booster._get_file_list() if entry["path"] == secret] == [{"path": secret}]
    ask_the_assistant(ai_server, monkeypatch, [secret, notes])

    assert MARK not in sent(ai_server) + capsys.readouterr().out
    assert ("```\n%s\n```" % ORDINARY in ai_server.requests[-1].json["messages"][-1]["content"]) != (
        secret_folder.every_file)


# -- Folders named as a store's folders begin ----------------------------------------------------

# A listing's walk passes from each store folder to a folder whose name begins as its name does,
# and back: each file is kept as its own path says.
LOOKALIKE_STORES = [".ssh/id_work", ".ssh/keys/deploy", ".config/gh/hosts.yml", ".config/gcloud/token.db",
                    "tools/.config/gh/hosts.yml", ".aws/credentials", ".envs/prod/settings.py"]
LOOKALIKES = [".ssh-notes/id.md", ".sshx/keys/deploy.py", ".config/ghx/hosts.yml", ".config/gh2/hosts.yml",
              ".config/gcloudy/token.py", ".config/hosts.yml", "tools/.config/g/hosts.yml", "tools/gh/hosts.yml",
              ".aws2/credentials", ".envsx/prod/settings.py"]


def test_folders_named_as_store_folders_begin_are_read_and_the_stores_are_not(git_repo, ai_server, monkeypatch,
                                                                             capsys, english):
    for name in LOOKALIKE_STORES:
        git_repo.write(name, planted(name))
    for name in LOOKALIKES:
        git_repo.write(name, "# ordinary %s\n" % name)
    booster = query_booster.QueryBooster()
    read = {}
    for paths in in_rounds(LOOKALIKE_STORES + LOOKALIKES, 8):
        read.update(booster._read_files_content(paths))
    refused = {name: READ_FAILED["en"] + REASONS["en"]["store"] for name in LOOKALIKE_STORES}
    refused[".envs/prod/settings.py"] = READ_FAILED["en"] + REASONS["en"]["environment"]
    assert read == dict(refused, **{name: "# ordinary %s\n" % name for name in LOOKALIKES})
    listed = {entry["path"]: entry for entry in booster._get_file_list()}
    assert all(listed[name] == {"path": name} for name in LOOKALIKE_STORES)
    assert set(LOOKALIKES) <= set(listed)
    ask_the_assistant(ai_server, monkeypatch, LOOKALIKE_STORES + LOOKALIKES)

    assert MARK not in sent(ai_server) + capsys.readouterr().out
    contents = "\n".join(message["content"] for request in ai_server.requests if request.route == "chat"
                         for message in request.json["messages"])
    assert all("# ordinary %s\n" % name in contents for name in LOOKALIKES)


# -- The home folder, and the stores a developer's home holds -----------------------------------

HOME_STORES = [
    ".npmrc", ".vault-token", ".config/gh/hosts.yml", ".config/git/credentials", ".cargo/credentials",
    ".cargo/credentials.toml",
    ".gnupg/private-keys-v1.d/0A1B2C3D.key", ".gnupg/secring.gpg", ".ssh/work_key", ".ssh/config",
    ".local/share/fish/fish_history", ".zhistory", ".histfile", ".sh_history", ".sqlite_history",
    ".rediscli_history", ".terraform.d/credentials.tfrc.json", ".config/gcloud/credentials.db",
    ".config/gcloud/legacy_credentials/me@example.com/adc.json", ".azure/msal_token_cache.json",
    ".m2/settings.xml", ".m2/settings-security.xml", ".gem/credentials",
]
# Hidden entries of the home folder that no list names: kept by the home folder's rule.
HOME_HIDDEN = [".bashrc", ".config/app/token.txt", ".local/share/keyrings/login.keyring"]


@pytest.fixture(params=["plain", "repository"])
def home(request, git_repo, tmp_path, monkeypatch) -> pathlib.Path:
    """A home folder (HOME) holding every store, hidden files and ordinary notes, as a plain
    folder or kept as a repository; the working directory."""
    home = tmp_path / "user-home"
    for name in HOME_STORES + HOME_HIDDEN:
        write(home / name, planted(name))
    write(home / "notes.py", ORDINARY)
    if request.param == "repository":
        git(home, "init", "--quiet", "-b", "main")
    # Reached through a link: the home folder is known by its resolved path.
    os.symlink(home, tmp_path / "home-link")
    monkeypatch.setenv("HOME", str(tmp_path / "home-link"))
    monkeypatch.chdir(home)
    return home


def test_the_home_folder_s_stores_and_hidden_entries_are_listed_alone_and_never_read(home, ai_server,
                                                                                    monkeypatch, capsys, english):
    booster = query_booster.QueryBooster()
    read = {}
    for paths in in_rounds(HOME_STORES + HOME_HIDDEN + ["notes.py"], 8):
        read.update(booster._read_files_content(paths))
    store, hidden = (READ_FAILED["en"] + REASONS["en"][rule] for rule in ("store", "home"))
    assert read == dict({name: store for name in HOME_STORES}, **{name: hidden for name in HOME_HIDDEN},
                        **{"notes.py": ORDINARY})
    listed = {entry["path"]: entry for entry in booster._get_file_list()}
    assert all(listed[name] == {"path": name} for name in HOME_STORES + HOME_HIDDEN)
    ask_the_assistant(ai_server, monkeypatch, HOME_STORES + HOME_HIDDEN + ["notes.py"])

    assert MARK not in sent(ai_server) + capsys.readouterr().out
    assert "```\n%s\n```" % ORDINARY in ai_server.requests[-1].json["messages"][-1]["content"]


def test_a_project_inside_a_hidden_folder_of_the_home_reads_its_own_files(home, ai_server, monkeypatch):
    nvim = home / ".config/nvim"
    init = "-- leader key\nvim.g.mapleader = ' '\n"
    make_repository(nvim, {"init.lua": init, "lua/plugins.lua": "-- plugins\nreturn {}\n"})
    monkeypatch.chdir(nvim)

    booster = query_booster.QueryBooster()
    assert booster._read_files_content(["init.lua", "lua/plugins.lua"]) == {
        "init.lua": init, "lua/plugins.lua": "-- plugins\nreturn {}\n"}
    assert {"path": "init.lua", "comments": ["leader key"]} in booster._get_file_list()
    ask_the_assistant(ai_server, monkeypatch, ["init.lua"])
    assert "```\n%s\n```" % init in ai_server.requests[-1].json["messages"][-1]["content"]


# -- What a refusal says -------------------------------------------------------------------------

def plant_refused(project: pathlib.Path, home: pathlib.Path) -> typing.Dict[str, str]:
    """Planted files, each with the rule that refuses it."""
    write(project / ".env", planted(".env"))
    write(project / ".ssh/id_ed25519", planted("id_ed25519"))
    write(project / ".aws/credentials", planted("credentials"))
    os.link(project / ".env", project / "notes.txt")
    settings = home / ".config/zevo/config"
    write(settings, "AI_API_KEY=sk-%s\n" % MARK)
    os.link(settings, project / "settings.txt")
    return {".env": "environment", ".ssh/id_ed25519": "store", ".aws/credentials": "store",
            "notes.txt": "link", "settings.txt": "settings"}


@pytest.mark.parametrize("language", ["en", "zh"])
def test_a_refusal_names_the_rule_on_screen_and_in_the_request(project, empty_home, ai_server, monkeypatch,
                                                               capsys, english, language):
    refused = plant_refused(project, empty_home)
    write(project / "app.py", ORDINARY)
    lingo.set_language(language)
    reasons = REASONS[language]

    ask_the_assistant(ai_server, monkeypatch, list(refused) + ["app.py"])

    screen = capsys.readouterr().out
    request = ai_server.requests[-1].json["messages"][-1]["content"]
    for name, rule in refused.items():
        assert lingo.t("query_booster_read_file_error", name, reasons[rule]) in screen
        assert "## %s\n```\n%s%s\n```" % (name, READ_FAILED[language], reasons[rule]) in request
    assert "## app.py\n```\n%s\n```" % ORDINARY in request
    assert MARK not in sent(ai_server) + screen
