/*
 * Compiles every pattern's expression into one existence-only set and keeps each include flag at
 * the same index, so a path is selected by the flag of the last pattern that matches at its start.
 */
#include "docs/listing/gitwildmatch_matcher.hpp"

#include "base/python_text.hpp"

namespace listing {

namespace {

std::vector<std::string> expressions_of(const std::vector<GitwildmatchPattern>& patterns) {
    std::vector<std::string> expressions;
    expressions.reserve(patterns.size());
    for (const GitwildmatchPattern& pattern : patterns) expressions.push_back(pattern.expression);
    return expressions;
}

}  // namespace

GitwildmatchMatcher::GitwildmatchMatcher(const std::vector<GitwildmatchPattern>& patterns)
    : expressions_(expressions_of(patterns), {.existence_only = true}) {
    includes_.reserve(patterns.size());
    for (const GitwildmatchPattern& pattern : patterns) includes_.push_back(pattern.include);
}

std::optional<bool> GitwildmatchMatcher::matches(std::string_view path) const {
    // Well-formed UTF-8 without "\r" comes back unchanged; anything else is left to the host.
    std::string scratch;
    // A result held in other storage than the path means decoding altered it, so the host judges
    // that path.
    if (python_text::decode_utf8_ignoring(path, scratch).data() != path.data()) return std::nullopt;
    std::optional<std::size_t> last = expressions_.last_match_at_start(path);
    // When no pattern matches at all, the path is not selected.
    return last && includes_[*last];
}

}  // namespace listing
