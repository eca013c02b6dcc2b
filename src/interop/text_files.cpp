/*
 * Reads and writes whole text files for the interpreter. read_text has the file read inside
 * release_gil and turns each read status into the OSError that text-mode open would raise, with
 * the path attached. It then decodes the bytes through decoded_text. replace_text_file encodes the
 * text to UTF-8 first, then writes it through a replacement file inside release_gil.
 */
#include "interop/text_files.hpp"

#include <cerrno>
#include <string>

#include "base/files.hpp"

namespace interop {

py::str decoded_text(std::string_view bytes) {
    PyObject* decoded =
        PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
    if (decoded == nullptr) throw py::error_already_set();
    py::str text = py::reinterpret_steal<py::str>(decoded);
    // Without a carriage return, the decoded text needs no line-end changes.
    if (bytes.find('\r') == std::string_view::npos) return text;
    // CRLF goes first so each pair becomes one newline: "a\r\nb\rc" gives "a\nb\nc", whereas the
    // reverse order would give "a\n\nb\nc".
    return text.attr("replace")("\r\n", "\n").attr("replace")("\r", "\n");
}

py::str read_text(py::handle path) {
    base::ReadBuffer buffer;
    const std::string bytes = fs_bytes(path);
    base::FileRead file =
        release_gil([&](base::Interrupt&) { return base::read_file(bytes, buffer); });
    py::object filename = py::module_::import("os").attr("fspath")(path);
    switch (file.status) {
        case base::FileRead::Status::read:
            return decoded_text(file.bytes);
        case base::FileRead::Status::missing:
            raise_os_error(ENOENT, filename);
        case base::FileRead::Status::directory:
            raise_os_error(EISDIR, filename);
        case base::FileRead::Status::not_regular: {
            // Opening it could wait for a writer, or act on a device: refused instead.
            py::object error = py::handle(PyExc_OSError)(EINVAL, "Not a regular file", filename);
            PyErr_SetObject(PyExc_OSError, error.ptr());
            throw py::error_already_set();
        }
        // These statuses carry their own error code in file.error, which the raise below the
        // switch reports.
        case base::FileRead::Status::inaccessible:
        case base::FileRead::Status::failed:
        case base::FileRead::Status::refused:  // never asked for here
            break;
    }
    raise_os_error(file.error, filename);
}

void replace_text_file(const py::handle& text, const py::handle& target) {
    if (!PyUnicode_Check(text.ptr())) raise_wrong_type(text, "write() argument", "str");
    py::bytes encoded = text.attr("encode")("utf-8");
    // The data is copied out of the Python object before release_gil, because Python objects must
    // not be touched without the interpreter lock.
    std::string data = encoded;
    std::string path = fs_bytes(target);
    release_gil([&](base::Interrupt&) {
        base::ReplacementFile file(path);
        file.write(data);
        // Only reached if write succeeded.
        file.commit();
    });
}

}  // namespace interop
