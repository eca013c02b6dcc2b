// script_start: where every console script begins. It loads the script's module and runs the
// module's `_main`, so that Ctrl-C ends the program quietly from the moment this small module
// loads: while the script's module loads its libraries, and once `_main` has returned, until the
// process ends. While `_main` runs, the interpreter's own handling is in place, so the dialogues
// get their KeyboardInterrupt as usual and `_main` ends the script as it does.
#include "interop/interop.hpp"

#include <unistd.h>

namespace {

// The scripts, each named after the module whose `_main` it runs.
constexpr const char* kScripts[] = {"chat_link",        "vector_link",    "spinner_kit",
                                    "remark_harvester", "remark_planter", "setup_console",
                                    "kickoff",          "query_booster"};

// The handler of SIGINT outside `_main`, and the interpreter's own; both null when SIGINT was
// not the interpreter's to handle at start-up (ignored, as in a job that a shell starts in the
// background), which stays so. References of our own, kept for the life of the process.
PyObject* g_quiet_handler = nullptr;
PyObject* g_interpreter_handler = nullptr;

// Ctrl-C outside `_main`: a line break after the echoed "^C", what the script printed written
// out, and the process ends at once with the interrupt's status. Nothing more runs, so neither
// the rest of an import nor the interpreter's shutdown (its exit callbacks, its wait for
// threads) can show the interrupt as a traceback.
[[noreturn]] void end_interrupted() {
    try {
        interop::print();
        interop::output_closed();
        py::module_::import("sys").attr("stderr").attr("flush")();
    } catch (py::error_already_set&) {
        // The process ends now whatever the streams say: a closed or missing stream, or a
        // second Ctrl-C, changes nothing about that.
    }
    ::_exit(interop::kInterruptedStatus);
}

void handle_interrupts_with(PyObject* handler) {
    py::module_ signal = py::module_::import("signal");
    signal.attr("signal")(signal.attr("SIGINT"), py::handle(handler));
}

// Puts the quiet handler in place. The interpreter first runs the handler in place for an
// interrupt that is still pending; true when that was the case.
bool handle_interrupts_quietly() {
    bool interrupted = false;
    for (;;) {
        try {
            handle_interrupts_with(g_quiet_handler);
            return interrupted;
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_KeyboardInterrupt)) throw;
            interrupted = true;
        }
    }
}

py::object run_script(const char* module) {
    if (g_quiet_handler == nullptr) return py::module_::import(module).attr("_main")();
    // An interrupt still pending goes to the quiet handler first.
    handle_interrupts_with(g_interpreter_handler);
    py::object status;
    try {
        status = py::module_::import(module).attr("_main")();
    } catch (py::error_already_set& error) {
        // `_main` ends a script that the user stops by itself: an interrupt that comes out here
        // came while the module loaded.
        if (handle_interrupts_quietly() || error.matches(PyExc_KeyboardInterrupt)) {
            end_interrupted();
        }
        throw;
    }
    if (handle_interrupts_quietly()) end_interrupted();
    return status;
}

}  // namespace

PYBIND11_MODULE(script_start, m) {
    m.doc() =
        "控制台脚本的入口：载入同名模块并运行其 _main；载入和退出期间的 Ctrl-C 安静地结束程序。";
    try {
        py::module_ signal = py::module_::import("signal");
        py::object interpreter_handler = signal.attr("default_int_handler");
        if (signal.attr("getsignal")(signal.attr("SIGINT")).is(interpreter_handler)) {
            g_interpreter_handler = interpreter_handler.release().ptr();
            g_quiet_handler = py::cpp_function([](py::args) { end_interrupted(); }).release().ptr();
            if (handle_interrupts_quietly()) end_interrupted();
        }
    } catch (py::error_already_set& error) {
        if (error.matches(PyExc_KeyboardInterrupt)) end_interrupted();
        throw;
    }
    for (const char* script : kScripts) {
        m.def(
            script, [script] { return run_script(script); }, "载入同名模块并运行其 _main。");
    }
}
