// Whether an object still is what a module defined: its native class, with the methods the
// native fast path stands in for untouched. A test or a launcher may subclass the class or
// replace a method on the class or on one instance; the fast path then gives way to the
// object's own methods.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace interop {

// True when `name` is set on the object itself (its own __dict__), shadowing the class.
bool instance_defines(py::handle object, const char* name);

class GenuineMethods {
  public:
    // Remembers `cls` and its methods `names` as the module defined them (once, at load; the
    // class lives as long as the process).
    void remember(const py::object& cls, std::initializer_list<const char*> names);

    // True when `object` is an instance of exactly the class and none of the methods is replaced,
    // on the class or on the instance.
    bool untouched(py::handle object) const;

    // True when the method `name` that `object` would call is the class's own: not set on the
    // instance, and the one its type finds (a subclass may inherit it).
    bool is_own(py::handle object, const char* name) const;

    PyObject* cls() const { return cls_; }

  private:
    PyObject* original(const char* name) const;

    PyObject* cls_ = nullptr;  // borrowed: lives as long as the process
    std::vector<std::pair<const char*, PyObject*>> methods_;  // owned references, never released
};

}  // namespace interop
