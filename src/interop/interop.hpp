// Shared binding header: included first by every binding file.
//
// Everything a deliverable does with the interpreter goes through these helpers: output through
// the interpreter's own `print` (so `sys.stdout` is looked up at call time and can be replaced),
// exact-type argument checks, classes and functions that behave like ones written in Python,
// the names one module takes from another, resolved through the import system, and the console
// scripts' way of ending. The texts,
// paths and OS errors (conversions.hpp) and native work without the GIL (native_work.hpp) come
// with it; the AI request (ai_request.hpp), the genuine-class check (genuine.hpp) and the core
// failures (host_errors.hpp) are included where they are used.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "interop/conversions.hpp"
#include "interop/native_work.hpp"

namespace py = pybind11;

// A module's initialisation that stops with an error that is not an ordinary one (Ctrl-C while
// the module loads its libraries, or SystemExit) passes that error on unchanged: pybind11 would
// turn it into ImportError("initialization failed"), which an importer cannot tell from a broken
// module and which no longer ends the program as an interrupt does. Ordinary errors still become
// that ImportError. Every binding file includes this header before it defines its module, so
// PYBIND11_MODULE there expands with these handlers.
#if !defined(PYBIND11_CATCH_INIT_EXCEPTIONS) || PYBIND11_VERSION_MAJOR < 3
#error "the module initialisation handlers below are written for pybind11 3"
#endif
#undef PYBIND11_CATCH_INIT_EXCEPTIONS
#define PYBIND11_CATCH_INIT_EXCEPTIONS                                           \
    catch (pybind11::error_already_set & e) {                                    \
        if (e.matches(PyExc_Exception)) {                                        \
            pybind11::raise_from(e, PyExc_ImportError, "initialization failed"); \
        } else {                                                                 \
            e.restore();                                                         \
        }                                                                        \
    }                                                                            \
    catch (const std::exception& e) {                                            \
        ::pybind11::set_error(PyExc_ImportError, e.what());                      \
    }

namespace interop {

// ---------------------------------------------------------------------------------------------
// Output (input goes through dialogue::PythonConsole)

// `print(*args, **kwargs)` through the interpreter's builtins, looked up at call time.
template <typename... Args>
void print(Args&&... args) {
    py::module_::import("builtins").attr("print")(std::forward<Args>(args)...);
}

// ---------------------------------------------------------------------------------------------
// Errors

// True when the pending error is an ordinary one (an `Exception`), so a dialogue may report it.
// KeyboardInterrupt and SystemExit are not ordinary and must be rethrown.
inline bool is_ordinary(const py::error_already_set& e) { return e.matches(PyExc_Exception); }

// The error's text as error_description tells it.
std::string error_text(const py::error_already_set& e);

// Raise a Python exception of the given type with a message (a C++ throw that pybind11 turns
// into the Python error at the boundary).
[[noreturn]] void raise(PyObject* type, const std::string& message);
[[noreturn]] void raise(PyObject* type, const py::handle& message);

// Raise a new exception of `type` as a `raise` inside `except` does: the error being handled,
// `caught`, becomes its __context__ (and it has no __cause__).
[[noreturn]] void raise_in_handler(PyObject* type, const py::handle& message,
                                   const py::error_already_set& caught);

// Give `error`, raised while `handled` was being handled (an `except` or `finally` block), the
// context the interpreter would give it. A context it already carries is kept.
void chain_context(py::error_already_set& error, const py::error_already_set& handled);

// ---------------------------------------------------------------------------------------------
// Console scripts: they stand for the modules' main programs (an extension module cannot be run
// with `python -m`), each running its module's entry through run_console_script.

// Exit statuses as shells report them: 128 + SIGINT after Ctrl-C; 128 + SIGPIPE when the reader
// of the output has gone (as `cat file | head -1` reports for cat); 1 at the end of input.
inline constexpr int kInterruptedStatus = 130;
inline constexpr int kClosedOutputStatus = 141;
inline constexpr int kEndOfInputStatus = 1;

// Ends the program with `status` after a line break, so the shell's prompt starts on a line of
// its own (a spinner's line or a question may be unfinished).
[[noreturn]] void end_quietly(int status);

// Writes out what sys.stdout still holds; true when nobody reads it any more (a pipe whose
// reader has gone). Its output then goes to /dev/null, so that the interpreter's own flush at
// exit has nothing left to fail on.
bool output_closed();

// What a console script tells about itself when asked with -h or --help.
struct ConsoleScript {
    const char* name;         // the script's name, as the usage line shows it
    const char* description;  // what it does
    const char* environment;  // the environment variables it reads, by name; "" for none
};

// The script's command line, read as the interpreter's argparse reads one: -h or --help prints
// the usage text and ends with status 0, any other argument is refused with the usage line and
// an error on stderr and status 2. Nothing of the script runs then.
void read_console_arguments(const ConsoleScript& script);

// How a console script ends when it does not return: an interrupt (Ctrl-C) or the end of input
// that the entry lets through is the user stopping the program, and output nobody reads any
// more is the reader stopping it; neither is a fault, so each ends quietly with its status, not
// with a traceback. Other errors pass on.
void end_stopped_script(const py::error_already_set& error);

// The status of a script whose entry returned `status`: kClosedOutputStatus when nobody reads
// its output any more, so that what it printed could not all be written.
py::object settled_status(py::object status);

// Runs a module's entry as its console script, reading its command line first. An entry may
// return the exit status (an int); the result is what `_main` returns, which the script passes
// to sys.exit.
template <typename Entry>
py::object run_console_script(const ConsoleScript& script, Entry&& entry) {
    py::object status;
    try {
        read_console_arguments(script);
        if constexpr (std::is_void_v<std::invoke_result_t<Entry>>) {
            std::forward<Entry>(entry)();
            status = py::none();
        } else {
            status = py::cast(std::forward<Entry>(entry)());
        }
    } catch (py::error_already_set& error) {
        end_stopped_script(error);
        throw;
    }
    return settled_status(std::move(status));
}

// ---------------------------------------------------------------------------------------------
// Argument checks: an argument declared as a text or a list takes exactly that type, never a
// subclass; `name` is the parameter name shown in the TypeError.

void require_str(const py::handle& value, const char* name);
void require_optional_str(const py::handle& value, const char* name);
void require_list(const py::handle& value, const char* name);
void require_dict(const py::handle& value, const char* name);

// A whole-number argument: any real number, truncated toward zero as `int()` does.
py::int_ to_int(const py::handle& value, const char* name);

// A floating-point argument: any real number, converted as `float()` does.
py::float_ to_float(const py::handle& value, const char* name);

// The UTF-8 text of an exact `str` (after a require_str check).
std::string utf8(const py::handle& str);

// `tuple(sequence)`: a copy of a caller's container to iterate while Python code may run, so
// nothing that code does to the container can free an item in use.
py::tuple tuple_copy(const py::handle& sequence);

// ---------------------------------------------------------------------------------------------
// Iterating a caller's containers
//
// pybind11 walks a `py::list` through a raw pointer into its item array and a `py::dict` through
// borrowed references: Python code run inside the loop (a `__len__`, `__fspath__` or `__str__`
// of an item) can empty the container and free what the loop reads next. Loops that call back
// into Python iterate these snapshots instead, which hold their own reference to every item.

// `tuple(sequence)`.
py::tuple held_items(const py::handle& sequence);

// `list(mapping.items())` of a dict: (key, value) tuples of its own.
py::list held_pairs(const py::handle& mapping);

// ---------------------------------------------------------------------------------------------
// Message texts

// `text.format(*args, **kwargs)`, or `text` itself when the values cannot fill it (a missing
// positional or named value, a malformed field, a value that refuses its format, a missing
// attribute); other errors reach the caller.
py::object fill_text(const py::object& text, const py::args& args, const py::kwargs& kwargs);

// ---------------------------------------------------------------------------------------------
// Names taken from other modules

// `from module import name`, resolved when called: a missing name is an ImportError, as the
// import statement reports it.
py::object import_from(const char* module, const char* name);

// A module's own global, looked up at call time in the module's namespace (for names a module
// binds at load, such as `t` taken from `lingo`).
class ModuleGlobals {
  public:
    void bind(py::module_& module) { module_ = module.ptr(); }
    py::object get(const char* name) const;
    void set(const char* name, const py::handle& value) const;

