"""Fixtures of the documentation generator tests."""

import importlib.util
from pathlib import Path

import pytest


BENCH = Path(__file__).resolve().parents[2] / "bench"


def bench_module(name):
    spec = importlib.util.spec_from_file_location(name, BENCH / (name + ".py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.fixture(scope="session")
def plain_listing():
    """The plain-Python listing of the benchmark, the reference the native one is compared with."""
    return bench_module("plain_docs_listing")


@pytest.fixture(scope="session")
def plain_harvester_class():
    return bench_module("plain_harvester").PlainHarvester


@pytest.fixture
def project(tmp_path, monkeypatch):
    """An empty project directory that is the working directory of the test."""
    root = tmp_path / "project"
    root.mkdir()
    monkeypatch.chdir(root)
    return root


@pytest.fixture(autouse=True)
def in_english(english):
    """Every documentation test runs in English."""
