#include "boundary/sent_diff.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/settings_place.hpp"
#include "boundary/environment_files.hpp"
#include "boundary/filtered_files.hpp"
#include "boundary/git_ignored.hpp"
#include "boundary/git_process.hpp"
#include "boundary/work_tree.hpp"

namespace boundary {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 3> kSectionStarts = {"diff --git ", "diff --cc ",
                                                            "diff --combined "};

// The lines git writes between a section's first line and its content.
constexpr std::array<std::string_view, 15> kHeaderStarts = {"old mode ",
                                                            "new mode ",
                                                            "deleted file mode ",
                                                            "new file mode ",
                                                            "copy from ",
                                                            "copy to ",
                                                            "rename from ",
                                                            "rename to ",
                                                            "similarity index ",
                                                            "dissimilarity index ",
                                                            "index ",
                                                            "mode ",
                                                            "--- ",
                                                            "+++ ",
                                                            "Binary files "};

// The header line with the object names of both sides.
constexpr std::string_view kIndexLine = "index ";

// Header lines whose rest is one name.
constexpr std::array<std::string_view, 6> kNamedHeaders = {"copy from ", "copy to ", "rename from ",
                                                           "rename to ", "--- ",     "+++ "};

// git's line for a path whose merge is unfinished, in place of its section.
constexpr std::string_view kUnmergedPath = "* Unmerged path ";

// The line after a content line without a line feed at the end of the file.
constexpr std::string_view kNoNewlineMark = "\\ ";

// The capture's own note lines ("# 未跟踪的新文件列表:", "#   name", "# 新文件...") end a section:
// no content line of a diff begins with "# ".
constexpr std::string_view kNoteStart = "# ";

// git's one-letter escapes in quoted names, and the bytes they stand for.
constexpr std::string_view kEscapeLetters = "abtnvfr";
constexpr std::string_view kEscapedBytes = "\a\b\t\n\v\f\r";

bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }

bool starts_with_any(std::string_view line, const auto& starts) {
    for (std::string_view start : starts) {
        if (line.starts_with(start)) return true;
    }
    return false;
}

std::string_view section_start(std::string_view line) {
    for (std::string_view start : kSectionStarts) {
        if (line.starts_with(start)) return start;
    }
    return {};
}

// The side prefixes git puts before a diff's names, as pairs of the old and the new side: the
// usual ones and those of `diff.mnemonicPrefix` (index, work tree, commit, object, and the two
// sides of a comparison outside the repository). `diff.noprefix` puts none.
constexpr std::array<std::string_view, 6> kPrefixPairs = {"ab", "iw", "ci", "cw", "ow", "12"};
constexpr std::string_view kPrefixLetters = "abiwco12";

