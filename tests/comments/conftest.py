"""Fixtures of the comment-harvester tests."""

import importlib.util
from pathlib import Path

import pytest

BENCH = Path(__file__).resolve().parents[2] / "bench"


@pytest.fixture(scope="session")
def plain_harvester_class():
    """The plain-Python harvester of the benchmark, the reference the native one is compared with."""
    spec = importlib.util.spec_from_file_location("plain_harvester", BENCH / "plain_harvester.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.PlainHarvester


@pytest.fixture
def project(tmp_path, monkeypatch):
    """An empty project directory that is the working directory of the test."""
    monkeypatch.chdir(tmp_path)
    return tmp_path
