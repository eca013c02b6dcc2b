// The files git itself ignores below the folder a feature starts in: what every `.gitignore`
// from the top of the work tree down, `.git/info/exclude` and the user's excludes file leave out.
// A listing leaves these out and the gate never reads them, wherever in the work tree it starts.
// A file is judged by the repository it belongs to: below a repository of its own inside the
// project (a clone that was never added, a submodule) by that repository's own rules.
//
// Git is asked in one of two ways. A listing or a tree asks once for each repository's whole
// tree (`GitIgnoredPaths`); a reading of a few chosen files asks about those paths alone
// (`GitIgnoredNames`), which costs the same beside a million ignored files as beside none. Both
// give the same answer for every path. Either way git runs in the top folder of the repository:
// below it, inside an ignored folder, git fails where it would answer from the top.
//
// Paths are in the file-system encoding, "/" between components.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/name_table.hpp"
#include "boundary/work_tree.hpp"

namespace boundary {

// The arguments (after `git`) of the one run that answers for a whole directory: the untracked
// files it ignores, each ignored directory once as "name/", NUL-terminated and never quoted, so
// that no name (spaces, line ends, bytes that are not UTF-8) and no user setting changes what
// is read back. A tracked file is never among them: git does not call it ignored.
const std::vector<std::string>& git_ignored_arguments();

// The same question, run in the top folder, about the part of the work tree below `below` (a
// path from the top, not empty), its name taken literally whatever pathspec settings are in the
// environment (git refuses to run with some of them: the caller then asks for the whole tree).
// `.git`, which git never lists, goes beside it: with the start folder as the only pathspec, git
// 2.39 starts its walk there and fails ("directory entry not superset of prefix", status 128)
// when a folder above it is ignored whole; from the top it names that folder instead.
std::vector<std::string> git_ignored_arguments_below(const std::string& below);

// The arguments (after `git`) of a run, in the top folder, that lists the files git tracks below
// `below` (a path from the top, not empty), NUL-terminated, the name taken literally. Inside a
// folder git ignores, these are the only files that are not ignored.
std::vector<std::string> git_tracked_arguments_below(const std::string& below);

// The guard of every git run in a repository the user did not start in: a stranger's, whose own
// settings may name a program that git, or a git it starts, would run on its behalf. The questions
// asked of it (`ls-files`, `check-ignore`, `check-attr`) start a program through two doors only:
// `core.fsmonitor`, turned off on the command line, and a lazy fetch of a rules file that a
// partial clone lacks, whose transport (an upload-pack command, an ssh command, `ext::`, a remote
// helper, whatever `url.*.insteadOf` makes of it) is refused through the environment, which a
// child git inherits and which wins over every setting. A pager never starts (the output is no
// terminal); filters, hooks, diff drivers and aliases of built-in commands are not consulted by
// these questions.
struct StrangerGuard {
    std::vector<std::string> settings;                             // before the arguments
    std::vector<std::pair<std::string, std::string>> environment;  // added to the inherited one
};
const StrangerGuard& stranger_guard();

// `arguments` (after `git`) with the guard's settings in front.
std::vector<std::string> git_arguments_for_stranger(std::vector<std::string> arguments);

// Owned names looked up by a view: a question costs no copy of the name.
using OwnedNames = base::NameTable;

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
    // What a run wrote.
    enum class Listed : std::uint8_t {
        ignored,  // the ignored files and directories (`git_ignored_arguments()`)
        tracked,  // the tracked files below a folder git ignores (`git_tracked_arguments_below`):
                  // everything else there is ignored
    };

    // From the output of a run in the directory. The output is kept as it came and the names are
    // looked up in place.
    explicit GitIgnoredPaths(std::string output, Listed listed = Listed::ignored);

    // True for a relative path ("/" between components) that git ignores: the file or directory
    // itself, or one inside an ignored directory.
    bool ignored(std::string_view relative) const;
    // The same answer for a path whose folder is known not to be ignored (`ignored` said so of
    // another path in it): the folders on the way need no look.
    bool ignored_in_kept_folder(std::string_view relative) const;

