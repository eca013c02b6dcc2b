"""The spinner: frames and clearing as written to sys.stdout, its thread, context and decorator."""
import _thread
import os
import subprocess
import sys
import textwrap
import threading
import time
import types
import unicodedata

import pytest

import lingo
import spinner_kit

pytestmark = pytest.mark.usefixtures("english")

REAL_SLEEP = time.sleep

STYLES = {
    "dots": ["⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"],
    "circle": ["◐", "◓", "◑", "◒"],
    "bar": ["□", "■", "□", "■", "□", "■"],
    "arrow": ["→", "↘", "↓", "↙", "←", "↖", "↑", "↗"],
    "simple": [".", "..", "..."],
    "progress": ["█   ", " █  ", "  █ ", "   █"],
}


class Recorder:
    """Stands in for sys.stdout: keeps every write and flush, in order, from any thread."""

    def __init__(self, on_write=None):
        self.calls = []
        self.on_write = on_write

    def write(self, text):
        self.calls.append(("write", text))
        if self.on_write is not None:
            self.on_write(self, text)
        return len(text)

    def flush(self):
        self.calls.append(("flush",))

    @property
    def writes(self):
        return [call[1] for call in self.calls if call[0] == "write"]

    @property
    def frames(self):
        return [text for text in self.writes if not text.endswith("\r")]


@pytest.fixture
def record_stdout(monkeypatch):
    """Call it in the test body (pytest's capture resets sys.stdout after fixture set-up)."""

    def install():
        recorder = Recorder()
        monkeypatch.setattr(sys, "stdout", recorder)
        return recorder

    return install


def frame(message, shown):
    return "\r%s %s " % (message, shown)


def clearing(width):
    return "\r" + " " * width + "\r"


def draw(animation, frame_count, monkeypatch, on_frame=None):
    """Runs the drawing loop on this thread until it has drawn `frame_count` frames.

    Returns the recorded stream and the pauses the loop asked time.sleep for.
    """

    def written(stream, text):
        if on_frame is not None:
            on_frame(animation, len(stream.frames))
        if len(stream.frames) == frame_count:
            animation._running = False

    stream = Recorder(written)
    pauses = []
    monkeypatch.setattr(sys, "stdout", stream)
    monkeypatch.setattr(spinner_kit, "time", types.SimpleNamespace(sleep=pauses.append))
    animation._running = True
    animation._animate()
    return stream, pauses


# -- Drawing ----------------------------------------------------------------------------


@pytest.mark.parametrize("style", list(STYLES))
def test_each_style_draws_its_frames_in_order_and_wraps_around(monkeypatch, style):
    frames = STYLES[style]
    animation = spinner_kit.LoadingAnimation("Working", style)

    stream, pauses = draw(animation, len(frames) + 2, monkeypatch)

    shown = frames + frames[:2]
    assert stream.writes == [frame("Working", f) for f in shown] + [clearing(len("Working") + 10)]
    # Every write is flushed at once; every frame is followed by one pause of 0.1 s.
    assert stream.calls == [c for text in stream.writes for c in (("write", text), ("flush",))]
    assert pauses == [0.1] * len(shown)


def test_unknown_style_draws_dots_and_keeps_its_name(monkeypatch):
    animation = spinner_kit.LoadingAnimation("x", "sparkles")
    stream, _ = draw(animation, 11, monkeypatch)
    assert [text[3] for text in stream.frames] == STYLES["dots"] + ["⠋"]
    assert animation.style == "sparkles"


@pytest.mark.parametrize(
    "message, width", [("Loading", 17), ("加载中", 13), ("", 10), ("😀 emoji", 17)], ids=repr
)
def test_clearing_covers_the_message_in_characters_plus_ten(monkeypatch, message, width):
    stream, _ = draw(spinner_kit.LoadingAnimation(message), 1, monkeypatch)
    assert stream.writes == [frame(message, "⠋"), clearing(width)]


def terminal_line(writes):
    """The line a terminal shows after the writes: one cell per column, a wide character taking two."""
    cells, column = [], 0
    for character in "".join(writes):
        if character == "\r":
            column = 0
            continue
        wide = unicodedata.east_asian_width(character) in ("W", "F")
        for cell in ([character, ""] if wide else [character]):
            if column < len(cells):
                cells[column] = cell
            else:
                cells.append(cell)
            column += 1
    return "".join(cell if cell else "?" for cell in cells)


