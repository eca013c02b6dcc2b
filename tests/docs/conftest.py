"""Fixtures of the documentation generator tests."""

import pytest


@pytest.fixture(autouse=True)
def in_english(english):
    """Every documentation test runs in English."""
