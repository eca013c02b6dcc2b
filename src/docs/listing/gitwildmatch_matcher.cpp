#include "docs/listing/gitwildmatch_matcher.hpp"

#include <string>

#include "base/python_text.hpp"

namespace listing {

void GitwildmatchMatcher::add(std::string_view expression, bool include) {
    patterns_.push_back({base::PythonRegex(expression, {.existence_only = true}), include});
}

std::optional<bool> GitwildmatchMatcher::matches(std::string_view path) const {
    // Well-formed UTF-8 without "\r" comes back unchanged; anything else is left to the host.
    std::string scratch;
    if (python_text::decode_utf8_ignoring(path, scratch).data() != path.data()) return std::nullopt;
    for (auto pattern = patterns_.rbegin(); pattern != patterns_.rend(); ++pattern) {
        if (pattern->regex.matches_at_start(path)) return pattern->include;
    }
    return false;
}

}  // namespace listing
