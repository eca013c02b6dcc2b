// Files git stores through a filter (`filter=` in the attributes: an encryption's clean and
// smudge commands, Git LFS): the work tree holds what the filter gives back, which is what the
// repository keeps hidden, so such a file is listed by its path alone and never read for the AI
// service.
//
// Git decides which files a filter applies to, from every source it reads attributes from, and is
// asked once per repository for the paths of a request; when none of those sources names a filter
// it is not asked at all.
//
// Paths are in the file-system encoding, "/" between components.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/name_table.hpp"

namespace boundary {

// True for a value `git check-attr` gives the `filter` attribute when a filter applies to the
// file: set, or set to a driver's name. "unspecified" and "unset" store the file as it is.
bool filter_applies(std::string_view value);

// The arguments (after `git`) of a run that reads paths, NUL-terminated, on its input and writes
// path, "filter" and value for each, NUL-terminated, never quoted.
const std::vector<std::string>& git_filter_arguments();

// The paths of such an answer that a filter applies to, as views into `output`.
std::unordered_set<std::string_view> filtered_in_answer(std::string_view output);

// True when the text of an attributes file may name a filter: a `filter` attribute can only be set
// (directly or through a macro) by a line that holds the word.
bool attributes_text_names_filter(std::string_view text);

// True when the attributes file at `path` (a missing one names nothing) may name a filter; a file
// that cannot be read may.
bool attributes_file_names_filter(const std::string& path);

// True when a source of attributes that lies outside the work tree's folders may name a filter
// for the repository whose top folder is `top`: its `info/attributes`, the system's and the user's
// attributes files, and a `.gitattributes` git reads from the index (`attributes_read_from_index`).
// A setting or an environment variable that may point git at another file counts as naming one,
// as does a repository folder that cannot be found. When none does, `indexed` (when given) gets
// the `.gitattributes` files the index names (absolute).
bool outer_attribute_sources_name_filter(const std::string& top,
                                         std::vector<std::string>* indexed = nullptr);

// True when git reads a `.gitattributes` of the repository whose top folder is `top` from its
// index: the index names one that the work tree lacks in a folder it has (deleted, or left out of
// a sparse checkout), or holds as a link, which git does not follow there, or as a file it cannot
// read. An index (or repository folder) that cannot be read counts as such a source.
bool attributes_read_from_index(const std::string& top);

// The `.gitattributes` files git reads for `path` (from the top of the repository at `top`): the
// top folder's and that of every folder on the way.
std::vector<std::string> attribute_files_on_way(const std::string& top, std::string_view path);

// A file by its identity on disk, whatever name leads to it.
struct FileKey {
    dev_t device;
    ino_t inode;
    bool operator==(const FileKey&) const = default;
};

struct FileKeyHash {
    std::size_t operator()(const FileKey& key) const {
        return std::hash<ino_t>{}(key.inode) ^ (std::hash<dev_t>{}(key.device) << 1);
    }
};

// The files below `top` (paths from it, "/" between components) whose identities are among
// `wanted`, each with its identity: every directory is entered but a repository's own `.git`,
// and no link is followed. `interrupt` is polled once per directory.
std::vector<std::pair<std::string, FileKey>> names_below(const std::string& top,
                                                         const std::vector<FileKey>& wanted,
                                                         base::Interrupt& interrupt);

// How git is asked, by whoever can run it.
class FilterAsker {
  public:
    // `names_below(top, wanted)`, by whoever can wait on a walk.
    virtual std::vector<std::pair<std::string, FileKey>> names_below(
        const std::string& top, const std::vector<FileKey>& wanted) = 0;

    // The output of a run of `git_filter_arguments()` in `top` with `input` on its standard
    // input, or nothing when git failed to answer. `stranger`: a repository the user did not
    // start in, asked under the `stranger_guard()`.
    virtual std::optional<std::string> check_attr(const std::string& top, bool stranger,
                                                  const std::string& input) = 0;

  protected:
    ~FilterAsker() = default;
};

// What git said about the paths of one request, repository by repository.
class FilteredFiles {
  public:
    // One repository's question: paths from its top, and the `.gitattributes` files known to
    // apply to them (absolute; those on the way down to them).
    struct Question {
        std::string top;
        bool stranger = false;
        std::vector<std::string> paths;
        std::vector<std::string> attribute_files;
        // The asker opens every file it reads and asks the descriptor's status anyway: the other
        // names of a file are looked for once it is opened (`other_names_unknown`,
        // `ask_other_names`), not by a look at each asked path now.
        bool other_names_when_opened = false;
    };

