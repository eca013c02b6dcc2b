// Text files that a feature writes whole (generated documents).
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace interop {

// Writes `text` (exactly a str, else the TypeError `write()` gives) UTF-8 encoded to `target`
// through a temporary file renamed over it, so a failure never leaves a truncated file and a
// link planted at the name is replaced, not followed. Failures are the interpreter's OSError.
void replace_text_file(const py::handle& text, const py::handle& target);

}  // namespace interop
