// The files git itself ignores below a directory of a work tree: what every `.gitignore` from
// the top of the work tree down, `.git/info/exclude` and the user's excludes file leave out. A
// listing leaves these out and the gate never reads them, wherever in the work tree it starts.
//
// Paths are in the file-system encoding, relative to the directory the answer was asked in.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace boundary {

// The arguments (after `git`) of the one run that answers for a whole directory: the untracked
// files it ignores, each ignored directory once as "name/", NUL-terminated and never quoted, so
// that no name (spaces, line ends, bytes that are not UTF-8) and no user setting changes what
// is read back. A tracked file is never among them: git does not call it ignored.
const std::vector<std::string>& git_ignored_arguments();

class GitIgnoredPaths {
  public:
    // From the output of a run of `git_ignored_arguments()` in the directory.
    explicit GitIgnoredPaths(std::string_view output);

    // True for a relative path ("/" between components) that git ignores: the file or directory
    // itself, or one inside an ignored directory.
    bool ignored(std::string_view relative) const;

  private:
    std::unordered_set<std::string> files_;
    std::unordered_set<std::string> directories_;
    bool everything_ = false;  // the directory itself is ignored
};

}  // namespace boundary
