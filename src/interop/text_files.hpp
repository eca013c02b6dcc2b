// Text files read as the interpreter's text mode reads them, for the features that read a file
// the user keeps (a `.gitignore`, a changelog) or one the AI service chose.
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

}  // namespace interop
