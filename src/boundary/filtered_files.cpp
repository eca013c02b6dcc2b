#include "boundary/filtered_files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "base/files.hpp"
#include "base/python_text.hpp"
#include "boundary/git_ignored.hpp"
#include "boundary/work_tree.hpp"

namespace boundary {

namespace {

// The text of the small file at `path`: nothing when there is none, and a failure to read one
// that is there as `failed`.
std::optional<std::string> file_text(const std::string& path, bool& failed) {
    failed = false;
    // The empty file that settings point at to turn a file off.
    if (path == "/dev/null") return std::string();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        failed = !base::is_absence(errno);
        return std::nullopt;
    }
    base::ReadBuffer buffer;
    const base::FileRead read = base::read_file(path, buffer);
    if (!read.ok()) {
        failed = true;
        return std::nullopt;
    }
    return std::string(read.bytes);
}

std::string from_folder(const std::string& directory, std::string_view path) {
    return !path.empty() && path.front() == '/' ? std::string(path)
                                                : directory + "/" + std::string(path);
}

std::string first_line(std::string_view text) {
    return std::string(text.substr(0, text.find_first_of("\r\n")));
}

// The repository's own folder and the one it shares with its other worktrees, or nothing when
// they cannot be told.
std::optional<std::pair<std::string, std::string>> git_folders(const std::string& top) {
    const std::string dot_git = top + "/.git";
    struct stat info {};
    if (::stat(dot_git.c_str(), &info) != 0) return std::nullopt;
    std::string folder = dot_git;
    bool failed = false;
    if (S_ISREG(info.st_mode)) {
        // A linked worktree's or a submodule's: "gitdir: <path>", relative to its folder.
        constexpr std::string_view kGitdir = "gitdir: ";
        std::optional<std::string> text = file_text(dot_git, failed);
        if (!text) return std::nullopt;
        const std::string line = first_line(*text);
        if (!line.starts_with(kGitdir) || line.size() == kGitdir.size()) return std::nullopt;
        folder = from_folder(top, std::string_view(line).substr(kGitdir.size()));
    } else if (!S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    std::string common = folder;
    if (std::optional<std::string> text = file_text(folder + "/commondir", failed)) {
        common = from_folder(folder, first_line(*text));
    } else if (failed) {
        return std::nullopt;
    }
    return std::make_pair(folder, common);
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// True when a settings file git reads may change where it reads attributes from: it sets
// `core.attributesFile` or another `attr.` setting, or includes another file that may.
bool settings_may_move_attributes(const std::string& path) {
    bool failed = false;
    std::optional<std::string> text = file_text(path, failed);
    if (failed) return true;
    if (!text) return false;
    const std::string words = python_text::ascii_lower(*text);
    return words.find("attr") != std::string::npos || words.find("include") != std::string::npos;
}

}  // namespace

bool filter_applies(std::string_view value) { return value != "unspecified" && value != "unset"; }

const std::vector<std::string>& git_filter_arguments() {
    static const std::vector<std::string> arguments = {"check-attr", "-z", "--stdin", "filter"};
    return arguments;
}

std::unordered_set<std::string> filtered_in_answer(std::string_view output) {
    std::unordered_set<std::string> filtered;
    const std::vector<std::string_view> fields = python_text::split(output, '\0');
    for (std::size_t i = 0; i + 2 < fields.size(); i += 3) {
        if (filter_applies(fields[i + 2])) filtered.emplace(fields[i]);
    }
    return filtered;
}

bool attributes_text_names_filter(std::string_view text) {
    return python_text::ascii_lower(text).find("filter") != std::string::npos;
}

bool attributes_file_names_filter(const std::string& path) {
    bool failed = false;
    std::optional<std::string> text = file_text(path, failed);
    return failed || (text && attributes_text_names_filter(*text));
}

bool outer_attribute_sources_name_filter(const std::string& top) {
    // Settings given on the command line of an outer git, or another repository or attributes
    // tree named by the environment: only git can tell.
    for (const char* name : {"GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT", "GIT_ATTR_SOURCE",
                             "GIT_DIR", "GIT_COMMON_DIR", "GIT_CONFIG"}) {
        if (!environment(name).empty()) return true;
    }
    const std::optional<std::pair<std::string, std::string>> folders = git_folders(top);
    if (!folders) return true;
    const auto& [folder, common] = *folders;

    const std::string home = environment("HOME");
    const std::string xdg = environment("XDG_CONFIG_HOME");
    const std::string config_home = !xdg.empty() ? xdg : home.empty() ? "" : home + "/.config";
    std::vector<std::string> settings = {common + "/config", folder + "/config.worktree"};
    if (environment("GIT_CONFIG_NOSYSTEM").empty()) {
        const std::string system = environment("GIT_CONFIG_SYSTEM");
        settings.push_back(system.empty() ? "/etc/gitconfig" : system);
    }
    const std::string global = environment("GIT_CONFIG_GLOBAL");
    if (!global.empty()) {
        settings.push_back(global);
    } else {
        if (!config_home.empty()) settings.push_back(config_home + "/git/config");
        if (!home.empty()) settings.push_back(home + "/.gitconfig");
    }
    for (const std::string& path : settings) {
        if (settings_may_move_attributes(path)) return true;
    }

    std::vector<std::string> attributes = {common + "/info/attributes"};
    if (environment("GIT_ATTR_NOSYSTEM").empty()) attributes.emplace_back("/etc/gitattributes");
    if (!config_home.empty()) attributes.push_back(config_home + "/git/attributes");
    for (const std::string& path : attributes) {
        if (attributes_file_names_filter(path)) return true;
    }
    return false;
}

std::vector<std::string> attribute_files_on_way(const std::string& top, std::string_view path) {
    std::vector<std::string> files = {top + "/.gitattributes"};
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
        files.push_back(top + "/" + std::string(path.substr(0, slash)) + "/.gitattributes");
    }
    return files;
}

bool FilteredFiles::names_filter(const std::string& attribute_file) {
    const auto [found, added] = attribute_files_.try_emplace(attribute_file, false);
    if (added) found->second = attributes_file_names_filter(attribute_file);
    return found->second;
}

bool FilteredFiles::outer_sources_name_filter(const std::string& top) {
    Repository& repository = repositories_[top];
    if (!repository.outer_sources) {
        repository.outer_sources = outer_attribute_sources_name_filter(top);
    }
    return *repository.outer_sources;
}

void FilteredFiles::ask(FilterAsker& git, const Question& question) {
    std::vector<const std::string*> unknown;
    {
        const Repository& repository = repositories_[question.top];
        if (repository.failed) return;
        for (const std::string& path : question.paths) {
            if (!repository.kept.contains(path) && !repository.filtered.contains(path)) {
                unknown.push_back(&path);
            }
        }
    }
    if (unknown.empty()) return;
    bool names = false;
    for (const std::string& file : question.attribute_files) names = names_filter(file) || names;
    if (!names) names = outer_sources_name_filter(question.top);
    Repository& repository = repositories_[question.top];
    if (!names) {
        for (const std::string* path : unknown) repository.kept.insert(*path);
        return;
    }
    if (question.stranger) {
        // Git would wait forever on opening one of the files it reads there: no answer.
        bool waits = waiting_repository_file(question.top).has_value();
        for (const std::string& file : question.attribute_files) {
            waits = waits || waiting_rules_file(file);
        }
        if (waits) {
            repository.failed = true;
            return;
        }
    }
    std::string input;
    for (const std::string* path : unknown) {
        input.append(*path);
        input.push_back('\0');
    }
    std::optional<std::string> output = git.check_attr(question.top, question.stranger, input);
    if (!output) {
        // Without git's word any file may be one: none of the repository's is read.
        repository.failed = true;
        return;
    }
    std::unordered_set<std::string> filtered = filtered_in_answer(*output);
    for (const std::string* path : unknown) {
        (filtered.contains(*path) ? repository.filtered : repository.kept).insert(*path);
    }
}

std::optional<bool> FilteredFiles::known(const std::string& top, std::string_view path) const {
    const auto found = repositories_.find(top);
    if (found == repositories_.end()) return std::nullopt;
    const Repository& repository = found->second;
    if (repository.failed) return true;
    const std::string key(path);
    if (repository.filtered.contains(key)) return true;
    if (repository.kept.contains(key)) return false;
    return std::nullopt;
}

}  // namespace boundary
