#include "boundary/work_tree.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"

namespace boundary {

std::string ProjectPlace::from_top(std::string_view relative) const {
    if (prefix.empty()) return std::string(relative);
    if (relative.empty() || relative == ".") return prefix;
    return prefix + "/" + std::string(relative);
}

namespace {

bool is_directory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// What git looks for in a folder before it takes it for a repository's own, by names alone: a
// `HEAD` (a file, or a link as older releases wrote it), and the `objects` and `refs` folders.
bool looks_like_git_directory(const std::string& folder) {
    struct stat info {};
    if (::lstat(base::child_path(folder, "HEAD").c_str(), &info) != 0 ||
        !(S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) {
        return false;
    }
    return is_directory(base::child_path(folder, "objects")) &&
           is_directory(base::child_path(folder, "refs"));
}

}  // namespace

ProjectPlace project_place(const std::string& start) {
    std::string folder = start;
    bool in_git_directory = false;
    while (true) {
        struct stat info {};
        if (::lstat(base::child_path(folder, ".git").c_str(), &info) == 0) {
            std::optional<std::string> below = base::relative_path(start, folder);
            return {folder, below && *below != "." ? std::move(*below) : std::string(),
                    in_git_directory};
        }
        in_git_directory = in_git_directory || looks_like_git_directory(folder);
        const std::size_t slash = folder.rfind('/');
        if (slash == std::string::npos || folder == "/") break;
        folder = slash == 0 ? std::string("/") : folder.substr(0, slash);
    }
    return {start, {}, in_git_directory};
}

bool is_home_folder(const std::string& folder) {
    std::string home;
    if (const char* variable = std::getenv("HOME"); variable != nullptr && *variable != '\0') {
        home = variable;
    } else if (const struct passwd* account = ::getpwuid(::getuid());
               account != nullptr && account->pw_dir != nullptr) {
        home = account->pw_dir;
    }
    if (home.empty()) return false;
    try {
        std::optional<std::string> real = base::resolved_path(home);
        return real && *real == folder;
    } catch (const base::OsError&) {
        return false;
    }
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
