"""The console scripts end quietly when the user stops them: Ctrl-C and the end of input.

Each script runs as a child process; Ctrl-C is typed into a pseudo-terminal, so the interrupt
arrives as it does from a user's keyboard.
"""

import json
import os
import pty
import select
import signal
import socket
import subprocess
import sys
import time

import pytest
from helpers.terminal import TerminalSession, waits_for_terminal_input

INTERRUPTED = 130
END_OF_INPUT = 1


def script(name):
    return os.path.join(os.path.dirname(sys.executable), name)


def exit_status(wait_status):
    if os.WIFSIGNALED(wait_status):
        return -os.WTERMSIG(wait_status)
    return os.WEXITSTATUS(wait_status)


def interrupt_in_terminal(argv, env, ready, timeout=60, waiting=lambda pid: True):
    """Runs argv on a pseudo-terminal, types Ctrl-C once `ready` has been shown and `waiting(pid)`
    holds; (status, output)."""
    pid, terminal = pty.fork()
    if pid == 0:
        try:
            os.execve(argv[0], argv, env)
        finally:
            os._exit(127)
    output = b""
    typed = False
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            if not typed and ready in output and waiting(pid):
                os.write(terminal, b"\x03")
                typed = True
            if select.select([terminal], [], [], 0.05)[0]:
                try:
                    chunk = os.read(terminal, 65536)
                except OSError:  # the child has closed the terminal
                    break
                if not chunk:
                    break
                output += chunk
        else:
            os.kill(pid, signal.SIGKILL)
        return exit_status(os.waitpid(pid, 0)[1]), output
    finally:
        os.close(terminal)


def comment_store(project):
    (project / "a.py").write_text("x = 1\n", encoding="utf-8")
    (project / ".zevo").mkdir()
    (project / ".zevo" / "comments.json").write_text(
        json.dumps([{"file": "a.py", "comments": [{"line": "1", "content": "one"}]}]), encoding="utf-8")


@pytest.mark.parametrize(
    "name, ready",
    [
        ("spinner_kit", "Connecting to server"),
        ("chat_link", "Available models:"),
        ("vector_link", "测试 OpenAI 向量化客户端..."),
        ("remark_planter", 'Type "CONFIRM" to proceed'),
    ],
    ids=["spinner_kit", "chat_link-waiting-for-the-service", "vector_link-waiting-for-the-service",
         "remark_planter-at-its-question"],
)
def test_ctrl_c_ends_a_script_quietly_with_status_130(ai_server, project, name, ready):
    ai_server.reply_slow("models", 5)
    ai_server.reply_slow("embeddings", 5)
    comment_store(project)
    env = dict(os.environ, ZEVO_LANG="en", EMBEDDING_API_KEY="sk-embed", EMBEDDING_API_URL=ai_server.url)

    # Where the script waits for the service, the key is typed once the request has arrived (on a
    # busy machine the script may still be loading the client library when it shows its line);
    # at a question, once the script reads the terminal.
    route = {"chat_link": "models", "vector_link": "embeddings"}.get(name)

    def waiting(pid):
        if name == "remark_planter":
            return waits_for_terminal_input(pid)
        return route is None or bool(ai_server.requests_to(route))

    status, output = interrupt_in_terminal([script(name)], env, ready.encode("utf-8"), waiting=waiting)

    text = output.decode("utf-8", "replace")
    assert status == INTERRUPTED, text
    assert "Traceback" not in text and "KeyboardInterrupt" not in text
    # The shell's prompt starts on a line of its own.
    assert text.endswith("\r\n")
    if name == "remark_planter":
        assert (project / "a.py").read_text(encoding="utf-8") == "x = 1\n"


# Entries looked up when the script runs, replaced in a child process by one that stops as the
# user would: the real entries catch the end of input themselves or never read input.
STOPPING_ENTRIES = {
    "interrupt": ("def entry():\n    raise KeyboardInterrupt\n", INTERRUPTED),
    "end-of-input": ("entry = input\n", END_OF_INPUT),
}


