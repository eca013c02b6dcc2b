// spinner_kit: a one-line text animation drawn from a daemon thread while the caller waits.
#include "interop/interop.hpp"

#include <algorithm>
#include <chrono>
#include <string>

#include "catalogue/language_binding.hpp"
#include "interop/client_library.hpp"
#include "progress/spinner_styles.hpp"

namespace {

interop::ModuleGlobals g_module;

constexpr const char* kModuleName = "spinner_kit";

// The catalogue text of `key`, through this module's own `t`.
template <typename... Args>
py::object t(const char* key, Args&&... args) {
    return g_module.message(key, std::forward<Args>(args)...);
}

void check_message_and_style(const py::object& message, const py::object& style) {
    interop::require_optional_str(message, "message");
    interop::require_str(style, "style");
}

py::object message_or_default(const py::object& message) {
    return message.is_none() ? t("loading_default") : message;
}

py::object new_animation(const py::object& message, const py::object& style) {
    return g_module.get("LoadingAnimation")(message, style);
}

py::dict style_table() {
    py::dict table;
    for (const progress::SpinnerStyle& style : progress::kSpinnerStyles) {
        py::list frames;
        for (std::string_view frame : style.frames)
            frames.append(py::str(frame.data(), frame.size()));
        table[py::str(style.name.data(), style.name.size())] = frames;
    }
    return table;
}

// Writes go to whatever sys.stdout is at the moment of each write. False when nobody reads the
// output any more (a pipe whose reader has gone): there is nothing left to draw on, and the
// program finds that out itself when it writes or ends.
bool write_and_flush(const py::object& text) {
    py::object sys = g_module.get("sys");
    try {
        sys.attr("stdout").attr("write")(text);
        sys.attr("stdout").attr("flush")();
    } catch (py::error_already_set& error) {
        if (error.matches(PyExc_BrokenPipeError)) return false;
        throw;
    }
    return true;
}

// Terminal columns a drawn text takes: two for a wide or full-width character (East Asian Width
// "W" or "F", such as the Chinese messages' characters), one for any other.
Py_ssize_t terminal_columns(const py::str& text) {
    py::object east_asian_width = py::module_::import("unicodedata").attr("east_asian_width");
    Py_ssize_t columns = 0;
    for (py::handle character : text) {
        const std::string width = py::str(east_asian_width(character));
        columns += (width == "W" || width == "F") ? 2 : 1;
    }
    return columns;
}

// -- Drawing threads at exit ----------------------------------------------------------------------
//
// A daemon thread that the interpreter's shutdown finds between two frames is ended by it on its
// next call into the interpreter, by an unwinding that runs the destructors of this module's
// frames: they release objects without the GIL while the interpreter tears everything down, and
// the program crashes. So when the program ends, every drawing loop is told to finish and waited
// for, and none begins any more. Both variables are used with the GIL held.

int g_drawing_loops = 0;  // drawing loops under way, on any thread
bool g_exiting = false;   // the interpreter has begun to end the program

struct DrawingLoop {
    DrawingLoop() { ++g_drawing_loops; }
    ~DrawingLoop() { --g_drawing_loops; }
    DrawingLoop(const DrawingLoop&) = delete;
    DrawingLoop& operator=(const DrawingLoop&) = delete;
};

// Run by atexit, while the interpreter is still whole. A loop ends at its next test of the flag,
// that is after its current pause, with its clearing write; one whose write is held up (a reader
// that stopped reading) must not keep the process alive, so the wait is bounded.
void finish_drawing_at_exit() {
    g_exiting = true;
    py::object sleep = py::module_::import("time").attr("sleep");
    const auto deadline = std::chrono::steady_clock::now() + progress::kExitWait;
    while (g_drawing_loops > 0 && std::chrono::steady_clock::now() < deadline) {
        sleep(progress::kExitPollSeconds);  // lets the drawing threads run; Ctrl-C ends the wait
    }
}

// -- LoadingAnimation ---------------------------------------------------------------------------

void animation_init(const py::object& self, const py::object& message, const py::object& style) {
    check_message_and_style(message, style);
    self.attr("message") = message_or_default(message);
    self.attr("style") = style;
    self.attr("_running") = false;
    self.attr("_thread") = py::none();
    self.attr("animations") = style_table();
}

// The drawing loop, run as the target of the animation's thread. The GIL is held only while a
// frame is written: time.sleep releases it for each pause.
void animation_animate(const py::object& self) {
    if (g_exiting) return;
    DrawingLoop loop;
    py::object animations = self.attr("animations");
    py::object style = self.attr("style");
    py::str default_style(progress::kDefaultStyle.data(), progress::kDefaultStyle.size());
    py::object frames = animations.contains(style) ? animations[style] : animations[default_style];
    const py::str frame_text("\r{} {} ");
    Py_ssize_t index = 0;
    Py_ssize_t drawn_columns = 0;  // the widest line drawn, without its carriage return
    while (!g_exiting && py::bool_(self.attr("_running"))) {
        py::str text = frame_text.format(self.attr("message"), frames[py::int_(index)]);
        if (!write_and_flush(text)) return;
        drawn_columns = std::max(drawn_columns, terminal_columns(text) - 1);
        index = (index + 1) % static_cast<Py_ssize_t>(py::len(frames));
        g_module.get("time").attr("sleep")(progress::kFramePauseSeconds);
    }
    // The message's length plus the padding covers a line of narrow characters; a wide character
    // takes two columns, so a long Chinese message needs the columns it was drawn in.
    const Py_ssize_t blanks =
        std::max(static_cast<Py_ssize_t>(py::len(self.attr("message"))) + progress::kClearPadding,
                 drawn_columns);
    write_and_flush(py::str("\r" + std::string(static_cast<size_t>(blanks), ' ') + "\r"));
}

void animation_start(const py::object& self) {
    if (py::bool_(self.attr("_running"))) return;
    self.attr("_running") = true;
    py::object thread_class = g_module.get("threading").attr("Thread");
    self.attr("_thread") =
        thread_class(py::arg("target") = self.attr("_animate"), py::arg("daemon") = true);
    try {
        // The thread's start waits for the thread on a condition whose lock an interrupt can
        // leave released, which then fails as a RuntimeError: Ctrl-C waits until it is over.
        interop::with_interrupts_held([&] { return self.attr("_thread").attr("start")(); });
    } catch (py::error_already_set&) {
        // The caller's with-block is never entered, so nothing else would stop a thread that did
        // begin: it ends at its first look at the flag.
        self.attr("_running") = false;
        throw;
    }
}

void animation_stop(const py::object& self) {
    if (!py::bool_(self.attr("_running"))) return;
    self.attr("_running") = false;
    py::object thread = self.attr("_thread");
    if (!thread.is_none()) thread.attr("join")(py::arg("timeout") = progress::kStopWaitSeconds);
}

py::object animation_enter(const py::object& self) {
    self.attr("start")();
    return self;
}

void animation_exit(const py::object& self, const py::object&, const py::object&,
                    const py::object&) {
    self.attr("stop")();
}

// -- Functions --------------------------------------------------------------------------------

py::object loading_context(const py::object& message, const py::object& style) {
    check_message_and_style(message, style);
    return new_animation(message_or_default(message), style);
}

// One call of a function decorated by show_loading, under an animation of its own.
py::object call_under_animation(const py::object& func, const py::object& message,
                                const py::object& style, const py::args& args,
                                const py::kwargs& kwargs) {
    py::object animation = new_animation(message, style);
    animation.attr("start")();
    py::object result;
    try {
        result = func(*args, **py::dict(kwargs));
    } catch (py::error_already_set& error) {
        try {
            animation.attr("stop")();
        } catch (py::error_already_set& stop_error) {
            interop::chain_context(stop_error, error);
            throw;
        }
        throw;
    } catch (...) {
        animation.attr("stop")();
        throw;
    }
    animation.attr("stop")();
    return result;
}

py::object show_loading(const py::object& given_message, const py::object& style) {
    check_message_and_style(given_message, style);
    // The text is fixed now, in the language current when the decoration is written.
    py::object message = message_or_default(given_message);
    auto decorator = [message, style](const py::object& func) {
        auto wrapper = [func, message, style](const py::args& args, const py::kwargs& kwargs) {
            return call_under_animation(func, message, style, args, kwargs);
        };
        return interop::as_method(interop::native_function(
            kModuleName, "show_loading.<locals>.decorator.<locals>", "wrapper", nullptr,
            py::cpp_function(wrapper, py::name("wrapper"))));
    };
    return interop::native_function(
        kModuleName, "show_loading.<locals>", "decorator", nullptr,
        py::cpp_function(decorator, py::name("decorator"), py::arg("func")));
}

py::object styled_animation(const py::object& message, const char* style) {
    interop::require_optional_str(message, "message");
    return new_animation(message_or_default(message), py::str(style));
}

// `sleep(seconds)`, after looking for a Ctrl-C that came since the interpreter last did (while the
// step began): the pause does not look before it starts, so it would hide the interrupt for its
// whole length. Waiting threads (the drawing thread) are let through the GIL first, since the
// pause's own release of the GIL may wait for one of them to take it, with the interrupt unseen.
void pause_for(const py::object& sleep, int seconds) {
    { py::gil_scoped_release let_waiting_threads_run; }
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    sleep(seconds);
}

// The demonstration run by the `spinner_kit` console script: four styles, two seconds each.
void run_demonstration(py::module_ module) {
    catalogue::choose_language_for_main(module);
    interop::print(t("test_loading_styles"));
    struct Step {
        const char* message_key;
        const char* style;
    };
    static constexpr Step kSteps[] = {{"connect_to_server", "dots"},
                                      {"sending_request", "circle"},
                                      {"processing_response", "bar"},
                                      {"parsing_data", "arrow"}};
    for (const Step& step : kSteps) {
        py::object spinner = g_module.get("loading_context")(t(step.message_key), step.style);
        interop::with_block(spinner, [] { pause_for(g_module.get("time").attr("sleep"), 2); });
    }
    interop::print(t("all_tests_complete"));
}

}  // namespace