@pytest.mark.parametrize(
    "message, style, width",
    [
        ("正在使用AI生成提交信息...", "dots", 28),
        ("进度" * 10, "progress", 46),
        ("正在使用AI分析项目结构并生成文档", "bar", 35),
    ],
    ids=["commit-message", "progress-frames", "long-chinese"],
)
def test_clearing_covers_every_column_a_wide_message_was_drawn_in(monkeypatch, message, style, width):
    stream, _ = draw(spinner_kit.LoadingAnimation(message, style), 5, monkeypatch)

    assert stream.writes[-1] == clearing(width)
    assert terminal_line(stream.writes).strip() == ""


def test_clearing_covers_a_wider_message_drawn_before_a_change(monkeypatch):
    def change(animation, frames_drawn):
        if frames_drawn == 2:
            animation.message = "ok"

    stream, _ = draw(spinner_kit.LoadingAnimation("正在使用AI生成提交信息..."), 3, monkeypatch, change)

    assert stream.writes[-1] == clearing(28)
    assert terminal_line(stream.writes).strip() == ""


@pytest.mark.parametrize("language", ["en", "zh"])
def test_every_catalogue_text_leaves_a_blank_line(monkeypatch, language):
    table = lingo.Lingo(language)
    texts = [text for text in table.translations.values() if isinstance(text, str)]
    not_blank = []
    for text in texts:
        stream, _ = draw(spinner_kit.LoadingAnimation(text), 1, monkeypatch)
        if terminal_line(stream.writes).strip() != "":
            not_blank.append(text)
        # Where the message's length plus ten covers what was drawn, that is exactly what is cleared.
        if len(terminal_line(stream.writes[:1])) <= len(text) + 10:
            assert stream.writes[-1] == clearing(len(text) + 10), text
    assert not_blank == []


def test_message_is_read_for_every_frame_and_for_the_clearing(monkeypatch):
    def change(animation, frames_drawn):
        if frames_drawn == 2:
            animation.message = "Almost done"

    stream, _ = draw(spinner_kit.LoadingAnimation("Start"), 3, monkeypatch, change)
    assert stream.writes == [frame("Start", "⠋"), frame("Start", "⠙"), frame("Almost done", "⠹"), clearing(21)]


def test_flag_is_tested_before_the_first_frame(record_stdout):
    stdout = record_stdout()
    animation = spinner_kit.LoadingAnimation("Idle")
    animation._animate()  # not running: only the clearing
    assert stdout.writes == [clearing(14)]


# -- Construction -----------------------------------------------------------------------


def test_constructor_sets_attributes_in_order():
    animation = spinner_kit.LoadingAnimation()

    assert list(vars(animation)) == ["message", "style", "_running", "_thread", "animations"]
    assert (animation.message, animation.style, animation._running, animation._thread) == (
        "Loading", "dots", False, None)
    assert animation.animations == STYLES
    assert list(animation.animations) == list(STYLES)
    assert spinner_kit.LoadingAnimation().animations is not animation.animations
    assert spinner_kit.LoadingAnimation.__mro__ == (spinner_kit.LoadingAnimation, object)


def test_default_message_follows_the_language_at_construction():
    lingo.set_language("zh")
    chinese = spinner_kit.LoadingAnimation()
    from_context = spinner_kit.loading_context()
    lingo.set_language("en")
    assert chinese.message == from_context.message == "加载中"
    assert spinner_kit.loading_context(style="bar").message == "Loading"


def test_empty_message_is_kept(monkeypatch):
    for animation in (spinner_kit.LoadingAnimation(""), spinner_kit.loading_context(""),
                      spinner_kit.loading_arrow("")):
        assert animation.message == ""


class Text(str):
    pass


@pytest.mark.parametrize(
    "call, argument",
    [
        (lambda: spinner_kit.LoadingAnimation(style=None), "style"),
        (lambda: spinner_kit.LoadingAnimation(message=5), "message"),
        (lambda: spinner_kit.LoadingAnimation(Text("sub")), "message"),
        (lambda: spinner_kit.LoadingAnimation("m", Text("dots")), "style"),
        (lambda: spinner_kit.loading_context(5), "message"),
        (lambda: spinner_kit.loading_context("m", None), "style"),
        (lambda: spinner_kit.show_loading(b"m"), "message"),
        (lambda: spinner_kit.show_loading(style=3), "style"),
        (lambda: spinner_kit.loading_bar(1.5), "message"),
    ],
    ids=["style-none", "message-int", "message-subclass", "style-subclass", "context-message",
         "context-style", "decorator-message", "decorator-style", "shortcut-message"],
)
def test_refused_argument_types(call, argument):
    with pytest.raises(TypeError, match=argument):
        call()


# -- Thread -----------------------------------------------------------------------------


