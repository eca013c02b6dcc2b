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

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "boundary/chosen_files.hpp"
#include "docs/listing/definitions.hpp"
#include "docs/listing/gitwildmatch_matcher.hpp"
#include "docs/listing/project_listing.hpp"
#include "interop/genuine.hpp"
#include "interop/git_ignored.hpp"

namespace listing_binding {

// The documentation generators' `.gitignore` loader: the matcher that `pathspec` compiles with
// the "gitwildmatch" rules from the meaningful lines of `<current_dir>/.gitignore`, or None when
// there is none. An ordinary error after the existence test goes to `on_error` (called inside
// the handler, so the error is the one being handled) and gives None.
template <typename OnError>
py::object load_gitignore(py::handle current_dir, py::handle pathspec, OnError&& on_error);

// Binds at load the names every module that lists the project for the AI service takes: `os`,
// `json`, `Path`, `pathspec`, `t` and `get_language` from `lingo`, `create_chat_link`,
// `loading_context` and `RemarkHarvester`.
void bind_listing_names(py::module_& module);

// Sets up an object that lists the project, in this order: `current_dir` (the working
// directory as the module's `Path`), `gitignore_spec` (its own `_load_gitignore()`) and
// `remark_harvester` (a new `RemarkHarvester` of the module).
void set_up_listing_owner(py::handle owner, const interop::ModuleGlobals& module);

// `_load_gitignore` of such an object: `load_gitignore` on its `current_dir` with the module's
// `pathspec`; a failure prints the catalogue's `query_booster_gitignore_load_error` line.
py::object load_owner_gitignore(py::handle owner, const interop::ModuleGlobals& module);

// What git ignores, shared by one request (see `interop/git_ignored.hpp`): a prompt-assistant
// request, a document with the readings for it, a documentation-set run.
using GitIgnoredAnswer = interop::GitIgnoredAnswer;
using GitIgnoredCache = interop::GitIgnoredCache;
using ListingRequest = interop::GitIgnoredRequest;

// The `.gitignore` test of a listing of a directory: a `PathSpec` answered natively where its
// expressions translate, any other matcher (or a path that is no plain UTF-8 text) asked through
// its own `match_file`; then what git itself ignores there (every `.gitignore` from the top of
// the work tree down, `.git/info/exclude`, the user's excludes file; inside a repository of its
// own in the project, that one's). No matcher and no repository leave nothing out.
class IgnoreTest {
  public:
    // `reading`: the test of a reading of chosen files, which asks git about a name its
    // request's answer does not know.
    IgnoreTest(py::object spec, std::shared_ptr<GitIgnoredAnswer> git, bool reading = false);

    // Without the GIL: the native answer, or nothing when the interpreter must answer.
    std::optional<bool> native_answer(std::string_view relative) const {
        if (spec_.is_none()) return git_->known(relative, reading_);
        if (!native_) return std::nullopt;
        std::optional<bool> matched = native_->matches(relative);
        if (matched && !*matched) return git_->known(relative, reading_);
        return matched;
    }

    // With the GIL: `spec.match_file(relative)` taken as true or false, then git's answer.
    bool host_answer(std::string_view relative) const;

    // Inside native work (without the GIL): the native answer, else the host's, asked with the
    // GIL taken back; an error of the host's answer is kept in `pending` and ends the work.
    bool matches_in_native_work(std::string_view relative, interop::PendingError& pending) const;

    // A walk listed the directory `relative`: whether it holds a `.git` (see
    // `GitIgnoredAnswer::note_walked_directory`).
    void note_walked_directory(std::string_view relative, bool holds_git) const {
        git_->note_walked_directory(relative, holds_git);
    }

    // A listing of the request showed `relative` (see `GitIgnoredAnswer::note_listed`).
    void note_listed(std::string_view relative) const { git_->note_listed(relative); }

    // Without the GIL: whether git's answer for `relative` is in hand for a reading, so that
    // judging it as a reading asks git nothing more.
    bool known_for_reading(std::string_view relative) const {
        return git_->known(relative, /*reading=*/true).has_value();
    }

    // With the GIL: git asked at once about `relatives` (one run per repository), as a reading
    // of them would ask; names the answer knows cost nothing.
    void ask_about(const std::vector<std::string>& relatives) const { git_->ask_about(relatives); }

    // The same test for a reading, sharing the same answer of git.
    IgnoreTest for_reading() const { return IgnoreTest(spec_, git_, /*reading=*/true); }

    // Which files git stores through a filter, for the same request.
    interop::FilteredFilesAnswer& filters() const { return git_->filters(); }
    // With the GIL: why nothing of the repository that holds `relative` is read, when that is
    // why it is left out.
    std::optional<boundary::Refusal> refusal_of(std::string_view relative) const {
        return git_->refusal_of(relative);
    }

    // How many repositories git could not answer for, so far.
    std::size_t failures() const { return git_->failures(); }

    // With the GIL: prints, once per answer, that git refused or could not answer for a
    // repository the listing met.
    void tell_refusals(const interop::ModuleGlobals* module) const;