@pytest.mark.parametrize(
    "module, entry",
    [("remark_harvester", "extract_comments"), ("remark_planter", "inject_comments_from_files"),
     ("vector_link", "test_vector_link")],
    ids=["remark_harvester", "remark_planter", "vector_link"],
)
@pytest.mark.parametrize("stop", list(STOPPING_ENTRIES))
def test_an_entry_that_lets_the_stop_through_ends_quietly(project, module, entry, stop):
    definition, expected_status = STOPPING_ENTRIES[stop]
    code = "import sys, {module}\n{definition}{module}.{entry} = entry\nsys.exit({module}._main())\n".format(
        module=module, definition=definition, entry=entry)

    done = subprocess.run([sys.executable, "-I", "-c", code], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, encoding="utf-8", timeout=60)

    assert done.returncode == expected_status, done.stderr
    assert done.stderr == ""
    assert done.stdout == "\n"


def test_other_errors_still_show_their_traceback(project):
    code = "import sys, remark_harvester\nremark_harvester.extract_comments = dict.fromkeys\nsys.exit(remark_harvester._main())\n"

    done = subprocess.run([sys.executable, "-I", "-c", code], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, encoding="utf-8", timeout=60)

    assert done.returncode == 1
    assert "Traceback" in done.stderr and "TypeError" in done.stderr


# -- Ctrl-D at a question on a terminal ----------------------------------------------------------

# (question at which Ctrl-D is typed, the error line the script then ends with, its exit status).
# The interpreter's end of input read from a terminal has no text of its own: the line tells it
# in the words the interpreter uses when input is not a terminal.
END_OF_INPUT_LINES = {
    "query_booster": ("Your task: ", "Error: EOF when reading a line", 0),
    "remark_planter": ('Type "CONFIRM" to proceed', "❌ Error during comment injection: EOF when reading a line", 0),
    "setup_console": ("[Y/n]: ", "\x1b[91m✗ Configuration process error: EOF when reading a line\x1b[0m",
                      END_OF_INPUT),
    "kickoff": ("[Y/n]: ", "\x1b[91m✗ Configuration process error: EOF when reading a line\x1b[0m",
                END_OF_INPUT),
}


@pytest.mark.parametrize("name", list(END_OF_INPUT_LINES))
def test_ctrl_d_at_a_question_ends_with_a_line_that_says_so(ai_server, project, name):
    question, line, status = END_OF_INPUT_LINES[name]
    comment_store(project)
    env = dict(os.environ, ZEVO_LANG="en", AI_API_KEY="sk-test", AI_API_URL=ai_server.url)
    session = TerminalSession([script(name)], env, str(project))
    try:
        session.expect(question)
        session.end_input()
        assert session.wait() == status, session.text
        assert session.text.endswith(line + "\n"), session.text
        assert "Traceback" not in session.text
    finally:
        session.close()
    assert (project / "a.py").read_text(encoding="utf-8") == "x = 1\n"


# -- Arguments --------------------------------------------------------------------------------

# Every console script, with the environment variables its usage text names.
SCRIPTS = {
    "chat_link": ["AI_API_KEY", "AI_API_URL", "AI_MODEL", "ZEVO_LANG"],
    "vector_link": ["EMBEDDING_API_KEY", "EMBEDDING_API_URL", "EMBEDDING_MODEL", "AI_API_KEY", "AI_API_URL"],
    "spinner_kit": ["ZEVO_LANG"],
    "remark_harvester": [],
    "remark_planter": [],
    "setup_console": ["ZEVO_LANG", "HOME"],
    "kickoff": ["ZEVO_LANG", "HOME"],
    "query_booster": ["ZEVO_LANG", "AI_API_KEY", "AI_API_URL", "AI_MODEL"],
}


def run_script(name, arguments, project):
    return subprocess.run([script(name)] + arguments, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          encoding="utf-8", cwd=str(project), timeout=120)


@pytest.fixture
def quiet_project(project):
    # A source file with a comment: a comment extraction that ran would write .zevo/comments.json.
    (project / "marker").write_text("# a comment\n", encoding="utf-8")
    return project