class FakeThread:
    made = []

    def __init__(self, **kwargs):
        self.kwargs = kwargs
        self.calls = []
        FakeThread.made.append(self)

    def start(self):
        self.calls.append("start")

    def join(self, **kwargs):
        self.calls.append(("join", kwargs))


def test_start_and_stop_drive_one_daemon_thread(monkeypatch, record_stdout):
    stdout = record_stdout()
    FakeThread.made = []
    monkeypatch.setattr(spinner_kit, "threading", types.SimpleNamespace(Thread=FakeThread))
    animation = spinner_kit.LoadingAnimation("m")

    animation.stop()  # idle: nothing happens
    animation.start()
    animation.start()  # running: nothing happens
    [thread] = FakeThread.made
    assert list(thread.kwargs) == ["target", "daemon"]
    assert thread.kwargs["target"] == animation._animate and thread.kwargs["daemon"] is True
    assert animation._thread is thread and animation._running is True

    animation.stop()
    animation.stop()
    assert thread.calls == ["start", ("join", {"timeout": 0.2})]
    assert animation._thread is thread and animation._running is False
    assert stdout.writes == []


class ThreadInterruptedWhileStarting(FakeThread):
    def start(self):
        _thread.interrupt_main()  # Ctrl-C while the thread starts
        self.calls.append("start finished")  # what an interrupt here would cut short


def test_ctrl_c_while_the_thread_starts_waits_for_the_start_and_leaves_the_animation_stopped(monkeypatch):
    FakeThread.made = []
    monkeypatch.setattr(spinner_kit, "threading", types.SimpleNamespace(Thread=ThreadInterruptedWhileStarting))
    animation = spinner_kit.LoadingAnimation("m")

    with pytest.raises(KeyboardInterrupt):
        animation.start()

    [thread] = FakeThread.made
    assert thread.calls == ["start finished"]
    # The caller's with-block is never entered, so the animation does not go on drawing.
    assert animation._running is False and animation._thread is thread


def test_with_block_draws_while_the_caller_waits_and_clears_the_line(record_stdout):
    stdout = record_stdout()
    with spinner_kit.loading_context("Working") as spinner:
        assert spinner._running is True
        thread = spinner._thread
        assert isinstance(thread, threading.Thread) and thread.daemon
        REAL_SLEEP(0.45)

    assert not thread.is_alive()
    assert spinner._running is False
    assert len(stdout.frames) >= 3
    assert stdout.frames == [frame("Working", STYLES["dots"][i]) for i in range(len(stdout.frames))]
    assert stdout.writes[-1] == clearing(17)


def test_exception_in_the_block_propagates_after_the_line_is_cleared(record_stdout):
    stdout = record_stdout()
    error = ValueError("boom")
    with pytest.raises(ValueError) as raised:
        with spinner_kit.loading_context("Failing", "circle") as spinner:
            REAL_SLEEP(0.15)
            raise error

    assert raised.value is error
    assert not spinner._thread.is_alive()
    assert stdout.writes[-1] == clearing(17)


def test_restarted_animation_begins_at_the_first_frame(record_stdout):
    stdout = record_stdout()
    animation = spinner_kit.LoadingAnimation("Again", "arrow")
    animation.start()
    REAL_SLEEP(0.25)
    animation.stop()
    first_run = len(stdout.writes)
    animation.start()
    REAL_SLEEP(0.05)
    animation.stop()

    assert stdout.writes[first_run] == frame("Again", "→")
    assert stdout.writes[-1] == clearing(15)


def test_writes_go_to_the_stdout_of_the_moment(monkeypatch, record_stdout):
    stdout = record_stdout()
    later = Recorder()
    with spinner_kit.loading_context("Switch"):
        REAL_SLEEP(0.15)
        monkeypatch.setattr(sys, "stdout", later)
        REAL_SLEEP(0.25)

    assert stdout.frames and later.frames
    assert later.writes[-1] == clearing(16)
    assert clearing(16) not in stdout.writes


def test_spinner_draws_while_a_chat_request_waits_for_the_service(ai_server, record_stdout):
    import chat_link

    ai_server.reply_slow("chat", 0.45, "Done")
    stdout = record_stdout()
    with spinner_kit.loading_context("Thinking"):
        result = chat_link.create_chat_link().chat_completion([{"role": "user", "content": "Hi"}])

    assert result["choices"][0]["message"]["content"] == "Done"
    assert len(stdout.frames) >= 3
    assert stdout.writes[-1] == clearing(18)


