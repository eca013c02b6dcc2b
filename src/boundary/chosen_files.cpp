#include "boundary/chosen_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <optional>
#include <vector>

#include "base/paths.hpp"
#include "base/settings_place.hpp"
#include "boundary/environment_files.hpp"
#include "boundary/sent_text.hpp"
#include "boundary/work_tree.hpp"

namespace boundary {

namespace {

using Verdict = ChosenFile::Verdict;

// The components of a relative path ("/" between them, empty ones dropped).
std::vector<std::string_view> components_of(std::string_view relative) {
    std::vector<std::string_view> parts;
    while (!relative.empty()) {
        const std::size_t slash = relative.find('/');
        std::string_view part = relative.substr(0, slash);
        if (!part.empty() && part != ".") parts.push_back(part);
        if (slash == std::string_view::npos) break;
        relative.remove_prefix(slash + 1);
    }
    return parts;
}

std::string joined(std::string_view directory, std::string_view name) {
    return directory.empty() ? std::string(name) : std::string(directory) + "/" + std::string(name);
}

// One component looked at without following a link, inside the directory open as `parent`:
// its name as the file system holds it, and what is there. A name that is not there is looked
// for again as the bytes it may stand for escaped.
struct Entry {
    std::string name;
    struct stat info {};
    int error = 0;  // 0: found
};

Entry look_at_entry(int parent, std::string_view name) {
    Entry entry{std::string(name)};
    if (::fstatat(parent, entry.name.c_str(), &entry.info, AT_SYMLINK_NOFOLLOW) == 0) return entry;
    entry.error = errno;
    if (!base::is_absence(entry.error)) return entry;
    std::optional<std::string> bytes = unescaped_bytes(name);
    // A NUL byte ends the name for the file system: the file opened would not be the name checked.
    if (bytes && bytes->find('\0') == std::string::npos) {
        Entry escaped{std::move(*bytes)};
        if (::fstatat(parent, escaped.name.c_str(), &escaped.info, AT_SYMLINK_NOFOLLOW) == 0) {
            return escaped;
        }
    }
    return entry;
}

// The directory `name` inside the one open as `parent`, opened only when it is a real directory
// there now: a link put in its place since the look is never followed. Opened for lookups
// alone, so a directory that may be searched but not listed is passed as the walk passes it.
base::FileDescriptor open_directory(int parent, const std::string& name) {
    return base::FileDescriptor(
        ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The file `name` inside the one open as `parent`, opened without following a link and without
// waiting on a FIFO.
base::FileDescriptor open_file(int parent, const std::string& name) {
    return base::FileDescriptor(
        ::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

// The file at `within` (a real path below the project, no link in it when it was resolved),
// opened from the project directory one directory at a time, none of them through a link.
base::FileDescriptor open_below(int root, std::string_view within) {
    const std::vector<std::string_view> parts = components_of(within);
    if (parts.empty()) {
        errno = ENOENT;
        return base::FileDescriptor();
    }
    base::FileDescriptor directory;
    int at = root;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        base::FileDescriptor next = open_directory(at, std::string(parts[i]));
        if (next.get() < 0) return next;
        directory = std::move(next);
        at = directory.get();
    }
    return open_file(at, std::string(parts.back()));
}

// How long before a read a file's names must have last changed for its link count to be taken
// as it reads: far longer than any rename takes, and than the coarsest file-system clock's step.
constexpr std::int64_t kSettledNanoseconds = 1'000'000'000;

std::int64_t nanoseconds(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// True when the file the name led to (`named`, its look before the open) and the file that was
// opened (`opened`, its fstat) are one file with one name all along, the name that was judged:
// one link each time, and no link, unlink or rename of it since well before the look began at
// `looked_at` (each of those sets its change time). A rename's victim keeps its name for a
// moment after its link count has dropped, so a count of one alone proves nothing: only a file
// whose names have not changed lately is known to have no other name.
bool settled_single_name(const struct stat& named, const struct stat& opened,
                         const struct timespec& looked_at) {
    return named.st_dev == opened.st_dev && named.st_ino == opened.st_ino && named.st_nlink == 1 &&
           opened.st_nlink == 1 &&
           nanoseconds(opened.st_ctim) + kSettledNanoseconds < nanoseconds(looked_at);
}

ChosenFile failure(Verdict verdict, int error) { return {verdict, {}, error}; }

// Why the listing would leave out the file (or enter the `directory`) at `relative` (a real
// path below the project, no link in it), by the names on its way alone; `read` when it would
// list it.
Verdict refusal_by_names(std::string_view relative, const ListingRules& rules, bool directory) {
    if (rules.in_git_folder(relative)) return Verdict::skipped_folder;
    const std::vector<std::string_view> parts = components_of(relative);
    const std::size_t directories = directory ? parts.size() : parts.size() - 1;
    std::string path;
    for (std::size_t i = 0; i < directories; ++i) {
        path = joined(path, parts[i]);
        if (!rules.enters(parts[i], path)) return Verdict::skipped_folder;
        if (rules.ignored_directories_pruned && rules.ignored && rules.ignored(path)) {
            return Verdict::ignored;
        }
    }
    if (!directory && rules.ignored && rules.ignored(relative)) return Verdict::ignored;
    return Verdict::read;
}

// `filtered` when git stores the file at `path` (or where its link leads), whose status is
// `file`, through a filter, under that name or another (`sources` as `ListingRules::filtered`
// takes them).
Verdict filtered_refusal(const std::string& path, const std::optional<std::string>& linked,
                         const struct stat& file, const FilterSources* sources,
                         const ListingRules& rules) {
    if (!rules.filtered) return Verdict::read;
    if (rules.filtered(path, file, sources) || (linked && rules.filtered(*linked, file, sources))) {
        return Verdict::filtered;
    }
    return Verdict::read;
}

}  // namespace

std::optional<FileIdentity> FileIdentity::of(const std::string& path) {
    struct stat info {};
    std::optional<std::string> real = base::resolved_path_or_none(path);
    if (!real || ::stat(real->c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino, info.st_nlink, std::move(*real)};
}

bool ListingRules::enters(std::string_view name, std::string_view relative) const {
    if (!directories.enter(name, relative)) return false;
    // One look at its `HEAD` (more only when there is one), never a look per file.
    return !is_git_directory(base::child_path(place.top, place.from_top(relative)));
}

bool ListingRules::keeps(std::string_view relative, const base::ListedNames& names) const {
    if (listed_directory && names.listed()) listed_directory(relative, names.holds(".git"));
    if (!names.holds("HEAD")) return true;
    return !is_git_directory(base::child_path(place.top, place.from_top(relative)));
}

bool ListingRules::in_git_folder(std::string_view relative) const {
    return place.in_git_directory || lies_in_git_folder(place.prefix) ||
           lies_in_git_folder(relative);
}

bool ListingRules::settings_file_path(std::string_view relative) const {
    return names_settings_file(place.top, place.from_top(relative));
}

SecretKind ListingRules::secret_path(std::string_view relative, SecretPaths::Walk* walk) const {
    switch (secret_rule(relative, walk)) {
        case SecretRule::environment:
            return SecretKind::environment;
        case SecretRule::credential_store:
        case SecretRule::home_entry:
            return SecretKind::credential_store;
        case SecretRule::none:
            break;
    }
    return SecretKind::none;
}

ListingRules::SecretRule ListingRules::secret_rule(std::string_view relative,
                                                   SecretPaths::Walk* walk) const {
    // The listing asks this of every file: the path from the top is made only when needed.
    const bool start_itself = relative.empty() || relative == ".";
    std::string from_top;
    SecretKind kind = SecretKind::none;
    if (secrets && !(start_itself && !place.prefix.empty())) {
        kind = walk != nullptr && !start_itself && !relative.ends_with('/')
                   ? walk->kind(relative)
                   : secrets->kind(relative);
    } else {
        from_top = place.from_top(relative);
        kind = secret_path_kind(from_top, place.top);
    }
    if (kind == SecretKind::environment) return SecretRule::environment;
    if (kind == SecretKind::credential_store) return SecretRule::credential_store;
    if (!place.home && place.homes_below.empty()) return SecretRule::none;
    if (from_top.empty()) from_top = place.from_top(relative);
    if (place.home && from_top.starts_with('.') && from_top != "." && !from_top.starts_with("./")) {
        return SecretRule::home_entry;
    }
    return in_hidden_entry_of_home_below(from_top) ? SecretRule::credential_store
                                                   : SecretRule::none;
}

bool ListingRules::in_hidden_entry_of_home_below(std::string_view from_top) const {
    return std::ranges::any_of(place.homes_below, [&](const std::string& home) {
        return from_top.size() > home.size() + 2 && from_top.starts_with(home) &&
               from_top[home.size()] == '/' && from_top[home.size() + 1] == '.' &&
               from_top.substr(home.size() + 1, 2) != "./";
    });
}

ProjectPlace start_place_in_work_tree(const std::string& root) {
    const std::optional<std::string> real = base::resolved_path_or_none(root);
    return project_place(real ? *real : root);
}

ProjectPlace start_place(const std::string& root) {
    ProjectPlace place = start_place_in_work_tree(root);
    const std::vector<std::string> accounts = account_homes();
    place.home = is_home_folder(place.top, accounts);
    place.homes_below = homes_below(place.top, accounts);
    return place;
}

Verdict link_target_refusal(std::string_view real_target, std::string_view real_root,
                            const ListingRules& rules, bool directory) {
    std::optional<std::string> within = base::relative_path(real_target, real_root);
    if (!within) return Verdict::read;  // outside the project: the callers' own rule
    // A file cannot be the project directory itself.
    if (!directory && components_of(*within).empty()) return Verdict::read;
    return refusal_by_names(*within, rules, directory);
}

ChosenFile read_chosen_file(const std::string& root, std::string_view relative,
                            const ListingRules& rules, base::ReadBuffer& buffer,
                            base::Interrupt& interrupt) {
    interrupt.poll();
    // When the look at the file began: a file whose names changed since may have another.
    struct timespec looked_at {};
    ::clock_gettime(CLOCK_REALTIME, &looked_at);
    // No file's name holds a NUL byte, and the file system would stop at it.
    if (relative.find('\0') != std::string_view::npos) return {Verdict::absent};
    const std::vector<std::string_view> parts = components_of(relative);
    std::optional<std::string> real_root;
    try {
        real_root = base::resolved_path(root);
    } catch (const base::OsError& error) {
        return failure(Verdict::inaccessible, error.code());
    }
    if (!real_root) return {Verdict::absent};
    // Every directory on the way is opened from the project directory itself, one at a time and
    // never through a link, and the file inside the last of them: a folder swapped for a link
    // after it was looked at is not followed, so what is read is what was checked.
    base::FileDescriptor root_directory(
        ::open(real_root->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root_directory.get() < 0) {
        return base::is_absence(errno) ? ChosenFile{Verdict::absent}
                                       : failure(Verdict::inaccessible, errno);
    }

    // The directories on the way. Each is a real directory, so ".." after it leads back to the
    // one before, as in the listing's own paths. What the walk would make of them is asked of the
    // path that is opened, once the file is found: a missing file stays missing and an environment
    // file is called one wherever it lies.
    struct Step {
        std::string name;
        base::FileDescriptor opened;
    };
    std::vector<Step> kept;
    const auto parent = [&] {
        return kept.empty() ? root_directory.get() : kept.back().opened.get();
    };
    std::string directory;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] == "..") {
            if (kept.empty()) return {Verdict::outside};
            kept.pop_back();
            directory.clear();
            for (const Step& step : kept) directory = joined(directory, step.name);
            continue;
        }
        Entry entry = look_at_entry(parent(), parts[i]);
        if (entry.error != 0) {
            return base::is_absence(entry.error) ? ChosenFile{Verdict::absent}
                                                 : failure(Verdict::inaccessible, entry.error);
        }
        const std::string path = joined(directory, entry.name);
        if (S_ISLNK(entry.info.st_mode)) {
            // The walk never follows a link to a directory, and neither does the gate.
            std::optional<std::string> real;
            try {
                real = base::resolved_path(base::child_path(root, path));
            } catch (const base::OsError& error) {
                return failure(Verdict::inaccessible, error.code());
            }
            if (!real) return {Verdict::absent};
            if (!base::lies_within(*real, *real_root)) return {Verdict::outside};
            return {Verdict::skipped_folder};
        }
        if (!S_ISDIR(entry.info.st_mode)) return {Verdict::absent};
        base::FileDescriptor opened = open_directory(parent(), entry.name);
        if (opened.get() < 0) {
            // No longer a directory: something took its place since the look.
            return base::is_absence(errno) ? ChosenFile{Verdict::absent}
                                           : failure(Verdict::inaccessible, errno);
        }
        kept.push_back({std::move(entry.name), std::move(opened)});
        directory = path;
    }
    // The project directory itself, or a path that ends in "..", names a directory.
    if (parts.empty() || parts.back() == "..") {
        if (!parts.empty() && kept.empty()) return {Verdict::outside};
        return {Verdict::absent};
    }

    Entry entry = look_at_entry(parent(), parts.back());
    if (entry.error != 0) {
        return base::is_absence(entry.error) ? ChosenFile{Verdict::absent}
                                             : failure(Verdict::inaccessible, entry.error);
    }
    const std::string path = joined(directory, entry.name);
    struct stat info = entry.info;
    std::optional<std::string> linked;  // where a link leads, below the project
    if (S_ISLNK(info.st_mode)) {
        std::optional<std::string> real;
        try {
            real = base::resolved_path(base::child_path(root, path));
        } catch (const base::OsError& error) {
            return failure(Verdict::inaccessible, error.code());
        }
        if (!real) return {Verdict::absent};  // a broken link
        if (!base::lies_within(*real, *real_root)) return {Verdict::outside};
        linked = base::relative_path(*real, *real_root);
        if (::stat(real->c_str(), &info) != 0) {
            return base::is_absence(errno) ? ChosenFile{Verdict::absent}
                                           : failure(Verdict::inaccessible, errno);
        }
    }
    // Nothing but a regular file is ever opened.
    if (!S_ISREG(info.st_mode)) return {Verdict::absent};
    // Every rule is asked of the path that is opened (and of where a link leads: a link is no way
    // into `.git`, a skipped folder or an ignored file), from the top of the work tree.
    if (rules.in_git_folder(path) || (linked && rules.in_git_folder(*linked))) {
        return {Verdict::skipped_folder};
    }
    // The settings file is named as itself wherever it lies (the home folder's hidden ones too).
    if (rules.settings_file && rules.settings_file->is(info)) return {Verdict::settings_file};
    if (rules.settings_file_path(path) || (linked && rules.settings_file_path(*linked))) {
        return {Verdict::settings_file};
    }
    const std::string* const judged_paths[] = {&path, linked ? &*linked : nullptr};
    for (const std::string* judged : judged_paths) {
        if (judged == nullptr) continue;
        switch (rules.secret_rule(*judged)) {
            case ListingRules::SecretRule::environment:
                return {Verdict::environment};
            case ListingRules::SecretRule::credential_store:
                return {Verdict::credential_store};
            case ListingRules::SecretRule::home_entry:
                return {Verdict::home_entry};
            case ListingRules::SecretRule::none:
                break;
        }
    }
    // A store that a home folder's path leads to, by where it lies or by what it is.
    const std::string real_file = base::child_path(*real_root, linked ? *linked : path);
    if (rules.known.stores.holds(info) ||
        rules.known.stores.folder_kind(real_file) != SecretKind::none) {
        return {Verdict::credential_store};
    }
    Verdict refusal = refusal_by_names(path, rules, /*directory=*/false);
    if (refusal == Verdict::read && linked) refusal = refusal_by_names(*linked, rules, false);
    // By what the file is, whatever its name: the settings file, or another name of an
    // environment file (`read` when it is neither).
    // The walk that finds them tells where a filter may be named too, for the other names of a
    // file a filter may apply to.
    std::optional<NamesSurvey> survey;
    const auto environment_link = [&](const struct stat& file) {
        // Another name of an environment file anywhere in the work tree, above the start too.
        if (!survey) {
            survey =
                survey_below(rules.place.top.empty() ? *real_root : rules.place.top, interrupt);
        }
        return survey->environment.holds(file);
    };
    const auto filter_sources = [&]() -> const FilterSources* {
        return survey ? &survey->sources : nullptr;
    };
    // Another name of a file named as the settings file holds the key it holds: refused as it is.
    const auto link_verdict = [&](const struct stat& file) {
        return survey->environment.holds_settings_copy(file) ? Verdict::settings_file
                                                             : Verdict::environment_link;
    };
    const auto settings_file = [&](const struct stat& file) {
        return rules.settings_file && rules.settings_file->is(file);
    };
    // Another name of an environment file tells more than an ignored or skipped place, or a
    // filter, does: it is told first, so that git is not asked about a file refused either way.
    if (info.st_nlink >= 2 && environment_link(info)) return {link_verdict(info)};
    if (refusal == Verdict::read) {
        refusal = filtered_refusal(path, linked, info, filter_sources(), rules);
    }
    // Refused, and nothing is opened.
    if (refusal != Verdict::read) return {refusal};

    // The checked file itself, opened where it was checked (a link's target the same way, from
    // the project directory): a link put in its place since is not followed, and every question
    // about what it is goes to the descriptor, so another file put there since is judged as
    // itself and a file that has grown past the bound is noticed without being read whole.
    base::FileDescriptor file =
        linked ? open_below(root_directory.get(), *linked) : open_file(parent(), entry.name);
    if (file.get() < 0) {
        return base::is_absence(errno) ? ChosenFile{Verdict::absent}
                                       : failure(Verdict::failed, errno);
    }
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0) return failure(Verdict::failed, errno);
    if (!S_ISREG(opened.st_mode)) return {Verdict::absent};
    // The opened file is compared with the environment files whatever its link count: a second
    // name taken away after the open leaves one, and the file may be an environment file's
    // under it. Only a file shown to have had no name but the one judged is let through without
    // the search.
    if (settings_file(opened)) return {Verdict::settings_file};
    if (rules.known.stores.holds(opened)) return {Verdict::credential_store};
    if (!settled_single_name(info, opened, looked_at) && environment_link(opened)) {
        return {link_verdict(opened)};
    }
    if (rules.filtered_file && rules.filtered_file(opened, filter_sources())) {
        return {Verdict::filtered};
    }
    if (static_cast<std::size_t>(opened.st_size) > kMaxChosenFileBytes) return {Verdict::too_large};
    base::FileRead read = base::read_open_file(file.get(), opened, buffer, kMaxChosenFileBytes + 1);
    if (!read.ok()) return failure(Verdict::failed, read.error);
    if (read.bytes.size() > kMaxChosenFileBytes) return {Verdict::too_large};
    // A copy of the key the assistant holds is kept, whatever its name.
    if (rules.known.keys.held_in(read.bytes)) return {Verdict::key_holder};
    return {Verdict::read, read.bytes};
}

}  // namespace boundary
