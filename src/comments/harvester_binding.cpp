#include "comments/harvester_binding.hpp"

#include "interop/genuine.hpp"

namespace comments_binding {

namespace {

const interop::GenuineMethods& native_identity() {
    static const auto* identity =
        static_cast<const interop::GenuineMethods*>(PyCapsule_Import(kIdentityCapsule, 0));
    if (identity == nullptr) throw py::error_already_set();
    return *identity;
}

}  // namespace

std::optional<comments::Harvester> native_harvester(py::handle harvester) {
    if (!native_identity().untouched(harvester)) return std::nullopt;
    return comments::Harvester(ignore_rules_of(harvester));
}

comments::PlainLineIgnores ignore_rules_of(py::handle harvester) {
    std::vector<std::string> patterns;
    for (py::handle pattern : harvester.attr("gitignore_patterns")) {
        if (!PyUnicode_Check(pattern.ptr())) {
            interop::raise(PyExc_TypeError, "gitignore_patterns must hold texts");
        }
        patterns.push_back(*interop::fs_path(pattern, "gitignore_patterns", true));
    }
    return comments::PlainLineIgnores(std::move(patterns));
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
        set(entry, kContent, interop::from_utf8(span.text));
        PyList_SET_ITEM(entries.ptr(), static_cast<Py_ssize_t>(index++), entry.release().ptr());
    }
    py::dict result;
    set(result, kFile, interop::fs_text(record.file));
    set(result, kComments, entries);
    return result;
}

}  // namespace comments_binding
