"""Which files are environment files: their content is never read for the AI service, and a
listing shows them by their path alone. Names of every letter case, copies and editor backups
count; source files and documents about the environment do not. Every file inside an environment
folder (one named as an environment file, or `.envs`) is one too, and a diff sent to the service
withholds its lines."""

from __future__ import annotations

import os

import pytest

import docs_writer
import query_booster
import vcs_desk

SECRET = "# API_KEY=S3CRET\ndef leak(): pass\n"
REFUSED = "# read failed: .env files are never sent to the AI service"
REFUSED_STORE = "# read failed: credential stores (keys, tokens, logins, shell histories) are never sent to the AI service"
REFUSED_LINK = ("# read failed: another name (a hard link) of an .env file or a credential store is never sent to "
                "the AI service")

ENVIRONMENT_FILES = [
    ".env", ".env.local", ".env.production", ".env_test", ".env.sh", ".env_dev.py", ".envrc",
    # other letter cases
    ".ENV", ".Env.Local", "PROD.ENV",
    # copies and variants
    ".env-local", ".env copy", "env", "env.local", "env.production", "env.sh", "env.json",
    "prod.env", "secrets.env.txt", "staging.env.example", "prod.env copy",
    # editor backups and swap files
    ".env~", "#.env#", ".#.env", ".env.swp", ".prod.env.swp", ".envrc.orig", ".env.bak", "prod.env~",
    "Prod.ENV.bak",
    # swap files of dot names keep the name's own dot
    ".envrc.swp", ".env_test.swp", ".env-local.swp", ".env copy.swp", ".ENVRC.SWO", ".Env.Local.swx",
]

SOURCE_FILES = [
    "environment.py", "envoy.conf", "dotenv.py", "env.py", "env.ts", "env.d.ts", "config.env.js",
    "env.md", "venv.txt", ".envoy.yaml", ".environment", "my.environment.json", "prevent.txt",
    "development.txt", ".environment.swp",
]


def write(project, name):
    (project / name).write_text(SECRET)


@pytest.mark.parametrize("name", ENVIRONMENT_FILES)
def test_an_environment_file_is_never_read(project, english, name):
    write(project, name)
    assert docs_writer.DocsWriter()._read_files_content([name]) == {name: REFUSED}
    assert query_booster.QueryBooster()._read_files_content([name]) == {name: REFUSED}
    # Listed by its path alone: neither its comments nor its definitions are taken from it.
    assert [entry for entry in docs_writer.DocsWriter()._get_file_list() if entry["path"] == name] == [
        {"path": name}]


@pytest.mark.parametrize("name", SOURCE_FILES)
def test_a_source_or_document_about_the_environment_is_read(project, english, name):
    write(project, name)
    assert docs_writer.DocsWriter()._read_files_content([name]) == {name: SECRET}


# Files inside an environment folder. The Python sources show that such a file is listed by its
# path alone even where a listing would take comments and definitions from it.
ENVIRONMENT_FOLDER_FILES = [
    ".envs/.production/.django", ".envs/.local/.postgres", ".ENVS/.staging/settings.py", ".env/secrets",
    ".env.d/database", "prod.env/x", "Prod.Env/settings.py", "config/.envs/.production/.django",
    "deploy/staging.env/app.py", ".env.bak/secrets",
]

# Folders whose names merely resemble one: their sources are read and listed as ever. ("env/"
# itself is a virtual environment's folder, which the listings skip.)
SOURCE_FOLDER_FILES = [
    "environment/settings.py", "envs/cartpole.py", "Env/cartpole.py", "envoy/proxy.py", "dotenv/main.py",
    "config.env.js/index.py", "src/env.py/inner.py",
]


def listed(listing, path):
    return [entry for entry in listing if entry["path"] == path]


def write_at(project, path, text=SECRET):
    (project / path).parent.mkdir(parents=True, exist_ok=True)
    (project / path).write_text(text)


@pytest.mark.parametrize("path", ENVIRONMENT_FOLDER_FILES)
def test_a_file_in_an_environment_folder_is_never_read(project, english, path):
    write_at(project, path)
    assert docs_writer.DocsWriter()._read_files_content([path]) == {path: REFUSED}
    assert query_booster.QueryBooster()._read_files_content([path]) == {path: REFUSED}
    # The prompt assistant's listing enters hidden folders; the documentation listing does not.
    assert listed(query_booster.QueryBooster()._get_file_list(), path) == [{"path": path}]
    hidden = any(part.startswith(".") for part in path.split("/")[:-1])
    assert listed(docs_writer.DocsWriter()._get_file_list(), path) == ([] if hidden else [{"path": path}])


@pytest.mark.parametrize("path", SOURCE_FOLDER_FILES)
def test_a_source_in_a_folder_that_only_resembles_one_is_read_and_listed(project, english, path):
    write_at(project, path)
    assert query_booster.QueryBooster()._read_files_content([path]) == {path: SECRET}
    assert listed(query_booster.QueryBooster()._get_file_list(), path) == [
        {"path": path, "comments": ["API_KEY=S3CRET"], "definitions": ["leak"]}]


@pytest.mark.parametrize("kind", ["symbolic-link", "hard-link"])
def test_another_name_of_a_file_in_an_environment_folder_is_never_read(project, english, kind):
    write_at(project, ".envs/.production/.django")
    if kind == "symbolic-link":
        os.symlink(".envs/.production/.django", project / "notes.py")
    else:
        os.link(project / ".envs/.production/.django", project / "notes.py")

    # A symbolic link is judged by the path it leads to; a hard link by what the file is.
    refused = REFUSED if kind == "symbolic-link" else REFUSED_LINK
    assert docs_writer.DocsWriter()._read_files_content(["notes.py"]) == {"notes.py": refused}
    assert query_booster.QueryBooster()._read_files_content(["notes.py"]) == {"notes.py": refused}
    assert listed(query_booster.QueryBooster()._get_file_list(), "notes.py") == [{"path": "notes.py"}]