@pytest.mark.parametrize("option", ["--help", "-h"])
@pytest.mark.parametrize("name", list(SCRIPTS))
def test_help_tells_what_a_script_does_and_runs_nothing(ai_server, quiet_project, empty_home, name, option):
    done = run_script(name, [option], quiet_project)

    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("usage: %s [-h]\n" % name) and done.stderr == ""
    variables = done.stdout.partition("environment variables:")[2]
    for variable in SCRIPTS[name] or ["none"]:
        assert variable in variables
    assert list(quiet_project.iterdir()) == [quiet_project / "marker"]
    assert list(empty_home.iterdir()) == []
    assert ai_server.requests == []


@pytest.mark.parametrize("arguments", [["--bogus"], ["extra"]], ids=["option", "operand"])
@pytest.mark.parametrize("name", list(SCRIPTS))
def test_other_arguments_are_a_usage_error_with_status_2(ai_server, quiet_project, empty_home, name, arguments):
    done = run_script(name, arguments, quiet_project)

    assert done.returncode == 2
    assert done.stdout == ""
    assert done.stderr.startswith("usage: %s [-h]\n" % name)
    assert "%s: error: unrecognized arguments: " % name in done.stderr
    assert list(quiet_project.iterdir()) == [quiet_project / "marker"]
    assert ai_server.requests == []


# -- Self-tests report failure by their status ----------------------------------------------------