  private:
    std::unique_ptr<const std::string> output_;  // the names' bytes: never moved
    NameSet files_;
    NameSet directories_;
    bool everything_ = false;  // the directory itself is ignored
    bool tracked_ = false;     // the names are the only ones that are not ignored
};

// The arguments (after `git`) of a run that answers for the paths it reads, NUL-terminated, on
// its input: a record for every path, in order, of four NUL-terminated fields (the rules file,
// the line and the pattern that decided, empty when none did, then the path as it was given), so
// that an answer that leaves a path out is told from one that ignores nothing. A path is ignored
// when a pattern decided that is no negation ("!"). Tracked files and directories that hold one
// are decided by no pattern, as in the whole directory's answer. `without_index`: by the ignore
// rules alone, tracked or not.
const std::vector<std::string>& git_check_ignore_arguments(bool without_index = false);

// What a run of `git_check_ignore_arguments()` wrote about `questions` (paths as
// `GitIgnoredNames::input` gave them): whether git ignores each, in order; nothing when the
// answer does not answer every one of them, each once, in order.
std::optional<std::vector<bool>> check_ignore_verdicts(const std::vector<std::string>& questions,
                                                       std::string_view output);

// True when `output` holds, for each of the NUL-terminated paths of `asked` in order, a record of
// `fields` NUL-terminated fields whose first is that path and whose second, when `attribute` is
// not empty, is `attribute`: an answer of git's that answers every path it was asked about
// (`git check-attr -z --stdin <attribute>` writes path, attribute and value).
bool answers_every_path(std::string_view asked, std::string_view output, std::size_t fields,
                        std::string_view attribute = {});

// What git ignores among the paths of one repository it was asked about (paths from its top).
// A name with glob characters, whose "not ignored" may come from another tracked file that the
// name matches as a pattern, is asked once more by the ignore rules alone; when a rule matches it,
// only the whole tree's answer can tell whether it is tracked (`Answer::whole_directory`).
class GitIgnoredNames {
  public:
    enum class Answer {
        ignored,
        kept,
        unasked,          // git has not been asked about it
        whole_directory,  // only the whole tree's answer can tell
    };

    // What git said about `relative` ("/" between components, no "." or ".." component) or
    // about a directory on its way.
    Answer known(std::string_view relative) const;

    // Those of `paths` not asked about before, which count as asked from now on.
    std::vector<std::string> unasked(const std::vector<std::string>& paths);

    // The input of a run of `git_check_ignore_arguments()` for `questions`.
    static std::string input(const std::vector<std::string>& questions);

    // Keeps what a run for `questions` wrote. Returns the questions whose "not ignored" must be
    // asked again without the index (`git_check_ignore_arguments(true)`), then given to
    // `take_answers_without_index`; nothing, and nothing kept, when the run did not answer every
    // question (`check_ignore_verdicts`).
    std::optional<std::vector<std::string>> take_answers(const std::vector<std::string>& questions,
                                                         std::string_view output);
    // False, and nothing kept, when the run did not answer every question.
    bool take_answers_without_index(const std::vector<std::string>& questions,
                                    std::string_view output);

  private:
    OwnedNames ignored_;
    OwnedNames kept_;
    OwnedNames asked_;      // asked, or about to be
    OwnedNames undecided_;  // only the whole tree's answer can tell
};

// The paths a reading of `relatives` (below `root`, as the host's pure path type writes them:
// "/" between components, ".." kept) looks at, each once, below `root` without "..": every real
// directory on the way, as the reading goes (".." back to the one before), and the entry at the
// end. The way stops at a missing name and beyond a link, where git refuses the path and the
// reading stops anyway. `root` is absolute and normalized.
std::vector<std::string> reading_paths(const std::string& root,
                                       const std::vector<std::string>& relatives);

