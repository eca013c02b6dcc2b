#include "boundary/work_tree.hpp"

#include <sys/stat.h>

#include <optional>

#include "base/paths.hpp"

namespace boundary {

std::string ProjectPlace::from_top(std::string_view relative) const {
    if (prefix.empty()) return std::string(relative);
    if (relative.empty() || relative == ".") return prefix;
    return prefix + "/" + std::string(relative);
}

ProjectPlace project_place(const std::string& start) {
    std::string folder = start;
    while (true) {
        struct stat info {};
        if (::lstat(base::child_path(folder, ".git").c_str(), &info) == 0) {
            std::optional<std::string> below = base::relative_path(start, folder);
            return {folder, below && *below != "." ? std::move(*below) : std::string()};
        }
        const std::size_t slash = folder.rfind('/');
        if (slash == std::string::npos || folder == "/") break;
        folder = slash == 0 ? std::string("/") : folder.substr(0, slash);
    }
    return {start, {}};
}

bool lies_in_git_folder(std::string_view from_top) {
    while (true) {
        const std::size_t slash = from_top.find('/');
        if (from_top.substr(0, slash) == ".git") return true;
        if (slash == std::string_view::npos) return false;
        from_top.remove_prefix(slash + 1);
    }
}

}  // namespace boundary
