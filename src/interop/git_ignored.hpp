// Asking git which files it ignores below a start folder, through the interpreter's `subprocess`:
// once per repository for a whole listing or tree, or about the few paths a reading looks at.
// One request of a feature (a prompt-assistant answer, a document, a documentation-set run, a
// context-enhanced commit message) shares one answer, whichever module opened the request.
#pragma once

#include "interop/interop.hpp"

#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "boundary/git_ignored.hpp"
#include "boundary/git_process.hpp"
#include "boundary/known_secrets.hpp"
#include "interop/filtered_files.hpp"

namespace interop {

// The standard output of `git <arguments>` run in `directory`, as the user's shell in `start`
// would run it, with `input` on its standard input (none: /dev/null), when it ends with one of
// `statuses`; else nothing, and why in `*failure` (when given). `stranger`: a repository the
// user did not start in, asked under the guard, within `stranger_git_deadline()` and the bounds
// (`boundary::git_command`); there a run that wrote anything to its error output (a rules file
// it could not fetch, say) answered without all of the repository's rules, so it gave no answer,
// unless it only warned of rules files git never reads. With the GIL, which the wait releases.
std::optional<std::string> git_output(const std::string& start, const std::string& directory,
                                      const std::vector<std::string>& arguments,
                                      const std::optional<std::string>& input,
                                      std::initializer_list<int> statuses, bool stranger,
                                      boundary::GitFailure* failure = nullptr);

// How long a git run in a found repository may take: `boundary::kStrangerDeadline`, unless the
// interpreter's `sys` holds a shorter `_zevo_stranger_git_deadline` (seconds), which the tests
// of the deadline set. With the GIL.
std::chrono::milliseconds stranger_git_deadline();

// What git ignores below one directory, as far as it has been asked for one request (or for
// one listing, tree or reading of its own): the whole tree at once for a listing or a tree; for a
// reading, the paths it looks at that the request's answer does not know, so that it costs the
// same beside a million ignored files as beside none, and what is read is judged as of the moment
// it is read. Every path gets the same answer either way (see `boundary::GitIgnoredTree`).
class GitIgnoredAnswer {
  public:
    explicit GitIgnoredAnswer(py::object directory);

    // With the GIL: the whole tree, asked once; every question of a listing after it is
    // answered from it.
    void ask_whole_directory();

    // With the GIL: the paths a reading of `relatives` (below the directory) will look at, one
    // run per repository, unless the answer knows them already.
    void ask_about(const std::vector<std::string>& relatives);

    // Without the GIL: git's answer for `relative`, for a `reading` or for a listing, when it is
    // in hand; else nothing.
    std::optional<bool> known(std::string_view relative, bool reading) const {
        return tree_.known(relative, reading);
    }

    // With the GIL: git's answer for `relative`, asking git what is not in hand.
    bool answer(std::string_view relative, bool reading);

    // A walk listed the directory `relative`: whether it holds a `.git`.
    void note_walked_directory(std::string_view relative, bool holds_git) {
        tree_.note_walked_directory(relative, holds_git);
    }

    // The request's listing showed `relative`: a reading of it later costs no question.
    void note_listed(std::string_view relative) { tree_.note_listed(relative); }

    // Which of the files below the directory git stores through a filter, for the same request.
    FilteredFilesAnswer& filters() { return filters_; }
    // Why git did not answer for each repository it was not told of before (see
    // `boundary::GitIgnoredTree::untold_refusals`).
    std::vector<boundary::Refusal> untold_refusals() { return tree_.untold_refusals(); }

    // How many repositories git could not answer for, so far.
    std::size_t failures() const { return tree_.failures(); }

    // Why nothing of the repository that holds `relative` is read, when that is why it is left
    // out.
    std::optional<boundary::Refusal> refusal_of(std::string_view relative) const {
        return tree_.refusal_of(relative);
    }

  private:
    py::object directory_;
    boundary::GitIgnoredTree tree_;
    FilteredFilesAnswer filters_;  // after `tree_`, which it asks
};

// The answers of git for one directory at a time; a question about another directory starts anew.
class GitIgnoredCache {
  public:
    std::shared_ptr<GitIgnoredAnswer> below(py::handle directory);

    // What the assistant knows to be secret (`known_secrets`), found once for all the listings
    // and readings that share these answers.
    const boundary::KnownSecrets& secrets();

  private:
    std::string directory_;
    std::shared_ptr<GitIgnoredAnswer> answer_;
    std::optional<boundary::KnownSecrets> secrets_;
};

// One request of a feature that lists and reads the project: while it lasts, the listing, the
// tree and the readings of `owner` on this thread share one answer of git, which lists each
// repository's ignored files at most once. The next request asks again, so it sees the tree as it
// is then. A request opened inside another of the same owner is part of it. The open requests
// are kept in the thread's own state, so that a module that only drives another module's object
// (the context-enhanced commit and its prompt-assistant engine) opens the request that object's
// own methods find. With the GIL.
class GitIgnoredRequest {
  public:
    explicit GitIgnoredRequest(py::handle owner);
    ~GitIgnoredRequest();
    GitIgnoredRequest(const GitIgnoredRequest&) = delete;
    GitIgnoredRequest& operator=(const GitIgnoredRequest&) = delete;

    // The answers of the request `owner` serves on this thread, or nothing.
    static GitIgnoredCache* of(py::handle owner);

  private:
    PyObject* owner_;
    py::object entry_;  // in the thread's list of open requests; none inside another request
    GitIgnoredCache answers_;
};

}  // namespace interop