  private:
    py::object spec_;
    std::optional<listing::GitwildmatchMatcher> native_;
    std::shared_ptr<GitIgnoredAnswer> git_;
    bool reading_;
};

// The test of a listing or tree of `current_dir` (the owner's) by the owner's `gitignore_spec`:
// git is asked for the whole directory, once for the owner's request.
IgnoreTest listing_ignore_test(py::handle owner, py::handle current_dir);

// How a class lists the project.
struct ListingStyle {
    base::DirectoryFilter& directories;
    const listing::DefinitionRules& definitions;
    const char* definitions_method;  // the class's method that the listing calls per file
    // The class as its module defined it, with `definitions_method` among its own methods: while
    // an object's method is the class's own, the definitions are extracted natively.
    const interop::GenuineMethods& genuine;
    // The `.gitignore` also keeps the walk out of the directories it matches.
    bool prune_ignored_directories = false;
    // The entries sorted by `path` (texts compared code point by code point), not in walk order.
    bool sorted_by_path = false;
    // What git ignores, for the readings under this style outside a request (`ListingRequest`).
    std::shared_ptr<GitIgnoredCache> git_ignored = std::make_shared<GitIgnoredCache>();
    // The module whose `t` words why a file is never sent (the catalogue's own when null).
    const interop::ModuleGlobals* module = nullptr;
};

// The `FileEntry` list of an object with `current_dir`, `gitignore_spec` and
// `remark_harvester`, in the walk's order unless the style sorts it. `harvester_class` holds
// `SUPPORTED_EXTENSIONS`.
py::list file_entries(py::handle owner, py::handle harvester_class, const ListingStyle& style);

// `_extract_definitions_from_file(file_path)` by `rules`: the suffix of `file_path` (a path
// object; anything else raises what asking for its suffix raises), then the file's definitions;
// an ordinary error while reading gives an empty list.
py::list file_definitions(py::handle file_path, const listing::DefinitionRules& rules);

// The text form of a `FileEntry` list for the AI service: one block per entry, "- " and the
// path (as `interop::sent_name` writes it), then the first five definitions and the first two
// comments when there are any.
py::str file_list_text(py::handle file_list);

// What a walk by a listing's rules judges: the files it lists or reads, by the secrecy rules as
// well, or only the names it draws (the tree), which need neither the accounts' homes nor the
// settings file.
enum class Judged : std::uint8_t { files, names };

// The rules of a listing of `root` (the working directory) that enters `directories` and leaves
// out what `ignored` selects: its place in its work tree, and for a walk that judges `files`, the
// identity of the assistant's own settings file (where the settings file lives is asked of the
// interpreter: with the GIL) and the secrecy rules of its place. A walk by them tells `walked`
// (when given) what it finds of nested repositories.
boundary::ListingRules listing_rules(const std::string& root, base::DirectoryFilter& directories,
                                     std::function<bool(std::string_view)> ignored,
                                     bool ignored_directories_pruned,
                                     const IgnoreTest* walked = nullptr,
                                     Judged judged = Judged::files);

// One path that the AI service chose, read for a `FileContentMap`.
struct ChosenText {
    enum class Kind {
        skipped,  // nothing to read there: missing, a directory, a special file
        text,     // `value` is the file's text
        failed,   // `value` describes why it was not read: the rule that keeps a secret
                  // (an environment file, a credential store, the settings file, another name
                  // of one), why git could not answer for the repository that holds it, a file
                  // over the size bound, or a failure to open, read or decode it
        refused,  // `value` says why the listing leaves it out: outside the project, in a
                  // skipped folder, or ignored by `.gitignore`
    } kind;
    py::object value;  // the text, or the reason
    // `value` names the rule that keeps a secret, or why git could not answer for the file's
    // repository: every feature shows it
    bool secret = false;
};

// Reads `owner.current_dir / element` only when the owner's own listing (`style`, with its
// `gitignore_spec`) would list it and it is not an environment file or larger than the bound of
// `boundary::read_chosen_file`; every feature that reads chosen files comes here. Joining and
// the existence test raise what the interpreter raises.
ChosenText read_chosen_file(py::handle owner, py::handle element, const ListingStyle& style);

// Before a reading of `chosen` (elements as `read_chosen_file` takes them, held by the caller):
// git is asked in one run about every path the reading will look at, unless the owner's request
// has the whole directory's answer already; whether a filter applies to them is asked with the
// reading's first question of it, so a reading that needs none asks nothing. Asks nothing about
// what is not a plain text, and raises nothing ordinary: the reading itself meets any such error.
void expect_chosen_files(py::handle owner, py::handle chosen, const ListingStyle& style);

// The line a documentation feature prints for a chosen file it does not send: the element and
// `reason` (`doc_gen_read_file_failed` through `module`'s `t`), control characters made visible.
void print_unsent_file(const interop::ModuleGlobals& module, py::handle element,
                       const py::object& reason);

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
