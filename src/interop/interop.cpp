#include "interop/interop.hpp"

#include <deque>
#include <map>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "boundary/work_tree.hpp"

namespace interop {

py::object fill_text(const py::object& text, const py::args& args, const py::kwargs& kwargs) {
    try {
        return text.attr("format")(*args, **kwargs);
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_IndexError) || e.matches(PyExc_KeyError) ||
            e.matches(PyExc_ValueError) || e.matches(PyExc_AttributeError)) {
            return text;
        }
        throw;
    }
}

py::tuple tuple_copy(const py::handle& sequence) {
    PyObject* copy = PySequence_Tuple(sequence.ptr());
    if (copy == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::tuple>(copy);
}

std::string error_text(const py::error_already_set& e) {
    return to_utf8(error_description(e.value()));
}

void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

void raise(PyObject* type, const py::handle& message) {
    PyErr_SetObject(type, message.ptr());
    throw py::error_already_set();
}

void raise_in_handler(PyObject* type, const py::handle& message,
                      const py::error_already_set& caught) {
    PyErr_SetObject(type, message.ptr());
    py::error_already_set raised;
    PyException_SetContext(raised.value().ptr(), caught.value().inc_ref().ptr());
    throw raised;
}

void end_quietly(int status) {
    try {
        print();
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_BrokenPipeError)) throw;
    }
    output_closed();
    raise(PyExc_SystemExit, py::int_(status));
}

namespace {

// The file descriptor under sys.stdout, or -1 when it has none.
int descriptor_of(const py::object& stream) {
    try {
        return stream.attr("fileno")().cast<int>();
    } catch (py::error_already_set& error) {
        if (!is_ordinary(error)) throw;
        return -1;
    }
}

// What the stream writes from now on, and what it still holds, goes to /dev/null.
void discard_output(const py::object& stream) {
    int descriptor = descriptor_of(stream);
    if (descriptor < 0) return;
    int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere < 0) return;
    ::dup2(nowhere, descriptor);
    ::close(nowhere);
}

// True when `descriptor` is a pipe or socket that nobody reads any more.
bool reader_gone(int descriptor) {
    pollfd state{descriptor, POLLOUT, 0};
    return ::poll(&state, 1, 0) == 1 && (state.revents & POLLERR) != 0;
}

}  // namespace

bool output_closed() {
    py::object out = py::module_::import("sys").attr("stdout");
    if (out.is_none()) return false;
    bool closed = false;
    try {
        out.attr("flush")();
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_BrokenPipeError)) throw;
        closed = true;
    }
    // An unbuffered stream (PYTHONUNBUFFERED) holds nothing back that a flush could fail on, and
    // argparse drops a failed write of its usage text: the descriptor tells then.
    if (!closed) {
        int descriptor = descriptor_of(out);
        closed = descriptor >= 0 && reader_gone(descriptor);
    }
    // A stream keeps what it could not write and would try again at exit.
    if (closed) discard_output(out);
    return closed;
}

void end_stopped_script(const py::error_already_set& error) {
    if (error.matches(PyExc_KeyboardInterrupt)) end_quietly(kInterruptedStatus);
    if (error.matches(PyExc_EOFError)) end_quietly(kEndOfInputStatus);
    // A broken pipe to anything else than the output (a child process that went away) is a
    // fault like any other.
    if (error.matches(PyExc_BrokenPipeError) && output_closed()) {
        raise(PyExc_SystemExit, py::int_(kClosedOutputStatus));
    }
    // An ending of the script's own (the usage text of --help) whose output found no reader.
    if (error.matches(PyExc_SystemExit) && output_closed()) {
        raise(PyExc_SystemExit, py::int_(kClosedOutputStatus));
    }
}

py::object settled_status(py::object status) {
    if (output_closed()) return py::int_(kClosedOutputStatus);
    return status;
}

void read_console_arguments(const ConsoleScript& script) {
    std::string epilog = "environment variables: ";
    epilog += *script.environment ? script.environment : "none";
    py::object parser = py::module_::import("argparse")
                            .attr("ArgumentParser")(py::arg("prog") = script.name,
                                                    py::arg("description") = script.description,
                                                    py::arg("epilog") = epilog);
    py::object argv = py::getattr(py::module_::import("sys"), "argv", py::list());
    parser.attr("parse_args")(argv[py::slice(1, PY_SSIZE_T_MAX, 1)]);
}

void chain_context(py::error_already_set& error, const py::error_already_set& handled) {
    PyObject* value = error.value().ptr();
    if (value == handled.value().ptr()) return;
    PyObject* existing = PyException_GetContext(value);
    if (existing != nullptr) {
        Py_DECREF(existing);
        return;
    }
    PyException_SetContext(value, handled.value().inc_ref().ptr());
}

