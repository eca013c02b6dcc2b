// Which files are the project's sources for the comment store. Environment files and credential
// stores are not: the store never holds their comments (the prompt assistant may list and send
// the store), and the injection never writes into them. A file is judged as the listings judge
// it, by its path from the top of the work tree that holds the folder it is found below (that
// folder itself outside a work tree); a link by where it leads as well, and another name of one
// of them (a hard link) by what is opened.
//
// Paths are in the file-system encoding, "/" between components.
#pragma once

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "boundary/chosen_files.hpp"
#include "boundary/environment_files.hpp"

namespace comments {

// A file to extract, as a listing found it.
struct SourceFile {
    std::string path;
    bool known_regular = false;  // the listing saw a regular file (no need to look again)
};

class SourceScope {
  public:
    // For the files below `root`, a folder as the caller names it.
    explicit SourceScope(const std::string& root);
    SourceScope(const SourceScope&) = delete;
    SourceScope& operator=(const SourceScope&) = delete;

    // True for an environment file or a credential store by `relative`, its path below the root.
    bool environment_file(std::string_view relative) const;

    // True for the file named `path` (below the root as the root is named, or elsewhere) when it
    // is an environment file or a credential store by that path or, for a link, by where it
    // leads: below the root (resolved) by the path from there, elsewhere from the folder that
    // holds it.
    bool environment_source(const std::string& path) const;

    // The same for where `path` leads when it is a symbolic link; false for any other file.
    bool leads_to_environment_file(const std::string& path) const;

    // True when the file whose status the caller has (links followed, or an opened file's) is
    // another name (a hard link) of an environment file or a credential store anywhere in the
    // work tree, as the gate judges a chosen file. A file of one name is no other's; the work
    // tree is searched once, on the first question about a file of more names, from any thread.
    bool another_name(const struct stat& info, base::Interrupt& interrupt) const;

    // The path from the top of the work tree of `relative`, a path below the root.
    std::string from_top(std::string_view relative) const {
        return rules_.place.from_top(relative);
    }

  private:
    bool elsewhere_environment_file(const std::string& path) const;

    boundary::ListingRules rules_;
    std::string root_;                      // normalized, as named
    std::optional<std::string> real_root_;  // resolved
    mutable std::once_flag environment_searched_;
    mutable boundary::EnvironmentFiles environment_;
};

// The sources among the regular files below `directory`, in the walk's order, and the
// environment files left out, known by their identity on disk.
struct ProjectSources {
    std::vector<SourceFile> files;
    boundary::EnvironmentFiles environment;

    // True when the file that was opened is another name of an environment file.
    bool another_name(const struct stat& opened) const { return environment.holds(opened); }
};

ProjectSources project_sources(std::string_view directory, base::Interrupt& interrupt);

}  // namespace comments
