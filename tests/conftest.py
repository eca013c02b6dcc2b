"""Fixtures shared by every test area.

ai_server   an OpenAI-compatible server on 127.0.0.1 (tests/helpers/ai_server.py),
            with AI_API_KEY, AI_API_URL and AI_MODEL pointing at it.
project     an empty project directory, the working directory of the test.
git_repo    a fresh Git repository made with the real git; the test runs inside it.
git_origin  a bare repository added as the `origin` remote of git_repo.
dialogue    scripted answers for input() and getpass.getpass(), output captured.
fake_config a stand-in for the outside `config` module.
clipboard   the real X clipboard on a virtual display, read back with xclip.
"""

from __future__ import annotations

import builtins
import getpass
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time
import types
import typing

import pytest

# Tests run with --import-mode=importlib, which does not put tests/ on sys.path.
_TESTS_DIR = str(pathlib.Path(__file__).resolve().parent)
if _TESTS_DIR not in sys.path:
    sys.path.insert(0, _TESTS_DIR)

from helpers.ai_server import AIServer  # noqa: E402

TEST_API_KEY = "sk-test-key"
TEST_MODEL = "test-model"

# Environment that would point the openai library somewhere else than the test server.
_FOREIGN_AI_ENV = ("OPENAI_API_KEY", "OPENAI_BASE_URL", "OPENAI_ORG_ID", "OPENAI_PROJECT_ID", "OPENAI_WEBHOOK_SECRET")


# -- Machine settings ---------------------------------------------------------------


def pytest_configure(config: pytest.Config) -> None:
    """Ctrl-C reaches every program a test starts, wherever the suite itself was started.

    A shell that starts the suite in the background (`nohup ... &`, a script's `&`, some CI
    runners) hands it SIGINT ignored, and an ignored signal stays ignored across exec: the programs
    the tests start (under a pseudo-terminal too) would shrug off the Ctrl-C a test types. A
    handled signal is reset to its default at exec, so the session takes the interpreter's own
    handling back, as a suite started in the foreground has it; a blocked SIGINT, which exec keeps
    too, is let through."""
    if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
        signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})



@pytest.fixture(autouse=True)
def empty_home(tmp_path_factory: pytest.TempPathFactory, monkeypatch: pytest.MonkeyPatch) -> pathlib.Path:
    """HOME is an empty folder of the test's own, so no test (and no child process it starts) reads
    the per-user AI settings of the machine it runs on. Fixtures that need a home of their own
    set HOME again."""
    home = tmp_path_factory.mktemp("home")
    monkeypatch.setenv("HOME", str(home))
    return home


# -- AI server ----------------------------------------------------------------------


@pytest.fixture
def english(monkeypatch):
    """The test runs in English and leaves the process-wide catalogue as it found it."""
    import lingo

    monkeypatch.setattr(lingo, "_lingo", lingo._lingo)
    lingo.set_language("en")


@pytest.fixture
def ai_server(monkeypatch: pytest.MonkeyPatch) -> typing.Iterator[AIServer]:
    """A running test server; AI_API_KEY, AI_API_URL and AI_MODEL point at it.

    See tests/helpers/ai_server.py for scripting replies and the note on the
    client's retries (each attempt is a recorded request and takes one reply).
    """
    server = AIServer().start()
    try:
        for name in _FOREIGN_AI_ENV:
            monkeypatch.delenv(name, raising=False)
        # Loopback must never go through a proxy configured on the machine.
        for name in ("NO_PROXY", "no_proxy"):
            current = os.environ.get(name)
            monkeypatch.setenv(name, "127.0.0.1,localhost" + ("," + current if current else ""))
        monkeypatch.setenv("AI_API_KEY", TEST_API_KEY)
        monkeypatch.setenv("AI_API_URL", server.url)
        monkeypatch.setenv("AI_MODEL", TEST_MODEL)
        yield server
    finally:
        server.stop()
    assert not server.errors, "the test server failed while answering: %r" % server.errors