# The beginning of a child program whose spinner writes through to its real output and tells when
# it has drawn, so the program can end while the drawing thread is between two frames.
DRAWING_CHILD = """\
import sys, threading, spinner_kit
drawn = threading.Event()
class Output:
    def write(self, text):
        sys.__stdout__.write(text)
        drawn.set()
    def flush(self):
        sys.__stdout__.flush()
sys.stdout = Output()
"""

# How the program ends with its animation still drawing, and the status it then ends with.
ENDINGS_WHILE_DRAWING = {
    # Never stopped: the program simply ends.
    "never-stopped": ("""\
        spinner_kit.LoadingAnimation("Working").start()
        drawn.wait()
        """, 0),
    # Ctrl-C during stop's wait: the thread has not ended when the interrupt leaves the block.
    "ctrl-c-while-stop-waits": ("""\
        def join(self, timeout=None):
            raise KeyboardInterrupt
        threading.Thread.join = join
        with spinner_kit.loading_context("Working"):
            drawn.wait()
        """, -2),
    # Ctrl-C as the thread starts: the with-block is never entered, so nothing stops the animation.
    "ctrl-c-while-start-waits": ("""\
        start = threading.Thread.start
        def interrupted_start(self):
            start(self)
            raise KeyboardInterrupt
        threading.Thread.start = interrupted_start
        try:
            with spinner_kit.loading_context("Working"):
                pass
        finally:
            drawn.wait()
        """, -2),
}


