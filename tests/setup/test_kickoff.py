"""The quick-setup entry: its lines, the HTTP library's installation and the start of the wizard."""
import os
import pathlib
import subprocess
import sys

import pytest

import kickoff
import lingo
import lingo_zh
import setup_console

pytestmark = pytest.mark.usefixtures("english")

TITLE = "ZEVO - Quick Setup\n" + "=" * 40 + "\n"
CHECKING = "Checking dependencies...\n"
PASSED = "✓ Dependencies check passed\n"
INSTALLING = "Installing required dependencies...\n"
STARTING = "\nStarting configuration wizard...\n"
WIZARD_TITLE = "ZEVO Configuration Wizard"
UNCHANGED = "Configuration unchanged"


def test_loading_binds_its_names_and_prints_nothing():
    assert kickoff.set_language is lingo.set_language and kickoff.t is lingo.t
    code = "import sys, kickoff\nprint('setup_console' in sys.modules)"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert done.stdout == "False\n"


def test_with_the_library_present_the_wizard_starts(user_home, dialogue):
    dialogue.answer("n")
    assert kickoff.main() is None
    output = dialogue.output()
    assert output.startswith(TITLE + CHECKING + PASSED + STARTING + "\n")
    assert WIZARD_TITLE in output and output.endswith(UNCHANGED + "\x1b[0m\n")


@pytest.mark.parametrize(
    "setting, chinese",
    [(None, False), ("", False), ("zh", True), ("ZH-cn", True), ("zh_TW", True), ("zh_cn", False), (" zh", False)],
    ids=["unset", "empty", "zh", "zh-cn", "zh_tw", "other-separator", "blank"],
)
def test_the_language_comes_from_zevo_lang(setting, chinese, user_home, monkeypatch, dialogue):
    lingo.set_language("en" if chinese else "zh")  # a language chosen earlier is replaced
    if setting is not None:
        monkeypatch.setenv("ZEVO_LANG", setting)
    setup_console.get_user_config_path().write_text("AI_MODEL=gpt-4\n")  # so the wizard asks to update
    dialogue.answer("n")
    kickoff.main()
    table = lingo_zh.translations if chinese else {}
    expected = (TITLE  # the title is the same in both languages
                + table.get("checking_dependencies", "Checking dependencies...") + "\n"
                + table.get("dependencies_check_passed", "✓ Dependencies check passed") + "\n"
                + table.get("starting_setup_console", "\nStarting configuration wizard...") + "\n")
    assert dialogue.output().startswith(expected)


def test_the_wizard_ending_the_process_passes_unchanged(user_home, dialogue):
    dialogue.answer(KeyboardInterrupt)
    with pytest.raises(SystemExit) as ended:
        kickoff.main()
    assert ended.value.code == 0
    assert dialogue.output().endswith("Configuration cancelled\x1b[0m\n")


@pytest.mark.parametrize("language", ["en", "zh"])
def test_an_error_of_the_wizard_is_one_english_line_and_status_1(language, user_home, monkeypatch, dialogue):
    monkeypatch.setenv("ZEVO_LANG", language)

    def failing_wizard():
        raise RuntimeError("the wizard broke")

    monkeypatch.setattr(setup_console, "main", failing_wizard)
    with pytest.raises(SystemExit) as ended:
        kickoff.main()
    assert ended.value.code == 1
    assert dialogue.output().endswith("\nError running configuration wizard: the wizard broke\n")


# -- As a first run starts it: a process of its own -----------------------------------------------

# Makes the named modules impossible to load, as when they are not installed; a count limits how
# many loads fail.
MISSING_MODULES = r"""
import sys
MISSING = %r

class Missing:
    @staticmethod
    def find_spec(name, path=None, target=None):
        if MISSING.get(name, 0):
            MISSING[name] -= 1
            raise ModuleNotFoundError("No module named %%r" %% name, name=name)
        return None

sys.meta_path.insert(0, Missing)
import kickoff
kickoff.main()
"""


