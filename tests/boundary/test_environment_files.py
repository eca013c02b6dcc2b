"""Which files are environment files: their content is never read for the AI service, and a
listing shows them by their path alone. Names of every letter case, copies and editor backups
count; source files and documents about the environment do not."""

from __future__ import annotations

import pytest

import docs_writer
import query_booster

SECRET = "# API_KEY=S3CRET\ndef leak(): pass\n"
REFUSED = "# read failed: .env files are never sent to the AI service"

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
]

SOURCE_FILES = [
    "environment.py", "envoy.conf", "dotenv.py", "env.py", "env.ts", "env.d.ts", "config.env.js",
    "env.md", "venv.txt", ".envoy.yaml", ".environment", "my.environment.json", "prevent.txt",
    "development.txt",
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