// Why a run of git gave no answer.
struct GitFailure {
    enum class Kind : std::uint8_t {
        said,         // git failed (or, in a found repository, warned): `line` is its first line
        silent,       // git ended with the exit status `code` without a word
        signalled,    // git was ended by the signal `code`
        no_program,   // no git program was found to run
        not_started,  // the git program could not be started: `code` is the errno
        late,         // a found repository's git did not end by its deadline
        too_much,     // a found repository's git wrote more than it may
        unanswered,   // git ended well, but its answer left a path it was asked about out
    };
    Kind kind = Kind::said;
    std::string line;
    int code = 0;
};

// True for a failure no other way of asking the same repository could mend: git died, could not
// be started, ran out of time or room, or answered without answering. Git's refusal of a question
// (`said`, `silent`) may be its refusal of one way of asking it.
bool gives_up(const GitFailure& failure);

// Why nothing in a repository is listed or read.
struct Refusal {
    enum class Why : std::uint8_t {
        git_said,     // git failed there: `detail` is its first line
        not_regular,  // git was not asked: `detail`, a file it would open, is a FIFO or a device
        late,         // git did not answer in time
        too_much,     // git's answer was over its bounds
        silent,       // git failed there with the exit status `code` and said nothing
        signalled,    // git was ended there by the signal `code`
        not_found,    // no git program was found to ask
        not_started,  // the git program could not be started: `code` is the errno
        unanswered,   // git's answer left a path it was asked about out
    };
    Why why = Why::git_said;
    std::string detail;
    // The repository's top folder, from the start ("." for the start itself, ".." for the folder
    // above it); a file of `detail` likewise where it lies below the start.
    std::string repository;
    int code = 0;
};

// How git is asked, by whoever can run it.
class GitAsker {
  public:
    // The answer of a run of `arguments` (`git_ignored_arguments`, its form below a folder, or
    // `git_tracked_arguments_below`, as `listed` says) in `directory`, or nothing when git failed
    // to answer. `stranger`: run under the `stranger_guard()`.
    virtual std::optional<GitIgnoredPaths> ignored_paths(const std::string& directory,
                                                         const std::vector<std::string>& arguments,
                                                         GitIgnoredPaths::Listed listed,
                                                         bool stranger) = 0;
    // What a run of `arguments` (`git_check_ignore_arguments`) in `directory` wrote about
    // `questions`, or nothing when git failed to answer.
    virtual std::optional<std::string> check_ignore(const std::string& directory,
                                                    const std::vector<std::string>& arguments,
                                                    const std::vector<std::string>& questions,
                                                    bool stranger) = 0;
    // Why the last run that failed gave no answer.
    virtual GitFailure failure() const = 0;
    // `waiting_rules_file_below(top)`, by whoever can wait on a walk.
    virtual std::optional<std::string> waiting_rules_file_below(const std::string& top) = 0;

  protected:
    ~GitAsker() = default;
};

// What git ignores below a start folder, as far as it has been asked: each path judged by the
// work tree that holds the start and by every repository of its own on the way down (a clone or
// a submodule: git's answer for the outer one never looks inside them), each asked in its own top
// folder. A path any of them ignores is ignored.
//
// A listing (or a tree) takes each repository's whole answer, the work tree's before it walks
// and a nested one's when the walk reaches it. A reading is judged as of the moment it reads:
// a name is answered by a whole answer only when that answer knows it (the request's listing
// showed it, `note_listed`), and otherwise asked about (`ask_about`); names the answer knows cost
// nothing more. When git fails inside a repository, nothing in it is readable: a failed question
// never means that nothing is ignored, nor does an answer that leaves a path it was asked about
// out. Only in the user's own repository is a question about paths that git refuses (under a
// setting of the user's) asked of the whole tree instead; in a found one, whatever fails, in
// whichever question (the filter question too, `note_unanswered`), git could not answer for it.
// Outside every work tree git has no rules.
//
// A folder whose `.git` leads to no repository (a stale submodule's, junk) inside a repository's
// work tree is part of that repository, as git takes it, for every question from the start.
//
// Only the work tree that holds the start is the user's: in every other repository (one found
// below the start, whichever folder the feature started in) git runs under the `stranger_guard()`,
// and not at all when one of the files it would open there is one it would wait on forever
// (`waiting_repository_file`, and the rules files of the folders it reads): git cannot answer for
// such a repository. Nor for the work tree that holds the start when its `.git` leads to no
// repository git can open.
class GitIgnoredTree {
  public:
    // `start`: the start folder, absolute and normalized; `place`: where it lies in its work
    // tree (links resolved; the accounts' homes are not asked of it).
    GitIgnoredTree(std::string start, ProjectPlace place);

