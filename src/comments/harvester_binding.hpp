// Binding helpers around the comment core, shared by `remark_harvester` and by the modules whose
// project listings ask a harvester for each file's comments.
//
// A listing holds some `RemarkHarvester` object. When it is the genuine class of
// `remark_harvester` with its extraction untouched, `native_harvester` gives the core harvester
// behind it, and the listing calls `Harvester::extract_file` for each file, or
// `Harvester::scan` for a whole tree on several threads, without a Python round trip (and without
// the GIL, through `release_gil`); for any other object it calls the object's
// `extract_comments_from_file`. `RecordBuilder` gives a record the shape Python sees.
#pragma once

#include "interop/interop.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comments/harvester.hpp"

namespace comments_binding {

// The core harvester behind `harvester`, or nothing when it is not the genuine native class or
// its `extract_comments_from_file` was replaced on the class or the instance. Needs the GIL.
std::optional<comments::Harvester> native_harvester(py::handle harvester);

// The ignore rules of a harvester object: its `gitignore_patterns` as they are now.
comments::PlainLineIgnores ignore_rules_of(py::handle harvester);

// A record made ready, without the GIL, for `RecordBuilder`: each comment text already in the
// interpreter's own form (see python_text::append_compact), so that building the Python objects
// is allocation and copying only.
struct PreparedRecord {
    struct Entry {
        std::size_t start_line;
        std::size_t end_line;
        std::size_t offset;  // of the text's code units in `units`; SIZE_MAX: `text` holds UTF-8
        std::size_t length;  // in characters
        std::uint32_t max_char;
        std::string text;  // only for a text that is not UTF-8 (passed through as it is)
    };
    std::string file;   // in the file-system encoding
    std::string units;  // every text's code units, one after the other
    std::vector<Entry> entries;
};

PreparedRecord prepare_record(comments::FileComments&& record);

// Builds `CommentFileRecord`s: {"file": ..., "comments": [{"line": ..., "content": ...}, ...]}.
// Needs the GIL. The texts of single line numbers are made once per builder and shared between
// entries, as the interpreter shares equal small texts.
class RecordBuilder {
  public:
    py::dict operator()(const PreparedRecord& record);
    py::dict operator()(comments::FileComments&& record) {
        return (*this)(prepare_record(std::move(record)));
    }

    // Appends the records of `batch`, in order, to `results` and empties `batch`. The cyclic
    // collector is paused meanwhile (see the definition).
    void append_all(std::vector<PreparedRecord>& batch, const py::list& results);

  private:
    py::object line_text(const PreparedRecord::Entry& entry);

    std::vector<py::object> single_lines_;
};

// The capsule through which `remark_harvester` tells other modules its genuine class: an
// interop::GenuineMethods of `RemarkHarvester` and its `extract_comments_from_file`.
inline constexpr const char* kIdentityCapsule = "remark_harvester._native_identity";
inline constexpr const char* kExtractFromFile = "extract_comments_from_file";

}  // namespace comments_binding
