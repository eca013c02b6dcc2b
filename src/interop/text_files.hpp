// Text files as the interpreter's text mode reads them, for the features that read a file the
// user keeps (a `.gitignore`, a changelog) or one the AI service chose, and text files a feature
// writes whole (generated documents).
#pragma once

#include "interop/interop.hpp"

#include <string_view>

namespace interop {

// Decoded as text-mode reading decodes: strict UTF-8 (the interpreter's UnicodeDecodeError on
// failure), then universal line ends.
py::str decoded_text(std::string_view bytes);

// `open(path, encoding="utf-8").read()` with the interpreter's errors and texts (OSError with
// the path, UnicodeDecodeError), except that a FIFO, socket or device is refused with an
// OSError instead of being opened.
py::str read_text(py::handle path);

// Writes `text` (exactly a str, else the TypeError `write()` gives) UTF-8 encoded to `target`
// through a temporary file renamed over it, so a failure never leaves a truncated file and a
// link planted at the name is replaced, not followed. Failures are the interpreter's OSError.
void replace_text_file(const py::handle& text, const py::handle& target);

}  // namespace interop
