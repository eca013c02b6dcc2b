#include "boundary/chosen_files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "base/paths.hpp"
#include "boundary/environment_files.hpp"
#include "boundary/sent_text.hpp"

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

// One component looked at without following a link: its name as the file system holds it, and
// what is there. A name that is not there is looked for again as the bytes it may stand for
// escaped.
struct Entry {
    std::string name;
    struct stat info {};
    int error = 0;  // 0: found
};

Entry look_at_entry(const std::string& root, const std::string& directory, std::string_view name) {
    Entry entry{std::string(name)};
    if (::lstat(base::child_path(root, joined(directory, name)).c_str(), &entry.info) == 0) {
        return entry;
    }
    entry.error = errno;
    if (!base::is_absence(entry.error)) return entry;
    if (std::optional<std::string> bytes = unescaped_bytes(name)) {
        Entry escaped{std::move(*bytes)};
        if (::lstat(base::child_path(root, joined(directory, escaped.name)).c_str(),
                    &escaped.info) == 0) {
            return escaped;
        }
    }
    return entry;
}

ChosenFile failure(Verdict verdict, int error) { return {verdict, {}, error}; }

// Why the listing would leave out the file (or enter the `directory`) at `relative` (a real
// path below the project, no link in it), by the names on its way alone; `read` when it would
// list it.
Verdict refusal_by_names(std::string_view relative, const ListingRules& rules, bool directory) {
    const std::vector<std::string_view> parts = components_of(relative);
    const std::size_t directories = directory ? parts.size() : parts.size() - 1;
    std::string path;
    for (std::size_t i = 0; i < directories; ++i) {
        path = joined(path, parts[i]);
        if (!rules.directories.enter(parts[i], path)) return Verdict::skipped_folder;
        if (rules.ignored_directories_pruned && rules.ignored && rules.ignored(path)) {
            return Verdict::ignored;
        }
    }
    if (!directory && rules.ignored && rules.ignored(relative)) return Verdict::ignored;
    return Verdict::read;
}

}  // namespace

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
    const std::vector<std::string_view> parts = components_of(relative);
    std::optional<std::string> real_root;
    try {
        real_root = base::resolved_path(root);
    } catch (const base::OsError& error) {
        return failure(Verdict::inaccessible, error.code());
    }
    if (!real_root) return {Verdict::absent};

    // The directories on the way. Each is a real directory, so ".." after it leads back to the
    // one before, as in the listing's own paths. A directory the walk would not enter refuses
    // what lies below it; the file is still looked at, so that a missing file stays missing and
    // an environment file is called one wherever it lies.
    struct Step {
        std::string name;
        Verdict refusal;  // `read` when the walk enters it
    };
    std::vector<Step> kept;
    std::string directory;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] == "..") {
            if (kept.empty()) return {Verdict::outside};
            kept.pop_back();
            directory.clear();
            for (const Step& step : kept) directory = joined(directory, step.name);
            continue;
        }
        Entry entry = look_at_entry(root, directory, parts[i]);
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
        Verdict refusal = Verdict::read;
        if (!rules.directories.enter(entry.name, path)) {
            refusal = Verdict::skipped_folder;
        } else if (rules.ignored_directories_pruned && rules.ignored && rules.ignored(path)) {
            refusal = Verdict::ignored;
        }
        kept.push_back({std::move(entry.name), refusal});
        directory = path;
    }
    // The project directory itself, or a path that ends in "..", names a directory.
    if (parts.empty() || parts.back() == "..") {
        if (!parts.empty() && kept.empty()) return {Verdict::outside};
        return {Verdict::absent};
    }
    Verdict folder_refusal = Verdict::read;
    for (const Step& step : kept) {
        if (step.refusal != Verdict::read) {
            folder_refusal = step.refusal;
            break;
        }
    }

    Entry entry = look_at_entry(root, directory, parts.back());
    if (entry.error != 0) {
        return base::is_absence(entry.error) ? ChosenFile{Verdict::absent}
                                             : failure(Verdict::inaccessible, entry.error);
    }
    const std::string path = joined(directory, entry.name);
    std::string target = base::child_path(root, path);
    struct stat info = entry.info;
    if (S_ISLNK(info.st_mode)) {
        std::optional<std::string> real;
        try {
            real = base::resolved_path(target);
        } catch (const base::OsError& error) {
            return failure(Verdict::inaccessible, error.code());
        }
        if (!real) return {Verdict::absent};  // a broken link
        if (!base::lies_within(*real, *real_root)) return {Verdict::outside};
        // What the link leads to must be listed too: a link is no way into `.git/` or an
        // ignored file.
        if (Verdict refusal = link_target_refusal(*real, *real_root, rules);
            refusal != Verdict::read && folder_refusal == Verdict::read) {
            folder_refusal = refusal;
        }
        target = std::move(*real);
        if (::stat(target.c_str(), &info) != 0) {
            return base::is_absence(errno) ? ChosenFile{Verdict::absent}
                                           : failure(Verdict::inaccessible, errno);
        }
    }
    if (!S_ISREG(info.st_mode)) return {Verdict::absent};
    // By the path asked for, and by where a link leads.
    if (is_environment_path(path) || is_environment_file_below(*real_root, target, interrupt)) {
        return {Verdict::environment};
    }
    if (folder_refusal != Verdict::read) return {folder_refusal};
    if (rules.ignored && rules.ignored(path)) return {Verdict::ignored};
    if (static_cast<std::size_t>(info.st_size) > kMaxChosenFileBytes) return {Verdict::too_large};

    // The checked file itself: a link put in its place since is not followed, and a file that
    // has grown past the bound since is noticed without being read whole.
    base::FileRead file = base::read_file(
        target, buffer, {.follow_last_link = false, .limit = kMaxChosenFileBytes + 1});
    using Status = base::FileRead::Status;
    switch (file.status) {
        case Status::read:
            if (file.bytes.size() > kMaxChosenFileBytes) return {Verdict::too_large};
            return {Verdict::read, file.bytes};
        case Status::missing:
        case Status::directory:
        case Status::not_regular:
            return {Verdict::absent};
        case Status::inaccessible:
        case Status::failed:
            break;
    }
    return failure(Verdict::failed, file.error);
}

}  // namespace boundary
