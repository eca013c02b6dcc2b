#include "boundary/environment_files.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "base/directory_walk.hpp"
#include "base/paths.hpp"

namespace boundary {

namespace {

// Enters every directory: an environment file may sit in a hidden one.
class EveryDirectory final : public base::DirectoryFilter {
  public:
    bool enter(std::string_view, std::string_view) override { return true; }
};

}  // namespace

bool is_environment_file(std::string_view name) {
    return name == ".env" || name == ".envrc" || name.starts_with(".env.") ||
           name.starts_with(".env_") || name.ends_with(".env");
}

void EnvironmentFiles::note(const std::string& path, std::string_view name) {
    struct stat info {};
    if (!is_environment_file(name) || stat(path.c_str(), &info) != 0) return;
    Identity identity{info.st_dev, info.st_ino};
    if (std::ranges::find(files_, identity) == files_.end()) files_.push_back(identity);
}

bool EnvironmentFiles::holds(const std::string& path) const {
    struct stat info {};
    if (files_.empty() || stat(path.c_str(), &info) != 0 || info.st_nlink < 2) return false;
    return std::ranges::find(files_, Identity{info.st_dev, info.st_ino}) != files_.end();
}

EnvironmentFiles EnvironmentFiles::below(const std::string& root, base::Interrupt& interrupt) {
    EnvironmentFiles found;
    EveryDirectory every;
    base::walk_top_down(root, every, interrupt, [&](base::WalkedFile&& file) {
        if (is_environment_file(file.name())) {
            found.note(base::child_path(root, file.relative), file.name());
        }
    });
    return found;
}

bool is_environment_file_below(const std::string& root, const std::string& path,
                               std::string_view name, base::Interrupt& interrupt) {
    if (is_environment_file(name)) return true;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || info.st_nlink < 2) return false;
    return EnvironmentFiles::below(root, interrupt).holds(path);
}

}  // namespace boundary
