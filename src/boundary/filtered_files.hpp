// Files git stores through a filter (`filter=` in the attributes: an encryption's clean and
// smudge commands, Git LFS): the work tree holds what the filter gives back, which is what the
// repository keeps hidden, so such a file is listed by its path alone and never read for the AI
// service.
//
// Git decides which files a filter applies to, from every source it reads attributes from, and is
// asked once per repository for the paths of a request; when none of those sources names a filter
// it is not asked at all. Every name of a file counts: a hard link of such a file, wherever it
// lies below the start, is kept as the file is.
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
#include "boundary/environment_files.hpp"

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

// Where a filter may be named below a folder: the folders that hold a `.git` (a repository's top,
// or what may be one) and the `.gitattributes` files, each absolute.
struct FilterSources {
    std::vector<std::string> repositories;
    std::vector<std::string> attribute_files;
};

// What one walk below `top` (every directory entered but a repository's own `.git`, no link
// followed) finds for the other names of a file: the environment files there, as
// `EnvironmentFiles::below` finds them, and where a filter may be named. A file whose other
// names are looked for has its environment files looked for anyway: where no filter may be
// named, that one walk tells that no name of it is one a filter applies to.
struct NamesSurvey {
    EnvironmentFiles environment;
    FilterSources sources;
};
NamesSurvey survey_below(const std::string& top, base::Interrupt& interrupt);

// True for the name of an entry that tells where a filter may be named: `.gitattributes`, `.git`.
bool names_filter_source(std::string_view name);

// Notes in `sources` what the entry at `relative` below `top` (a walked file, or a directory)
// tells of where a filter may be named: a `.gitattributes` file, or a `.git` that marks its
// folder as a repository's top.
void note_filter_source(const std::string& top, std::string_view relative, FilterSources& sources);

// Adds to `sources` where a filter may be named below `top`, as `survey_below` finds it, but
// below the folder `except` (a path from `top`; none when empty), which someone else walked.
void add_filter_sources_below(const std::string& top, base::Interrupt& interrupt,
                              FilterSources& sources, std::string_view except = {});

// The repository whose rules decide what git stores a file by: its top folder and the path from
// there. `stranger`: one the user did not start in, asked under the `stranger_guard()`.
struct NameHolder {
    std::string top;
    std::string path;
    bool stranger = false;
};

// The repository that holds `path` (a path below `top`, the top folder of the user's work tree):
// the nearest folder on its way whose `.git` leads to a repository (a clone or a submodule kept
// in the work tree), a stranger; else the work tree's own. A `.git` that leads nowhere makes no
// repository: git takes that folder for one of the repository around it.
NameHolder holder_below(const std::string& top, std::string_view path);

// A name of a file found below the folder where other names are looked for.
struct FoundName {
    std::optional<NameHolder> holder;  // none in a folder no work tree holds
    FileKey key;
};

// How git is asked, by whoever can run it.
class FilterAsker {
  public:
    // Every name, below the folder where a file's other names are looked for (the top of the
    // work tree that holds the start, else the start), of the files `wanted`, each with the
    // repository that holds it, by whoever can wait on a walk.
    virtual std::vector<FoundName> names_of(const std::vector<FileKey>& wanted) = 0;

    // The output of a run of `git_filter_arguments()` in `top` with `input` on its standard
    // input, or nothing when git failed to answer. `stranger`: a repository the user did not
    // start in, asked under the `stranger_guard()`.
    virtual std::optional<std::string> check_attr(const std::string& top, bool stranger,
                                                  const std::string& input) = 0;

  protected:
    ~FilterAsker() = default;
};

// What git said about the files of one request, repository by repository, and of each file
// under all of its names.
//
// A path is answered by the rules of the repository that holds it (`known`). Another name (a
// hard link) of a file git stores through a filter holds what the filter hides as well, wherever
// it lies: a file with more than one name gets one answer for all of them (`holds_filtered`),
// each name judged by its own repository's rules, a name in a folder no work tree holds by none.
// Its other names are looked for once, when a reader has the file's status in hand and sees that
// it has some (`other_names_unknown`): a file with one name costs nothing more.
class FilteredFiles {
  public:
    // One repository's question: paths from its top, and the `.gitattributes` files known to
    // apply to them (absolute; those on the way down to them).
    struct Question {
        std::string top;
        bool stranger = false;
        std::vector<std::string> paths;
        std::vector<std::string> attribute_files;
    };