@pytest.fixture
def fake_config(monkeypatch: pytest.MonkeyPatch) -> typing.Callable[[typing.Optional[type]], None]:
    """Installs a `config` module holding the given Config class (None: the module cannot be imported).

    ``fake_config.validating(value)`` installs one whose ``Config.validate_ai_config()`` returns value.
    """

    def install(config_class: typing.Optional[type]) -> None:
        if config_class is None:
            monkeypatch.setitem(sys.modules, "config", None)
            return
        module = types.ModuleType("config")
        module.Config = config_class  # type: ignore[attr-defined]
        monkeypatch.setitem(sys.modules, "config", module)

    def validating(valid: object) -> None:
        class Config:
            DEFAULT_MODEL = "test-model"

            @staticmethod
            def validate_ai_config() -> object:
                return valid

        install(Config)

    install.validating = validating  # type: ignore[attr-defined]
    return install


# -- Project directory --------------------------------------------------------------


@pytest.fixture
def project(tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch) -> pathlib.Path:
    """An empty project directory that is the working directory of the test.

    It is a folder inside tmp_path, so that a test can put files beside the project, outside it.
    """
    root = tmp_path / "project"
    root.mkdir()
    monkeypatch.chdir(root)
    return root


# -- Git ----------------------------------------------------------------------------

GIT_IDENTITY = {
    "GIT_AUTHOR_NAME": "Zevo Tester",
    "GIT_AUTHOR_EMAIL": "tester@example.com",
    "GIT_COMMITTER_NAME": "Zevo Tester",
    "GIT_COMMITTER_EMAIL": "tester@example.com",
}

# Variables that would send git to another repository or configuration
# (they are set, for instance, when the suite runs from a git hook).
_FOREIGN_GIT_ENV = (
    "GIT_DIR",
    "GIT_WORK_TREE",
    "GIT_INDEX_FILE",
    "GIT_OBJECT_DIRECTORY",
    "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_COMMON_DIR",
    "GIT_NAMESPACE",
    "GIT_CONFIG",
    "GIT_CONFIG_GLOBAL",
    "GIT_CONFIG_SYSTEM",
    "GIT_CONFIG_COUNT",
    "GIT_CONFIG_PARAMETERS",
    "GIT_PREFIX",
)


class GitError(subprocess.CalledProcessError):
    def __str__(self) -> str:
        return "%s\n%s" % (super().__str__(), (self.stderr or "").strip())


def run_git(cwd: typing.Union[str, os.PathLike], *args: str) -> str:
    """Run the real git in ``cwd``; return its standard output, raise GitError on failure."""
    command = ["git", *[os.fspath(a) for a in args]]
    done = subprocess.run(
        command, cwd=os.fspath(cwd), stdin=subprocess.DEVNULL, capture_output=True, text=True, encoding="utf-8"
    )
    if done.returncode != 0:
        raise GitError(done.returncode, command, done.stdout, done.stderr)
    return done.stdout


class GitRepo:
    """A working repository on disk."""

    def __init__(self, path: pathlib.Path) -> None:
        self.path = path

    def git(self, *args: str) -> str:
        """Run ``git *args`` in the repository; return stdout, raise GitError on failure."""
        return run_git(self.path, *args)

    def write(self, relpath: str, content: typing.Union[str, bytes]) -> pathlib.Path:
        """Write a file (parents created); text is UTF-8 with no newline translation."""
        target = self.path / relpath
        target.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, bytes):
            target.write_bytes(content)
        else:
            with open(target, "w", encoding="utf-8", newline="") as f:
                f.write(content)
        return target

    def commit_all(self, message: str, allow_empty: bool = False) -> str:
        """Stage everything and commit; return the new commit's hash."""
        self.git("add", "--all")
        self.git("commit", "--quiet", "--no-verify", *(["--allow-empty"] if allow_empty else []), "-m", message)
        return self.head()

    def head(self) -> str:
        return self.git("rev-parse", "HEAD").strip()

    def __repr__(self) -> str:
        return "<GitRepo %s>" % self.path


