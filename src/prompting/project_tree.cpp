#include "prompting/project_tree.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "boundary/sent_text.hpp"
#include "prompting/skipped_names.hpp"

namespace prompting {

namespace {

constexpr std::string_view kBranch = "├── ";
constexpr std::string_view kLastBranch = "└── ";
constexpr std::string_view kContinued = "│   ";
constexpr std::string_view kBelowLast = "    ";

// A refused access ends one directory's block without a word; everything else ends the drawing.
bool is_refusal(int code) { return code == EACCES || code == EPERM; }

// The code points of a name as the interpreter decodes file names (UTF-8, each byte outside a
// well-formed sequence as the lone surrogate U+DC00 + byte), so names sort as its texts do.
std::u32string decoded_name(std::string_view name) {
    std::u32string out;
    out.reserve(name.size());
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(name[i]); };
    auto continuation = [&](std::size_t i) { return i < name.size() && (byte(i) & 0xC0) == 0x80; };
    for (std::size_t i = 0; i < name.size();) {
        const unsigned char lead = byte(i);
        std::size_t length = 0;
        char32_t c = 0;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF && continuation(i + 1)) {
            length = 2;
            c = ((lead & 0x1Fu) << 6) | (byte(i + 1) & 0x3Fu);
        } else if (lead >= 0xE0 && lead <= 0xEF && continuation(i + 1) && continuation(i + 2)) {
            c = ((lead & 0x0Fu) << 12) | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu);
            if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) length = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4 && continuation(i + 1) && continuation(i + 2) &&
                   continuation(i + 3)) {
            c = ((lead & 0x07u) << 18) | ((byte(i + 1) & 0x3Fu) << 12) |
                ((byte(i + 2) & 0x3Fu) << 6) | (byte(i + 3) & 0x3Fu);
            if (c >= 0x10000 && c <= 0x10FFFF) length = 4;
        }
        if (length == 0) {
            out.push_back(0xDC00 + lead);
            ++i;
        } else {
            out.push_back(c);
            i += length;
        }
    }
    return out;
}

using Identity = std::pair<dev_t, ino_t>;

struct TreeEntry {
    std::string name;
    // The decoded name, for a name that is not all ASCII; an ASCII name sorts by its bytes.
    std::u32string sort_name;
    bool ascii = true;
    std::optional<Identity> directory;  // set for a directory (links followed)
    bool link = false;                  // the entry itself is a symbolic link
};

