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

    // The path from the top of `relative`, a path below the start folder.
    std::string from_top(std::string_view relative) const;
};

// The place of `start` (absolute and normalized): the nearest folder at or above it that holds
// an entry `.git` (a repository's folder, or the file that points a linked worktree or a
// submodule at its own), found by names alone, without asking git.
ProjectPlace project_place(const std::string& start);

// True when a component of `from_top` is `.git`: a repository's own files, never a project's.
bool lies_in_git_folder(std::string_view from_top);

}  // namespace boundary