@pytest.fixture
def git_repo(tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch) -> GitRepo:
    """An empty repository on branch main, the current directory for the test.

    HOME points at an empty temporary folder and the system configuration is
    ignored, so nothing from the machine's git set-up leaks in.
    """
    home = tmp_path / "home"
    home.mkdir()
    for name in _FOREIGN_GIT_ENV:
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.setenv("XDG_CONFIG_HOME", str(home / ".config"))
    monkeypatch.setenv("GIT_CONFIG_NOSYSTEM", "1")
    monkeypatch.setenv("GIT_TERMINAL_PROMPT", "0")
    for name, value in GIT_IDENTITY.items():
        monkeypatch.setenv(name, value)

    path = tmp_path / "repo"
    path.mkdir()
    repo = GitRepo(path)
    repo.git("init", "--quiet", "-b", "main")
    repo.git("config", "commit.gpgsign", "false")
    repo.git("config", "tag.gpgsign", "false")
    monkeypatch.chdir(path)
    return repo


@pytest.fixture
def git_origin(git_repo: GitRepo, tmp_path: pathlib.Path) -> pathlib.Path:
    """A bare repository, added as remote `origin` of git_repo; returns its path."""
    bare = tmp_path / "origin.git"
    run_git(tmp_path, "init", "--quiet", "--bare", "-b", "main", str(bare))
    git_repo.git("remote", "add", "origin", str(bare))
    return bare


# -- Scripted dialogues ---------------------------------------------------------------

Answer = typing.Union[str, BaseException, typing.Type[BaseException]]


class Dialogue:
    """Answers queued for input() and getpass.getpass(), and what the program printed.

    input() writes its prompt to sys.stdout, as the real one does when no
    terminal is attached; getpass() writes its prompt only to the stream it is
    given (the real one writes to the terminal).  Neither echoes the answer.
    An answer that is an exception (class or instance) is raised; when the
    answers run out, EOFError is raised, as at the end of real input.
    """

    def __init__(self, capsys: pytest.CaptureFixture[str]) -> None:
        self._capsys = capsys
        self._answers: typing.List[Answer] = []
        self._out: typing.List[str] = []
        self._err: typing.List[str] = []
        #: Every prompt shown, in order, from input() and getpass().
        self.prompts: typing.List[str] = []
        #: ("input" | "getpass", prompt) for every call.
        self.calls: typing.List[typing.Tuple[str, str]] = []

    def answer(self, *answers: Answer) -> "Dialogue":
        self._answers.extend(answers)
        return self

    @property
    def pending(self) -> typing.List[Answer]:
        """Answers not asked for yet."""
        return list(self._answers)

    def _collect(self) -> None:
        captured = self._capsys.readouterr()
        self._out.append(captured.out)
        self._err.append(captured.err)

    def output(self) -> str:
        """Everything written to sys.stdout since the test started (prompts included)."""
        self._collect()
        return "".join(self._out)

    def errors(self) -> str:
        """Everything written to sys.stderr since the test started."""
        self._collect()
        return "".join(self._err)

    def _next(self, kind: str, prompt: str) -> str:
        self.prompts.append(prompt)
        self.calls.append((kind, prompt))
        if not self._answers:
            raise EOFError
        answer = self._answers.pop(0)
        if isinstance(answer, BaseException) or (isinstance(answer, type) and issubclass(answer, BaseException)):
            raise answer
        return answer

    def input(self, prompt: object = "") -> str:
        text = str(prompt)
        if text:
            sys.stdout.write(text)
            sys.stdout.flush()
        return self._next("input", text)

    def getpass(self, prompt: str = "Password: ", stream: typing.Optional[typing.TextIO] = None) -> str:
        if stream is not None:
            stream.write(prompt)
            stream.flush()
        return self._next("getpass", prompt)


@pytest.fixture
def dialogue(monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str]) -> Dialogue:
    """Scripted answers for input() and getpass.getpass(); read the output with .output().

    Output is collected through capsys, so read it with dialogue.output() and
    dialogue.errors() rather than capsys.readouterr().
    """
    talk = Dialogue(capsys)
    monkeypatch.setattr(builtins, "input", talk.input)
    monkeypatch.setattr(getpass, "getpass", talk.getpass)
    return talk


