// The files git itself ignores below a directory of a work tree: what every `.gitignore` from
// the top of the work tree down, `.git/info/exclude` and the user's excludes file leave out. A
// listing leaves these out and the gate never reads them, wherever in the work tree it starts.
//
// Git is asked in one of two ways. A listing or a tree asks once for the whole directory
// (`GitIgnoredPaths`); a reading of a few chosen files asks about those paths alone
// (`GitIgnoredNames`), which costs the same beside a million ignored files as beside none. Both
// give the same answer for every path.
//
// Paths are in the file-system encoding, relative to the directory the answer was asked in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace boundary {

// The arguments (after `git`) of the one run that answers for a whole directory: the untracked
// files it ignores, each ignored directory once as "name/", NUL-terminated and never quoted, so
// that no name (spaces, line ends, bytes that are not UTF-8) and no user setting changes what
// is read back. A tracked file is never among them: git does not call it ignored.
const std::vector<std::string>& git_ignored_arguments();

// A set of names that are views into a text someone else keeps, hashed in one table: no
// allocation per name, however many there are.
class NameSet {
  public:
    // The names, duplicates allowed; the views must outlive the set.
    explicit NameSet(std::vector<std::string_view> names = {});

    bool contains(std::string_view name) const;
    bool empty() const { return names_.empty(); }

  private:
    std::vector<std::string_view> names_;
    std::vector<std::uint32_t> slots_;  // an index into `names_` plus one; 0 for a free slot
};

class GitIgnoredPaths {
  public:
    // From the output of a run of `git_ignored_arguments()` in the directory. The output is kept
    // as it came and the names are looked up in place.
    explicit GitIgnoredPaths(std::string output);

    // True for a relative path ("/" between components) that git ignores: the file or directory
    // itself, or one inside an ignored directory.
    bool ignored(std::string_view relative) const;

  private:
    std::unique_ptr<const std::string> output_;  // the names' bytes: never moved
    NameSet files_;
    NameSet directories_;
    bool everything_ = false;  // the directory itself is ignored
};

// The arguments (after `git`) of a run that answers for the paths it reads, NUL-terminated, on
// its input: it writes back those that git ignores, NUL-terminated as they were given. Tracked
// files and directories that hold one are not ignored, as in the whole directory's answer.
// `without_index`: by the ignore rules alone, tracked or not.
const std::vector<std::string>& git_check_ignore_arguments(bool without_index = false);

// What git ignores among a few named paths, as far as it has been asked. `questions` looks at
// the file system for what is worth asking and `take_answers` keeps what git said; `known`
// answers from that alone.
//
// The paths asked about are the ones a reading looks at: every real directory on the way to a
// chosen file, and the file itself. A question git could only answer otherwise than the whole
// directory's run does is never asked:
// - below a directory that holds `.git` (a repository of its own, or a submodule), which the
//   whole directory's run never enters;
// - beyond a symbolic link or a missing name, where git refuses the path (and the reading
//   stops anyway);
// - a name with glob characters, whose "not ignored" may come from another tracked file that
//   the name matches as a pattern, is asked once more by the ignore rules alone.
// Such a path is answered by the whole directory's run instead (`Answer::whole_directory`).
class GitIgnoredNames {
  public:
    enum class Answer {
        ignored,
        kept,
        unasked,          // git has not been asked about it
        whole_directory,  // only the whole directory's run answers for it
    };

    // Without the file system: what git said about `relative` ("/" between components, no "."
    // or ".." component) or about a directory on its way.
    Answer known(std::string_view relative) const;

    // The paths to ask git about, not asked before, so that `known` answers for `relatives` (as
    // the host's pure path type writes them below `root`: "/" between components, ".." kept)
    // and for each directory on their way. `root` is absolute and normalized.
    std::vector<std::string> questions(const std::string& root,
                                       const std::vector<std::string>& relatives);

    // The input of a run of `git_check_ignore_arguments()` for `questions`.
    static std::string input(const std::vector<std::string>& questions);

    // Keeps what a run for `questions` wrote. Returns the questions whose "not ignored" must be
    // asked again without the index (`git_check_ignore_arguments(true)`), then given to
    // `take_answers_without_index`.
    std::vector<std::string> take_answers(const std::vector<std::string>& questions,
                                          std::string_view output);
    void take_answers_without_index(const std::vector<std::string>& questions,
                                    std::string_view output);

  private:
    std::unordered_set<std::string> ignored_;
    std::unordered_set<std::string> kept_;
    std::unordered_set<std::string> asked_;         // asked, or about to be
    std::unordered_set<std::string> repositories_;  // directories that hold `.git`
    std::unordered_set<std::string> undecided_;     // only the whole directory's run answers
};

}  // namespace boundary