// Whether a listed entry is itself a symbolic link (looked at when the listing cannot say).
bool is_link(const base::DirectoryEntry& entry, const std::string& path) {
    if (entry.type != DT_UNKNOWN) return entry.type == DT_LNK;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

class TreeDrawing {
  public:
    TreeDrawing(const std::function<bool(std::string_view)>& ignored,
                base::DirectoryFilter& directories,
                const std::function<bool(std::string_view, std::string_view)>& enters_link_target,
                base::Interrupt& interrupt)
        : ignored_(ignored),
          directories_(directories),
          enters_link_target_(enters_link_target),
          interrupt_(interrupt) {}

    void enter_root(const std::string& root) {
        struct stat st {};
        if (::stat(root.c_str(), &st) == 0) ancestors_.emplace_back(st.st_dev, st.st_ino);
        real_root_ = base::resolved_path_or_none(root);
    }

    // `prefix` (the connectors of the lines above) ends as it came, here and in `draw_items`.
    void add_items(const std::string& directory, const std::string& relative, std::string& prefix) {
        interrupt_.poll();
        // Only the working directory's own failures reach the caller: a directory below it that
        // vanished or cannot be opened (a path too long included) is passed over, as the
        // listing passes it over.
        std::optional<std::vector<TreeEntry>> entries =
            sorted_entries(directory, /*fail_loudly=*/relative.empty());
        if (!entries) return;
        draw_items(directory, relative, prefix, std::move(*entries));
    }

    // The lines of one directory's `entries`, listed already.
    void draw_items(const std::string& directory, const std::string& relative, std::string& prefix,
                    std::vector<TreeEntry> entries) {
        // One buffer for every entry's path from the root, long enough for any name.
        std::string path;
        path.reserve(relative.size() + 1 + NAME_MAX);
        if (!relative.empty()) path.append(relative).push_back('/');
        const std::size_t relative_part = path.size();
        std::erase_if(entries, [&](const TreeEntry& entry) {
            if (is_skipped_name(entry.name)) return true;
            path.resize(relative_part);
            path.append(entry.name);
            if (ignored_(path)) return true;
            // A link to a directory is judged by where it leads, when it is entered.
            return entry.directory && !entry.link && !directories_.enter(entry.name, path);
        });
        // A directory is listed before its line is drawn: whether it is drawn at all is told from
        // the names it holds. The last line's branch depends on what is left after it: a file
        // always is, so only where directories end the folder is the next one looked at ahead.
        // Directories come first: only they are listed ahead.
        const auto files =
            std::ranges::find_if(entries, [](const TreeEntry& entry) { return !entry.directory; });
        std::vector<std::optional<Listed>> listed(files - entries.begin());
        const auto list = [&](std::size_t i) -> Listed& {
            if (!listed[i]) listed[i] = listed_directory(directory, relative, entries[i]);
            return *listed[i];
        };
        const auto drawn_after = [&](std::size_t i) {
            // Directories come first: a folder that holds a file ends with one.
            if (!entries.back().directory) return i + 1 < entries.size();
            for (std::size_t next = i + 1; next < entries.size(); ++next) {
                if (!entries[next].directory || list(next).kept) return true;
            }
            return false;
        };
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const TreeEntry& entry = entries[i];
            if (entry.directory && !list(i).kept) continue;
            const bool last = !drawn_after(i);
            if (!text_.empty()) text_.push_back('\n');
            text_.append(prefix)
                .append(last ? kLastBranch : kBranch)
                .append(boundary::escaped_name(entry.name));
            if (!entry.directory) continue;
            text_.push_back('/');
            Listed here = std::move(*listed[i]);
            listed[i].reset();
            std::optional<std::string> inner =
                walk_into(here.path, entry, std::move(here.relative));
            if (!inner) continue;
            const std::size_t own_prefix = prefix.size();
            prefix.append(last ? kBelowLast : kContinued);
            ancestors_.push_back(*entry.directory);
            if (entry.link) {
                add_items(here.path, *inner, prefix);
            } else if (here.entries) {
                draw_items(here.path, *inner, prefix, std::move(*here.entries));
            }
            ancestors_.pop_back();
            prefix.resize(own_prefix);
        }
    }

    std::string take() { return std::move(text_); }

  private:
    // A directory of the folder being drawn, looked at before its line: its path, its path from
    // the root, its entries (not for a link, which is listed when entered, nor where it could not
    // be listed) and whether it is drawn at all.
    struct Listed {
        std::string path;
        std::string relative;
        std::optional<std::vector<TreeEntry>> entries;
        bool kept = true;
    };

    Listed listed_directory(const std::string& directory, const std::string& relative,
                            const TreeEntry& entry) {
        Listed listed;
        listed.path = base::child_path(directory, entry.name);
        listed.relative = child_relative(relative, entry.name);
        if (entry.link) return listed;
        interrupt_.poll();
        listed.entries = sorted_entries(listed.path, false);
        const std::vector<TreeEntry>* inner = listed.entries ? &*listed.entries : nullptr;
        const auto holds = [inner](std::string_view name) {
            return std::ranges::find(*inner, name, &TreeEntry::name) != inner->end();
        };
        listed.kept = directories_.keep(
            listed.relative, inner ? base::ListedNames(holds) : base::ListedNames::unlisted());
        return listed;
    }

    // Links are followed, but a directory inside itself (a link cycle) is drawn without its
    // contents, and so is the target of a link whose contents were drawn through another link:
    // the drawing stays finite and polynomial in the project's size, while a single link to a
    // directory still shows what it holds.
    // A link that leads outside the project is never entered either: what lies there is none of
    // the project's business and may be the whole file system. Nor is one into a directory the
    // drawing itself leaves out (`.git/`, an ignored one), and what a link shows is judged by
    // where it really lies, so no link shows what the drawing hides.
    //
    // The path (relative to the root) by which the contents are judged, or nothing when they are
    // not drawn.
    // `own_relative`: the entry's own path from the root.
    std::optional<std::string> walk_into(const std::string& path, const TreeEntry& entry,
                                         std::string own_relative) {
        if (std::ranges::find(ancestors_, *entry.directory) != ancestors_.end()) {
            return std::nullopt;
        }
        if (!entry.link) return own_relative;
        std::optional<std::string> real = drawn_link_target(path);
        if (!real || !drawn_through_link_.insert(*entry.directory).second) return std::nullopt;
        return real;
    }

    // The target of a link to a directory that the drawing enters, relative to the root.
    std::optional<std::string> drawn_link_target(const std::string& path) const {
        if (!real_root_) return std::nullopt;
        try {
            std::optional<std::string> real = base::resolved_path(path);
            if (!real || !base::lies_within(*real, *real_root_) ||
                !enters_link_target_(*real, *real_root_)) {
                return std::nullopt;
            }
            std::optional<std::string> within = base::relative_path(*real, *real_root_);
            if (within && *within == ".") within->clear();
            return within;
        } catch (const base::OsError&) {
            return std::nullopt;  // a target that cannot be resolved is not entered
        }
    }

    static std::string child_relative(const std::string& relative, std::string_view name) {
        if (relative.empty()) return std::string(name);
        std::string path;
        path.reserve(relative.size() + 1 + name.size());
        path.append(relative).push_back('/');
        path.append(name);
        return path;
    }

    // The directory's entries, directories first, each group by name; nothing when reading the
    // directory, or looking at one of its entries, is refused, or when the directory cannot be
    // read at all and `fail_loudly` is off. An entry that cannot be looked at is no directory.
    static std::optional<std::vector<TreeEntry>> sorted_entries(const std::string& directory,
                                                                bool fail_loudly) {
        std::variant<std::vector<base::DirectoryEntry>, int> listed =
            base::read_directory(directory);
        if (const int* code = std::get_if<int>(&listed)) {
            if (is_refusal(*code) || !fail_loudly) return std::nullopt;
            throw base::OsError(*code, directory);
        }
        std::vector<TreeEntry> entries;
        entries.reserve(std::get<0>(listed).size());
        // One buffer for every entry's path: the directory's part is written once.
        std::string path = base::child_path(directory, "");
        const std::size_t directory_part = path.size();
        for (base::DirectoryEntry& listed_entry : std::get<0>(listed)) {
            path.resize(directory_part);
            path.append(listed_entry.name);
            TreeEntry entry{
                std::move(listed_entry.name), {}, true, std::nullopt, is_link(listed_entry, path)};
            entry.ascii = std::ranges::all_of(
                entry.name, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
            if (!entry.ascii) entry.sort_name = decoded_name(entry.name);
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0) {
                if (S_ISDIR(st.st_mode)) entry.directory = Identity(st.st_dev, st.st_ino);
            } else if (is_refusal(errno)) {
                return std::nullopt;
            }
            entries.push_back(std::move(entry));
        }
        std::ranges::sort(entries, [](const TreeEntry& a, const TreeEntry& b) {
            const bool a_file = !a.directory;
            const bool b_file = !b.directory;
            if (a_file != b_file) return b_file;
            // UTF-8 keeps the order of code points: ASCII names need no decoding.
            if (a.ascii && b.ascii) return a.name < b.name;
            if (!a.ascii && !b.ascii) return a.sort_name < b.sort_name;
            const auto code_point = [](auto c) { return static_cast<char32_t>(c); };
            if (a.ascii) {
                return std::ranges::lexicographical_compare(a.name, b.sort_name, {}, code_point);
            }
            return std::ranges::lexicographical_compare(a.sort_name, b.name, {}, {}, code_point);
        });
        return entries;
    }

    const std::function<bool(std::string_view)>& ignored_;
    base::DirectoryFilter& directories_;
    const std::function<bool(std::string_view, std::string_view)>& enters_link_target_;
    base::Interrupt& interrupt_;
    std::vector<Identity> ancestors_;
    std::set<Identity> drawn_through_link_;
    std::optional<std::string> real_root_;
    std::string text_;
};

}  // namespace

std::string draw_tree(const std::string& root,
                      const std::function<bool(std::string_view relative)>& ignored,
                      base::DirectoryFilter& directories,
                      const std::function<bool(std::string_view real_target,
                                               std::string_view real_root)>& enters_link_target,
                      base::Interrupt& interrupt) {
    TreeDrawing drawing(ignored, directories, enters_link_target, interrupt);
    drawing.enter_root(root);
    std::string prefix;
    drawing.add_items(root, std::string(), prefix);
    return drawing.take();
}

}  // namespace prompting