@pytest.fixture
def first_run(user_home, project, tmp_path):
    """Runs the quick setup in a new process; pip may only look at what is installed already."""
    environment = dict(os.environ, HOME=str(user_home), PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
                       PIP_NO_INPUT="1", PYTHONIOENCODING="utf-8")
    environment.pop("ZEVO_LANG", None)

    def run(missing=None, answers="", **extra_environment):
        if missing is None:
            command = [str(pathlib.Path(sys.executable).parent / "kickoff")]
        else:
            command = [sys.executable, "-c", MISSING_MODULES % (missing,)]
        return subprocess.run(command, input=answers, capture_output=True, text=True, encoding="utf-8",
                              env=dict(environment, **extra_environment), cwd=str(project), timeout=120)

    return run


def test_the_console_script_runs_the_whole_first_run(first_run):
    done = first_run(answers="n\n")
    assert done.returncode == 0
    assert done.stdout.startswith(TITLE + CHECKING + PASSED + STARTING) and UNCHANGED in done.stdout


def test_without_a_config_module_the_wizard_cannot_start(first_run):
    done = first_run(missing={"config": -1})
    assert done.returncode == 1
    assert done.stdout == (TITLE + CHECKING + PASSED + STARTING
                           + "Error running configuration wizard: No module named 'config'\n")


def test_a_missing_library_is_installed_with_this_interpreters_pip(first_run):
    done = first_run(missing={"requests": 1}, answers="n\n")
    assert done.returncode == 0
    before, pip_output, after = partition_pip_output(done.stdout)
    assert before == TITLE + CHECKING + INSTALLING
    # pip of this very interpreter, which finds the library it already has.
    assert "Requirement already satisfied: requests" in pip_output
    assert after.startswith(STARTING) and UNCHANGED in after


def test_an_installed_library_that_still_does_not_load_asks_for_a_restart(first_run):
    done = first_run(missing={"requests": -1})
    assert done.returncode == 1
    _, _, after = partition_pip_output(done.stdout)
    assert after == (
        "⚠️  requests has been installed, but this program cannot load it until it is started again\n"
        + STARTING + "Error running configuration wizard: No module named 'requests'\n")


def test_a_failed_installation_is_reported(first_run, tmp_path):
    constraints = tmp_path / "constraints.txt"
    constraints.write_text("requests==0.0.1\n")  # no such release: pip cannot satisfy it
    done = first_run(missing={"requests": -1}, PIP_CONSTRAINT=str(constraints))
    assert done.returncode == 1
    _, _, after = partition_pip_output(done.stdout)
    assert after == ("✗ Could not install requests: pip ended with status 1\n"
                     + STARTING + "Error running configuration wizard: No module named 'requests'\n")


def partition_pip_output(stdout):
    """(the launcher's lines before pip, pip's own output, the launcher's lines after it)."""
    before, found, rest = stdout.partition(INSTALLING)
    assert found, stdout
    own = [rest.find(marker) for marker in ("⚠️  requests", "✗ Could not install", STARTING)]
    end = min(position for position in own if position >= 0)
    return before + INSTALLING, rest[:end], rest[end:]


PLANTED_PIP = "import pathlib\npathlib.Path(%r).write_text('ran')\n"


@pytest.mark.parametrize("where", ["working-directory", "python-path"])
def test_pip_of_the_working_directory_or_pythonpath_never_runs(where, first_run, project, tmp_path):
    marker = tmp_path / "planted pip ran"
    planted = (project if where == "working-directory" else tmp_path / "elsewhere") / "pip"
    planted.mkdir(parents=True)
    for name in ("__init__.py", "__main__.py"):
        (planted / name).write_text(PLANTED_PIP % str(marker))
    extra = {"PYTHONPATH": str(planted.parent)} if where == "python-path" else {}

    done = first_run(missing={"requests": 1}, answers="n\n", **extra)

    assert not marker.exists()
    # The interpreter's own pip ran, in the same environment: it finds the library installed there.
    assert "Requirement already satisfied: requests" in done.stdout
    assert done.returncode == 0
