/*
 * Walks a project directory top-down the way Python's `os.walk` does without following links, and
 * gathers for each source file its first comment texts and its definitions. `walk_project` starts
 * `walk_directory`. That function lists one directory through `list_directory`, asks the filter
 * about each subdirectory, and reports every other entry through `on_file`. Only then does it
 * descend into the kept subdirectories, in listing order. Links to directories are sorted with the
 * subdirectories, so the filter sees them, but the walk does not descend into them.
 * `source_details` runs the per-file extraction through `comments::ordered_parallel` and passes
 * each result with its index to `emit`.
 */
#include "docs/project_listing.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <variant>

#include "comments/files.hpp"
#include "comments/ordered_parallel.hpp"
#include "comments/paths.hpp"

namespace docs {

namespace {

// A subdirectory is known plain only when its own entry said DT_DIR. A link, or an entry of
// unknown type that resolved to a directory, is not plain and is looked at again before the walk
// descends.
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
    // `stat` follows links, so a link to a directory counts as a directory, while a broken link or
    // a failed `stat` counts as none.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One directory's entries, split as `os.walk` splits them; nothing when it cannot be listed,
// or when listing fails part way (`os.walk` then drops the whole directory).
std::optional<DirectoryContents> list_directory(const std::string& path) {
    std::variant<std::vector<comments::DirectoryEntry>, int> listed =
        comments::read_directory(path);
    auto* entries = std::get_if<std::vector<comments::DirectoryEntry>>(&listed);
    // A failure code from `read_directory` leaves the whole directory out: none of its files are
    // reported and nothing below it is walked.
    if (entries == nullptr) return std::nullopt;
    DirectoryContents contents;
    for (comments::DirectoryEntry& entry : *entries) {
        bool directory = entry.type == DT_DIR;
        // Only entries whose type does not settle the question cost a `stat`. A link to a regular
        // file, and any unknown-type entry that is no directory, land in `others` with
        // known_regular false.
        if (entry.type == DT_LNK || entry.type == DT_UNKNOWN) {
            directory = is_directory(comments::child_path(path, entry.name));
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
    // At the root the relative path is empty, so the child is the bare name with no leading slash:
    // ("", "src") gives "src", and ("src", "a") gives "src/a".
    if (relative.empty()) return std::string(name);
    std::string path;
    path.reserve(relative.size() + 1 + name.size());
    path.append(relative).push_back('/');
    path.append(name);
    return path;
}

void walk_directory(const std::string& path, const std::string& relative, DirectoryFilter& filter,
                    comments::Interrupt& interrupt,
                    const std::function<void(WalkedFile&&)>& on_file) {
    // Polled once per directory, before it is listed, so an interrupt takes effect between
    // directories.
    interrupt.poll();
    std::optional<DirectoryContents> contents = list_directory(path);
    if (!contents) return;
    std::vector<Subdirectory> kept;
    // Every subdirectory is judged before any file of this directory is reported, and before any
    // descent.
    for (Subdirectory& subdirectory : contents->subdirectories) {
        if (filter.enter(subdirectory.name, relative_child(relative, subdirectory.name)))
            kept.push_back(std::move(subdirectory));
    }
    for (auto& [name, known_regular] : contents->others) {
        std::string file = relative_child(relative, name);
        // The offset is where the name begins in the relative path. For example, relative "src/a"
        // and name "b.py" give "src/a/b.py", and the offset is 10 - 4 = 6; at the root the offset
        // is 0.
        const std::size_t offset = file.size() - name.size();
        on_file({std::move(file), offset, known_regular});
    }
    for (const Subdirectory& subdirectory : kept) {
        std::string child = comments::child_path(path, subdirectory.name);
        // Looked at again only now, as `os.walk` does: the entry may have changed meanwhile.
        if (!subdirectory.known_plain && is_link(child)) continue;
        walk_directory(child, relative_child(relative, subdirectory.name), filter, interrupt,
                       on_file);
    }
}

constexpr std::array<std::string_view, 6> kToolDirectories = {
    "node_modules", "__pycache__", "venv", "env", "dist", "build"};

constexpr std::size_t kListedComments = 3;
constexpr std::size_t kCommentCharacters = 100;

}  // namespace

bool DocumentationDirectories::enter(std::string_view name, std::string_view) {
    if (name.starts_with('.')) return false;
    return std::ranges::find(kToolDirectories, name) == kToolDirectories.end();
}

void walk_project(const std::string& root, DirectoryFilter& filter, comments::Interrupt& interrupt,
                  const std::function<void(WalkedFile&&)>& on_file) {
    // A NUL inside root would cut the path wherever it is passed as a C string, as `stat` and
    // `lstat` receive it. Such a root is not walked and `on_file` is never called.
    if (root.find('\0') != std::string::npos) return;
    walk_directory(root, std::string(), filter, interrupt, on_file);
}

// Stops at the first byte of character number count+1, so a multi-byte character is never split;
// text with count or fewer characters comes back whole.
std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A character begins at every byte that is no continuation byte.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && characters++ == count) {
            return text.substr(0, i);
        }
    }
    return text;
}

std::vector<std::string> listed_comments(const std::optional<comments::FileComments>& record) {
    std::vector<std::string> texts;
    if (!record) return texts;
    for (const comments::CommentSpan& span : record->comments) {
        // At most three texts are kept, each cut to kCommentCharacters characters; no record gives
        // an empty list.
        if (texts.size() == kListedComments) break;
        texts.emplace_back(first_characters(span.text, kCommentCharacters));
    }
    return texts;
}

void source_details(const std::vector<SourceFile>& files, const comments::Harvester& harvester,
                    std::string_view working_directory, const DefinitionRules& rules,
                    comments::Interrupt& interrupt,
                    const std::function<void(std::size_t, FileDetails&&)>& emit) {
    comments::ordered_parallel(
        files.size(), interrupt,
        [&](std::size_t i, comments::Interrupt& job_interrupt) {
            const SourceFile& file = files[i];
            FileDetails details;
            // Comments and definitions are taken separately by path, each with the job's interrupt
            // and the known_regular flag from the walk.
            details.comments = listed_comments(harvester.extract_file(
                file.path, working_directory, job_interrupt, file.known_regular));
            details.definitions = definitions_in_file(file.path, file.suffix, rules, job_interrupt,
                                                      file.known_regular);
            return details;
        },
        emit);
}

}  // namespace docs
