#include "interop/client_library.hpp"

namespace interop {

namespace {

// True on the thread that runs the interpreter's signal handlers.
bool on_main_thread() {
    py::object main_thread = py::module_::import("threading").attr("main_thread")();
    return main_thread.attr("ident").cast<unsigned long>() == PyThread_get_thread_ident();
}

}  // namespace

InterruptHold::InterruptHold() {
    if (!on_main_thread()) return;
    py::module_ signal = py::module_::import("signal");
    py::object previous = signal.attr("getsignal")(signal.attr("SIGINT"));
    // SIG_DFL and SIG_IGN are numbers, and None stands for a handler set outside the
    // interpreter: none of them raises anything inside a library.
    if (!PyCallable_Check(previous.ptr())) return;
    auto interrupted = std::make_shared<bool>(false);
    py::cpp_function note([interrupted](const py::args&) { *interrupted = true; });
    // The interpreter first runs the handler in place for an interrupt still pending.
    signal.attr("signal")(signal.attr("SIGINT"), note);
    signal_ = std::move(signal);
    previous_ = std::move(previous);
    interrupted_ = std::move(interrupted);
    held_ = true;
}

void InterruptHold::end() {
    if (!held_) return;
    // An interrupt that came in the last moments is noted before the handler changes.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    signal_.attr("signal")(signal_.attr("SIGINT"), previous_);
    held_ = false;
    if (!*interrupted_) return;
    // As if Ctrl-C came now: the handler put back acts on it at once.
    PyErr_SetInterrupt();
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

void InterruptHold::end_after(const py::error_already_set& error) {
    try {
        end();
    } catch (py::error_already_set& interrupt) {
        chain_context(interrupt, error);
        throw;
    }
}

InterruptHold::~InterruptHold() {
    if (!held_) return;
    try {
        signal_.attr("signal")(signal_.attr("SIGINT"), previous_);
        if (*interrupted_) PyErr_SetInterrupt();
    } catch (py::error_already_set& error) {
        // A destructor cannot raise: the interpreter reports it as it reports any such error.
        error.discard_as_unraisable("restoring the Ctrl-C handler");
    }
}

py::object from_client_library(const char* name) {
    return with_interrupts_held([name] { return import_from("openai", name); });
}

py::object client_service(const py::object& client, const char* name) {
    return with_interrupts_held([&client, name] { return client.attr(name); });
}

}  // namespace interop