# -- Credential stores --------------------------------------------------------------------------

# Where tools keep credentials, and what was typed at a prompt: treated as environment files are,
# in any letter case, with copies and editor backups.
CREDENTIAL_STORES = [
    ".ssh/id_rsa", ".ssh/id_dsa", ".ssh/id_ecdsa", ".ssh/id_ed25519", ".ssh/id_ecdsa_sk", ".ssh/id_ed25519_sk",
    ".netrc", "_netrc", ".git-credentials", ".pgpass", ".pypirc", ".aws/credentials", ".docker/config.json",
    ".kube/config", ".bash_history", ".zsh_history", ".python_history", ".psql_history", ".mysql_history",
    ".node_repl_history",
    # the stores a developer's home holds, wherever they lie
    ".npmrc", ".vault-token", ".cargo/credentials", ".cargo/credentials.toml", ".config/gh/hosts.yml",
    ".config/git/credentials", ".terraform.d/credentials.tfrc.json", ".gem/credentials", ".m2/settings.xml",
    ".m2/settings-security.xml",
    ".ssh/deploy_key", ".ssh/config", "deploy/.ssh/github", ".gnupg/private-keys-v1.d/A1B2.key", ".gnupg/secring.gpg",
    ".config/gcloud/credentials.db", ".config/gcloud/legacy_credentials/me/adc.json", ".azure/msal_token_cache.json",
    "fish_history", ".local/share/fish/fish_history", ".zhistory", ".histfile", ".sh_history", ".sqlite_history",
    ".rediscli_history",
    # other letter cases, copies and editor backups
    "ID_RSA", ".Netrc", ".AWS/Credentials", "keys/id_ed25519.bak", "id_rsa~", "#.pgpass#", ".bash_history.swp",
    ".id_rsa.swp", ".kube/config.orig", ".docker/config.json~", ".NPMRC", ".npmrc.bak", ".Config/GH/hosts.yml~",
    ".SSH/deploy_key", ".zhistory~", ".Config/Git/credentials.bak",
]

# Public keys, other settings and sources: read as ever.
NOT_CREDENTIALS = [
    ".ssh/id_rsa.pub", ".ssh/id_ed25519_sk.pub", ".ssh/known_hosts", ".aws/config", "credentials", "config",
    "src/config.json", ".docker/daemon.json", "kube/config", "netrc.py", "history.py", "id_map.py",
    ".ssh/deploy_key.pub", ".ssh/known_hosts.old", ".gnupg/signing.pub", ".config/gh/config.yml", "gh/hosts.yml",
    ".cargo/config.toml", ".m2/repository/app.pom", "settings.xml", "npmrc.md", "histfile.py", ".config/nvim/init.lua",
    ".config/git/config", ".config/git/ignore", "git/credentials",
]


@pytest.mark.parametrize("path", CREDENTIAL_STORES)
def test_a_credential_store_is_listed_by_its_path_alone_and_never_read(project, english, path):
    write_at(project, path)
    assert query_booster.QueryBooster()._read_files_content([path]) == {path: REFUSED_STORE}
    assert listed(query_booster.QueryBooster()._get_file_list(), path) == [{"path": path}]


@pytest.mark.parametrize("path", NOT_CREDENTIALS)
def test_a_file_that_only_resembles_a_credential_store_is_read(project, english, path):
    write_at(project, path)
    assert query_booster.QueryBooster()._read_files_content([path]) == {path: SECRET}


# -- What a commit message request carries ----------------------------------------------------

LIVE_SECRET = "sk-live-secret"
WITHHELD = "# (content withheld: environment file)"
WITHHELD_STORE = "# (content withheld: credential store)"

# Each path with the line that names its rule in place of its content.
WITHHELD_PATHS = [(path, WITHHELD) for path in [".envs/.production/.django", "prod.env/x", ".env/secrets",
                                                ".envrc.swp", ".env copy.swp"]] + [
    (path, WITHHELD_STORE) for path in [".netrc", ".aws/credentials", ".ssh/id_ed25519", ".bash_history", ".npmrc",
                                        ".config/gh/hosts.yml", ".ssh/deploy_key", ".gnupg/private-keys-v1.d/A1B2.key",
                                        ".azure/accessTokens.json", ".zhistory", ".config/git/credentials"]]


@pytest.mark.parametrize("path, line", WITHHELD_PATHS, ids=[path for path, _ in WITHHELD_PATHS])
def test_a_staged_environment_file_is_withheld_from_the_commit_message_request(git_repo, ai_server, dialogue,
                                                                               path, line):
    git_repo.write("app.py", "print('app')\n")
    git_repo.commit_all("init")
    git_repo.write("app.py", "print('changed app')\n")
    git_repo.write(path, "DJANGO_SECRET_KEY=%s\nexport API_KEY=%s\n" % (LIVE_SECRET, LIVE_SECRET))
    git_repo.git("add", "app.py", path)
    ai_server.reply_chat("feat: change app")
    dialogue.answer("n", "")

    vcs_desk.commit_changes()

    (request,) = ai_server.requests
    assert LIVE_SECRET not in request.body.decode("utf-8")
    text = "\n".join(message["content"] for message in request.json["messages"])
    # The section keeps its names (git ends a name with a blank by a tab) and loses its lines.
    tab = "\t" if " " in path else ""
    assert "diff --git a/%s b/%s\nnew file mode 100644\n--- /dev/null\n+++ b/%s%s\n%s\n" % (
        path, path, path, tab, line) in text
    assert "print('changed app')" in text  # the other file is sent as it is