    const std::string& start() const { return start_; }

    // The whole answer of the work tree that holds the start, asked once; every question of a
    // listing after it is answered from it (and from a nested repository's, asked when needed).
    void ask_whole(GitAsker& git);

    // Before a reading of `relatives` (below the start, as `reading_paths` takes them): one run
    // per repository about every path it will look at that is not known for a reading.
    void ask_about(GitAsker& git, const std::vector<std::string>& relatives);

    // Without git: the answer for `relative` (a path below the start, "/" between components, no
    // "." or ".." component) from what is in hand, for a `reading` or for a listing; nothing when
    // git must be asked.
    std::optional<bool> known(std::string_view relative, bool reading) const;

    // The answer for `relative`, asking git what is not in hand.
    bool answer(GitAsker& git, std::string_view relative, bool reading);

    // The request's listing showed `relative`: the whole answers it was listed by know it.
    void note_listed(std::string_view relative);

    // The repository that stores `relative` (a path below the start, as `known` takes it): its
    // top folder, the path from there, and whether it is the work tree the start lies in rather
    // than one found below it. Nothing outside every work tree.
    struct Holder {
        std::string top;
        std::string path;
        bool own;
    };
    std::optional<Holder> holder(std::string_view relative) const;
    // The repositories met so far (the work tree's own, and those below the start that a
    // question reached), each as a holder of its top folder itself.
    std::vector<Holder> repositories() const;
    // Git refused a repository (one owned by another user, say) or could not answer for it, so
    // nothing in it is listed or read: why, for each one that was not told of before, which
    // counts as told from now on.
    std::vector<Refusal> untold_refusals();

    // Why nothing of the repository that holds `relative` (as `known` takes it) is read, when
    // that is why it is left out; else nothing.
    std::optional<Refusal> refusal_of(std::string_view relative) const;

    // Git did not answer in the repository whose top folder is `top` (the work tree's own, or
    // one found below the start) for another question (which files it stores through a filter),
    // for `failure`, whatever it was: nothing in it is listed or read, and it is not asked again.
    // True when that is news.
    bool note_unanswered(const std::string& top, const GitFailure& failure);

    // True when the repository whose top folder is `top` is one git could not answer for.
    bool unanswered(const std::string& top) const;

    // How many repositories were found to be ones git could not answer for, so far: a listing
    // that took answers before the number grew judges them again.
    std::size_t failures() const { return failures_; }

    // A walk listed the directory `relative` (below the start): whether it holds a `.git`, as
    // its names told, so that finding the repositories on a walked path looks at nothing more.
    void note_walked_directory(std::string_view relative, bool holds_git);

  private:
    struct Repository {
        enum class State : std::uint8_t {
            answering,
            failed,    // git failed inside it: everything in it is left out
            no_rules,  // no repository after all (or none at all): git ignores nothing
        };
        std::string directory;  // its top folder, where git runs
        std::string below;      // the start folder from its top, empty when the start is above
        State state = State::answering;
        bool stranger = false;  // not the work tree that holds the start
        bool whole_asked = false;
        Refusal refusal;  // why, when it failed inside it
        bool refusal_told = false;
        bool files_looked_at = false;  // for a file git would wait on: its own
        bool tree_looked_at = false;   // and its folders' rules files
        std::optional<GitIgnoredPaths> whole;
        GitIgnoredNames names;
        OwnedNames listed;  // paths the whole answer knows of
    };
    // One repository's part of a path: the repository (by the path of its top below the start,
    // empty for the work tree's own) and the path from its top, up to the next repository's top.
    struct Level {
        std::string repository;
        std::string path;
    };

