#include "boundary/git_ignored.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <stdexcept>
#include <unordered_set>

#include "base/files.hpp"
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

// The next NUL-terminated field of `text` from `at`, which moves past it; nothing when no NUL
// ends one.
std::optional<std::string_view> next_field(std::string_view text, std::size_t& at) {
    const std::size_t end = text.find('\0', at);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view field = text.substr(at, end - at);
    at = end + 1;
    return field;
}

// Git failed in `top`, the folder of the start's work tree that holds a `.git`: a repository
// it could not answer for, unless the `.git` is a folder git passes over (not a repository's)
// with no repository above it either, where git has no rules at all. A `.git` file that leads
// nowhere (a stale submodule's, junk) is where git stops and fails.
bool git_fails_in_work_tree(const std::string& top) {
    if (holds_repository(top)) return true;
    struct stat info {};
    if (::lstat((top + "/.git").c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return true;
    const std::size_t slash = top.rfind('/');
    if (slash == std::string::npos || top == "/") return false;
    const ProjectPlace above = project_place(slash == 0 ? std::string("/") : top.substr(0, slash));
    return exists_unfollowed(above.top + "/.git", info);
}

}  // namespace

const std::vector<std::string>& git_ignored_arguments() {
    static const std::vector<std::string> arguments = {
        "ls-files", "--others", "--ignored", "--exclude-standard", "--directory", "-z"};
    return arguments;
}

std::vector<std::string> git_ignored_arguments_below(const std::string& below) {
    std::vector<std::string> arguments = {"--literal-pathspecs"};
    arguments.insert(arguments.end(), git_ignored_arguments().begin(),
                     git_ignored_arguments().end());
    arguments.push_back("--");
    arguments.push_back(".git");
    arguments.push_back(below);
    return arguments;
}

std::vector<std::string> git_tracked_arguments_below(const std::string& below) {
    return {"--literal-pathspecs", "ls-files", "--cached", "-z", "--", below};
}

const StrangerGuard& stranger_guard() {
    static const StrangerGuard guard{
        // A transport asked for by a remote helper's name is looked up as a command: no
        // near-miss of it may be run in its place.
        .settings = {"-c", "core.fsmonitor=false", "-c", "help.autocorrect=0"},
        .environment = {
            // A list naming no transport: every one is refused whatever the repository allows.
            // Not empty, which admits a helper named by "::" alone; "/" can name no helper git
            // could start, a command's name holding no "/".
            {"GIT_ALLOW_PROTOCOL", "/"},
            // The gits that know it fetch nothing lazily at all.
            {"GIT_NO_LAZY_FETCH", "1"},
        }};
    return guard;
}

std::vector<std::string> git_arguments_for_stranger(std::vector<std::string> arguments) {
    const std::vector<std::string>& settings = stranger_guard().settings;
    arguments.insert(arguments.begin(), settings.begin(), settings.end());
    return arguments;
}

const std::vector<std::string>& git_check_ignore_arguments(bool without_index) {
    static const std::vector<std::string> with = {"check-ignore", "--verbose", "--non-matching",
                                                  "-z", "--stdin"};
    static const std::vector<std::string> without = {"check-ignore",   "--no-index", "--verbose",
                                                     "--non-matching", "-z",         "--stdin"};
    return without_index ? without : with;
}

std::optional<std::vector<bool>> check_ignore_verdicts(const std::vector<std::string>& questions,
                                                       std::string_view output) {
    std::vector<bool> verdicts;
    verdicts.reserve(questions.size());
    std::size_t at = 0;
    for (const std::string& question : questions) {
        std::optional<std::string_view> fields[4];
        for (auto& field : fields) field = next_field(output, at);
        const std::optional<std::string_view>& path = fields[3];
        if (!path || !path->starts_with(kHere) || path->substr(kHere.size()) != question) {
            return std::nullopt;
        }
        // A pattern that decided has its line; a negated one keeps the path.
        verdicts.push_back(!fields[1]->empty() && !fields[2]->starts_with('!'));
    }
    if (at != output.size()) return std::nullopt;
    return verdicts;
}

bool answers_every_path(std::string_view asked, std::string_view output, std::size_t fields,
                        std::string_view attribute) {
    std::size_t asked_at = 0;
    std::size_t at = 0;
    while (asked_at < asked.size()) {
        const std::optional<std::string_view> path = next_field(asked, asked_at);
        if (!path) return false;
        for (std::size_t i = 0; i < fields; ++i) {
            const std::optional<std::string_view> field = next_field(output, at);
            if (!field || (i == 0 && *field != *path) ||
                (i == 1 && !attribute.empty() && *field != attribute)) {
                return false;
            }
        }
    }
    return at == output.size();
}

bool gives_up(const GitFailure& failure) {
    return failure.kind != GitFailure::Kind::said && failure.kind != GitFailure::Kind::silent;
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

GitIgnoredPaths::GitIgnoredPaths(std::string output, Listed listed)
    : output_(std::make_unique<const std::string>(std::move(output))),
      tracked_(listed == Listed::tracked) {
    std::vector<std::string_view> files;
    std::vector<std::string_view> directories;
    for (std::string_view name : python_text::split(*output_, '\0')) {
        if (name.empty()) continue;
        if (tracked_) {
            // Every folder on a tracked file's way holds it, so is not ignored either.
            files.push_back(name);
            for (std::size_t slash = name.find('/'); slash != std::string_view::npos;
                 slash = name.find('/', slash + 1)) {
                directories.push_back(name.substr(0, slash));
            }
        } else if (name.ends_with('/')) {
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
    if (tracked_) return !files_.contains(relative) && !directories_.contains(relative);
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

bool GitIgnoredPaths::ignored_in_kept_folder(std::string_view relative) const {
    if (tracked_) return !files_.contains(relative) && !directories_.contains(relative);
    if (everything_) return true;
    return files_.contains(relative) || directories_.contains(relative);
}

// ---------------------------------------------------------------------------------------------

GitIgnoredNames::Answer GitIgnoredNames::known(std::string_view relative) const {
    // The directories on the way first: what lies in an ignored one is ignored (git said so
    // only when nothing in it is tracked), and below a directory git could not say for sure,
    // only the whole tree's answer knows.
    // A listing asks this of every entry, mostly before anything was asked, or with a few
    // names kept: the way is looked at only when some answer could lie on it.
    if (ignored_.empty() && kept_.empty() && undecided_.empty()) return Answer::unasked;
    if (!ignored_.empty() || !undecided_.empty()) {
        for (std::size_t slash = relative.find('/'); slash != std::string_view::npos;
             slash = relative.find('/', slash + 1)) {
            const std::string_view path = relative.substr(0, slash);
            if (ignored_.contains(path)) return Answer::ignored;
            if (undecided_.contains(path)) return Answer::whole_directory;
        }
        if (ignored_.contains(relative)) return Answer::ignored;
    }
    if (kept_.contains(relative)) return Answer::kept;
    if (!undecided_.empty() && undecided_.contains(relative)) return Answer::whole_directory;
    return Answer::unasked;
}

std::vector<std::string> GitIgnoredNames::unasked(const std::vector<std::string>& paths) {
    std::vector<std::string> asking;
    for (const std::string& path : paths) {
        if (asked_.insert(path)) asking.push_back(path);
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

std::optional<std::vector<std::string>> GitIgnoredNames::take_answers(
    const std::vector<std::string>& questions, std::string_view output) {
    const std::optional<std::vector<bool>> verdicts = check_ignore_verdicts(questions, output);
    if (!verdicts) return std::nullopt;
    std::vector<std::string> doubtful;
    for (std::size_t i = 0; i < questions.size(); ++i) {
        const std::string& path = questions[i];
        if ((*verdicts)[i]) {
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

bool GitIgnoredNames::take_answers_without_index(const std::vector<std::string>& questions,
                                                 std::string_view output) {
    const std::optional<std::vector<bool>> verdicts = check_ignore_verdicts(questions, output);
    if (!verdicts) return false;
    for (std::size_t i = 0; i < questions.size(); ++i) {
        // No rule ignores it: kept. A rule does: tracked or not, only the whole run can tell.
        if ((*verdicts)[i]) {
            undecided_.insert(questions[i]);
        } else {
            kept_.insert(questions[i]);
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

std::vector<std::string> reading_paths(const std::string& root,
                                       const std::vector<std::string>& relatives) {
    std::vector<std::string> paths;
    std::unordered_set<std::string> seen;
    const auto add = [&](const std::string& path) {
        if (seen.insert(path).second) paths.push_back(path);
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
            add(path);
            // Git refuses a path beyond a link, and the reading never follows one.
            if (last || !S_ISDIR(info.st_mode)) break;
            directories.push_back(path);
        }
    }
    return paths;
}

// ---------------------------------------------------------------------------------------------

GitIgnoredTree::GitIgnoredTree(std::string start, ProjectPlace place)
    : start_(std::move(start)), place_(std::move(place)) {
    next_generation();
    Repository& top = repositories_[std::string()];
    own_ = &top;
    top.directory = place_.top;
    top.below = place_.prefix;
    struct stat info {};
    if (::lstat((place_.top + "/.git").c_str(), &info) != 0) {
        // No work tree holds the start: git has no rules for it.
        top.state = Repository::State::no_rules;
        top.whole_asked = true;
    }
}

bool GitIgnoredTree::holds_git(const std::string& directory, bool fresh) const {
    const std::lock_guard lock(seen_mutex_);
    if (!fresh) {
        if (walked_clear_.contains(directory)) return false;
        const auto found = seen_git_.find(directory);
        if (found != seen_git_.end()) return found->second;
    }
    struct stat info {};
    const bool holds = exists_unfollowed(start_ + "/" + directory + "/.git", info);
    seen_git_[directory] = holds;
    if (holds) forget_clear(directory);
    return holds;
}

bool GitIgnoredTree::opens_repository(const std::string& directory, bool fresh) const {
    {
        const std::lock_guard lock(seen_mutex_);
        if (!fresh) {
            const auto found = seen_repository_.find(directory);
            if (found != seen_repository_.end()) return found->second;
        }
    }
    const bool opens = holds_repository(start_ + "/" + directory);
    const std::lock_guard lock(seen_mutex_);
    seen_repository_.insert_or_assign(directory, opens);
    return opens;
}

void GitIgnoredTree::note_walked_directory(std::string_view relative, bool holds_git) {
    const std::lock_guard lock(seen_mutex_);
    // Listed top-down: the folder above was noted before it. A clear folder is told by
    // `walked_clear_` alone (`holds_git` looks there first): one entry per folder walked.
    const std::size_t slash = relative.rfind('/');
    if (!holds_git &&
        (slash == std::string_view::npos || walked_clear_.contains(relative.substr(0, slash)))) {
        walked_clear_.insert(relative);
        return;
    }
    seen_git_.insert_or_assign(std::string(relative), holds_git);
    if (holds_git) forget_clear(relative);
}

void GitIgnoredTree::next_generation() {
    static std::atomic<std::uint64_t> last{0};
    generation_.store(last.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_release);
}

void GitIgnoredTree::forget_clear(std::string_view directory) const {
    // A folder taken for clear holds a `.git` now: nothing below it is the work tree's alone.
    if (!walked_clear_.erase(directory)) return;
    const_cast<GitIgnoredTree*>(this)->next_generation();
    walked_clear_.erase_if([&](std::string_view below) {
        return below.size() > directory.size() && below.starts_with(directory) &&
               below[directory.size()] == '/';
    });
}

bool GitIgnoredTree::walked_clear(std::string_view directory) const {
    const std::lock_guard lock(seen_mutex_);
    return walked_clear_.contains(directory);
}

std::vector<GitIgnoredTree::Level> GitIgnoredTree::levels(std::string_view relative,
                                                          bool fresh) const {
    std::vector<Level> found;
    std::string repository;  // the work tree's own
    std::size_t from = 0;    // where the path below that repository's top begins
    // Whether `repository` is one git opens, whose work tree a folder below may be part of:
    // looked at only when a folder below holds a `.git` git was not asked about.
    bool in_repository = own_->state != Repository::State::no_rules;
    bool in_repository_known = true;
    const auto part = [&](std::size_t end) {
        const std::string_view below = relative.substr(from, end - from);
        return repository.empty() ? place_.from_top(below) : std::string(below);
    };
    for (std::size_t slash = relative.find('/'); slash != std::string_view::npos;
         slash = relative.find('/', slash + 1)) {
        std::string directory(relative.substr(0, slash));
        if (!holds_git(directory, fresh)) continue;
        // A `.git` that leads to no repository makes no repository: git takes the folder for
        // one of the outer repository's. Before git is asked there, that is told as git tells
        // it, so that every question (which files a filter applies to, too) goes to the outer.
        const Repository* inner = find(directory);
        if (inner != nullptr && inner->state == Repository::State::no_rules) continue;
        if (inner == nullptr) {
            if (!in_repository_known) {
                const Repository* outer = find(repository);
                in_repository =
                    (outer != nullptr && outer->whole) || opens_repository(repository, fresh);
                in_repository_known = true;
            }
            if (in_repository && !opens_repository(directory, fresh)) continue;
        }
        in_repository_known = false;
        // The top folder itself is the outer repository's to judge; what lies in it, its own.
        found.push_back({repository, part(slash)});
        repository = std::move(directory);
        from = slash + 1;
    }
    // The part first: the repository's name is moved out of `repository` after.
    std::string last = part(relative.size());
    found.push_back({std::move(repository), std::move(last)});
    return found;
}

GitIgnoredTree::Repository& GitIgnoredTree::repository(const std::string& key) {
    const auto [found, added] = repositories_.try_emplace(key);
    if (added) {
        found->second.directory = start_ + "/" + key;
        // Found below the start: the user started in another folder.
        found->second.stranger = !key.empty();
    }
    return found->second;
}

const GitIgnoredTree::Repository* GitIgnoredTree::find(const std::string& key) const {
    const auto found = repositories_.find(key);
    return found == repositories_.end() ? nullptr : &found->second;
}

std::optional<bool> GitIgnoredTree::verdict(const Repository& repository, std::string_view path,
                                            bool reading, bool whole_asked_already) {
    using State = Repository::State;
    if (repository.state == State::failed) return true;
    if (repository.state == State::no_rules) return false;
    if (!whole_asked_already && repository.whole && repository.whole->ignored(path)) return true;
    // The whole answer says "not ignored" only of what was there when git answered.
    const bool whole_knows = repository.whole && (!reading || repository.listed.contains(path));
    switch (repository.names.known(path)) {
        case GitIgnoredNames::Answer::ignored:
            return true;
        case GitIgnoredNames::Answer::kept:
            return false;
        case GitIgnoredNames::Answer::whole_directory:
            // A rule matches it: a name the whole answer never saw is no tracked file of it.
            if (repository.whole) return !whole_knows;
            return std::nullopt;
        case GitIgnoredNames::Answer::unasked:
            break;
    }
    if (whole_knows) return false;
    return std::nullopt;
}

std::optional<bool> GitIgnoredTree::known(std::string_view relative, bool reading) const {
    const Repository& top = *own_;
    // Most ignored paths are the work tree's own: answered without looking for repositories.
    if (top.state == Repository::State::failed) return true;
    std::string from_top;
    if (!place_.prefix.empty()) from_top = place_.from_top(relative);
    const std::string_view path = place_.prefix.empty() ? relative : std::string_view(from_top);
    const std::size_t slash = relative.rfind('/');
    // A listing asks this of every entry of a folder in turn: the folder found clear for the
    // last one (no repository of its own on the way, nothing on the way ignored) is clear for
    // the next, with no look at the folders on the way nor at the walked ones.
    struct ClearFolder {
        std::uint64_t generation = 0;
        std::string folder;
    };
    thread_local ClearFolder last_clear;
    const std::uint64_t generation = generation_.load(std::memory_order_acquire);
    if (slash != std::string_view::npos && last_clear.generation == generation &&
        last_clear.folder == relative.substr(0, slash)) {
        if (top.whole && top.whole->ignored_in_kept_folder(path)) return true;
        return verdict(top, path, reading, /*whole_asked_already=*/true);
    }
    if (top.whole && top.whole->ignored(path)) return true;
    // In a walked folder with no repository of its own on the way, the work tree alone answers:
    // a listing asks this of every entry, and the folders on the way need no look each.
    if (slash == std::string_view::npos) {
        return verdict(top, path, reading, /*whole_asked_already=*/true);
    }
    if (walked_clear(relative.substr(0, slash))) {
        last_clear.generation = generation;
        last_clear.folder.assign(relative.substr(0, slash));
        return verdict(top, path, reading, /*whole_asked_already=*/true);
    }
    bool unknown = false;
    for (const Level& level : levels(relative, /*fresh=*/false)) {
        const Repository* repository = find(level.repository);
        const std::optional<bool> ignored =
            repository ? verdict(*repository, level.path, reading) : std::nullopt;
        if (!ignored) {
            unknown = true;
        } else if (*ignored) {
            return true;
        }
    }
    if (unknown) return std::nullopt;
    return false;
}

void GitIgnoredTree::ask_whole(GitAsker& git) { ask_whole_in(git, repository(std::string())); }

bool GitIgnoredTree::may_ask_in(GitAsker& git, Repository& repository,
                                const std::vector<std::string>& paths, bool whole) {
    if (repository.state == Repository::State::failed) return false;
    if (!repository.stranger) return true;
    std::optional<std::string> waiting;
    if (!repository.files_looked_at) {
        repository.files_looked_at = true;
        waiting = waiting_repository_file(repository.directory);
    }
    if (!waiting && whole && !repository.tree_looked_at) {
        // The whole tree's question reads every folder's `.gitignore` before the walk gets there.
        repository.tree_looked_at = true;
        waiting = git.waiting_rules_file_below(repository.directory);
    }
    // A question about paths reads the `.gitignore` of every folder on the way, and the filter
    // question about them its `.gitattributes`: a reading asks both, as the listing's question
    // about the whole tree looks at both.
    for (const std::string& path : paths) {
        for (std::size_t slash = path.find('/'); slash != std::string::npos && !waiting;
             slash = path.find('/', slash + 1)) {
            const std::string folder = repository.directory + "/" + path.substr(0, slash);
            for (const char* name : {"/.gitignore", "/.gitattributes"}) {
                std::string file = folder + name;
                if (!waiting && waiting_rules_file(file)) waiting = std::move(file);
            }
        }
    }
    if (!waiting) return true;
    fail(repository, Refusal::Why::not_regular, from_start(*waiting));
    return false;
}

std::string GitIgnoredTree::from_start(const std::string& path) const {
    if (path == start_) return ".";
    if (path.size() > start_.size() && path.starts_with(start_) &&
        (path[start_.size()] == '/' || start_ == "/")) {
        return path.substr(start_ == "/" ? 1 : start_.size() + 1);
    }
    return path;
}

std::string GitIgnoredTree::repository_from_start(const std::string& directory) const {
    // The work tree's own top lies at or above the start: one ".." for each folder between.
    if (&directory == &own_->directory || directory == place_.top) {
        if (place_.prefix.empty()) return ".";
        std::string above = "..";
        for (char c : place_.prefix) {
            if (c == '/') above += "/..";
        }
        return above;
    }
    return from_start(directory);
}

void GitIgnoredTree::fail(Repository& repository, Refusal::Why why, std::string detail, int code) {
    repository.state = Repository::State::failed;
    repository.refusal = {why, std::move(detail), repository_from_start(repository.directory),
                          code};
    ++failures_;
    next_generation();
}

void GitIgnoredTree::fail(Repository& repository, const GitFailure& failure) {
    using Kind = GitFailure::Kind;
    using Why = Refusal::Why;
    switch (failure.kind) {
        case Kind::said:
            return fail(repository, Why::git_said, failure.line);
        case Kind::silent:
            return fail(repository, Why::silent, {}, failure.code);
        case Kind::signalled:
            return fail(repository, Why::signalled, {}, failure.code);
        case Kind::no_program:
            return fail(repository, Why::not_found, {});
        case Kind::not_started:
            return fail(repository, Why::not_started, {}, failure.code);
        case Kind::late:
            return fail(repository, Why::late, {});
        case Kind::too_much:
            return fail(repository, Why::too_much, {});
        case Kind::unanswered:
            return fail(repository, Why::unanswered, {});
    }
}

bool GitIgnoredTree::gave_up(const GitFailure& failure, Repository& repository) {
    if (!gives_up(failure)) return false;
    fail(repository, failure);
    return true;
}

bool GitIgnoredTree::inside_repository(const std::string& key) const {
    if (own_->state != Repository::State::no_rules) return true;
    for (std::size_t slash = key.find('/'); slash != std::string::npos;
         slash = key.find('/', slash + 1)) {
        const Repository* outer = find(key.substr(0, slash));
        if (outer != nullptr && holds_repository(outer->directory)) return true;
    }
    return false;
}

std::optional<GitIgnoredPaths> GitIgnoredTree::tracked_below(GitAsker& git,
                                                             const Repository& repository) {
    // Git refuses the question below a folder it ignores; whether that is why is asked of the
    // start folder itself.
    const std::vector<std::string> question = {repository.below};
    const std::optional<std::string> said = git.check_ignore(
        repository.directory, git_check_ignore_arguments(), question, repository.stranger);
    if (!said) return std::nullopt;
    const std::optional<std::vector<bool>> verdicts = check_ignore_verdicts(question, *said);
    if (!verdicts || !verdicts->front()) return std::nullopt;
    return git.ignored_paths(repository.directory, git_tracked_arguments_below(repository.below),
                             GitIgnoredPaths::Listed::tracked, repository.stranger);
}

bool GitIgnoredTree::ask_whole_in(GitAsker& git, Repository& repository, bool again) {
    if (repository.whole_asked && (!again || repository.state != Repository::State::answering)) {
        return false;
    }
    repository.whole_asked = true;
    if (!may_ask_in(git, repository, {}, /*whole=*/true)) return false;
    std::optional<GitIgnoredPaths> paths;
    // Only the start folder's part of the work tree, when git takes the question that way.
    // (Only the work tree's own: a found repository lies below the start.) A found repository
    // whose git ran out of time or room is not asked again.
    if (!repository.below.empty()) {
        paths =
            git.ignored_paths(repository.directory, git_ignored_arguments_below(repository.below),
                              GitIgnoredPaths::Listed::ignored, repository.stranger);
        if (!paths) paths = tracked_below(git, repository);
    }
    if (!paths) {
        paths = git.ignored_paths(repository.directory, git_ignored_arguments(),
                                  GitIgnoredPaths::Listed::ignored, repository.stranger);
        if (!paths && gave_up(git.failure(), repository)) return false;
    }
    if (paths) {
        repository.whole = std::move(paths);
        next_generation();
        return true;
    }
    // A found folder whose `.git` leads to no repository is the repository around it's, as git
    // takes it; with none around it, it gets the answer git gives when started inside it.
    const bool fails = repository.stranger
                           ? holds_repository(repository.directory) ||
                                 (!inside_repository(from_start(repository.directory)) &&
                                  git_fails_in_work_tree(repository.directory))
                           : git_fails_in_work_tree(repository.directory);
    if (fails) {
        fail(repository, git.failure());
    } else {
        repository.state = Repository::State::no_rules;
    }
    return false;
}

bool GitIgnoredTree::answer_names(GitAsker& git, Repository& repository,
                                  const std::vector<std::string>& asking, GitFailure& failure) {
    const std::optional<std::string> said = git.check_ignore(
        repository.directory, git_check_ignore_arguments(), asking, repository.stranger);
    if (!said) {
        failure = git.failure();
        return false;
    }
    const std::optional<std::vector<std::string>> doubtful =
        repository.names.take_answers(asking, *said);
    if (doubtful && doubtful->empty()) return true;
    if (doubtful) {
        const std::optional<std::string> by_rules = git.check_ignore(
            repository.directory, git_check_ignore_arguments(/*without_index=*/true), *doubtful,
            repository.stranger);
        if (!by_rules) {
            failure = git.failure();
            return false;
        }
        if (repository.names.take_answers_without_index(*doubtful, *by_rules)) return true;
    }
    // Git ended well without an answer for every path it was given: no answer at all.
    failure = {GitFailure::Kind::unanswered, {}, 0};
    return false;
}

void GitIgnoredTree::ask_names_in(GitAsker& git, Repository& repository,
                                  const std::vector<std::string>& paths) {
    const std::vector<std::string> asking = repository.names.unasked(paths);
    if (asking.empty()) return;
    if (!may_ask_in(git, repository, asking, /*whole=*/false)) return;
    GitFailure failure;
    if (answer_names(git, repository, asking, failure)) return;
    // In a found repository, as for a word on its error output, any failure is no answer.
    if (repository.stranger) {
        fail(repository, failure);
        return;
    }
    if (gave_up(failure, repository)) return;
    // Git refused the question about the paths in the user's own repository (a setting of the
    // user's it refuses them under, a path it refuses after the tree changed): the whole answer,
    // asked now, knows every one of them, also when it was asked before them. When it cannot be
    // had, git could not answer for the repository (`ask_whole_in` says why).
    if (ask_whole_in(git, repository, /*again=*/true)) {
        for (const std::string& path : asking) repository.listed.insert(path);
    } else if (repository.state == Repository::State::answering) {
        fail(repository, failure);
    }
}

void GitIgnoredTree::ask_about(GitAsker& git, const std::vector<std::string>& relatives) {
    // Each path is asked of the repository that holds it; the top folder of a nested one is a
    // directory on the way, asked of the repository around it.
    std::map<std::string, std::vector<std::string>> questions;
    for (const std::string& path : reading_paths(start_, relatives)) {
        std::vector<Level> way = levels(path, /*fresh=*/true);
        if (known(path, /*reading=*/true)) continue;
        Level& holder = way.back();
        if (verdict(repository(holder.repository), holder.path, /*reading=*/true)) continue;
        questions[holder.repository].push_back(std::move(holder.path));
    }
    for (const auto& [key, paths] : questions) ask_names_in(git, repository(key), paths);
}

bool GitIgnoredTree::answer(GitAsker& git, std::string_view relative, bool reading) {
    if (std::optional<bool> ignored = known(relative, reading)) return *ignored;
    if (reading) {
        // A path the reading did not name beforehand (a link's target, a name it found
        // escaped): one more run, about it alone.
        ask_about(git, {std::string(relative)});
    } else {
        for (const Level& level : levels(relative, /*fresh=*/false)) {
            ask_whole_in(git, repository(level.repository));
        }
    }
    if (std::optional<bool> ignored = known(relative, reading)) return *ignored;
    // Git could not say about the path alone: each repository's whole answer decides, when it is
    // asked now, while the path is there. An answer from before knows nothing of a path it was
    // never asked about: such a path is left out.
    bool ignored = false;
    for (const Level& level : levels(relative, /*fresh=*/false)) {
        Repository& holder = repository(level.repository);
        std::optional<bool> said = verdict(holder, level.path, reading);
        if (!said) {
            if (ask_whole_in(git, holder)) holder.listed.insert(level.path);
            said = verdict(holder, level.path, reading);
        }
        ignored = ignored || said.value_or(true);
    }
    return ignored;
}

namespace {

// `path` and the directories on its way into `listed`, but the folders on `noted_way` (a
// folder whose way is there already): a listing notes every file it shows, folder after folder.
void note_with_its_way(OwnedNames& listed, std::string_view path, std::string_view noted_way = {}) {
    bool on_noted_way = !noted_way.empty();
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
        const std::string_view directory = path.substr(0, slash);
        on_noted_way = on_noted_way && noted_way.starts_with(directory) &&
                       (noted_way.size() == directory.size() || noted_way[slash] == '/');
        if (!on_noted_way) listed.insert(directory);
    }
    listed.insert(path);
}

}  // namespace

void GitIgnoredTree::note_listed(std::string_view relative) {
    // In a walked folder with no repository of its own on the way, the path is the work tree's
    // alone (as `known` finds it).
    const std::size_t slash = relative.rfind('/');
    if (slash == std::string_view::npos || walked_clear(relative.substr(0, slash))) {
        OwnedNames& listed = repository(std::string()).listed;
        std::string from_top;
        if (!place_.prefix.empty()) from_top = place_.from_top(relative);
        const std::string_view path = place_.prefix.empty() ? relative : std::string_view(from_top);
        // The files of a folder come one after the other: its way is noted once.
        const std::size_t end = path.rfind('/');
        const std::string_view way = path.substr(0, end == std::string_view::npos ? 0 : end);
        if (!way.empty() && way == last_noted_way_) {
            listed.insert(path);
            return;
        }
        note_with_its_way(listed, path, last_noted_way_);
        last_noted_way_.assign(way);
        return;
    }
    for (const Level& level : levels(relative, /*fresh=*/false)) {
        // The directories on the way were shown as well, as what holds the path.
        note_with_its_way(repository(level.repository).listed, level.path);
    }
}

std::optional<GitIgnoredTree::Holder> GitIgnoredTree::holder(std::string_view relative) const {
    // In a walked folder with no repository of its own on the way, the work tree holds it: a
    // listing asks this of every file, and the folders on the way need no look each.
    const std::size_t slash = relative.rfind('/');
    if (slash == std::string_view::npos || walked_clear(relative.substr(0, slash))) {
        if (own_->state == Repository::State::no_rules) return std::nullopt;
        return Holder{place_.top, place_.from_top(relative), true};
    }
    std::vector<Level> way = levels(relative, /*fresh=*/false);
    Level& last = way.back();
    if (last.repository.empty()) {
        if (find(std::string())->state == Repository::State::no_rules) return std::nullopt;
        return Holder{place_.top, std::move(last.path), true};
    }
    return Holder{start_ + "/" + last.repository, std::move(last.path), false};
}

std::vector<GitIgnoredTree::Holder> GitIgnoredTree::repositories() const {
    std::vector<Holder> found;
    for (const auto& [key, repository] : repositories_) {
        if (repository.state == Repository::State::no_rules) continue;
        found.push_back({key.empty() ? place_.top : start_ + "/" + key, {}, key.empty()});
    }
    return found;
}

std::vector<Refusal> GitIgnoredTree::untold_refusals() {
    std::vector<Refusal> untold;
    for (auto& [key, repository] : repositories_) {
        if (repository.state != Repository::State::failed || repository.refusal_told) continue;
        repository.refusal_told = true;
        untold.push_back(repository.refusal);
    }
    return untold;
}

std::optional<Refusal> GitIgnoredTree::refusal_of(std::string_view relative) const {
    for (const Level& level : levels(relative, /*fresh=*/false)) {
        const Repository* repository = find(level.repository);
        if (repository == nullptr) continue;
        if (repository->state == Repository::State::failed) return repository->refusal;
        // Left out by a repository that answered: its own rules are why.
        if (verdict(*repository, level.path, /*reading=*/true).value_or(false)) break;
    }
    return std::nullopt;
}

bool GitIgnoredTree::note_unanswered(const std::string& top, const GitFailure& failure) {
    Repository* repository = nullptr;
    if (top == own_->directory) {
        repository = &this->repository(std::string());
    } else {
        const std::string key = from_start(top);
        // Only the work tree's own and those found below the start are asked.
        if (key == "." || key.starts_with('/')) return false;
        repository = &this->repository(key);
    }
    if (repository->state == Repository::State::failed) return false;
    fail(*repository, failure);
    return true;
}

bool GitIgnoredTree::unanswered(const std::string& top) const {
    const Repository* repository = top == own_->directory ? own_ : find(from_start(top));
    return repository != nullptr && repository->state == Repository::State::failed;
}

}  // namespace boundary