namespace {

bool is_real_number(const py::handle& value) {
    py::object real = py::module_::import("numbers").attr("Real");
    int found = PyObject_IsInstance(value.ptr(), real.ptr());
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

}  // namespace

void require_str(const py::handle& value, const char* name) {
    if (!PyUnicode_CheckExact(value.ptr())) raise_wrong_type(value, name, "str");
}

void require_optional_str(const py::handle& value, const char* name) {
    if (!value.is_none() && !PyUnicode_CheckExact(value.ptr()))
        raise_wrong_type(value, name, "str or None");
}

py::tuple held_items(const py::handle& sequence) {
    PyObject* items = PySequence_Tuple(sequence.ptr());
    if (items == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::tuple>(items);
}

py::list held_pairs(const py::handle& mapping) {
    PyObject* pairs = PyDict_Items(mapping.ptr());
    if (pairs == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(pairs);
}

void require_list(const py::handle& value, const char* name) {
    if (!PyList_CheckExact(value.ptr())) raise_wrong_type(value, name, "list");
}

void require_dict(const py::handle& value, const char* name) {
    if (!PyDict_CheckExact(value.ptr())) raise_wrong_type(value, name, "dict");
}

py::int_ to_int(const py::handle& value, const char* name) {
    if (PyLong_CheckExact(value.ptr())) return py::reinterpret_borrow<py::int_>(value);
    // int() of a subclass such as bool is a plain int.
    if (PyLong_Check(value.ptr())) {
        PyObject* plain = PyNumber_Long(value.ptr());
        if (plain == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::int_>(plain);
    }
    // Any other real number becomes a whole number by truncation toward zero, as int() does.
    if (is_real_number(value)) return py::int_(py::module_::import("math").attr("trunc")(value));
    raise_wrong_type(value, name, "a number");
}

py::float_ to_float(const py::handle& value, const char* name) {
    if (PyFloat_CheckExact(value.ptr())) return py::reinterpret_borrow<py::float_>(value);
    if (!is_real_number(value)) raise_wrong_type(value, name, "a real number");
    PyObject* converted = PyNumber_Float(value.ptr());
    if (converted == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::float_>(converted);
}

std::string utf8(const py::handle& str) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(str.ptr(), &size);
    if (data == nullptr) throw py::error_already_set();
    return std::string(data, static_cast<size_t>(size));
}

py::object import_from(const char* module, const char* name) {
    py::module_ loaded = py::module_::import(module);
    PyObject* value = PyObject_GetAttrString(loaded.ptr(), name);
    if (value != nullptr) return py::reinterpret_steal<py::object>(value);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    py::object file = py::getattr(loaded, "__file__", py::none());
    std::string where = file.is_none() ? "unknown location" : py::str(file).cast<std::string>();
    py::object error = py::reinterpret_borrow<py::object>(PyExc_ImportError)(
        "cannot import name '" + std::string(name) + "' from '" + module + "' (" + where + ")");
    error.attr("name") = module;
    error.attr("path") = file;
    PyErr_SetObject(PyExc_ImportError, error.ptr());
    throw py::error_already_set();
}

// ---------------------------------------------------------------------------------------------
// Native functions with a Python-like name, qualified name and documentation.
//
// A built-in function takes its __qualname__ from the type of the object it is bound to (its
// __self__), so each function is bound to a small holder whose type is named after the scope and
// which keeps the implementation to call.

namespace {

PyObject* call_held_function(PyObject* holder, PyObject* args, PyObject* kwargs) {
    PyObject* impl = PyObject_GetAttrString(holder, "impl");
    if (impl == nullptr) return nullptr;
    // One call looks at the system's accounts once, however many of its parts ask.
    const boundary::AccountHomesOnce accounts_once;
    PyObject* result = PyObject_Call(impl, args, kwargs);
    Py_DECREF(impl);
    return result;
}

// The method table entry of one native function; entries live as long as the process, as the
// interpreter requires.
PyMethodDef* method_def(const char* name, const char* doc) {
    static std::deque<PyMethodDef> defs;
    for (PyMethodDef& def : defs) {
        if (def.ml_name == name && def.ml_doc == doc) return &def;
    }
    return &defs.emplace_back(PyMethodDef{
        name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&call_held_function)),
        METH_VARARGS | METH_KEYWORDS, doc});
}

// The holder type of a scope, made once per scope; the types live as long as the process.
PyObject* holder_type(const std::string& module, const std::string& scope) {
    static std::map<std::pair<std::string, std::string>, PyObject*> types;
    PyObject*& type = types[{module, scope}];
    if (type == nullptr) {
        py::dict namespace_;
        namespace_["__module__"] = module;
        namespace_["__qualname__"] = scope;
        namespace_["__slots__"] = py::make_tuple("impl");
        py::object made = py::module_::import("builtins")
                              .attr("type")("native_function_scope", py::tuple(), namespace_);
        type = made.release().ptr();
    }
    return type;
}

}  // namespace

py::object native_function(const std::string& module, const std::string& scope, const char* name,
                           const char* doc, const py::cpp_function& impl) {
    py::object holder = py::reinterpret_borrow<py::object>(holder_type(module, scope))();
    holder.attr("impl") = impl;
    py::str module_name(module);
    PyObject* function = PyCFunction_NewEx(method_def(name, doc), holder.ptr(), module_name.ptr());
    if (function == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(function);
}

py::object as_method(const py::object& function) {
    PyObject* method = PyInstanceMethod_New(function.ptr());
    if (method == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(method);
}

py::object plain_class(const py::module_& module, const char* name, const char* doc) {
    py::dict namespace_;
    namespace_["__module__"] = module.attr("__name__");
    namespace_["__qualname__"] = name;
    if (doc != nullptr) namespace_["__doc__"] = doc;
    py::module_ builtins = py::module_::import("builtins");
    return builtins.attr("type")(name, py::make_tuple(builtins.attr("object")), namespace_);
}

py::object ModuleGlobals::get(const char* name) const {
    return py::reinterpret_borrow<py::module_>(module_).attr(name);
}

void ModuleGlobals::set(const char* name, const py::handle& value) const {
    py::reinterpret_borrow<py::module_>(module_).attr(name) = value;
}

}  // namespace interop
