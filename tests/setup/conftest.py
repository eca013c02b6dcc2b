"""Fixtures of the settings area."""
import pathlib

import pytest


@pytest.fixture
def user_home(project, tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch) -> pathlib.Path:
    """An empty home directory for the test, with ZEVO_LANG and APPDATA unset.

    The working directory is the ``project`` fixture's, so a `.env` written there is the
    project's; the per-user settings file lands in <home>/.config/zevo/config.
    """
    home = tmp_path / "home"
    home.mkdir()
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.delenv("ZEVO_LANG", raising=False)
    monkeypatch.delenv("APPDATA", raising=False)
    return home