    // `t(key, *args)`: the catalogue text of `key` through the module's own `t`.
    template <typename... Args>
    py::object message(const char* key, Args&&... args) const {
        return get("t")(key, std::forward<Args>(args)...);
    }

  private:
    PyObject* module_ = nullptr;  // borrowed: an extension module lives as long as the process
};

// ---------------------------------------------------------------------------------------------
// Classes and functions that behave like ones written in Python

// A plain class `name` of `module`: its only base is `object` and each instance has a __dict__,
// so the attributes a constructor sets are real, settable and listed by vars() in order.
py::object plain_class(const py::module_& module, const char* name, const char* doc);

// A native function named `name` whose __qualname__ is `scope` + "." + `name`, as for a function
// defined in Python inside `scope` (a class, or "outer.<locals>"); calls go to `impl` with their
// arguments as given. `doc` may begin with a signature line "name(args)\n--\n\n", which the
// interpreter leaves out of __doc__ and offers to inspect. `name` and `doc` must be literals.
py::object native_function(const std::string& module, const std::string& scope, const char* name,
                           const char* doc, const py::cpp_function& impl);

// `function` wrapped so that it binds to instances as a function defined in a class body does.
py::object as_method(const py::object& function);

// Adds method `name` to a plain class; `f` takes the instance first, declared as py::arg("self").
template <typename Func, typename... Extra>
void def_method(const py::object& cls, const char* name, const char* doc, Func&& f,
                const Extra&... extra) {
    std::string scope = py::str(cls.attr("__qualname__"));
    // Named "Class.method" so that argument errors say whose method refused them (and so that
    // pybind11 does not take an "__init__" for a constructor of its own classes).
    py::cpp_function impl(std::forward<Func>(f), py::name((scope + "." + name).c_str()), extra...);
    cls.attr(name) =
        as_method(native_function(py::str(cls.attr("__module__")), scope, name, doc, impl));
}

// `with manager: body()`, with the with-statement's rules: __enter__ and __exit__ are looked up on
// the manager's type, __exit__ sees the exception that leaves the body and may suppress it, and
// an error of __exit__ itself has that exception as its context.
template <typename Body>
void with_block(const py::object& manager, Body&& body) {
    py::object type = py::type::of(manager);
    py::object exit = type.attr("__exit__");
    type.attr("__enter__")(manager);
    try {
        body();
    } catch (py::error_already_set& error) {
        py::object suppress;
        try {
            // An error raised from native code may carry no traceback: __exit__ then gets None.
            py::object trace = error.trace() ? error.trace() : py::none();
            suppress = exit(manager, error.type(), error.value(), trace);
        } catch (py::error_already_set& exit_error) {
            chain_context(exit_error, error);
            throw;
        }
        if (!py::bool_(suppress)) throw;
        return;
    } catch (...) {
        // A C++ error is no Python exception the manager could inspect: leave it as on success.
        exit(manager, py::none(), py::none(), py::none());
        throw;
    }
    exit(manager, py::none(), py::none(), py::none());
}

}  // namespace interop