// Where the quoted name at the front of `text` ends (after its closing quote), or npos.
size_t quoted_name_end(std::string_view text) {
    if (!text.starts_with('"')) return std::string_view::npos;
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// A name of a header line as git writes it, quoting undone; git ends a "--- " or "+++ " name
// that holds a blank with a tab.
std::string header_name(std::string_view written) {
    if (written.ends_with('\t')) written.remove_suffix(1);
    return unquoted_git_name(written);
}

// The one-letter prefixes of a section's two sides ("a/" as 'a'), once they are known; none as
// '\0'.
struct SidePrefixes {
    char old_side = '\0';
    char new_side = '\0';
};

// The one path both sides of a "diff --git" line name, and the prefixes before it.
struct FirstLineName {
    std::string path;
    SidePrefixes prefixes;
};

// Both sides name the same path after their prefixes: a known pair, or none at all.
std::optional<FirstLineName> same_path(std::string_view old_side, std::string_view new_side) {
    if (old_side.empty() || new_side.empty()) return std::nullopt;
    if (old_side == new_side) return FirstLineName{std::string(old_side), {}};
    if (old_side.size() < 3 || old_side.size() != new_side.size() || old_side[1] != '/' ||
        new_side[1] != '/' || old_side.substr(2) != new_side.substr(2)) {
        return std::nullopt;
    }
    const char pair[] = {old_side[0], new_side[0], '\0'};
    if (std::ranges::find(kPrefixPairs, std::string_view(pair)) == kPrefixPairs.end())
        return std::nullopt;
    return FirstLineName{std::string(old_side.substr(2)), {old_side[0], new_side[0]}};
}

// The name "diff --git A B" gives, split as git splits it: quoted names one by one (an unquoted
// name never holds a quote), else the one blank where both sides name the same path after
// their prefixes, which lies in the middle. Nothing for a line that is not split so (a rename's,
// whose names its "rename" lines give).
std::optional<FirstLineName> first_line_name(std::string_view names) {
    const size_t quote = names.find('"');
    if (quote == std::string_view::npos) {
        if (names.size() % 2 == 0 || names[names.size() / 2] != ' ') return std::nullopt;
        return same_path(names.substr(0, names.size() / 2), names.substr(names.size() / 2 + 1));
    }
    std::string old_side;
    std::string_view rest;
    if (quote == 0) {
        const size_t end = quoted_name_end(names);
        if (end == std::string_view::npos || end >= names.size() || names[end] != ' ')
            return std::nullopt;
        old_side = unquoted_git_name(names.substr(0, end));
        rest = names.substr(end + 1);
    } else {
        if (names[quote - 1] != ' ') return std::nullopt;
        old_side = names.substr(0, quote - 1);
        rest = names.substr(quote);
    }
    if (rest.starts_with('"') && quoted_name_end(rest) != rest.size()) return std::nullopt;
    if (!rest.starts_with('"') && rest.find('"') != std::string_view::npos) return std::nullopt;
    return same_path(old_side, unquoted_git_name(rest));
}

// The file names of one section, from the top of the diff's names (git's prefixes taken off);
// `told` is false for a section whose names cannot be told.
struct SectionNames {
    std::vector<std::string> paths;
    bool told = true;

    void add(std::string path) {
        if (path.empty() || std::ranges::find(paths, path) != paths.end()) return;
        paths.push_back(std::move(path));
    }
};

// A name of a "--- " or "+++ " line read against the section's known names: itself or one of
// them after a one-letter side prefix, as git writes it.
bool fits_known_name(std::string_view name, const std::vector<std::string>& known) {
    for (const std::string& path : known) {
        if (name == path) return true;
        if (name.size() == path.size() + 2 && name[1] == '/' && name.ends_with(path) &&
            kPrefixLetters.find(name[0]) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// Reads the names of the section whose first line is `first` and whose header lines are
// `header`.
SectionNames section_names(std::string_view first, const std::vector<std::string_view>& header) {
    SectionNames names;
    const std::string_view start = section_start(first);
    const std::string_view rest = first.substr(start.size());
    std::optional<SidePrefixes> prefixes;
    if (start == kSectionStarts[0]) {
        if (std::optional<FirstLineName> name = first_line_name(rest)) {
            names.add(std::move(name->path));
            prefixes = name->prefixes;
        }
    } else {
        // A merge's section names its one path, without a prefix.
        names.add(unquoted_git_name(rest));
    }
    // The names of the "--- " and "+++ " lines, which carry the sides' prefixes.
    std::vector<std::pair<std::string, bool>> sides;
    for (std::string_view line : header) {
        for (std::string_view named : kNamedHeaders) {
            if (!line.starts_with(named)) continue;
            const std::string_view written = line.substr(named.size());
            if (named == "--- " || named == "+++ ") {
                std::string name = header_name(written);
                if (name != "/dev/null") sides.emplace_back(std::move(name), named == "--- ");
            } else {
                names.add(header_name(written));
            }
            break;
        }
    }
    for (auto& [name, old_side] : sides) {
        if (prefixes) {
            const char prefix = old_side ? prefixes->old_side : prefixes->new_side;
            // A side whose name lacks the prefix (the capture's own rendering of a file) is
            // named whole.
            if (prefix != '\0' && name.size() > 2 && name[0] == prefix && name[1] == '/') {
                name.erase(0, 2);
            }
            names.add(std::move(name));
        } else if (!fits_known_name(name, names.paths)) {
            names.told = false;
        }
    }
    if (names.paths.empty()) names.told = false;
    return names;
}

// What a diffed file was when the environment files were searched for: a link made to it, or a
// name of it moved, changes its link count or its change time.
struct FileStamp {
    dev_t device;
    ino_t inode;
    nlink_t links;
    time_t changed_seconds;
    long changed_nanoseconds;
    bool operator==(const FileStamp&) const = default;

    static FileStamp of(const struct stat& info) {
        return {info.st_dev, info.st_ino, info.st_nlink, info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
    }
};

// The environment files of the work tree, searched for once per diff text: a regeneration or the
// second request of a dialogue sends the same text again, and its diffed files were judged
// against the files found when it was first sent. That answer is kept only while it still holds:
// the files found are the same files under the same names, and each diffed file asked about is
// as it was when the search was made. Otherwise the work tree is searched again.
class EnvironmentSearch {
  public:
    EnvironmentSearch(std::string top, std::string_view diff, base::Interrupt& interrupt)
        : top_(std::move(top)),
          size_(diff.size()),
          fingerprint_(std::hash<std::string_view>{}(diff)),
          interrupt_(interrupt) {}

    // True when the file whose status is `info` is one of the environment files.
    bool holds(const struct stat& info) {
        const FileStamp stamp = FileStamp::of(info);
        if (!files_ || (reused_ && !asked_before(stamp))) {
            search(stamp);
        } else if (!reused_) {
            note_asked(stamp);
        }
        return files_->holds(info);
    }

    // True when the file whose status is `info`, found by `holds`, is one named as the settings
    // file.
    bool holds_settings_copy(const struct stat& info) const {
        return files_ && files_->holds_settings_copy(info);
    }

    // Where a filter may be named in the work tree, as the search's own walk found it; nothing
    // when the answer in hand is an earlier sending's (a rules file may have come since).
    const FilterSources* filter_sources() const {
        return !reused_ && sources_ ? &*sources_ : nullptr;
    }

  private:
    struct Memo {
        std::string top;
        size_t size;
        size_t fingerprint;
        std::shared_ptr<const EnvironmentFiles> files;
        std::vector<FileStamp> asked;  // the diffed files asked about, as they were
    };

    bool asked_before(const FileStamp& stamp) const {
        const std::lock_guard<std::mutex> lock(memo_mutex_);
        return memo_ && memo_->files == files_ &&
               std::ranges::find(memo_->asked, stamp) != memo_->asked.end();
    }

    // Another diffed file judged by this sending's own search: a later sending of the same text
    // may judge it by the memo while it stays as it is.
    void note_asked(const FileStamp& stamp) {
        const std::lock_guard<std::mutex> lock(memo_mutex_);
        if (memo_ && memo_->files == files_ &&
            std::ranges::find(memo_->asked, stamp) == memo_->asked.end()) {
            memo_->asked.push_back(stamp);
        }
    }

    // The answer for the file `stamp` describes: the memo's while it holds, else a new search.
    void search(const FileStamp& stamp) {
        if (!files_) {
            std::shared_ptr<const EnvironmentFiles> memorised;
            {
                const std::lock_guard<std::mutex> lock(memo_mutex_);
                if (memo_ && memo_->top == top_ && memo_->size == size_ &&
                    memo_->fingerprint == fingerprint_ &&
                    std::ranges::find(memo_->asked, stamp) != memo_->asked.end()) {
                    memorised = memo_->files;
                }
            }
            // Each noted file looked at again, outside the lock.
            if (memorised && memorised->unchanged()) {
                files_ = std::move(memorised);
                reused_ = true;
                return;
            }
        }
        // One walk for both: the environment files, and where a filter may be named for the
        // other names of a diffed file.
        NamesSurvey survey = survey_below(top_, interrupt_);
        files_ = std::make_shared<const EnvironmentFiles>(std::move(survey.environment));
        sources_ = std::move(survey.sources);
        reused_ = false;
        const std::lock_guard<std::mutex> lock(memo_mutex_);
        memo_ = Memo{top_, size_, fingerprint_, files_, {stamp}};
    }

    static inline std::mutex memo_mutex_;
    static inline std::optional<Memo> memo_;

    std::string top_;
    size_t size_;
    size_t fingerprint_;
    base::Interrupt& interrupt_;
    std::shared_ptr<const EnvironmentFiles> files_;
    std::optional<FilterSources> sources_;  // found with `files_`, unless they are the memo's
    bool reused_ = false;                   // `files_` is the memo's, found for an earlier sending
};

// Why a section's content is not sent: the rule that keeps it, which its line names.
enum class Withheld : std::uint8_t {
    no,
    environment,       // an environment file, by its path
    credential_store,  // a credential store, by its path or as one the home folder leads to
    settings_file,     // the assistant's settings file, or a copy of it, by any name
    another_name,      // another name (a hard link) of an environment file or a store
    home_entry,        // in a hidden entry directly in a home folder kept as a repository
    key,               // its text holds a key the assistant holds
    filtered,          // another name (a hard link) of a file git stores through a filter
    untold,            // its names cannot be told
};

std::string_view withheld_line(Withheld why) {
    switch (why) {
        case Withheld::credential_store:
            return kWithheldStoreLine;
        case Withheld::settings_file:
            return kWithheldSettingsLine;
        case Withheld::another_name:
            return kWithheldLinkLine;
        case Withheld::home_entry:
            return kWithheldHomeEntryLine;
        case Withheld::key:
            return kWithheldKeyLine;
        case Withheld::filtered:
            return kFilteredContentLine;
        case Withheld::no:
        case Withheld::environment:
        case Withheld::untold:
            break;
    }
    return kWithheldContentLine;
}

// Why a path's content is never sent, by its names alone (the folders the top lies in and its own
// name counting as the folders on the way do).
Withheld withheld_path(std::string_view path, std::string_view top) {
    switch (secret_path_kind(path, top)) {
        case SecretKind::environment:
            return Withheld::environment;
        case SecretKind::credential_store:
            return Withheld::credential_store;
        case SecretKind::none:
            break;
    }
    return names_settings_file(top, path) ? Withheld::settings_file : Withheld::no;
}

// `git <arguments>` run in `directory` (the working directory when empty) with `input` on its
// standard input, as the user's shell in the working directory would run it (in a found
// repository, a `stranger`'s, under the guard and within its deadline and bounds): its standard
// output when it ends well, else nothing. In a found repository a word on its error output means
// an answer without all of its rules, but for the warnings about rules files git never reads;
// otherwise git's error output is dropped.
std::optional<std::string> git_with_input(const std::string& directory,
                                          const std::vector<std::string>& arguments,
                                          const std::string& input, base::Interrupt& interrupt,
                                          bool stranger = false) {
    std::error_code error;
    const fs::path here = fs::current_path(error);
    if (error) return std::nullopt;
    base::ProgramRun run =
        run_git(git_command(here.native(), arguments, stranger), directory, input, interrupt);
    if (!run.exited_with(0)) return std::nullopt;
    if (stranger && !only_unread_rules_warnings(directory, run.error)) return std::nullopt;
    return std::move(run.output);
}

// git's own answer to `rev-parse --show-toplevel` in the working directory, or nothing when it
// gives none. A short question with no text of its own to report: git's error output is dropped.
std::optional<std::string> git_work_tree_top() {
    base::NoInterrupt quick;
    std::optional<std::string> output =
        git_with_input("", {"rev-parse", "--show-toplevel"}, "", quick);
    if (!output) return std::nullopt;
    if (output->ends_with('\n')) output->pop_back();
    if (output->empty() || output->find('\n') != std::string::npos) return std::nullopt;
    return output;
}

// Git asked natively: a diff is judged without the interpreter. The other names of a file are
// looked for below `top`, the top of the user's work tree, and each is asked of the repository
// that holds it: a repository kept in the work tree is a stranger's.
class NativeFilterAsker final : public FilterAsker {
  public:
    NativeFilterAsker(const std::string& top, base::Interrupt& interrupt)
        : top_(top), interrupt_(interrupt) {}

    std::optional<std::string> check_attr(const std::string& top, bool stranger,
                                          const std::string& input) override {
        std::optional<std::string> output =
            git_with_input(top, git_filter_arguments(), input, interrupt_, stranger);
        // An answer that leaves a path out is no answer: that path may be one a filter applies to.
        if (output && !answers_every_path(input, *output, 3, git_filter_arguments().back())) {
            return std::nullopt;
        }
        return output;
    }

    std::vector<FoundName> names_of(const std::vector<FileKey>& wanted) override {
        std::vector<FoundName> found;
        for (auto& [path, key] : names_below(top_, wanted, interrupt_)) {
            found.push_back({holder_below(top_, path), key});
        }
        return found;
    }

  private:
    const std::string& top_;
    base::Interrupt& interrupt_;
};

// True when a section so named is a file's in a hidden entry directly in a home folder's work
// tree: each name judged as a path from the top and, below the top, as one from the working
// directory.
bool names_hidden_home_entry(const ProjectPlace& home, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        if (lies_in_hidden_home_entry(path)) return true;
        if (!home.prefix.empty() && lies_in_hidden_home_entry(home.from_top(path))) return true;
    }
    return false;
}

// Where the diff's names lead: the top of the work tree that holds the working directory, and
// the working directory below it.
class DiffNames {
  public:
    DiffNames(std::string_view diff, base::Interrupt& interrupt,
              const std::optional<FileIdentity>& settings_file, const HomeStores& stores)
        : settings_file_(settings_file), stores_(stores), interrupt_(interrupt) {
        std::error_code error;
        const fs::path here = fs::current_path(error);
        if (!error) place_ = project_place(here.native());
        if (place_) search_.emplace(place_->top, diff, interrupt);
        home_ = home_work_tree();
        stores_here_ = place_ && stores_.may_lie_below(place_->top);
    }

    // Why a section so named is withheld: an environment file's, a store's or the settings
    // file's by its place, a hidden home entry's, or the file is another name of one. Each name
    // is judged as a path from the top and, below the top, as one from the working directory; the
    // top folder's own name and the folders it lies in count as the folders on the way do.
    Withheld withheld(const SectionNames& names) {
        const std::string_view top = place_ ? std::string_view(place_->top) : "";
        for (const std::string& path : names.paths) {
            Withheld why = withheld_path(path, top);
            if (why == Withheld::no && place_ && !place_->prefix.empty()) {
                why = withheld_path(place_->from_top(path), top);
            }
            if (why != Withheld::no) return why;
        }
        if (home_ && names_hidden_home_entry(*home_, names.paths)) return Withheld::home_entry;
        if (!place_ || !search_) return Withheld::no;
        for (const std::string& path : names.paths) {
            // A name that holds a zero byte names no file: the file system would stop there.
            if (path.front() == '/' || path.find('\0') != std::string::npos) continue;
            Withheld why = another_name(base::child_path(place_->top, path));
            if (why == Withheld::no && !place_->prefix.empty()) {
                why = another_name(base::child_path(place_->top, place_->from_top(path)));
            }
            if (why != Withheld::no) return why;
        }
        return Withheld::no;
    }

    // True when a section so named is a file's of the work tree with another name (a hard link)
    // that git stores through a filter, by the rules of the repository that holds that name (the
    // work tree's own, or one kept in it): what the filter hides is that file's text too. Only
    // files with more than one name are looked at.
    bool filtered_link(const SectionNames& names) {
        if (!place_) return false;
        for (const std::string& path : names.paths) {
            if (path.front() == '/' || path.find('\0') != std::string::npos) continue;
            if (filtered_link_at(path) ||
                (!place_->prefix.empty() && filtered_link_at(place_->from_top(path)))) {
                return true;
            }
        }
        return false;
    }

  private:
    bool filtered_link_at(const std::string& from_top) {
        struct stat info {};
        const std::string path = base::child_path(place_->top, from_top);
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink < 2) {
            return false;
        }
        if (filtered_.other_names_unknown(info)) {
            // The walk for the environment files looked at every file's name (`withheld`, which
            // comes first, asked it of a file with a second name): where it found no place that
            // may name a filter, no other name of it is one.
            const FilterSources* sources = search_ ? search_->filter_sources() : nullptr;
            if (sources != nullptr && !filtered_.may_name_filter(*sources)) return false;
            NativeFilterAsker git(place_->top, interrupt_);
            filtered_.ask(git, {}, {{info.st_dev, info.st_ino}});
        }
        return filtered_.holds_filtered(info);
    }

    // Why the file at `path` (links followed) is withheld by what it is: the settings file, a
    // store the home folder leads to, or a file with a second name that is an environment
    // file's (or a settings file copy's).
    Withheld another_name(const std::string& path) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return Withheld::no;
        if (settings_file_ && settings_file_->is(info)) return Withheld::settings_file;
        if (is_home_store(path, info)) return Withheld::credential_store;
        if (info.st_nlink < 2 || !search_->holds(info)) return Withheld::no;
        return search_->holds_settings_copy(info) ? Withheld::settings_file
                                                  : Withheld::another_name;
    }

    // True when the file at `path` (its status `info`) is a store that a home folder's path
    // leads to: that very file, or one in a store folder (a dotfiles repository linked in).
    bool is_home_store(const std::string& path, const struct stat& info) const {
        if (!stores_here_) return false;
        if (stores_.holds(info)) return true;
        const std::optional<std::string> real = base::resolved_path_or_none(path);
        return real && stores_.folder_kind(*real) != SecretKind::none;
    }

    const std::optional<FileIdentity>& settings_file_;
    const HomeStores& stores_;
    bool stores_here_ = false;  // a store may lie in the work tree
    std::optional<ProjectPlace> place_;
    std::optional<ProjectPlace> home_;  // the work tree's place where its top is the home folder
    std::optional<EnvironmentSearch> search_;
    base::Interrupt& interrupt_;
    FilteredFiles filtered_;  // what git said of the other names of diffed files
};

// The text cut into lines, each with its line feed (the last one may have none).
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

std::string_view without_line_feed(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    return line;
}

// Lines that may stand between sections: the capture's own notes, blank lines, and git's line
// for a path whose merge is unfinished.
bool is_line_between_sections(std::string_view line) {
    if (line.starts_with(kNoteStart) || line.starts_with(kUnmergedPath)) return true;
    return line.find_first_not_of(" \t\r\v\f") == std::string_view::npos;
}

// The whole text replaced by the one line that says why, for a text that is not git's sections:
// nothing of it can be told apart as safe to send.
std::string withheld_whole(std::string_view diff) {
    std::string sent(kWithheldDiffLine);
    if (diff.ends_with('\n')) sent.push_back('\n');
    return sent;
}

// The number at the front of `text` (taken off it), or nothing.
std::optional<long> leading_number(std::string_view& text) {
    size_t digits = 0;
    while (digits < text.size() && digits < 10 && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    if (digits == 0 || digits == 10) return std::nullopt;
    long number = 0;
    for (size_t k = 0; k < digits; ++k) number = number * 10 + (text[k] - '0');
    text.remove_prefix(digits);
    return number;
}

// The line count of one side of a hunk header ("-12,3", "+4"; a missing count is one), taken off
// the front of `text`.
std::optional<long> side_count(std::string_view& text, char sign) {
    if (!text.starts_with(sign)) return std::nullopt;
    text.remove_prefix(1);
    if (!leading_number(text)) return std::nullopt;
    if (!text.starts_with(',')) return 1;
    text.remove_prefix(1);
    return leading_number(text);
}

// The line counts a hunk header gives, one per side that went before (one for a plain diff,
// one per parent of a merge: "@@@" for two) and then the count of the result; nothing for a
// line that is no hunk header of its section.
std::optional<std::vector<long>> hunk_counts(std::string_view line, bool combined) {
    const size_t at_signs = std::min(line.find_first_not_of('@'), line.size());
    if (combined ? at_signs < 3 : at_signs != 2) return std::nullopt;
    const size_t parents = at_signs - 1;
    const std::string marks(at_signs, '@');
    if (!line.starts_with(marks + " ")) return std::nullopt;
    std::string_view rest = line.substr(marks.size() + 1);
    std::vector<long> counts;
    for (size_t side = 0; side <= parents; ++side) {
        const std::optional<long> count = side_count(rest, side < parents ? '-' : '+');
        if (!count || !rest.starts_with(' ')) return std::nullopt;
        rest.remove_prefix(1);
        counts.push_back(*count);
    }
    if (!rest.starts_with(marks)) return std::nullopt;
    rest.remove_prefix(marks.size());
    if (!rest.empty() && !rest.starts_with(' ')) return std::nullopt;
    return counts;
}

// Takes one content line off the counts of its hunk: a line is on each side before where its
// mark there is not "+" (and no side lost it, unless it is that side's own "-"), and in the
// result where no mark is "-". False for a line the counts leave no room for.
bool count_hunk_line(std::string_view line, std::vector<long>& counts) {
    const size_t parents = counts.size() - 1;
    // git writes an empty context line as an empty line where `diff.suppressBlankEmpty` says so.
    const std::string_view marks =
        line.empty() ? std::string_view() : line.substr(0, std::min(parents, line.size()));
    if (!line.empty() && marks.size() < parents) return false;
    if (marks.find_first_not_of(" +-") != std::string_view::npos) return false;
    const bool lost = marks.find('-') != std::string_view::npos;
    for (size_t side = 0; side < parents; ++side) {
        const char mark = marks.empty() ? ' ' : marks[side];
        if (mark == '-' || (mark == ' ' && !lost)) {
            if (--counts[side] < 0) return false;
        }
    }
    if (!lost && --counts[parents] < 0) return false;
    return true;
}

bool counts_done(const std::vector<long>& counts) {
    return std::all_of(counts.begin(), counts.end(), [](long count) { return count == 0; });
}

// Where the content of the section whose first line is `first` and whose header lines end at
// `start` ends: after its hunks, each as long as its header says, and any blank lines; nothing
// when the lines there are not what git writes.
std::optional<size_t> section_content_end(const std::vector<std::string_view>& lines, size_t start,
                                          std::string_view first) {
    const bool combined = !first.starts_with(kSectionStarts[0]);
    size_t end = start;
    while (end < lines.size()) {
        const std::string_view line = without_line_feed(lines[end]);
        if (!section_start(line).empty() || line.starts_with(kNoteStart) ||
            line.starts_with(kUnmergedPath)) {
            break;
        }
        ++end;
        if (line.starts_with(kNoNewlineMark) || is_line_between_sections(line)) continue;
        std::optional<std::vector<long>> counts = hunk_counts(line, combined);
        if (!counts) return std::nullopt;
        while (!counts_done(*counts)) {
            if (end == lines.size()) return std::nullopt;
            const std::string_view content = without_line_feed(lines[end++]);
            if (content.starts_with(kNoNewlineMark)) continue;
            if (!count_hunk_line(content, *counts)) return std::nullopt;
        }
    }
    return end;
}

// True when the lines [first, end) of one section hold a key the assistant holds: the section is
// kept as the settings file's is.
bool holds_key(const HeldKeys& keys, const std::vector<std::string_view>& lines, size_t first,
               size_t end) {
    if (keys.empty() || first == end) return false;
    const char* const start = lines[first].data();
    const char* const stop = lines[end - 1].data() + lines[end - 1].size();
    return keys.held_in(std::string_view(start, static_cast<size_t>(stop - start)));
}

}  // namespace

std::optional<ProjectPlace> home_work_tree() {
    std::error_code error;
    const fs::path here = fs::current_path(error);
    if (error) return std::nullopt;
    std::string top;
    // Pointed at a repository by the environment (the bare-repository layouts of dotfiles
    // managers), git may take a work tree no `.git` shows: only git can say where its top is.
    const char* git_dir = std::getenv("GIT_DIR");
    const char* work_tree = std::getenv("GIT_WORK_TREE");
    if ((git_dir != nullptr && *git_dir != '\0') || (work_tree != nullptr && *work_tree != '\0')) {
        std::optional<std::string> named = git_work_tree_top();
        if (!named) return std::nullopt;
        top = base::resolved_path_or_none(*named).value_or(*named);
    } else {
        top = project_place(here.native()).top;
    }
    if (!is_home_folder(top)) return std::nullopt;
    ProjectPlace place;
    place.top = top;
    std::optional<std::string> below = base::relative_path(here.native(), top);
    if (below && *below != ".") place.prefix = std::move(*below);
    place.home = true;
    return place;
}

bool lies_in_hidden_home_entry(std::string_view from_top) {
    const std::string_view first = from_top.substr(0, from_top.find('/'));
    return first.size() > 1 && first.front() == '.' && first != "..";
}

std::string unquoted_git_name(std::string_view name) {
    if (name.size() < 2 || name.front() != '"' || name.back() != '"') return std::string(name);
    std::string path;
    const std::string_view quoted = name.substr(1, name.size() - 2);
    for (size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] != '\\' || i + 1 == quoted.size()) {
            path.push_back(quoted[i]);
            continue;
        }
        const char escaped = quoted[++i];
        const size_t letter = kEscapeLetters.find(escaped);
        if (letter != std::string_view::npos) {
            path.push_back(kEscapedBytes[letter]);
        } else if (escaped >= '0' && escaped <= '3' && i + 2 < quoted.size() &&
                   is_octal_digit(quoted[i + 1]) && is_octal_digit(quoted[i + 2])) {
            path.push_back(static_cast<char>(((escaped - '0') << 6) | ((quoted[i + 1] - '0') << 3) |
                                             (quoted[i + 2] - '0')));
            i += 2;
        } else {
            path.push_back(escaped);  // '"' and '\\' stand for themselves
        }
    }
    return path;
}

