#include "interop/clipboard.hpp"

#include <cstddef>
#include <utility>

namespace py = pybind11;

namespace interop {

namespace {

// `subprocess.Popen`'s positions of `stdout` and `stderr`.
constexpr size_t kStdoutPosition = 4;
constexpr size_t kStderrPosition = 5;

// The interpreter's `subprocess` as pyperclip is to see it during one copy: the same module,
// except that a child whose output streams are not named gets the null device for them.
// (pyperclip already closes every other descriptor in the child.)
py::object subprocess_with_quiet_children(const py::module_& subprocess) {
    py::object stand_in =
        py::module_::import("types").attr("ModuleType")(subprocess.attr("__name__"));
    stand_in.attr("__dict__").attr("update")(subprocess.attr("__dict__"));
    py::object popen = subprocess.attr("Popen");
    py::object null_device = subprocess.attr("DEVNULL");
    stand_in.attr("Popen") =
        py::cpp_function([popen, null_device](py::args args, py::kwargs options) {
            if (args.size() <= kStdoutPosition && !options.contains("stdout"))
                options["stdout"] = null_device;
            if (args.size() <= kStderrPosition && !options.contains("stderr"))
                options["stderr"] = null_device;
            return popen(*args, **options);
        });
    return stand_in;
}

// Puts pyperclip's own `subprocess` back when the copy ends, however it ends.
class RestoredAttribute {
  public:
    RestoredAttribute(py::object owner, const char* name, py::object value)
        : owner_(std::move(owner)), name_(name), value_(std::move(value)) {}
    ~RestoredAttribute() {
        // No Python error is pending here: pybind11 holds a raised one in its exception.
        if (PyObject_SetAttrString(owner_.ptr(), name_, value_.ptr()) != 0)
            PyErr_WriteUnraisable(owner_.ptr());
    }
    RestoredAttribute(const RestoredAttribute&) = delete;
    RestoredAttribute& operator=(const RestoredAttribute&) = delete;

  private:
    py::object owner_;
    const char* name_;
    py::object value_;
};

}  // namespace

void copy_to_clipboard(const py::handle& text) {
    py::module_ pyperclip = py::module_::import("pyperclip");
    py::object copy = pyperclip.attr("copy");
    py::module_ subprocess = py::module_::import("subprocess");
    py::object used = py::getattr(pyperclip, "subprocess", py::none());
    if (!used.is(subprocess)) {
        copy(text);
        return;
    }
    // Only pyperclip's name for the module changes, and only for this call.
    const RestoredAttribute restored(pyperclip, "subprocess", used);
    pyperclip.attr("subprocess") = subprocess_with_quiet_children(subprocess);
    copy(text);
}

}  // namespace interop