@pytest.mark.parametrize("ending", list(ENDINGS_WHILE_DRAWING))
def test_a_spinner_still_drawing_at_exit_finishes_before_the_interpreter_shuts_down(ending):
    # A drawing thread left running while the interpreter shuts down is killed there in the middle
    # of native code, which can crash the program; it is finished first, so its line is cleared.
    body, status = ENDINGS_WHILE_DRAWING[ending]
    done = subprocess.run([sys.executable, "-c", DRAWING_CHILD + textwrap.dedent(body)],
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    output = done.stdout.decode("utf-8")

    assert done.returncode == status, done.stderr
    assert output.startswith(frame("Working", "⠋"))
    assert output.endswith(clearing(17)), output


# -- Decorator --------------------------------------------------------------------------


def test_decorated_function_runs_under_its_own_animation(record_stdout):
    stdout = record_stdout()
    @spinner_kit.show_loading("Adding", "bar")
    def add(a, b, *, c=0):
        REAL_SLEEP(0.15)
        return a + b + c

    assert add(1, 2, c=39) == 42
    assert stdout.frames[0] == frame("Adding", "□")
    assert stdout.writes[-1] == clearing(16)
    assert add.__name__ == "wrapper"
    assert add.__qualname__ == "show_loading.<locals>.decorator.<locals>.wrapper"
    assert add.__doc__ is None


def test_decorated_function_error_propagates_after_the_animation_stopped(record_stdout):
    stdout = record_stdout()
    @spinner_kit.show_loading()
    def fail():
        REAL_SLEEP(0.15)
        raise ValueError("no")

    with pytest.raises(ValueError, match="^no$"):
        fail()
    assert stdout.writes[-1] == clearing(17)


def test_decorated_method_binds_to_its_instance(record_stdout):
    record_stdout()

    class Counter:
        total = 0

        @spinner_kit.show_loading("")
        def add(self, amount):
            self.total += amount
            return self

    counter = Counter()
    assert counter.add(5) is counter
    assert counter.total == 5


def test_decoration_fixes_the_message_in_the_language_of_the_moment(record_stdout):
    stdout = record_stdout()
    decorate = spinner_kit.show_loading()
    lingo.set_language("zh")

    @decorate
    def wait():
        REAL_SLEEP(0.15)

    wait()
    assert stdout.frames[0] == frame("Loading", "⠋")


class RecordingAnimation:
    """Stands in for LoadingAnimation to watch the wrapper's calls."""

    log = []

    def __init__(self, message, style):
        self.log.append(("new", message, style))

    def start(self):
        self.log.append("start")

    def stop(self):
        self.log.append("stop")


def test_wrapper_makes_starts_and_stops_an_animation_per_call(monkeypatch):
    RecordingAnimation.log = []
    monkeypatch.setattr(spinner_kit, "LoadingAnimation", RecordingAnimation)
    seen = []

    @spinner_kit.show_loading("Msg", "circle")
    def record(*args, **kwargs):
        seen.append((args, kwargs))
        RecordingAnimation.log.append("call")

    options = {"key": "value"}
    assert record(1, 2, **options) is None
    record()
    assert seen == [((1, 2), {"key": "value"}), ((), {})]
    assert RecordingAnimation.log == [("new", "Msg", "circle"), "start", "call", "stop"] * 2


def test_error_of_stop_replaces_the_function_error(monkeypatch):
    class BrokenStop(RecordingAnimation):
        def stop(self):
            raise OSError("terminal gone")

    monkeypatch.setattr(spinner_kit, "LoadingAnimation", BrokenStop)

    @spinner_kit.show_loading()
    def fail():
        raise ValueError("first")

    with pytest.raises(OSError) as raised:
        fail()
    assert isinstance(raised.value.__context__, ValueError)


# -- Shortcuts --------------------------------------------------------------------------


@pytest.mark.parametrize("name, style", [("loading_dots", "dots"), ("loading_circle", "circle"),
                                         ("loading_bar", "bar"), ("loading_arrow", "arrow")])
def test_style_shortcuts_return_an_unstarted_animation(record_stdout, name, style):
    stdout = record_stdout()
    animation = getattr(spinner_kit, name)()
    named = getattr(spinner_kit, name)(message="Named")

    assert type(animation) is spinner_kit.LoadingAnimation
    assert (animation.message, animation.style, animation._running, animation._thread) == (
        "Loading", style, False, None)
    assert named.message == "Named"
    assert stdout.writes == []


# -- Demonstration ----------------------------------------------------------------------


@pytest.mark.parametrize(
    "setting, language",
    [("ZH-CN", "zh"), ("zh_tw", "zh"), ("zh-tw", "en"), (None, "en")],
    ids=repr,
)
def test_demonstration(monkeypatch, record_stdout, setting, language):
    stdout = record_stdout()
    if setting is None:
        monkeypatch.delenv("ZEVO_LANG", raising=False)
    else:
        monkeypatch.setenv("ZEVO_LANG", setting)
    for name in ("lang", "os", "set_language"):
        monkeypatch.delattr(spinner_kit, name, raising=False)
    waits = []

    def sleep(seconds):
        # The two-second steps are shortened; the spinner's own pauses run as they are.
        waits.append(seconds)
        REAL_SLEEP(0.15 if seconds == 2 else seconds)

    monkeypatch.setattr(spinner_kit, "time", types.SimpleNamespace(sleep=sleep))
    # The console script reads its own command line: the one it is started with, not pytest's.
    monkeypatch.setattr(sys, "argv", ["spinner_kit"])

    spinner_kit._main()

    table = lingo.Lingo(language)
    assert spinner_kit.lang == (setting or "en")
    assert lingo.get_language() == language
    assert [w for w in waits if w != 0.1] == [2, 2, 2, 2]
    assert stdout.writes[:2] == [table.t("test_loading_styles"), "\n"]
    assert stdout.writes[-2:] == [table.t("all_tests_complete"), "\n"]
    steps = [("connect_to_server", "⠋"), ("sending_request", "◐"), ("processing_response", "□"),
             ("parsing_data", "→")]
    assert [text for text in stdout.frames if text.startswith("\r")][:1] == [
        frame(table.t("connect_to_server"), "⠋")]
    for key, first_frame in steps:
        message = table.t(key)
        assert frame(message, first_frame) in stdout.writes
        assert clearing(len(message) + 10) in stdout.writes


class InterruptingThread(types.SimpleNamespace):
    """Trips Ctrl-C as the step's animation starts, from native code as a signal does: none of
    the interpreter's own checks comes between that and the step's pause."""

    start = _thread.interrupt_main
    join = dict


def test_ctrl_c_as_a_step_begins_ends_the_demonstration_before_its_pause(monkeypatch, record_stdout):
    record_stdout()
    monkeypatch.setenv("ZEVO_LANG", "en")
    monkeypatch.setattr(sys, "argv", ["spinner_kit"])
    monkeypatch.setattr(spinner_kit, "threading", types.SimpleNamespace(Thread=InterruptingThread))
    pauses = []
    monkeypatch.setattr(spinner_kit, "time", types.SimpleNamespace(sleep=pauses.append))

    with pytest.raises(SystemExit) as ended:
        spinner_kit._main()

    assert ended.value.code == 130
    assert pauses == []


def test_console_script_runs_the_demonstration():
    script = os.path.join(os.path.dirname(sys.executable), "spinner_kit")
    env = dict(os.environ, ZEVO_LANG="en")
    done = subprocess.run([script], env=env, capture_output=True, timeout=60)
    output = done.stdout.decode("utf-8")

    assert done.returncode == 0, done.stderr
    assert output.startswith("Test various loading animation styles\n\rConnecting to server ⠋ ")
    assert output.endswith(clearing(len("Parsing data") + 10) + "All tests complete!\n")
    for message in ("Sending request ◐", "Processing response □", "Parsing data →"):
        assert "\r%s " % message in output
