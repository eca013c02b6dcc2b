// Binding helpers around the comment core, shared by `remark_harvester` and by the modules whose
// project listings ask a harvester for each file's comments.
//
// A listing holds some `RemarkHarvester` object. When it is the genuine class of
// `remark_harvester` with its extraction untouched, `native_harvester` gives the core harvester
// behind it, and the listing calls `Harvester::extract_file` for each file, or
// `Harvester::extract_files` for all of them on several threads, without a Python round trip
// (and without the GIL, through `release_gil`); for any other object it calls the object's
// `extract_comments_from_file`. `record_to_python` gives a record the shape Python sees.
#pragma once

#include "interop/interop.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "comments/harvester.hpp"

namespace comments_binding {

// The core harvester behind `harvester`, or nothing when it is not the genuine native class or
// its `extract_comments_from_file` was replaced on the class or the instance. Needs the GIL.
std::optional<comments::Harvester> native_harvester(py::handle harvester);

// The ignore rules of a harvester object: its `gitignore_patterns` as they are now.
comments::PlainLineIgnores ignore_rules_of(py::handle harvester);

// A `CommentFileRecord`: {"file": ..., "comments": [{"line": ..., "content": ...}, ...]}.
py::dict record_to_python(const comments::FileComments& record);

// The `CommentEntry` line text: "12", or "12-15" for a span over several lines.
std::string line_text(const comments::CommentSpan& span);

// The capsule through which `remark_harvester` tells other modules its genuine class: an
// interop::GenuineMethods of `RemarkHarvester` and its `extract_comments_from_file`.
inline constexpr const char* kIdentityCapsule = "remark_harvester._native_identity";
inline constexpr const char* kExtractFromFile = "extract_comments_from_file";

}  // namespace comments_binding
