#include "comments/harvester_binding.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "base/python_text.hpp"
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

PreparedRecord prepare_record(comments::FileComments&& record) {
    PreparedRecord prepared;
    prepared.file = std::move(record.file);
    prepared.entries.reserve(record.comments.size());
    std::size_t bytes = 0;
    for (const comments::CommentSpan& span : record.comments) bytes += span.text.size();
    prepared.units.reserve(bytes);
    for (comments::CommentSpan& span : record.comments) {
        PreparedRecord::Entry entry{
            span.start_line, span.end_line, prepared.units.size(), 0, 0, {}};
        if (std::optional<python_text::CompactText> compact =
                python_text::append_compact(span.text, prepared.units)) {
            entry.length = compact->length;
            entry.max_char = compact->max_char;
        } else {
            entry.offset = SIZE_MAX;
            entry.text = std::move(span.text);
        }
        prepared.entries.push_back(std::move(entry));
    }
    return prepared;
}

namespace {

// Keys made once: a scan builds hundreds of thousands of entries.
PyObject* interned(const char* text) { return PyUnicode_InternFromString(text); }

void set_item(PyObject* dict, PyObject* key, const py::object& value) {
    if (PyDict_SetItem(dict, key, value.ptr()) != 0) throw py::error_already_set();
}

py::object ascii_text(std::string_view text) {
    PyObject* made = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (made == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

// A new text from code units prepared in the interpreter's own form.
py::object compact_text(const PreparedRecord& record, const PreparedRecord::Entry& entry) {
    if (entry.offset == SIZE_MAX) return interop::from_utf8(entry.text);
    PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(entry.length), entry.max_char);
    if (text == nullptr) throw py::error_already_set();
    const std::size_t unit = python_text::CompactText{entry.length, entry.max_char}.unit_size();
    std::memcpy(PyUnicode_DATA(text), record.units.data() + entry.offset, entry.length * unit);
    return py::reinterpret_steal<py::object>(text);
}

// Pauses the cyclic garbage collector while a batch of records is built, and restores it as it
// was. Each new list would otherwise count towards the next collection, and every collection
// walks every entry of the lists built so far: a scan with hundreds of thousands of entries
// spent a large part of its time there. The records hold no reference cycle, so nothing is left
// for the collector to find; the collection the batch makes due runs at the next allocation
// after the pause. No other thread can see the pause: this thread holds the GIL throughout and
// runs no Python code while it builds.
class PausedCollector {
  public:
    PausedCollector() {
#if PY_VERSION_HEX >= 0x030A0000
        was_enabled_ = PyGC_Disable() != 0;
#else
        gc_ = py::module_::import("gc");
        was_enabled_ = py::bool_(gc_.attr("isenabled")());
        if (was_enabled_) gc_.attr("disable")();
#endif
    }
    PausedCollector(const PausedCollector&) = delete;
    PausedCollector& operator=(const PausedCollector&) = delete;
    ~PausedCollector() {
        if (!was_enabled_) return;
#if PY_VERSION_HEX >= 0x030A0000
        PyGC_Enable();
#else
        PyObject* done = PyObject_CallMethod(gc_.ptr(), "enable", nullptr);
        if (done == nullptr) PyErr_Clear();  // gc.enable() cannot fail
        Py_XDECREF(done);
#endif
    }

  private:
    bool was_enabled_ = false;
#if PY_VERSION_HEX < 0x030A0000
    py::object gc_;
#endif
};

}  // namespace

void RecordBuilder::append_all(std::vector<PreparedRecord>& batch, const py::list& results) {
    PausedCollector paused;
    for (const PreparedRecord& record : batch) {
        if (PyList_Append(results.ptr(), (*this)(record).ptr()) != 0) throw py::error_already_set();
    }
    batch.clear();
}

py::object RecordBuilder::line_text(const PreparedRecord::Entry& entry) {
    // The `CommentEntry` line text: "12", or "12-15" for a span over several lines.
    constexpr std::size_t kSharedLines = 1 << 16;
    char digits[48];
    char* const end = digits + sizeof digits;
    auto text_of = [&](char* last) {
        return ascii_text(std::string_view(digits, static_cast<std::size_t>(last - digits)));
    };
    if (entry.end_line != entry.start_line) {
        // 20 digits hold any 64-bit number.
        char* last = std::to_chars(digits, digits + 20, entry.start_line).ptr;
        *last = '-';
        return text_of(std::to_chars(last + 1, end, entry.end_line).ptr);
    }
    auto single = [&] { return text_of(std::to_chars(digits, end, entry.start_line).ptr); };
    if (entry.start_line >= kSharedLines) return single();
    if (single_lines_.size() <= entry.start_line) single_lines_.resize(entry.start_line + 1);
    py::object& shared = single_lines_[entry.start_line];
    if (!shared) shared = single();
    return shared;
}

py::dict RecordBuilder::operator()(const PreparedRecord& record) {
    static PyObject* const kFile = interned("file");
    static PyObject* const kComments = interned("comments");
    static PyObject* const kLine = interned("line");
    static PyObject* const kContent = interned("content");
    py::list entries(record.entries.size());
    std::size_t index = 0;
    for (const PreparedRecord::Entry& prepared : record.entries) {
        py::dict entry;
        set_item(entry.ptr(), kLine, line_text(prepared));
        set_item(entry.ptr(), kContent, compact_text(record, prepared));
        PyList_SET_ITEM(entries.ptr(), static_cast<Py_ssize_t>(index++), entry.release().ptr());
    }
    py::dict result;
    set_item(result.ptr(), kFile, interop::fs_text(record.file));
    set_item(result.ptr(), kComments, entries);
    return result;
}

}  // namespace comments_binding
