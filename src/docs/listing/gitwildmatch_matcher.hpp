// A `.gitignore` matcher compiled by the host's `pathspec`, answered natively: each pattern's
// regular expression (the interpreter's dialect) runs on RE2 through the shared translation
// (base/python_regex), and the last pattern that matches a path decides, as
// `PathSpec.match_file` decides.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/python_regex.hpp"

namespace listing {

class GitwildmatchMatcher {
  public:
    // Adds the next pattern: its expression, anchored at the start of the path, and whether a
    // match includes (true) or excludes (false) the path. Throws
    // base::UnsupportedExpression when the expression cannot be translated.
    void add(std::string_view expression, bool include);

    // Whether the PathSpec selects `path` (a relative path, "/" between components); nothing when
    // the path is not plain UTF-8 text, which only the host can judge as it does.
    std::optional<bool> matches(std::string_view path) const;

  private:
    struct Pattern {
        base::PythonRegex regex;
        bool include;
    };
    std::vector<Pattern> patterns_;
};

}  // namespace listing
