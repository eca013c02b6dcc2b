// Asking git which files it ignores below a directory, once for a whole listing or read.
#pragma once

#include "interop/interop.hpp"

#include <optional>

#include "boundary/git_ignored.hpp"

namespace interop {

// What git ignores below `directory` (a path object or text), from one run of git through the
// interpreter's `subprocess` with an argument list. Nothing when git cannot answer (no git, not
// a work tree, a broken repository, any ordinary error): the caller keeps its own rule alone.
std::optional<boundary::GitIgnoredPaths> git_ignored_paths(py::handle directory);

}  // namespace interop
