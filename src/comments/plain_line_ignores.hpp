// The harvester's own ignore rules: the lines of the working directory's `.gitignore`, compared
// as plain texts with a path relative to the working directory (no glob syntax, no negation).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace comments {

class PlainLineIgnores {
  public:
    PlainLineIgnores() = default;
    explicit PlainLineIgnores(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {}

    // The patterns of `<directory>/.gitignore`: each line trimmed of white space, empty lines and
    // lines that begin with "#" left out. Nothing when there is no such entry or it cannot be
    // read (or is no regular file); lines read before a decoding error are kept. A failure of
    // the existence test other than absence throws OsError.
    static std::vector<std::string> load(std::string_view directory);

    // True when a pattern matches `file_path` relative to `working_directory`; a path outside
    // it (or a relative one) is never ignored.
    bool ignores(std::string_view file_path, std::string_view working_directory) const;

    // The test on a path text relative to the working directory, "/" between its components.
    bool matches(std::string_view path_text) const;

  private:
    std::vector<std::string> patterns_;
};

}  // namespace comments
