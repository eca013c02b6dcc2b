"""Fixtures of the comment-harvester tests."""

import pytest


@pytest.fixture
def project(tmp_path, monkeypatch):
    """An empty project directory that is the working directory of the test.

    It is tmp_path itself, so that the folders a test makes with tmp_path_factory sit beside it
    and are reached from it as ``../<name>``.
    """
    monkeypatch.chdir(tmp_path)
    return tmp_path
