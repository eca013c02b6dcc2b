// Texts, paths and errors between the interpreter and the native cores.
//
// Native texts are UTF-8; texts that came from Python pass lone surrogates through as their
// UTF-8 forms ("surrogatepass"), so any Python text survives the round trip. Paths are bytes in
// the file-system encoding, as `os.fsencode` gives them.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/byte_buffer.hpp"
#include "base/errors.hpp"

namespace py = pybind11;

namespace interop {

// ---------------------------------------------------------------------------------------------
// Type errors

// The name of a value's type, as the interpreter shows it in its messages.
std::string type_name(const py::handle& value);

// TypeError "<what> must be <expected>, not <type name>".
[[noreturn]] void raise_wrong_type(const py::handle& value, std::string_view what,
                                   std::string_view expected);

// ---------------------------------------------------------------------------------------------
// Texts

// A native UTF-8 text as a Python text; encoded surrogates become lone surrogates again.
py::str from_utf8(std::string_view text);

// `from_utf8` of a very large text that the caller lets go: the text is decoded from its end in
// pieces and each decoded piece's bytes are handed back at once, so memory holds little more than
// the Python text at its peak. `text` is empty afterwards.
py::str from_utf8_releasing(base::ByteBuffer& text);

// A Python text as UTF-8, lone surrogates kept in their encoded form. TypeError "expected str,
// not <type name>" for anything but a text.
std::string to_utf8(const py::handle& text);

// `str(value)` from outside (a reply, a path, an error) as it may be shown on a terminal:
// control characters in caret notation (base::printable_text); an error as error_description
// tells it. Only for what is printed.
py::str printable(const py::handle& value);

// What an error says: `str(error)`, unless that is empty. The end of input read from a terminal
// has no text (the interpreter words it "EOF when reading a line" only when input is not a
// terminal), nor have many other errors raised bare; such an error is told by what it is: the end
// of input in the interpreter's own words, any other by its type's name, as a traceback names it.
py::str error_description(const py::handle& error);

// The strict UTF-8 of a text (no copy); nothing for a text with lone surrogates, which no UTF-8
// file can hold.
std::optional<std::string_view> utf8_view(const py::handle& text);

// A text argument as UTF-8 for looking a row up in a fixed table: the empty text for anything
// that is no text, or a text that is no valid UTF-8 (neither names a row).
std::string table_key(const py::handle& value);

// ---------------------------------------------------------------------------------------------
// Paths

// A path argument (a text or an os.PathLike giving one) in the file-system encoding; a
// TypeError names `argument` for anything else. Nothing when the text cannot be encoded,
// unless `lenient`, which then encodes its surrogates as UTF-8 (for pure comparisons).
std::optional<std::string> fs_path(py::handle path, const char* argument, bool lenient = false);

// `os.fsencode(path)`: any text, bytes or os.PathLike, with the interpreter's own errors.
std::string fs_bytes(const py::handle& path);

// A path in the file-system encoding as the interpreter's text (`os.fsdecode`).
py::str fs_text(std::string_view path);

// `os.getcwd()` in the file-system encoding; raises what it raises.
std::string working_directory();

// ---------------------------------------------------------------------------------------------
// Operating-system errors

// Raises the interpreter's OSError for `code` (its errno subclass), with `filename`.
[[noreturn]] void raise_os_error(int code, const py::handle& filename);

// Raises a core OsError as the interpreter's OSError, with the path as file name.
[[noreturn]] void raise_os_error(const base::OsError& error);

}  // namespace interop
