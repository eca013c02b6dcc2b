/*
 * Tells whether a Python object would still call a class's methods as first seen: `remember` keeps
 * the class and owned references to the named methods once, and `untouched` and `is_own` compare
 * what the object would find now against them, counting a name set in the instance's own
 * `__dict__` as a replacement.
 */
#include "interop/genuine.hpp"

#include <cstring>

namespace interop {

bool instance_defines(py::handle object, const char* name) {
    // An object without a `__dict__` gets None, which fails the dict check, so nothing counts as
    // set on it.
    py::object own = py::getattr(object, "__dict__", py::none());
    return PyDict_Check(own.ptr()) && own.contains(name);
}

void GenuineMethods::remember(const py::object& cls, std::initializer_list<const char*> names) {
    cls_ = py::object(cls).release().ptr();
    for (const char* name : names) {
        methods_.emplace_back(name, py::getattr(cls, name).release().ptr());
    }
}

PyObject* GenuineMethods::original(const char* name) const {
    for (const auto& [method, function] : methods_) {
        if (std::strcmp(method, name) == 0) return function;
    }
    return nullptr;
}

bool GenuineMethods::untouched(py::handle object) const {
    // An exact type compare: an instance of a subclass is never untouched, even if it inherits
    // every method.
    if (reinterpret_cast<PyObject*>(Py_TYPE(object.ptr())) != cls_) return false;
    for (const auto& [name, function] : methods_) {
        py::object current = py::getattr(cls_, name, py::none());
        if (current.ptr() != function || instance_defines(object, name)) return false;
    }
    return true;
}

bool GenuineMethods::is_own(py::handle object, const char* name) const {
    if (instance_defines(object, name)) return false;
    py::object on_class = py::getattr(py::type::handle_of(object), name, py::none());
    // A name not given to `remember` has a null original, so it is never own.
    return on_class.ptr() == original(name);
}

}  // namespace interop
