#include "interop/interop.hpp"

namespace interop {

std::string input(std::string_view prompt) {
    py::object answer = py::module_::import("builtins").attr("input")(py::str(prompt.data(), prompt.size()));
    return answer.cast<std::string>();
}

std::string getpass(std::string_view prompt) {
    py::object answer =
        py::module_::import("getpass").attr("getpass")(py::str(prompt.data(), prompt.size()));
    return answer.cast<std::string>();
}

std::string error_text(const py::error_already_set& e) {
    return py::str(e.value()).cast<std::string>();
}

void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

namespace {

[[noreturn]] void wrong_type(const py::handle& value, const char* name, const char* expected) {
    std::string got = py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>();
    raise(PyExc_TypeError,
          std::string(name) + " must be " + expected + ", not " + got);
}

}  // namespace

void require_str(const py::handle& value, const char* name) {
    if (!PyUnicode_CheckExact(value.ptr())) wrong_type(value, name, "str");
}

void require_optional_str(const py::handle& value, const char* name) {
    if (!value.is_none() && !PyUnicode_CheckExact(value.ptr())) wrong_type(value, name, "str or None");
}

void require_list(const py::handle& value, const char* name) {
    if (!PyList_CheckExact(value.ptr())) wrong_type(value, name, "list");
}

void require_optional_list(const py::handle& value, const char* name) {
    if (!value.is_none() && !PyList_CheckExact(value.ptr())) wrong_type(value, name, "list or None");
}

py::int_ to_int(const py::handle& value, const char* name) {
    if (PyLong_Check(value.ptr())) return py::reinterpret_borrow<py::int_>(value);
    // Any other real number becomes a whole number by truncation toward zero, as int() does.
    py::object real = py::module_::import("numbers").attr("Real");
    if (PyObject_IsInstance(value.ptr(), real.ptr()) == 1) {
        return py::int_(py::module_::import("math").attr("trunc")(value));
    }
    wrong_type(value, name, "a number");
}

std::string utf8(const py::handle& str) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(str.ptr(), &size);
    if (data == nullptr) throw py::error_already_set();
    return std::string(data, static_cast<size_t>(size));
}

py::object imported(const char* module, const char* name) {
    return py::module_::import(module).attr(name);
}

py::object ModuleGlobals::get(const char* name) const {
    return py::reinterpret_borrow<py::module_>(module_).attr(name);
}

bool PendingError::poll_signals() {
    constexpr auto kInterval = std::chrono::milliseconds(5);
    auto now = std::chrono::steady_clock::now();
    if (now < next_poll_) return false;
    next_poll_ = now + kInterval;
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() == 0) return false;
    error_.emplace();  // fetches the error the handler raised
    return true;
}

void PendingError::raise_pending() {
    py::error_already_set error = std::move(*error_);
    error_.reset();
    throw error;
}

}  // namespace interop
