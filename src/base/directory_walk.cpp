#include "base/directory_walk.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <variant>
#include <vector>

#include "base/files.hpp"
#include "base/paths.hpp"

namespace base {

namespace {

// A test of a listed path that follows links, as Python's `is_file`/`is_dir` do.
std::optional<struct stat> stat_listed(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return st;
    // A path too long to look at is passed over like one that is not there.
    if (is_absence(errno) || errno == ENAMETOOLONG) return std::nullopt;
    throw OsError(errno, path);
}

// The entries of one directory, or nothing when it may not be read (or its path is too long
// to open: one such directory never ends a whole walk).
std::optional<std::vector<DirectoryEntry>> readable_entries(const std::string& path) {
    std::variant<std::vector<DirectoryEntry>, int> listed = read_directory(path);
    if (auto* entries = std::get_if<std::vector<DirectoryEntry>>(&listed))
        return std::move(*entries);
    const int code = std::get<int>(listed);
    if (code == EACCES || code == EPERM || code == ENAMETOOLONG) return std::nullopt;
    throw OsError(code, path);
}

void rglob_directory(const std::string& directory, Interrupt& interrupt,
                     const std::function<void(const std::string&, bool)>& on_file) {
    interrupt.poll();
    std::optional<std::vector<DirectoryEntry>> entries = readable_entries(directory);
    if (!entries) return;
    std::vector<std::string> subdirectories;
    for (const DirectoryEntry& entry : *entries) {
        std::string path = child_path(directory, entry.name);
        switch (entry.type) {
            case DT_REG:
                on_file(path, true);
                break;
            case DT_DIR:
                subdirectories.push_back(std::move(path));
                break;
            case DT_LNK:
            case DT_UNKNOWN: {
                std::optional<struct stat> target = stat_listed(path);
                if (target && S_ISREG(target->st_mode)) on_file(path, false);
                if (entry.type == DT_UNKNOWN) {
                    struct stat own {};
                    if (::lstat(path.c_str(), &own) == 0 && S_ISDIR(own.st_mode)) {
                        subdirectories.push_back(std::move(path));
                    }
                }
                break;
            }
            default:
                break;  // FIFOs, sockets and devices are neither files nor directories
        }
    }
    for (const std::string& subdirectory : subdirectories) {
        rglob_directory(subdirectory, interrupt, on_file);
    }
}

struct Subdirectory {
    std::string name;
    bool known_plain;  // listed as a directory, not as a link to one
};

struct DirectoryContents {
    std::vector<Subdirectory> subdirectories;
    std::vector<std::pair<std::string, bool>> others;  // name, listed as a regular file
};

// `entry.is_dir()` of `os.scandir`: links followed; a failing look is "no".
bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One directory's entries, split as `os.walk` splits them.
DirectoryContents split_entries(const std::string& path, std::vector<DirectoryEntry>& entries) {
    DirectoryContents contents;
    for (DirectoryEntry& entry : entries) {
        bool directory = entry.type == DT_DIR;
        if (entry.type == DT_LNK || entry.type == DT_UNKNOWN) {
            directory = is_directory(child_path(path, entry.name));
        }
        if (directory) {
            contents.subdirectories.push_back({std::move(entry.name), entry.type == DT_DIR});
        } else {
            contents.others.emplace_back(std::move(entry.name), entry.type == DT_REG);
        }
    }
    return contents;
}

bool is_link(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string relative_child(std::string_view relative, std::string_view name) {
    if (relative.empty()) return std::string(name);
    std::string path;
    path.reserve(relative.size() + 1 + name.size());
    path.append(relative).push_back('/');
    path.append(name);
    return path;
}

void walk_down(const std::string& path, const std::string& relative, DirectoryFilter& filter,
               Interrupt& interrupt, const std::function<void(WalkedFile&&)>& on_file) {
    interrupt.poll();
    // Nothing when it cannot be listed, or when listing fails part way (`os.walk` then drops the
    // whole directory).
    std::variant<std::vector<DirectoryEntry>, int> listed = read_directory(path);
    auto* entries = std::get_if<std::vector<DirectoryEntry>>(&listed);
    if (entries == nullptr) return;
    if (!relative.empty()) {
        const auto holds = [&](std::string_view name) {
            return std::ranges::find(*entries, name, &DirectoryEntry::name) != entries->end();
        };
        if (!filter.keep(relative, ListedNames(holds))) return;
    }
    DirectoryContents contents = split_entries(path, *entries);
    std::vector<Subdirectory> kept;
    for (Subdirectory& subdirectory : contents.subdirectories) {
        if (filter.enter(subdirectory.name, relative_child(relative, subdirectory.name)))
            kept.push_back(std::move(subdirectory));
    }
    for (auto& [name, known_regular] : contents.others) {
        std::string file = relative_child(relative, name);
        const std::size_t offset = file.size() - name.size();
        on_file({std::move(file), offset, known_regular});
    }
    for (const Subdirectory& subdirectory : kept) {
        std::string child = child_path(path, subdirectory.name);
        // Looked at again only now, as `os.walk` does: the entry may have changed meanwhile.
        if (!subdirectory.known_plain && is_link(child)) continue;
        walk_down(child, relative_child(relative, subdirectory.name), filter, interrupt, on_file);
    }
}

}  // namespace

void walk_regular_files(
    std::string_view root, Interrupt& interrupt,
    const std::function<void(const std::string& path, bool known_regular)>& on_file) {
    if (has_nul_byte(root)) return;
    std::string start = normalized_path(root);
    std::optional<struct stat> st = stat_listed(start);
    if (!st || !S_ISDIR(st->st_mode)) return;
    rglob_directory(start, interrupt, on_file);
}

void walk_top_down(const std::string& root, DirectoryFilter& filter, Interrupt& interrupt,
                   const std::function<void(WalkedFile&&)>& on_file) {
    if (root.find('\0') != std::string::npos) return;
    walk_down(root, std::string(), filter, interrupt, on_file);
}

}  // namespace base
