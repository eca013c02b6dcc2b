#include "docs/ignore_matcher.hpp"

#include <string>

#include "text/python_text.hpp"

namespace docs {

void IgnoreSpec::add(std::string_view expression, bool include) {
    patterns_.push_back({comments::HostRegex(expression, {.existence_only = true}), include});
}

std::optional<bool> IgnoreSpec::matches(std::string_view path) const {
    // Well-formed UTF-8 without "\r" comes back unchanged; anything else is left to the host.
    std::string scratch;
    if (pytext::decode_utf8_ignoring(path, scratch).data() != path.data()) return std::nullopt;
    for (auto pattern = patterns_.rbegin(); pattern != patterns_.rend(); ++pattern) {
        if (pattern->regex.matches_at_start(path)) return pattern->include;
    }
    return false;
}

}  // namespace docs
