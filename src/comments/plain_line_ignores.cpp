#include "comments/plain_line_ignores.hpp"

#include <algorithm>
#include <optional>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/python_text.hpp"

namespace comments {

std::vector<std::string> PlainLineIgnores::load(std::string_view directory) {
    std::string path = base::child_path(directory, ".gitignore");
    std::vector<std::string> patterns;
    if (!base::path_exists(path)) return patterns;
    base::ReadBuffer buffer;
    std::optional<std::string_view> raw = base::read_regular_file(path, buffer);
    if (!raw) return patterns;
    for (const std::string& line : python_text::strict_text_lines(*raw)) {
        std::string_view pattern = python_text::strip(line);
        if (pattern.empty() || pattern.front() == '#') continue;
        patterns.emplace_back(pattern);
    }
    return patterns;
}

bool PlainLineIgnores::ignores(std::string_view file_path,
                               std::string_view working_directory) const {
    if (patterns_.empty()) return false;
    std::optional<std::string> relative = base::relative_path(file_path, working_directory);
    if (!relative) return false;
    std::replace(relative->begin(), relative->end(), '\\', '/');
    return matches(*relative);
}

bool PlainLineIgnores::matches(std::string_view path_text) const {
    for (std::string_view pattern : patterns_) {
        if (pattern.ends_with('/')) {
            std::size_t kept = pattern.find_last_not_of('/');
            std::string_view bare =
                kept == std::string_view::npos ? std::string_view() : pattern.substr(0, kept + 1);
            if (path_text.starts_with(pattern) || path_text == bare) return true;
        } else if (pattern.find('/') != std::string_view::npos) {
            if (path_text == pattern ||
                (path_text.starts_with(pattern) && path_text.size() > pattern.size() &&
                 path_text[pattern.size()] == '/')) {
                return true;
            }
        } else if (path_text.find(pattern) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace comments