    // Asks git about the paths of `questions` not known yet, and looks for the other names of
    // the files `wanted` not looked for before (`other_names_unknown`) and asks git about those it
    // has not answered for: one run per repository, when a source of attributes of its paths may
    // name a filter; otherwise they are known to be stored as they are. A stranger git would wait
    // on (on its repository's files or on the attributes files of its paths) is not asked, and
    // counts as failed.
    void ask(FilterAsker& git, const std::vector<Question>& questions,
             const std::vector<FileKey>& wanted = {});

    // The answer for `path` in the repository at `top` by its own name, when known: a
    // repository git failed to answer for counts as a filter.
    std::optional<bool> known(const std::string& top, std::string_view path) const;

    // True when the file whose status is `info` (looked for by `ask`) has a name that a filter
    // applies to, or one in a repository git failed to answer for. Asked of an opened file too,
    // whose names may have changed since its path was judged.
    bool holds_filtered(const struct stat& info) const;
    bool holds_filtered(const FileKey& file) const;

    // True when the file whose status is `info` has more than one name and its other names have
    // not been looked for: only `ask` with it `wanted` tells whether it holds what a filter hides.
    // Asked on several threads at once while nothing is asked.
    bool other_names_unknown(const struct stat& info) const;

    // Whether a filter may be named anywhere in `sources` (a walk's `NamesSurvey`): by one of
    // its attributes files, or by a source of attributes of one of its repositories
    // (`may_hold_filtered`). When none may, no name of any file there is one a filter applies
    // to, and no other names are looked for from now on.
    bool may_name_filter(const FilterSources& sources);

    // Whether any source of attributes of the repository at `top` may name a filter: one outside
    // the work tree's folders, or a `.gitattributes` the index names as the work tree holds it.
    bool may_hold_filtered(const std::string& top);

    // Whether the attributes file at `path` may name a filter, read once.
    bool names_filter(const std::string& attribute_file);
    // Whether the sources outside the work tree's folders of the repository at `top` may name a
    // filter (`outer_attribute_sources_name_filter`), looked at once.
    bool outer_sources_name_filter(const std::string& top);

  private:
    using Paths = base::NameTable;

    struct Repository {
        std::optional<bool> outer_sources;    // whether its outer sources name a filter
        std::vector<std::string> indexed;     // the `.gitattributes` its index names, when read
        std::optional<bool> indexed_sources;  // whether one of them names a filter
        Paths kept;
        Paths filtered;
        bool failed = false;  // git failed to answer in a repository: every file counts
    };
    // One repository's paths to ask git about now.
    struct Asking {
        bool stranger = false;           // asked under the `stranger_guard()`
        std::vector<std::string> paths;  // not known yet, each once
        std::unordered_set<std::string> seen;
        std::vector<std::string> attribute_files;
        bool names = false;  // a source of attributes of its paths may name a filter
        // The other names among `paths`, each with the identity of its file.
        std::vector<std::pair<std::string, FileKey>> others;
    };
    // Whether a `.gitattributes` on the way to one of `paths` (from the top `top`) may name a
    // filter; each such file, read once, goes to `files` (when given).
    bool way_names_filter(const std::string& top, const std::vector<std::string>& paths,
                          std::vector<std::string>* files = nullptr);
    // The names of the files `wanted` found below the start, each noted: a name answered before
    // tells at once; the others go to `asking`, by repository.
    void look_for_other_names(FilterAsker& git, const std::vector<FileKey>& wanted,
                              std::map<std::string, Asking>& asking);
    // Asks git in one run about `asking.paths` (none known yet) in the repository at `top` when
    // `asking.names`; otherwise they are kept.
    void answer(FilterAsker& git, const std::string& top, const Asking& asking);

    std::map<std::string, Repository> repositories_;
    std::unordered_map<std::string, bool> attribute_files_;  // already read: naming a filter?
    // The files whose other names were looked for, and those of them a filter applies to under
    // one of their names (or with a name in a repository git failed to answer for).
    std::unordered_set<FileKey, FileKeyHash> looked_files_;
    std::unordered_set<FileKey, FileKeyHash> filtered_files_;
    bool no_filter_named_ = false;  // `may_name_filter` found none below the start
};

}  // namespace boundary
