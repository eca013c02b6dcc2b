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


def cursor_on_a_blank_line(text):
    """True when a terminal shown ``text`` has its cursor at the start of a line that shows
    nothing: each carriage return goes back to the line's start, and what follows overwrites."""
    line = text[text.rfind("\n") + 1:]
    shown = []
    for part in line.split("\r"):
        shown[:len(part)] = part
    return (line == "" or line.endswith("\r")) and not "".join(shown).strip()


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
    # The shell's prompt starts on a line of its own: a spinner still drawing when the program
    # ends clears the line it drew on, after the line end too.
    assert cursor_on_a_blank_line(text), repr(text[-200:])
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


# Ctrl-C while the client library loads. Its validation layer builds the library's models in
# native code that a KeyboardInterrupt must not meet half-way (it turns into a native panic and a
# traceback), so the interrupt is held until the load has finished and acted on then. A finder
# planted first on the child's import path sends the process SIGINT when one module of the load
# starts importing (the interpreter acts on it at its next instruction, in the finder itself), and
# says when a watched module has finished loading: the key "came" at exactly that moment, and the
# watched module must have loaded whole before the program stopped.
INTERRUPTING_FINDER = """\
import importlib.machinery, os, signal, sys

class InterruptingFinder:
    sent = False

    def find_spec(self, name, path=None, target=None):
        if name == {trigger!r} and not self.sent:
            InterruptingFinder.sent = True
            os.kill(os.getpid(), signal.SIGINT)
        if name != {watched!r}:
            return None
        spec = importlib.machinery.PathFinder.find_spec(name, path)
        load = spec.loader.exec_module

        def exec_module(module):
            load(module)
            os.write(1, b"<{watched} loaded>\\n")

        spec.loader.exec_module = exec_module
        return spec

sys.meta_path.insert(0, InterruptingFinder())
"""

# (script, its input, module whose import sends SIGINT, module that must load whole, exit status,
# what the script says last).
CLIENT_LIBRARY_MOMENTS = {
    "query_booster-the-validation-layer-starts-loading":
        ("query_booster", "", "pydantic_core", "openai", INTERRUPTED, ""),
    "query_booster-the-library-defines-its-models":
        ("query_booster", "", "openai._models", "openai", INTERRUPTED, ""),
    "query_booster-the-library-loads-its-chat-types":
        ("query_booster", "", "openai.types.chat", "openai", INTERRUPTED, ""),
    "chat_link-the-validation-layer-starts-loading":
        ("chat_link", "", "pydantic_core", "openai", INTERRUPTED, ""),
    "vector_link-the-validation-layer-starts-loading":
        ("vector_link", "", "pydantic_core", "openai", INTERRUPTED, ""),
    # The library loads each service at its first use: during a request.
    "chat_link-the-model-list-service-loads-at-first-use":
        ("chat_link", "", "openai.resources.models", "openai.resources.models", INTERRUPTED, ""),
    "query_booster-the-chat-service-loads-at-the-first-request":
        ("query_booster", "task\n1\n", "openai.resources.chat", "openai.resources.chat", 0, "Program cancelled\n"),
}


@pytest.mark.parametrize("moment", list(CLIENT_LIBRARY_MOMENTS))
def test_ctrl_c_while_the_client_library_loads_acts_once_it_has_loaded(tmp_path, ai_server, project, moment):
    name, typed, trigger, watched, status, said = CLIENT_LIBRARY_MOMENTS[moment]
    (project / "a.py").write_text("# a comment\n", encoding="utf-8")
    path = tmp_path / "planted"
    path.mkdir()
    (path / "sitecustomize.py").write_text(INTERRUPTING_FINDER.format(trigger=trigger, watched=watched),
                                           encoding="utf-8")
    env = dict(os.environ, ZEVO_LANG="en", PYTHONPATH=str(path), AI_API_KEY="sk-test", AI_API_URL=ai_server.url)

    # SIGINT as the keyboard's Ctrl-C sends it, whatever the test runner's own disposition.
    done = subprocess.run([script(name)], input=typed, capture_output=True, text=True, encoding="utf-8",
                          env=env, cwd=str(project), timeout=120,
                          preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))

    shown = done.stdout + done.stderr
    assert done.returncode == status, shown
    assert "Traceback" not in shown and "panicked" not in shown and "KeyboardInterrupt" not in shown, shown
    assert done.stderr == ""
    loaded = "<%s loaded>\n" % watched
    assert loaded in done.stdout, shown
    assert done.stdout.split(loaded, 1)[1].strip("\n") == said.strip("\n"), shown
    assert ai_server.requests == []


# A program's own handling of SIGINT while a module loads the client library: a handler of its
# own runs once the library has loaded and is in place again afterwards, the very same object;
# an interrupt it ignores stays ignored.
OWN_HANDLING = """\
import signal, sys
calls = []
def handler(signum, frame):
    calls.append(hasattr(sys.modules.get("openai"), "OpenAI"))
installed = {installed}
signal.signal(signal.SIGINT, installed)
import chat_link
print(calls, signal.getsignal(signal.SIGINT) is installed)
"""


@pytest.mark.parametrize("installed, expected", [("handler", "[True] True"), ("signal.SIG_IGN", "[] True")],
                         ids=["own-handler", "ignored"])
def test_a_programs_own_interrupt_handling_is_kept_while_the_client_library_loads(tmp_path, installed,
                                                                                   expected):
    path = tmp_path / "planted"
    path.mkdir()
    (path / "sitecustomize.py").write_text(INTERRUPTING_FINDER.format(trigger="pydantic_core", watched="openai"),
                                           encoding="utf-8")
    env = dict(os.environ, PYTHONPATH=str(path))

    done = subprocess.run([sys.executable, "-c", OWN_HANDLING.format(installed=installed)], capture_output=True,
                          text=True, encoding="utf-8", env=env, cwd=str(tmp_path), timeout=120)

    assert done.returncode == 0, done.stderr
    assert done.stdout == "<openai loaded>\n" + expected + "\n", done.stdout + done.stderr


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
