// POSIX paths as the host's pure path type reads them (no file system access). Paths are in the
// file-system encoding; comparisons are byte-exact, as Python's are on POSIX.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

struct PathParts {
    std::string_view root;                // "", "/" or "//"
    std::vector<std::string_view> names;  // empty and "." components dropped, ".." kept
};

PathParts split_path(std::string_view path);

// `str(PurePosixPath(path))`: duplicate separators and "." components dropped, "." for nothing.
std::string normalized_path(std::string_view path);

// `PurePosixPath(path).name`.
std::string_view path_name(std::string_view path);

// `str(PurePosixPath(path).relative_to(base))`, or nothing when `path` does not begin with all
// the components of `base`.
std::optional<std::string> relative_path(std::string_view path, std::string_view base);

// The path of `name` inside `directory`, where `directory` is already normalized.
std::string child_path(std::string_view directory, std::string_view name);

}  // namespace base