    // `fresh`: every directory on the way looked at anew, not taken from what was seen before.
    std::vector<Level> levels(std::string_view relative, bool fresh) const;
    bool holds_git(const std::string& directory, bool fresh) const;
    // True when the `.git` in `directory` (below the start) leads to a repository git can open
    // (`holds_repository`), looked at once unless `fresh`.
    bool opens_repository(const std::string& directory, bool fresh) const;
    Repository& repository(const std::string& key);
    const Repository* find(const std::string& key) const;
    // `whole_asked_already`: the caller found that the whole answer does not ignore `path`.
    static std::optional<bool> verdict(const Repository& repository, std::string_view path,
                                       bool reading, bool whole_asked_already = false);
    // True when git answered now. `again`: asked anew even when it was asked before (a question
    // about paths that git refused needs the tree as it is now).
    bool ask_whole_in(GitAsker& git, Repository& repository, bool again = false);
    // `path` from the start folder, as a refusal names it.
    std::string from_start(const std::string& path) const;
    // The top folder `directory` of a repository from the start folder, also where it lies
    // above it ("..").
    std::string repository_from_start(const std::string& directory) const;
    // Nothing in `repository` is listed or read, for `why`.
    void fail(Repository& repository, Refusal::Why why, std::string detail, int code = 0);
    // Nothing in `repository` is listed or read, as git's `failure` there says.
    void fail(Repository& repository, const GitFailure& failure);
    // True, with the repository failed, when `failure` is one that no other way of asking
    // mends (`gives_up`): it is not asked again.
    bool gave_up(const GitFailure& failure, Repository& repository);
    // Asks git about `asking` (none asked before) in `repository`; false, with why in
    // `failure`, when git gave no answer for every one of them.
    bool answer_names(GitAsker& git, Repository& repository, const std::vector<std::string>& asking,
                      GitFailure& failure);
    // True when the found repository of `key` lies in a repository's work tree: the start's, or
    // another found one's.
    bool inside_repository(const std::string& key) const;
    // The start lies inside a folder git ignores: the files it tracks there, or nothing.
    std::optional<GitIgnoredPaths> tracked_below(GitAsker& git, const Repository& repository);
    // False, with the repository taken for one git cannot answer for, when git would wait on
    // one of the files it opens there: a stranger's own files, and the rules files of the
    // folders on the way to `paths` (from its top) or, for its `whole` tree, of every folder.
    bool may_ask_in(GitAsker& git, Repository& repository, const std::vector<std::string>& paths,
                    bool whole);
    void ask_names_in(GitAsker& git, Repository& repository, const std::vector<std::string>& paths);

    std::string start_;
    ProjectPlace place_;
    std::map<std::string, Repository> repositories_;
    const Repository* own_ = nullptr;  // the work tree's own, never moved within the map
    // The folder of the path `note_listed` noted last in the work tree's own answer, its way
    // included.
    std::string last_noted_way_;
    // True when the walk listed `directory` and every directory above it below the start, and
    // none of them holds a `.git`: what lies in it is the work tree's alone.
    bool walked_clear(std::string_view directory) const;
    // With `seen_mutex_` held.
    void forget_clear(std::string_view directory) const;

    std::size_t failures_ = 0;
    mutable std::mutex seen_mutex_;
    mutable std::unordered_map<std::string, bool> seen_git_;  // directories: holding `.git`?
    // Directories holding a `.git`: does it lead to a repository git can open?
    mutable std::unordered_map<std::string, bool> seen_repository_;
    // The directories of `walked_clear`.
    mutable OwnedNames walked_clear_;
    // Changed (to a number no tree used before) whenever a folder stops counting as clear or an
    // answer is taken: a folder `known` found clear under one generation is clear while it lasts.
    std::atomic<std::uint64_t> generation_;
    void next_generation();
};

}  // namespace boundary
