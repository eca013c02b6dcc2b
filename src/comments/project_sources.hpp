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

    // The path from the top of the work tree of `relative`, a path below the root.
    std::string from_top(std::string_view relative) const {
        return rules_.place.from_top(relative);
    }

  private:
    boundary::ListingRules rules_;
};

// True when the file at `path` is an environment file or a credential store, judged from the
// folder that holds it; a link by where it leads too.
bool is_environment_source(const std::string& path);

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
