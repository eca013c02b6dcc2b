#include "comments/project_sources.hpp"

#include <sys/stat.h>

#include <optional>
#include <utility>

#include "base/directory_walk.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"

namespace comments {

namespace {

// The scan and the injection enter every folder: only the file's own path is judged here.
class EveryFolder final : public base::DirectoryFilter {
  public:
    bool enter(std::string_view, std::string_view) override { return true; }
};

EveryFolder g_every_folder;

// The folder that holds `path` and the file's name in it.
std::pair<std::string, std::string> folder_and_name(const std::string& path) {
    std::string normalized = base::normalized_path(path);
    const std::size_t slash = normalized.rfind('/');
    if (slash == std::string::npos) return {".", normalized};
    return {slash == 0 ? std::string("/") : normalized.substr(0, slash),
            normalized.substr(slash + 1)};
}

// True when `path` is a link whose target is an environment file or a credential store, judged
// from the folder that holds the target.
bool leads_to_environment_file(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return false;
    std::optional<std::string> real;
    try {
        real = base::resolved_path(path);
    } catch (const base::OsError&) {
        return false;  // nothing can be read there either
    }
    if (!real) return false;
    auto [folder, name] = folder_and_name(*real);
    return SourceScope(folder).environment_file(name);
}

}  // namespace

SourceScope::SourceScope(const std::string& root)
    : rules_{.directories = g_every_folder,
             .ignored = {},
             .ignored_directories_pruned = false,
             .place = boundary::start_place(root)} {}

bool SourceScope::environment_file(std::string_view relative) const {
    return rules_.environment_path(relative);
}

bool is_environment_source(const std::string& path) {
    auto [folder, name] = folder_and_name(path);
    return SourceScope(folder).environment_file(name) || leads_to_environment_file(path);
}

ProjectSources project_sources(std::string_view directory, base::Interrupt& interrupt) {
    ProjectSources sources;
    const std::string root = base::normalized_path(directory);
    const SourceScope scope(root);
    base::walk_regular_files(root, interrupt, [&](const std::string& path, bool known_regular) {
        std::optional<std::string> relative = base::relative_path(path, root);
        if (relative && scope.environment_file(*relative)) {
            sources.environment.note(path, scope.from_top(*relative));
            return;
        }
        // A link (or what the walk could not tell) is judged where it leads as well.
        if (!known_regular && leads_to_environment_file(path)) return;
        sources.files.push_back({path, known_regular});
    });
    return sources;
}

}  // namespace comments