# -- Clipboard ------------------------------------------------------------------------


def _start_xvfb() -> typing.Tuple[str, subprocess.Popen]:
    """An Xvfb of this session's own. The server picks a free display itself and names it once it
    listens (`-displayfd`), so two sessions started at once never share one display."""
    xvfb_path = shutil.which("Xvfb")
    if xvfb_path is None:
        pytest.skip("Xvfb is not installed (Debian package xvfb) and DISPLAY is not set")
    reader, writer = os.pipe()
    try:
        xvfb = subprocess.Popen(
            [xvfb_path, "-displayfd", str(writer), "-screen", "0", "640x480x24", "-nolisten", "tcp"],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            pass_fds=(writer,),
        )
    finally:
        os.close(writer)
    with os.fdopen(reader) as named:
        number = named.readline().strip()  # "" when the server ended without a display
    if not number.isdigit():
        xvfb.kill()
        xvfb.wait()
        pytest.skip("Xvfb could not start a display")
    return ":" + number, xvfb


@pytest.fixture(scope="session")
def x_display() -> typing.Iterator[str]:
    """The X display for the session: $DISPLAY if set, else an Xvfb started here. A runner of
    several that share the suite (pytest-xdist's) always starts its own: runners on one display
    would take each other's clipboard."""
    existing = os.environ.get("DISPLAY")
    if existing and not os.environ.get("PYTEST_XDIST_WORKER"):
        yield existing
        return
    display, xvfb = _start_xvfb()
    os.environ["DISPLAY"] = display
    try:
        yield display
    finally:
        os.environ.pop("DISPLAY", None)
        xvfb.terminate()
        try:
            xvfb.wait(timeout=10)
        except subprocess.TimeoutExpired:
            xvfb.kill()
            xvfb.wait()


class Clipboard:
    """The CLIPBOARD selection of the test display, through xclip."""

    def __init__(self, display: str) -> None:
        self.display = display

    def _env(self) -> typing.Dict[str, str]:
        return dict(os.environ, DISPLAY=self.display)

    # xclip hands the selection to a background copy of itself, which may claim it a moment after
    # the command that started it has returned: readers wait briefly for an expected text.
    SETTLE_SECONDS = 5.0

    def read(self, expect: typing.Optional[str] = None) -> str:
        """The clipboard's text ("" when nothing owns the clipboard).

        With ``expect``, reads again for a few seconds until the clipboard holds that text, and
        returns what it holds then.
        """
        deadline = time.monotonic() + self.SETTLE_SECONDS
        text = self._read_once()
        while expect is not None and text != expect and time.monotonic() < deadline:
            time.sleep(0.02)
            text = self._read_once()
        return text

    def _read_once(self) -> str:
        done = subprocess.run(
            ["xclip", "-selection", "clipboard", "-o"],
            env=self._env(),
            stdin=subprocess.DEVNULL,
            capture_output=True,
            timeout=30,
        )
        if done.returncode != 0:
            message = done.stderr.decode("utf-8", "replace")
            if "not available" in message:
                return ""
            raise RuntimeError("xclip -o failed: %s" % message.strip())
        return done.stdout.decode("utf-8")

    def write(self, text: str) -> None:
        """Put ``text`` on the clipboard (xclip keeps serving it in the background)."""
        # Output goes to /dev/null: xclip forks a server that would hold a pipe open.
        subprocess.run(
            ["xclip", "-selection", "clipboard", "-i"],
            env=self._env(),
            input=text.encode("utf-8"),
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            timeout=30,
            check=True,
        )
        self.read(expect=text)

    def clear(self) -> None:
        self.write("")


@pytest.fixture
def clipboard(x_display: str) -> Clipboard:
    """The real clipboard on a virtual display, emptied before the test."""
    if shutil.which("xclip") is None:
        pytest.skip("xclip is not installed (Debian package xclip)")
    board = Clipboard(x_display)
    board.clear()
    return board
