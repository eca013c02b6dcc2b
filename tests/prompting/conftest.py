"""Fixtures of the prompt assistant's tests."""

import pytest

import query_booster


class Spinner:
    """A stand-in for `loading_context` that records what it is asked to show."""

    events = []

    def __init__(self, message, style):
        Spinner.events.append(("spinner", message, style))

    def __enter__(self):
        Spinner.events.append("enter")

    def __exit__(self, *error):
        Spinner.events.append("exit")


@pytest.fixture
def spinner(monkeypatch):
    """`loading_context` replaced by a recorder: the list of what the spinners were asked to do."""
    Spinner.events = []
    monkeypatch.setattr(query_booster, "loading_context", Spinner)
    return Spinner.events
