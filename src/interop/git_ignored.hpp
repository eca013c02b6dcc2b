// Asking git which files it ignores below a directory: once for a whole listing or tree, or
// about the few paths a reading looks at.
#pragma once

#include "interop/interop.hpp"

#include <optional>
#include <string>
#include <vector>

#include "boundary/git_ignored.hpp"

namespace interop {

// What git ignores below `directory` (a path object or text), from one run of git through the
// interpreter's `subprocess` with an argument list. Nothing when git cannot answer (no git, not
// a work tree, a broken repository, any ordinary error): the caller keeps its own rule alone.
std::optional<boundary::GitIgnoredPaths> git_ignored_paths(py::handle directory);

// What one run of `git check-ignore` in `directory` wrote about `questions` (paths below it, see
// `boundary::GitIgnoredNames`; `without_index`: by the ignore rules alone), or nothing when git
// failed to answer.
std::optional<std::string> git_check_ignore(py::handle directory,
                                            const std::vector<std::string>& questions,
                                            bool without_index = false);

}  // namespace interop
