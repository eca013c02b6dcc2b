// The project listing as Python sees it. It serves three features: the documentation writer
// (`docs_writer`), the prompt assistant and the documentation-set generator each list the project
// through these helpers and nothing else of `docs/`: the `.gitignore` loader, the listing with
// its `FileEntry` records, the listing's text form, and the reading of the files the AI service
// chose.
//
// The listing walks and extracts natively without the GIL. It asks the interpreter only what
// the objects it was given can answer alone: a `.gitignore` matcher whose expressions cannot be
// translated, a comment harvester or a definition extraction replaced on the class or the
// instance (each file then goes through the object's own method, one file after the other in
// the walk's order).
#pragma once

#include "interop/interop.hpp"

#include <optional>
#include <string>

#include "docs/listing/definitions.hpp"
#include "docs/listing/project_listing.hpp"
#include "interop/genuine.hpp"

namespace listing_binding {

// The documentation generators' `.gitignore` loader: the matcher that `pathspec` compiles with
// the "gitwildmatch" rules from the meaningful lines of `<current_dir>/.gitignore`, or None when
// there is none. An ordinary error after the existence test goes to `on_error` (called inside
// the handler, so the error is the one being handled) and gives None.
template <typename OnError>
py::object load_gitignore(py::handle current_dir, py::handle pathspec, OnError&& on_error);

// How a class lists the project.
struct ListingStyle {
    base::DirectoryFilter& directories;
    const listing::DefinitionRules& definitions;
    const char* definitions_method;  // the class's method that the listing calls per file
    // The class as its module defined it, with `definitions_method` among its own methods: while
    // an object's method is the class's own, the definitions are extracted natively.
    const interop::GenuineMethods& genuine;
};

// The `FileEntry` list of an object with `current_dir`, `gitignore_spec` and
// `remark_harvester`, in the walk's order. `harvester_class` holds `SUPPORTED_EXTENSIONS`.
py::list file_entries(py::handle owner, py::handle harvester_class, const ListingStyle& style);

// The text form of a `FileEntry` list for the AI service: one block per entry, "- " and the
// path, then the first five definitions and the first two comments when there are any.
py::str file_list_text(py::handle file_list);

// One path that the AI service chose, read for a `FileContentMap`.
struct ChosenText {
    enum class Kind { skipped, text, failed } kind;
    py::object value;  // the text, or the failure's description
};

// Reads `current_dir / element` when it is a regular file inside the project (links resolved)
// and not an environment file; a missing path, a directory or a special file is skipped, a path
// outside the project or an environment file fails without being read. Joining and the
// existence test raise what the interpreter raises.
ChosenText read_chosen_file(py::handle current_dir, py::handle element);

// ---------------------------------------------------------------------------------------------

namespace detail {
py::object compile_gitignore(py::handle gitignore_path, py::handle pathspec);
}

template <typename OnError>
py::object load_gitignore(py::handle current_dir, py::handle pathspec, OnError&& on_error) {
    py::object gitignore_path =
        py::reinterpret_borrow<py::object>(current_dir) / py::str(".gitignore");
    // The existence test lies outside the handler: its own failure reaches the caller.
    if (!py::bool_(gitignore_path.attr("exists")())) return py::none();
    try {
        return detail::compile_gitignore(gitignore_path, pathspec);
    } catch (py::error_already_set& error) {
        if (!interop::is_ordinary(error)) throw;
        on_error(error);
        return py::none();
    }
}

}  // namespace listing_binding
