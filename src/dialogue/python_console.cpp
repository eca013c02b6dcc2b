/*
 * Carries out the Console interface on the interpreter. Each method runs its Python calls inside
 * host_call and converts text with from_utf8 and to_utf8. Catalogue texts come from the module's
 * `t`, fetched again on every call, and answers come from the builtin `input`.
 */
#include "dialogue/python_console.hpp"

#include "interop/host_errors.hpp"

namespace dialogue {

using interop::from_utf8;
using interop::host_call;
using interop::to_utf8;

void PythonConsole::show(std::string_view line) {
    host_call([&] { interop::print(from_utf8(line)); });
}

std::string PythonConsole::text(std::string_view key) {
    return host_call([&] { return to_utf8(py::str(module_.get("t")(from_utf8(key)))); });
}

std::string PythonConsole::text(std::string_view key, std::string_view value) {
    return host_call(
        [&] { return to_utf8(py::str(module_.get("t")(from_utf8(key), from_utf8(value)))); });
}

std::string PythonConsole::text(std::string_view key, const std::vector<NamedNumber>& values) {
    return host_call([&] {
        py::dict named;
        // Each named number becomes a keyword argument of `t`, so "{current_page}" is filled by
        // `t(key, current_page=3)`. A repeated name keeps its last value.
        for (const NamedNumber& value : values) named[from_utf8(value.name)] = value.value;
        return to_utf8(py::str(module_.get("t")(from_utf8(key), **named)));
    });
}

std::string PythonConsole::ask(std::string_view key) {
    return host_call([&] {
        py::object line = ask_text(module_.get("t")(from_utf8(key)));
        // Strips first, then lower-cases, so "  Yes \n" becomes "yes".
        return to_utf8(line.attr("strip")().attr("lower")());
    });
}

std::string PythonConsole::ask_prompt(std::string_view prompt, bool lower_case) {
    return host_call([&] {
        py::object line = ask_text(from_utf8(prompt)).attr("strip")();
        return to_utf8(lower_case ? line.attr("lower")() : line);
    });
}

void PythonConsole::poll_interrupt() {
    host_call([] {
        // PyErr_CheckSignals runs pending signal handlers. A Ctrl-C leaves KeyboardInterrupt set,
        // and that is thrown as the current Python error.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    });
}

bool PythonConsole::interrupted_during(const std::function<void()>& step) {
    try {
        step();
        return false;
    } catch (py::error_already_set& error) {
        // Only KeyboardInterrupt counts as handled here; every other Python error is rethrown
        // unchanged.
        if (!error.matches(PyExc_KeyboardInterrupt)) throw;
        return true;
    }
}

py::object PythonConsole::ask_text(const py::object& prompt) const {
    // `input` is looked up in builtins on each call, so a replacement installed there is used.
    return py::module_::import("builtins").attr("input")(prompt);
}

}  // namespace dialogue
