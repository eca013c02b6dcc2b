#include "boundary/git_ignored.hpp"

namespace boundary {

const std::vector<std::string>& git_ignored_arguments() {
    static const std::vector<std::string> arguments = {
        "ls-files", "--others", "--ignored", "--exclude-standard", "--directory", "-z"};
    return arguments;
}

GitIgnoredPaths::GitIgnoredPaths(std::string_view output) {
    while (!output.empty()) {
        const std::size_t end = output.find('\0');
        std::string_view name = output.substr(0, end);
        output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
        if (name.empty()) continue;
        if (name.ends_with('/')) {
            name.remove_suffix(1);
            // Run inside an ignored directory, git names the directory itself.
            if (name == ".") {
                everything_ = true;
            } else {
                directories_.emplace(name);
            }
        } else {
            files_.emplace(name);
        }
    }
}

bool GitIgnoredPaths::ignored(std::string_view relative) const {
    if (everything_) return true;
    if (relative.empty()) return false;
    std::string path(relative);
    if (files_.contains(path) || directories_.contains(path)) return true;
    if (directories_.empty()) return false;
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (directories_.contains(path.substr(0, slash))) return true;
    }
    return false;
}

}  // namespace boundary
