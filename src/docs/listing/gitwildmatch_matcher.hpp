// A `.gitignore` matcher compiled by the host's `pathspec`, answered natively: each pattern's
// regular expression (the interpreter's dialect) runs on RE2 through the shared translation
// (base/python_regex), and the last pattern that matches a path decides, as
// `PathSpec.match_file` decides. All patterns are tried in one pass over the path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/python_regex.hpp"

namespace listing {

// One pattern: its expression, anchored at the start of the path, and whether a match includes
// (true) or excludes (false) the path.
struct GitwildmatchPattern {
    std::string expression;
    bool include;
};

class GitwildmatchMatcher {
  public:
    // The patterns in their order. Throws base::UnsupportedExpression when an expression cannot
    // be translated.
    explicit GitwildmatchMatcher(const std::vector<GitwildmatchPattern>& patterns);

    // Whether the PathSpec selects `path` (a relative path, "/" between components); nothing when
    // the path is not plain UTF-8 text, which only the host can judge as it does.
    std::optional<bool> matches(std::string_view path) const;

  private:
    base::PythonRegexSet expressions_;
    std::vector<bool> includes_;
};

}  // namespace listing