PYBIND11_MODULE(spinner_kit, m) {
    g_module.bind(m);
    py::options options;
    options.disable_function_signatures();

    m.doc() = "加载动画工具\n提供各种加载动画效果";
    m.attr("threading") = py::module_::import("threading");
    m.attr("time") = py::module_::import("time");
    m.attr("sys") = py::module_::import("sys");
    m.attr("Callable") = interop::import_from("typing", "Callable");
    m.attr("Optional") = interop::import_from("typing", "Optional");
    m.attr("t") = interop::import_from("lingo", "t");
    py::module_::import("atexit").attr("register")(py::cpp_function(&finish_drawing_at_exit));

    py::object animation = interop::plain_class(m, "LoadingAnimation", "加载动画类");
    interop::def_method(animation, "__init__",
                        "__init__(self, message=None, style='dots')\n--\n\n"
                        "初始化加载动画\n\nArgs:\n    message: 显示消息\n"
                        "    style: 动画样式 (dots, circle, bar, arrow)",
                        &animation_init, py::arg("self"), py::arg("message") = py::none(),
                        py::arg("style") = "dots");
    interop::def_method(animation, "_animate", "_animate(self)\n--\n\n内部动画循环",
                        &animation_animate, py::arg("self"));
    interop::def_method(animation, "start", "start(self)\n--\n\n启动动画", &animation_start,
                        py::arg("self"));
    interop::def_method(animation, "stop", "stop(self)\n--\n\n停止动画", &animation_stop,
                        py::arg("self"));
    interop::def_method(animation, "__enter__", "__enter__(self)\n--\n\n上下文管理器入口",
                        &animation_enter, py::arg("self"));
    interop::def_method(animation, "__exit__",
                        "__exit__(self, exc_type, exc_val, exc_tb)\n--\n\n上下文管理器出口",
                        &animation_exit, py::arg("self"), py::arg("exc_type"), py::arg("exc_val"),
                        py::arg("exc_tb"));
    m.attr("LoadingAnimation") = animation;

    m.def("loading_context", &loading_context,
          "loading_context(message=None, style='dots')\n--\n\n"
          "加载动画上下文管理器\n\nArgs:\n    message: 显示消息\n    style: 动画样式\n\n"
          "Usage:\n    with loading_context(\"正在处理\", \"circle\"):\n        time.sleep(2)",
          py::arg("message") = py::none(), py::arg("style") = "dots");
    m.def("show_loading", &show_loading,
          "show_loading(message=None, style='dots')\n--\n\n"
          "显示加载动画的装饰器\n\nArgs:\n    message: 显示消息\n    style: 动画样式",
          py::arg("message") = py::none(), py::arg("style") = "dots");
    struct Shortcut {
        const char* name;
        const char* style;
        const char* doc;
    };
    static constexpr Shortcut kShortcuts[] = {
        {"loading_dots", "dots", "loading_dots(message=None)\n--\n\n点状加载动画"},
        {"loading_circle", "circle", "loading_circle(message=None)\n--\n\n圆圈加载动画"},
        {"loading_bar", "bar", "loading_bar(message=None)\n--\n\n进度条加载动画"},
        {"loading_arrow", "arrow", "loading_arrow(message=None)\n--\n\n箭头加载动画"},
    };
    for (const Shortcut& shortcut : kShortcuts) {
        const char* style = shortcut.style;
        m.def(
            shortcut.name,
            [style](const py::object& message) { return styled_animation(message, style); },
            shortcut.doc, py::arg("message") = py::none());
    }

    m.def(
        "_main",
        [m] {
            static constexpr interop::ConsoleScript kScript = {
                "spinner_kit", "Demonstrates the four spinner styles, two seconds each.",
                "ZEVO_LANG"};
            return interop::run_console_script(kScript, [&] { run_demonstration(m); });
        },
        "_main()\n--\n\n演示四种加载动画样式，每种两秒。");
}
