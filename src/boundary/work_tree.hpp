// Where a feature started, seen from the top of the git work tree that holds it (from the start
// folder itself outside one). Every trust rule judges a file by its path from there, so a file
// below an environment folder or inside `.git` is known for one wherever the feature starts.
//
// Paths are in the file-system encoding, "/" between components.
#pragma once

#include <string>
#include <string_view>

namespace boundary {

struct ProjectPlace {
    std::string top;     // absolute and normalized
    std::string prefix;  // the start folder below `top`; empty when it is `top`
    // The start folder, or a folder between it and `top`, is one that git takes for a
    // repository's own folder (a bare repository, a `.git` folder): what lies there is git's.
    bool in_git_directory = false;
    // `top` is the user's home folder (see `is_home_folder`).
    bool home = false;

    // The path from the top of `relative`, a path below the start folder.
    std::string from_top(std::string_view relative) const;
};

// The place of `start` (absolute and normalized): the nearest folder at or above it that holds
// an entry `.git` (a repository's folder, or the file that points a linked worktree or a
// submodule at its own), found by names alone, without asking git. A folder on the way that
// holds `HEAD`, `objects/` and `refs/` is one git takes for a repository's own folder.
ProjectPlace project_place(const std::string& start);

// Git's own test of a repository's folder: a `HEAD` that names a branch or a commit (or a link, as
// older releases wrote it), and the objects and references, in the folder itself or in the one
// its `commondir` names (a linked worktree's).
bool is_git_directory(const std::string& folder);

// True when the `.git` in `directory` leads to a repository git could open, as git itself tells
// one: it is (or its "gitdir:" line names) a folder with a `HEAD` naming a branch or a commit,
// and with the objects and references. Otherwise git calls the folder no repository at all, and
// has no rules for it.
bool holds_repository(const std::string& directory);

// True when `folder` (resolved) is the user's home folder: `$HOME`, or the account's home from
// the password database when it is unset, resolved too.
bool is_home_folder(const std::string& folder);

// True when a component of `from_top` is `.git`: a repository's own files, never a project's.
bool lies_in_git_folder(std::string_view from_top);

}  // namespace boundary
