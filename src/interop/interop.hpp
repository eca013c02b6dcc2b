// Shared binding header: included first by every binding file.
//
// Everything a deliverable does with the interpreter goes through these helpers: output through
// the interpreter's own `print` (so `sys.stdout` is looked up at call time and can be replaced),
// input through `input()`/`getpass`, exact-type argument checks, and the names one module takes
// from another, resolved through the import system.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace py = pybind11;

namespace interop {

// ---------------------------------------------------------------------------------------------
// Output and input

// `print(*args, **kwargs)` through the interpreter's builtins, looked up at call time.
template <typename... Args>
void print(Args&&... args) {
    py::module_::import("builtins").attr("print")(std::forward<Args>(args)...);
}

// `input(prompt)`; EOFError and KeyboardInterrupt reach the caller as Python errors.
std::string input(std::string_view prompt);

// `getpass.getpass(prompt)`, for answers that must not echo.
std::string getpass(std::string_view prompt);

// ---------------------------------------------------------------------------------------------
// Errors

// True when the pending error is an ordinary one (an `Exception`), so a dialogue may report it.
// KeyboardInterrupt and SystemExit are not ordinary and must be rethrown.
inline bool is_ordinary(const py::error_already_set& e) { return e.matches(PyExc_Exception); }

// `str(error)`, as the interpreter shows an error's text.
std::string error_text(const py::error_already_set& e);

// Raise a Python exception of the given type with a message (a C++ throw that pybind11 turns
// into the Python error at the boundary).
[[noreturn]] void raise(PyObject* type, const std::string& message);

// ---------------------------------------------------------------------------------------------
// Argument checks: an argument declared as a text or a list takes exactly that type, never a
// subclass; `name` is the parameter name shown in the TypeError.

void require_str(const py::handle& value, const char* name);
void require_optional_str(const py::handle& value, const char* name);
void require_list(const py::handle& value, const char* name);
void require_optional_list(const py::handle& value, const char* name);

// A whole-number argument: any real number, truncated toward zero as `int()` does.
py::int_ to_int(const py::handle& value, const char* name);

// The UTF-8 text of an exact `str` (after a require_str check).
std::string utf8(const py::handle& str);

// ---------------------------------------------------------------------------------------------
// Names taken from other modules

// `getattr(importlib.import_module(module), name)`, resolved at call time so a test or a launcher
// can replace the name.
py::object imported(const char* module, const char* name);

// A module's own global, looked up at call time in the module's namespace (for names a module
// binds at load, such as `t` taken from `lingo`).
class ModuleGlobals {
public:
    void bind(py::module_& module) { module_ = module.ptr(); }
    py::object get(const char* name) const;

private:
    PyObject* module_ = nullptr;  // borrowed: an extension module lives as long as the process
};

// ---------------------------------------------------------------------------------------------
// Native work without the GIL

// Carries a Python error out of native work that runs with the GIL released: Ctrl-C caught by
// `poll_signals`, or an error of a call back into Python kept by `keep`. The work then unwinds
// (with its own C++ exception) and, once the GIL is held again, `raise_pending` raises the error.
class PendingError {
public:
    // Call without the GIL, as often as convenient: at most every few milliseconds it takes the
    // GIL and runs the interpreter's signal handlers. True when one raised; the error is kept.
    bool poll_signals();

    // Call with the GIL, inside the handler of an error from a call into Python.
    void keep(py::error_already_set&& error) { error_.emplace(std::move(error)); }

    bool pending() const { return error_.has_value(); }

    // Call with the GIL: raises the kept error.
    [[noreturn]] void raise_pending();

private:
    std::chrono::steady_clock::time_point next_poll_{};
    std::optional<py::error_already_set> error_;
};

}  // namespace interop
