/*
 * Splits a POSIX path into a root and its components, then rebuilds normalized, relative and child
 * paths from those pieces. The component views point into the caller's string, so they, and
 * path_name's result, live only as long as it does.
 */
#include "base/paths.hpp"

#include <algorithm>

namespace base {

namespace {

// A root of "/" or "//" already ends in a slash, so {"/", a, b} gives "/a/b".
std::string join_names(std::string root, const std::vector<std::string_view>& names,
                       std::size_t first) {
    for (std::size_t i = first; i < names.size(); ++i) {
        if (i > first) root.push_back('/');
        root.append(names[i]);
    }
    return root;
}

}  // namespace

PathParts split_path(std::string_view path) {
    PathParts parts;
    std::size_t slashes = path.find_first_not_of('/');
    if (slashes == std::string_view::npos) slashes = path.size();
    // Exactly two leading slashes are a root of their own; one or three and more are "/".
    if (slashes == 2) {
        parts.root = path.substr(0, 2);
    } else if (slashes > 0) {
        parts.root = path.substr(0, 1);
    }
    std::size_t start = slashes;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view name = path.substr(start, end - start);
        // Empty names come from doubled or trailing slashes: "a//b/" gives a and b.
        if (!name.empty() && name != ".") parts.names.push_back(name);
        start = end + 1;
    }
    return parts;
}

std::string normalized_path(std::string_view path) {
    PathParts parts = split_path(path);
    // An empty path, or one made only of "." components, normalizes to ".".
    if (parts.root.empty() && parts.names.empty()) return ".";
    return join_names(std::string(parts.root), parts.names, 0);
}

std::string_view path_name(std::string_view path) {
    PathParts parts = split_path(path);
    return parts.names.empty() ? std::string_view() : parts.names.back();
}

std::optional<std::string> relative_path(std::string_view path, std::string_view base) {
    PathParts target = split_path(path);
    PathParts from = split_path(base);
    // ".." is compared as a plain name and is never resolved.
    if (target.root != from.root || target.names.size() < from.names.size()) return std::nullopt;
    if (!std::equal(from.names.begin(), from.names.end(), target.names.begin()))
        return std::nullopt;
    // "a/b/c" from "a" gives "b/c"; a path taken from itself gives ".".
    if (target.names.size() == from.names.size()) return ".";
    return join_names({}, target.names, from.names.size());
}

std::string child_path(std::string_view directory, std::string_view name) {
    std::string path;
    // Under "." the child is the bare name, as normalized_path writes it.
    if (directory != ".") {
        path.reserve(directory.size() + 1 + name.size());
        path.append(directory);
        // A root already ends in a slash, so "/" and "x" give "/x".
        if (path.back() != '/') path.push_back('/');
    }
    path.append(name);
    return path;
}

}  // namespace base
