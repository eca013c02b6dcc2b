/*
 * Moves texts, paths and errors between the interpreter and native code through the C API. Texts
 * cross as UTF-8 with "surrogatepass", so a lone surrogate such as U+DC80 travels as the bytes ED
 * B2 80 and comes back unchanged. Paths cross in the file-system encoding, with a UTF-8 fallback
 * when the caller allows it. Every error is set in the interpreter and then thrown as
 * `py::error_already_set`, so pybind11 carries the interpreter's own exception.
 * `from_utf8_releasing` decodes a large buffer from its end and shrinks the buffer after each
 * piece.
 */
#include "interop/conversions.hpp"

#include <cstring>
#include <stdexcept>

#include "base/python_text.hpp"
#include "base/terminal_text.hpp"

namespace interop {

namespace {

std::string bytes_value(const py::handle& bytes) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    // `data` points into the bytes object, so the bytes are copied out while the object still
    // exists.
    if (PyBytes_AsStringAndSize(bytes.ptr(), &data, &size) != 0) throw py::error_already_set();
    return std::string(data, static_cast<std::size_t>(size));
}

py::bytes encode_utf8_surrogates(const py::handle& text) {
    PyObject* encoded = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass");
    if (encoded == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(encoded);
}

// A text in the file-system encoding; nothing when it has characters that encoding cannot hold.
std::optional<std::string> fs_encoded(const py::handle& text, bool lenient) {
    PyObject* encoded = PyUnicode_EncodeFSDefault(text.ptr());
    if (encoded == nullptr) {
        // Only an encoding failure means a path the encoding cannot hold; any other error is
        // raised as it is.
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw py::error_already_set();
        PyErr_Clear();
        if (!lenient) return std::nullopt;
        return bytes_value(encode_utf8_surrogates(text));
    }
    return bytes_value(py::reinterpret_steal<py::bytes>(encoded));
}

}  // namespace

std::string type_name(const py::handle& value) {
    return py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>();
}

void raise_wrong_type(const py::handle& value, std::string_view what, std::string_view expected) {
    std::string message(what);
    message.append(" must be ").append(expected).append(", not ").append(type_name(value));
    PyErr_SetString(PyExc_TypeError, message.c_str());
    throw py::error_already_set();
}

py::str printable(const py::handle& value) {
    py::str text =
        PyExceptionInstance_Check(value.ptr()) ? error_description(value) : py::str(value);
    return from_utf8(base::printable_text(to_utf8(text)));
}

py::str error_description(const py::handle& error) {
    py::str text(error);
    // A non-empty text is kept as it is, and so is a value that is not an exception.
    if (PyUnicode_GET_LENGTH(text.ptr()) != 0 || !PyExceptionInstance_Check(error.ptr())) {
        return text;
    }
    if (PyErr_GivenExceptionMatches(error.ptr(), PyExc_EOFError)) {
        return py::str("EOF when reading a line");
    }
    py::handle type = py::type::handle_of(error);
    py::str name(type.attr("__qualname__"));
    py::str module(type.attr("__module__"));
    // Built-in types are named bare, as a traceback names them: ValueError stays "ValueError", but
    // a JSONDecodeError becomes "json.decoder.JSONDecodeError".
    if (module.equal(py::str("builtins")) || module.equal(py::str("__main__"))) return name;
    return py::str("{}.{}").format(module, name);
}

py::str from_utf8(std::string_view text) {
    PyObject* decoded =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass");
    if (decoded == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

py::str from_utf8_releasing(base::ByteBuffer& text) {
    // Bytes decoded per piece: small beside the text, large enough to keep the calls few.
    constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
    const std::string_view all = text.view();
    // Encoded surrogates or ill-formed bytes: one decoding gives the interpreter's own result.
    if (all.size() <= kPieceBytes || !python_text::is_well_formed_utf8(all)) {
        py::str whole = from_utf8(all);
        text.release_after(0);
        return whole;
    }
    // The length in code points, and the widest character by its leading byte: a two-byte form
    // from 0xC4 on, a three-byte form and a four-byte form lie beyond Latin-1, the Basic
    // Multilingual Plane and U+FFFF respectively. The text is made in its narrowest form, as the
    // decoder makes it.
    Py_ssize_t length = 0;
    unsigned char widest = 0;
    for (const char c : all) {
        const auto byte = static_cast<unsigned char>(c);
        // Continuation bytes (10xxxxxx) are skipped, so each code point counts once, by its
        // leading byte. For "é" (C3 A9) the length is 1 and the widest byte is C3, which gives a
        // Latin-1 string.
        if ((byte & 0xC0) == 0x80) continue;
        ++length;
        if (byte > widest) widest = byte;
    }
    const Py_UCS4 max_char = widest < 0x80   ? 0x7F
                             : widest < 0xC4 ? 0xFF
                             : widest < 0xF0 ? 0xFFFF
                                             : 0x10FFFF;
    PyObject* made = PyUnicode_New(length, max_char);
    if (made == nullptr) throw py::error_already_set();
    py::str result = py::reinterpret_steal<py::str>(made);

    const char* data = text.data();
    std::size_t end = all.size();
    Py_ssize_t position = length;
    // Each piece begins at most 1 MiB before `end` and moves back past continuation bytes, so no
    // character is split and a strict decode succeeds on the well-formed text. A 2.5 MiB text is
    // decoded in three pieces, the last one starting at 0.
    while (end > 0) {
        std::size_t start = end > kPieceBytes ? end - kPieceBytes : 0;
        while (start > 0 && (static_cast<unsigned char>(data[start]) & 0xC0) == 0x80) --start;
        PyObject* decoded =
            PyUnicode_DecodeUTF8(data + start, static_cast<Py_ssize_t>(end - start), "strict");
        if (decoded == nullptr) throw py::error_already_set();
        const py::str piece = py::reinterpret_steal<py::str>(decoded);
        const Py_ssize_t count = PyUnicode_GET_LENGTH(piece.ptr());
        // This check keeps the copy inside the string allocated from the count.
        if (count > position) throw std::logic_error("UTF-8 text longer than counted");
        position -= count;
        if (PyUnicode_CopyCharacters(result.ptr(), position, piece.ptr(), 0, count) < 0)
            throw py::error_already_set();
        end = start;
        // The bytes just decoded are dropped, and the data pointer is taken again after the
        // release.
        text.release_after(end);
        data = text.data();
    }
    if (position != 0) throw std::logic_error("UTF-8 text shorter than counted");
    return result;
}

std::string to_utf8(const py::handle& text) {
    if (!PyUnicode_Check(text.ptr())) {
        const std::string message = "expected str, not " + type_name(text);
        PyErr_SetString(PyExc_TypeError, message.c_str());
        throw py::error_already_set();
    }
    return bytes_value(encode_utf8_surrogates(text));
}

std::optional<std::string_view> utf8_view(const py::handle& text) {
    Py_ssize_t size = 0;
    // The view points at the UTF-8 that the str object holds, so it stays valid only while `text`
    // lives. A lone surrogate makes this call fail with UnicodeEncodeError.
    const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (data != nullptr) return std::string_view(data, static_cast<std::size_t>(size));
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw py::error_already_set();
    PyErr_Clear();
    return std::nullopt;
}

std::string table_key(const py::handle& value) {
    if (!PyUnicode_Check(value.ptr())) return {};
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    // Any failure, not only an encoding one, is cleared and treated as no key.
    if (data == nullptr) {
        PyErr_Clear();
        return {};
    }
    return std::string(data, static_cast<std::size_t>(size));
}

std::optional<std::string> fs_path(py::handle path, const char* argument, bool lenient) {
    PyObject* text = PyOS_FSPath(path.ptr());
    if (text == nullptr && !PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    // `os.fspath` may return bytes. Bytes get the same TypeError as a value that has no path at
    // all.
    if (text == nullptr || !PyUnicode_Check(text)) {
        Py_XDECREF(text);
        PyErr_Clear();
        raise_wrong_type(path, argument, "str or os.PathLike");
    }
    return fs_encoded(py::reinterpret_steal<py::str>(text), lenient);
}

std::string fs_bytes(const py::handle& path) {
    return bytes_value(py::module_::import("os").attr("fsencode")(path));
}

py::str fs_text(std::string_view path) {
    PyObject* decoded =
        PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
    if (decoded == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

std::string working_directory() {
    py::object cwd = py::module_::import("os").attr("getcwd")();
    // With `lenient`, `fs_encoded` always returns a value, so the dereference is safe.
    return *fs_encoded(cwd, true);
}

void raise_os_error(int code, const py::handle& filename) {
    // Calling OSError with an errno builds the matching subclass (ENOENT gives FileNotFoundError).
    // The error is raised under that subclass, so `except FileNotFoundError` catches it.
    py::object error = py::handle(PyExc_OSError)(code, std::strerror(code), filename);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

void raise_os_error(const base::OsError& error) {
    raise_os_error(error.code(), fs_text(error.path()));
}

}  // namespace interop
