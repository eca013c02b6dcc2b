"""Fixtures of the documentation generator tests."""

import pytest


@pytest.fixture
def project(tmp_path, monkeypatch):
    """An empty project directory that is the working directory of the test.

    It is a folder inside tmp_path, so that the test can put files outside the project in
    tmp_path itself.
    """
    root = tmp_path / "project"
    root.mkdir()
    monkeypatch.chdir(root)
    return root


@pytest.fixture(autouse=True)
def in_english(english):
    """Every documentation test runs in English."""
