#include "boundary/git_ignored.hpp"

#include <sys/stat.h>

#include <functional>
#include <limits>
#include <stdexcept>

#include "base/paths.hpp"
#include "base/python_text.hpp"

namespace boundary {

namespace {

// Characters that make a path a pattern to git's pathspec matching.
bool has_glob_character(std::string_view path) {
    return path.find_first_of("*?[\\") != std::string_view::npos;
}

bool exists_unfollowed(const std::string& path, struct stat& info) {
    return ::lstat(path.c_str(), &info) == 0;
}

std::string joined(std::string_view directory, std::string_view name) {
    return directory.empty() ? std::string(name) : std::string(directory) + "/" + std::string(name);
}

// Every "./" that `input` put in front of a name is taken off again.
constexpr std::string_view kHere = "./";

// The paths a run of `git_check_ignore_arguments()` wrote back, as they were asked.
std::unordered_set<std::string_view> said_paths(std::string_view output) {
    std::unordered_set<std::string_view> said;
    for (std::string_view name : python_text::split(output, '\0')) {
        if (name.starts_with(kHere)) said.insert(name.substr(kHere.size()));
    }
    return said;
}

}  // namespace

const std::vector<std::string>& git_ignored_arguments() {
    static const std::vector<std::string> arguments = {
        "ls-files", "--others", "--ignored", "--exclude-standard", "--directory", "-z"};
    return arguments;
}

const std::vector<std::string>& git_check_ignore_arguments(bool without_index) {
    static const std::vector<std::string> with = {"check-ignore", "-z", "--stdin"};
    static const std::vector<std::string> without = {"check-ignore", "--no-index", "-z", "--stdin"};
    return without_index ? without : with;
}

// ---------------------------------------------------------------------------------------------

NameSet::NameSet(std::vector<std::string_view> names) : names_(std::move(names)) {
    if (names_.empty()) return;
    if (names_.size() >= std::numeric_limits<std::uint32_t>::max() / 2) {
        throw std::length_error("too many names");
    }
    std::size_t capacity = 8;
    while (capacity < names_.size() * 2) capacity <<= 1;
    slots_.assign(capacity, 0);
    const std::size_t mask = capacity - 1;
    const std::hash<std::string_view> hash;
    for (std::size_t i = 0; i < names_.size(); ++i) {
        for (std::size_t slot = hash(names_[i]) & mask;; slot = (slot + 1) & mask) {
            if (slots_[slot] == 0) {
                slots_[slot] = static_cast<std::uint32_t>(i + 1);
                break;
            }
            if (names_[slots_[slot] - 1] == names_[i]) break;  // said twice
        }
    }
}

bool NameSet::contains(std::string_view name) const {
    if (slots_.empty()) return false;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = std::hash<std::string_view>{}(name)&mask;; slot = (slot + 1) & mask) {
        if (slots_[slot] == 0) return false;
        if (names_[slots_[slot] - 1] == name) return true;
    }
}

// ---------------------------------------------------------------------------------------------

GitIgnoredPaths::GitIgnoredPaths(std::string output)
    : output_(std::make_unique<const std::string>(std::move(output))) {
    std::vector<std::string_view> files;
    std::vector<std::string_view> directories;
    for (std::string_view name : python_text::split(*output_, '\0')) {
        if (name.empty()) continue;
        if (name.ends_with('/')) {
            name.remove_suffix(1);
            // Run inside an ignored directory, git names the directory itself.
            if (name == ".") {
                everything_ = true;
            } else {
                directories.push_back(name);
            }
        } else {
            files.push_back(name);
        }
    }
    files_ = NameSet(std::move(files));
    directories_ = NameSet(std::move(directories));
}

bool GitIgnoredPaths::ignored(std::string_view relative) const {
    if (everything_) return true;
    if (relative.empty()) return false;
    if (files_.contains(relative) || directories_.contains(relative)) return true;
    if (directories_.empty()) return false;
    for (std::size_t slash = relative.find('/'); slash != std::string_view::npos;
         slash = relative.find('/', slash + 1)) {
        if (directories_.contains(relative.substr(0, slash))) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------

GitIgnoredNames::Answer GitIgnoredNames::known(std::string_view relative) const {
    // The directories on the way first: what lies in an ignored one is ignored (git said so
    // only when nothing in it is tracked), and below a repository of its own or a directory
    // git could not say for sure, only the whole directory's run knows.
    std::string path;
    for (std::size_t slash = relative.find('/'); slash != std::string_view::npos;
         slash = relative.find('/', slash + 1)) {
        path.assign(relative.substr(0, slash));
        if (ignored_.contains(path)) return Answer::ignored;
        if (repositories_.contains(path) || undecided_.contains(path)) {
            return Answer::whole_directory;
        }
    }
    path.assign(relative);
    if (ignored_.contains(path)) return Answer::ignored;
    if (kept_.contains(path)) return Answer::kept;
    if (undecided_.contains(path)) return Answer::whole_directory;
    return Answer::unasked;
}

std::vector<std::string> GitIgnoredNames::questions(const std::string& root,
                                                    const std::vector<std::string>& relatives) {
    std::vector<std::string> asking;
    const auto ask = [&](const std::string& path) {
        if (asked_.insert(path).second) asking.push_back(path);
    };
    for (const std::string& relative : relatives) {
        const std::vector<std::string_view> parts = base::split_path(relative).names;
        // Down the way as the reading goes: real directories only, ".." back to the one before.
        std::vector<std::string> directories;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const bool last = i + 1 == parts.size();
            const std::string_view directory =
                directories.empty() ? std::string_view() : std::string_view(directories.back());
            if (parts[i] == "..") {
                if (last || directories.empty()) break;
                directories.pop_back();
                continue;
            }
            const std::string path = joined(directory, parts[i]);
            struct stat info {};
            if (!exists_unfollowed(root + "/" + path, info)) break;
            if (last) {
                ask(path);
                break;
            }
            // Git refuses a path beyond a link, and the reading never follows one.
            if (!S_ISDIR(info.st_mode)) break;
            ask(path);
            if (ignored_.contains(path)) break;  // all below is ignored
            if (exists_unfollowed(root + "/" + path + "/.git", info)) {
                repositories_.insert(path);
                break;
            }
            directories.push_back(path);
        }
    }
    return asking;
}

std::string GitIgnoredNames::input(const std::vector<std::string>& questions) {
    std::string text;
    for (const std::string& path : questions) {
        // A leading ":" would be read as pathspec magic; "./" keeps every name a plain path.
        text += kHere;
        text += path;
        text += '\0';
    }
    return text;
}

std::vector<std::string> GitIgnoredNames::take_answers(const std::vector<std::string>& questions,
                                                       std::string_view output) {
    const std::unordered_set<std::string_view> said = said_paths(output);
    std::vector<std::string> doubtful;
    for (const std::string& path : questions) {
        if (said.contains(path)) {
            ignored_.insert(path);
        } else if (has_glob_character(path)) {
            // Git leaves out a path that matches a tracked file as a pattern: was it this one?
            doubtful.push_back(path);
        } else {
            kept_.insert(path);
        }
    }
    return doubtful;
}

void GitIgnoredNames::take_answers_without_index(const std::vector<std::string>& questions,
                                                 std::string_view output) {
    const std::unordered_set<std::string_view> said = said_paths(output);
    for (const std::string& path : questions) {
        // No rule ignores it: kept. A rule does: tracked or not, only the whole run can tell.
        if (said.contains(path)) {
            undecided_.insert(path);
        } else {
            kept_.insert(path);
        }
    }
}

}  // namespace boundary