std::string withheld_environment_content(std::string_view diff, base::Interrupt& interrupt,
                                         const std::optional<FileIdentity>& settings_file,
                                         const KnownSecrets& known) {
    const std::vector<std::string_view> lines = lines_of(diff);
    DiffNames names(diff, interrupt, settings_file, known.stores);
    std::string sent;
    sent.reserve(diff.size());
    std::vector<std::string_view> header;
    size_t i = 0;
    while (i < lines.size()) {
        const std::string_view first = without_line_feed(lines[i]);
        if (section_start(first).empty()) {
            if (!is_line_between_sections(first)) return withheld_whole(diff);
            sent.append(lines[i++]);
            continue;
        }
        interrupt.poll();
        size_t end = i + 1;
        header.clear();
        while (end < lines.size() &&
               starts_with_any(without_line_feed(lines[end]), kHeaderStarts)) {
            header.push_back(without_line_feed(lines[end]));
            ++end;
        }
        const size_t header_end = end;
        // Lines the counts do not account for may be the file's own dressed as a section: where
        // this section ends cannot be told, so nothing is sent.
        const std::optional<size_t> content_end = section_content_end(lines, header_end, first);
        if (!content_end) return withheld_whole(diff);
        end = *content_end;
        // A section whose names cannot be told may be any file's.
        const SectionNames section = section_names(first, header);
        Withheld why = section.told ? names.withheld(section) : Withheld::untold;
        if (why == Withheld::no && holds_key(known.keys, lines, i, end)) why = Withheld::key;
        if (why == Withheld::no && names.filtered_link(section)) why = Withheld::filtered;
        const bool environment = why != Withheld::no;
        for (size_t k = i; k < (environment ? header_end : end); ++k) {
            // An environment file's object names go too: a short file's name can be guessed.
            if (environment && lines[k].starts_with(kIndexLine)) continue;
            sent.append(lines[k]);
        }
        if (environment) {
            if (!sent.ends_with('\n')) sent.push_back('\n');
            sent.append(withheld_line(why));
            // The section's last line decides whether a line feed follows, as it did.
            if (lines[end - 1].ends_with('\n')) sent.push_back('\n');
        }
        i = end;
    }
    return sent;
}

}  // namespace boundary