def refused_url():
    """A loopback address where nothing listens."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return "http://127.0.0.1:%d/v1" % probe.getsockname()[1]


SELF_TESTS = {"chat_link": "models", "vector_link": "embeddings"}
FAILURES = {
    "missing-key": lambda server, env: env.update(AI_API_KEY="", EMBEDDING_API_KEY=""),
    "refused-connection": lambda server, env: env.update(AI_API_URL=refused_url()),
    "unauthorized": lambda server, env: server.reply_error(env["route"], 401, "Incorrect API key provided"),
    "no-failure": lambda server, env: None,
}


@pytest.mark.parametrize("failure", list(FAILURES))
@pytest.mark.parametrize("name", list(SELF_TESTS))
def test_a_failed_self_test_ends_with_status_1(ai_server, project, name, failure):
    env = dict(os.environ, ZEVO_LANG="en", route=SELF_TESTS[name])
    env.pop("EMBEDDING_API_KEY", None)
    env.pop("EMBEDDING_API_URL", None)
    FAILURES[failure](ai_server, env)

    done = subprocess.run([script(name)], env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          encoding="utf-8", timeout=120)

    assert done.returncode == (0 if failure == "no-failure" else 1), done.stdout + done.stderr
    assert "Traceback" not in done.stderr


# -- Ctrl-C while a script starts and ends ------------------------------------------------------

# A module planted first on the child's import path: when it is imported, it says so and waits for
# the terminal, so Ctrl-C is typed exactly while that import is under way.
WAITING_MODULE = 'import os\nos.write(1, b"<loading %s>\\n")\nos.read(0, 1)\n'

# The interpreter's shutdown, after the script's work: an exit callback that waits the same way.
WAITING_AT_EXIT = 'import atexit, os\natexit.register(lambda: (os.write(1, b"<exiting>\\n"), os.read(0, 1)))\n'

# (script, module planted, what it shows): each a moment of the start-up or of the end.
LOADING_MOMENTS = {
    "chat_link-loading-the-client-library": ("chat_link", "openai", "<loading openai>"),
    "vector_link-loading-the-client-library": ("vector_link", "openai", "<loading openai>"),
    "query_booster-loading-the-client-library": ("query_booster", "openai", "<loading openai>"),
    "remark_planter-loading-a-module-of-its-own": ("remark_planter", "remark_harvester", "<loading remark_harvester>"),
    "setup_console-loading-the-start-up": ("setup_console", "signal", "<loading signal>"),
    "spinner_kit-reading-its-command-line": ("spinner_kit", "argparse", "<loading argparse>"),
    "remark_harvester-at-the-interpreter-shutdown": ("remark_harvester", "sitecustomize", "<exiting>"),
}


@pytest.mark.parametrize("moment", list(LOADING_MOMENTS))
def test_ctrl_c_while_a_script_loads_or_exits_ends_it_quietly_with_status_130(tmp_path, project, moment):
    name, planted, shown = LOADING_MOMENTS[moment]
    (project / "a.py").write_text("# a comment\n", encoding="utf-8")
    path = tmp_path / "planted"
    path.mkdir()
    source = WAITING_AT_EXIT if planted == "sitecustomize" else WAITING_MODULE % planted
    (path / (planted + ".py")).write_text(source, encoding="utf-8")
    env = dict(os.environ, ZEVO_LANG="en", PYTHONPATH=str(path))

    status, output = interrupt_in_terminal([script(name)], env, shown.encode("ascii"),
                                           waiting=waits_for_terminal_input)

    text = output.decode("utf-8", "replace")
    assert status == INTERRUPTED, text
    assert "Traceback" not in text and "KeyboardInterrupt" not in text and "Exception" not in text, text
    assert text.endswith("^C\r\n"), text


# A client library whose loading stops: what the importer of a module gets.
STOPPED_IMPORTS = {
    "interrupt": ("raise KeyboardInterrupt\n", "KeyboardInterrupt ()"),
    "exit": ("raise SystemExit(7)\n", "SystemExit (7,)"),
    "ordinary-error": ("raise RuntimeError('no library')\n", "ImportError ('initialization failed',)"),
}


@pytest.mark.parametrize("stop", list(STOPPED_IMPORTS))
@pytest.mark.parametrize("module", ["chat_link", "vector_link", "vcs_desk"])
def test_a_stop_while_a_module_loads_reaches_its_importer_unchanged(tmp_path, module, stop):
    raised, expected = STOPPED_IMPORTS[stop]
    (tmp_path / "openai.py").write_text(raised, encoding="utf-8")
    code = (
        "import sys\nsys.path.insert(0, {path!r})\n"
        "try:\n    import {module}\n"
        "except BaseException as stopped:\n"
        "    print(type(stopped).__name__, stopped.args)\n"
    ).format(path=str(tmp_path), module=module)

    done = subprocess.run([sys.executable, "-I", "-c", code], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, encoding="utf-8", timeout=60)

    assert done.stdout.strip() == expected, done.stdout + done.stderr
    assert done.returncode == 0


# -- Output that nobody reads any more -----------------------------------------------------------

CLOSED_OUTPUT = 141


def ai_answers(server, project):
    server.reply_chat("Hello")


def a_commented_source(server, project):
    (project / "a.py").write_text("# a comment\n", encoding="utf-8")


# (script, arguments, set-up): scripts that print in the main thread, in a spinner's thread, after
# a request to the service, and the usage text.
CLOSED_OUTPUT_RUNS = {
    "remark_harvester": ("remark_harvester", [], a_commented_source),
    "spinner_kit": ("spinner_kit", [], None),
    "chat_link": ("chat_link", [], ai_answers),
    "kickoff-help": ("kickoff", ["--help"], None),
}


@pytest.mark.parametrize("buffering", ["buffered", "unbuffered"])
@pytest.mark.parametrize("run", list(CLOSED_OUTPUT_RUNS))
def test_a_script_whose_output_is_closed_ends_quietly_with_status_141(ai_server, project, run, buffering):
    name, arguments, set_up = CLOSED_OUTPUT_RUNS[run]
    if set_up is not None:
        set_up(ai_server, project)
    env = dict(os.environ, ZEVO_LANG="en")
    env.pop("PYTHONUNBUFFERED", None)
    if buffering == "unbuffered":
        env["PYTHONUNBUFFERED"] = "1"
    reader, writer = os.pipe()
    os.close(reader)  # nobody reads: the first write the script makes fails
    try:
        done = subprocess.run([script(name)] + arguments, stdin=subprocess.DEVNULL, stdout=writer,
                              stderr=subprocess.PIPE, env=env, timeout=120)
    finally:
        os.close(writer)

    assert done.returncode == CLOSED_OUTPUT, done.stderr.decode("utf-8", "replace")
    assert done.stderr.decode("utf-8", "replace") == ""