    // Asks git about the paths not known yet, in one run, when a source of attributes may name a
    // filter; otherwise they are known to be stored as they are. Another name (a hard link) of a
    // file git stores through a filter holds what the filter hides as well: where the repository
    // may hold such files at all (`may_hold_filtered`), the other names below its top of each
    // asked file that has more than one are asked about in the same run (unless the question
    // leaves them to the opened files), and a file counts as filtered when one of its names is.
    void ask(FilterAsker& git, const Question& question);

    // The answer for `path` in the repository at `top`, when known. A path git keeps as it is
    // under its own name, whose other names were left to its opened file, counts as kept only
    // `when_opened`: for a reader that asks `other_names_unknown` of the file it opens.
    std::optional<bool> known(const std::string& top, std::string_view path,
                              bool when_opened = false) const;

    // True when the file whose status is `info` is one that an answer found stored through a
    // filter under a name of it with more than one: asked of an opened file, whose names may have
    // changed since its path was judged.
    bool holds_filtered(const struct stat& info) const;

    // True when the opened file whose status is `info` has more than one name and may be one
    // whose other names a question left to its opening, not looked for since: only
    // `ask_other_names` tells whether it holds what a filter hides. Asked on several threads at
    // once while nothing is asked.
    bool other_names_unknown(const struct stat& info) const;

    // Looks for the other names of the opened files `opened` (found `other_names_unknown`) in
    // each repository that left a path's to its opening, and asks git about those not known yet,
    // in one run per repository; then `holds_filtered` tells of each of them.
    void ask_other_names(FilterAsker& git, const std::vector<FileKey>& opened);

    // Whether any source of attributes of the repository at `top` may name a filter: one outside
    // the work tree's folders, or a `.gitattributes` the index names as the work tree holds it.
    bool may_hold_filtered(const std::string& top);

    // Whether the attributes file at `path` may name a filter, read once.
    bool names_filter(const std::string& attribute_file);
    // Whether the sources outside the work tree's folders of the repository at `top` may name a
    // filter (`outer_attribute_sources_name_filter`), looked at once.
    bool outer_sources_name_filter(const std::string& top);

  private:
    // Paths looked up by a view: a question costs no copy of the path.
    struct PathHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view path) const {
            return std::hash<std::string_view>{}(path);
        }
    };
    using Paths = base::NameTable;

    struct Repository {
        bool stranger = false;                // asked under the `stranger_guard()`
        std::optional<bool> outer_sources;    // whether its outer sources name a filter
        std::vector<std::string> indexed;     // the `.gitattributes` its index names, when read
        std::optional<bool> indexed_sources;  // whether one of them names a filter
        Paths kept;
        Paths filtered;
        // Kept under their own names, their other names left to their opened files.
        Paths kept_unlooked;
        // The asked paths of files with more than one name, and the identities of those among
        // them that a filter applies to under one of their names.
        std::unordered_map<std::string, FileKey, PathHash, std::equal_to<>> linked;
        std::unordered_set<FileKey, FileKeyHash> filtered_files;
        // The opened files whose other names `ask_other_names` looked for here.
        std::unordered_set<FileKey, FileKeyHash> looked_files;
        bool failed = false;  // git failed to answer in a repository: every file counts
    };
    // The other names of `paths` (each with more than one) below the repository's top, not asked
    // about before; the identities of all of them are noted in `linked`.
    std::vector<std::string> other_names(FilterAsker& git, const std::string& top,
                                         const std::vector<const std::string*>& paths);
    // Whether a `.gitattributes` on the way to one of `paths` (from the top `top`) may name a
    // filter; each such file, read once, goes to `files` (when given).
    bool way_names_filter(const std::string& top, const std::vector<std::string>& paths,
                          std::vector<std::string>* files = nullptr);
    // Notes `found` (names below the repository's top, each with its file's identity): a file
    // one of whose names was answered filtered counts as filtered; the names not asked about
    // before are noted in `linked` and returned.
    static std::vector<std::string> note_names(Repository& repository,
                                               std::vector<std::pair<std::string, FileKey>> found);
    // Asks git in one run about `asked` (none known yet) in the repository at `top` when `names`
    // (a source of attributes for them may name a filter); otherwise they are kept. What it keeps
    // goes to `kept_unlooked` when `unlooked`. A stranger git would wait on (on its repository's
    // files or on `attribute_files`) is not asked, and counts as failed.
    void answer(FilterAsker& git, const std::string& top,
                const std::vector<std::string>& attribute_files,
                const std::vector<const std::string*>& asked, bool names, bool unlooked);

    std::map<std::string, Repository> repositories_;
    std::unordered_map<std::string, bool> attribute_files_;  // already read: naming a filter?
};

}  // namespace boundary
