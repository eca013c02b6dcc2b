#include "comments/project_sources.hpp"

#include <sys/stat.h>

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

}  // namespace

SourceScope::SourceScope(const std::string& root)
    : rules_{.directories = g_every_folder,
             .ignored = {},
             .ignored_directories_pruned = false,
             .place = boundary::start_place(root)},
      root_(base::normalized_path(root)),
      real_root_(base::resolved_path_or_none(root)) {
    rules_.secrets = boundary::secret_paths_of(rules_.place);
}

bool SourceScope::environment_file(std::string_view relative) const {
    return rules_.environment_path(relative);
}

bool SourceScope::elsewhere_environment_file(const std::string& path) const {
    const std::string normalized = base::normalized_path(path);
    const std::size_t slash = normalized.rfind('/');
    if (slash == std::string::npos) return SourceScope(".").environment_file(normalized);
    const std::string folder = slash == 0 ? std::string("/") : normalized.substr(0, slash);
    return SourceScope(folder).environment_file(std::string_view(normalized).substr(slash + 1));
}

bool SourceScope::another_name(const struct stat& info, base::Interrupt& interrupt) const {
    if (info.st_nlink < 2) return false;
    std::call_once(environment_searched_, [&] {
        const std::string& top = rules_.place.top;
        if (!top.empty() || real_root_) {
            environment_ =
                boundary::EnvironmentFiles::below(top.empty() ? *real_root_ : top, interrupt);
        }
    });
    return environment_.holds(info);
}

bool SourceScope::leads_to_environment_file(const std::string& path) const {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return false;
    std::optional<std::string> real = base::resolved_path_or_none(path);
    if (!real) return false;
    if (real_root_ && base::lies_within(*real, *real_root_)) {
        std::optional<std::string> relative = base::relative_path(*real, *real_root_);
        return relative && environment_file(*relative);
    }
    return elsewhere_environment_file(*real);
}

bool SourceScope::environment_source(const std::string& path) const {
    std::optional<std::string> relative = base::relative_path(path, root_);
    const bool by_name = relative ? environment_file(*relative) : elsewhere_environment_file(path);
    return by_name || leads_to_environment_file(path);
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
        if (!known_regular && scope.leads_to_environment_file(path)) return;
        sources.files.push_back({path, known_regular});
    });
    return sources;
}

}  // namespace comments
