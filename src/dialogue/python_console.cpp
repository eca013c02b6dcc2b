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

std::string PythonConsole::ask(std::string_view key) {
    return host_call([&] {
        py::object line = ask_text(module_.get("t")(from_utf8(key)));
        return to_utf8(line.attr("strip")().attr("lower")());
    });
}

void PythonConsole::poll_interrupt() {
    host_call([] {
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    });
}

py::object PythonConsole::ask_text(const py::object& prompt) const {
    return py::module_::import("builtins").attr("input")(prompt);
}

}  // namespace dialogue
