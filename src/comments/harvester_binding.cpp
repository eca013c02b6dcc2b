#include "comments/harvester_binding.hpp"

#include <cerrno>
#include <cstring>

namespace comments_binding {

namespace {

constexpr const char* kExtractFromFile = "extract_comments_from_file";

const NativeIdentity* native_identity() {
    static const NativeIdentity* identity =
        static_cast<const NativeIdentity*>(PyCapsule_Import(kIdentityCapsule, 0));
    if (identity == nullptr) throw py::error_already_set();
    return identity;
}

py::bytes encode_utf8_surrogates(py::handle text) {
    PyObject* encoded = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass");
    if (encoded == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(encoded);
}

std::string bytes_value(const py::bytes& bytes) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    PyBytes_AsStringAndSize(bytes.ptr(), &data, &size);
    return std::string(data, static_cast<std::size_t>(size));
}

// A text in the file-system encoding; nothing when it has characters that encoding cannot hold.
std::optional<std::string> fs_encoded(py::handle text, bool lenient) {
    PyObject* encoded = PyUnicode_EncodeFSDefault(text.ptr());
    if (encoded == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw py::error_already_set();
        PyErr_Clear();
        if (!lenient) return std::nullopt;
        return bytes_value(encode_utf8_surrogates(text));
    }
    return bytes_value(py::reinterpret_steal<py::bytes>(encoded));
}

py::str utf8_text(std::string_view text) {
    PyObject* decoded =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass");
    if (decoded == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

}  // namespace

std::optional<comments::Harvester> native_harvester(py::handle harvester) {
    const NativeIdentity* identity = native_identity();
    if (reinterpret_cast<PyObject*>(Py_TYPE(harvester.ptr())) != identity->type)
        return std::nullopt;
    py::object on_class = py::getattr(identity->type, kExtractFromFile, py::none());
    if (on_class.ptr() != identity->extract_from_file) return std::nullopt;
    py::object own = py::getattr(harvester, "__dict__", py::none());
    if (PyDict_Check(own.ptr()) && own.contains(kExtractFromFile)) return std::nullopt;
    return comments::Harvester(ignore_rules_of(harvester));
}

comments::IgnoreRules ignore_rules_of(py::handle harvester) {
    std::vector<std::string> patterns;
    for (py::handle pattern : harvester.attr("gitignore_patterns")) {
        if (!PyUnicode_Check(pattern.ptr())) {
            interop::raise(PyExc_TypeError, "gitignore_patterns must hold texts");
        }
        patterns.push_back(*fs_encoded(pattern, true));
    }
    return comments::IgnoreRules(std::move(patterns));
}

std::string line_text(const comments::CommentSpan& span) {
    std::string line = std::to_string(span.start_line);
    if (span.end_line != span.start_line) line += "-" + std::to_string(span.end_line);
    return line;
}

py::dict record_to_python(const comments::FileComments& record) {
    // Keys made once: a listing builds hundreds of thousands of entries.
    static PyObject* const kFile = PyUnicode_InternFromString("file");
    static PyObject* const kComments = PyUnicode_InternFromString("comments");
    static PyObject* const kLine = PyUnicode_InternFromString("line");
    static PyObject* const kContent = PyUnicode_InternFromString("content");
    auto set = [](const py::dict& dict, PyObject* key, const py::object& value) {
        if (PyDict_SetItem(dict.ptr(), key, value.ptr()) != 0) throw py::error_already_set();
    };
    py::list entries(record.comments.size());
    std::size_t index = 0;
    for (const comments::CommentSpan& span : record.comments) {
        py::dict entry;
        set(entry, kLine, py::str(line_text(span)));
        set(entry, kContent, utf8_text(span.text));
        PyList_SET_ITEM(entries.ptr(), static_cast<Py_ssize_t>(index++), entry.release().ptr());
    }
    py::dict result;
    set(result, kFile, fs_text(record.file));
    set(result, kComments, entries);
    return result;
}

std::optional<std::string> fs_path(py::handle path, const char* argument, bool lenient) {
    PyObject* text = PyOS_FSPath(path.ptr());
    if (text == nullptr && !PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    if (text == nullptr || !PyUnicode_Check(text)) {
        Py_XDECREF(text);
        PyErr_Clear();
        std::string got = py::str(py::type::handle_of(path).attr("__name__")).cast<std::string>();
        interop::raise(PyExc_TypeError,
                       std::string(argument) + " must be str or os.PathLike, not " + got);
    }
    return fs_encoded(py::reinterpret_steal<py::str>(text), lenient);
}

py::str fs_text(std::string_view path) {
    PyObject* decoded =
        PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
    if (decoded == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

std::string working_directory() {
    py::object cwd = py::module_::import("os").attr("getcwd")();
    return *fs_encoded(cwd, true);
}

void raise_os_error(const comments::OsError& error) {
    py::object exception =
        py::handle(PyExc_OSError)(error.code(), std::strerror(error.code()), fs_text(error.path()));
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
    throw py::error_already_set();
}

}  // namespace comments_binding
