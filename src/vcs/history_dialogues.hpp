// The paged commit history, the pick list of recent commits, one commit's diff, and the menu that
// copies a diff to the clipboard.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vcs/commit_selection.hpp"
#include "vcs/host.hpp"
#include "vcs/paging.hpp"

namespace vcs {

// The host's text codecs, for git output in an encoding nobody named.
class Codecs {
  public:
    // `raw` decoded strictly with `encoding` ("gbk", ...) as UTF-8; nothing when `raw` is not
    // valid in it.
    virtual std::optional<std::string> decode(std::string_view raw, std::string_view encoding) = 0;
    // `raw` decoded strictly with the platform's default encoding, as `decode` does.
    virtual std::optional<std::string> decode_locale(std::string_view raw) = 0;

  protected:
    ~Codecs() = default;
};

// No clipboard library could be loaded (ImportError).
class ClipboardMissing : public HostError {
  public:
    using HostError::HostError;
};

class Clipboard {
  public:
    // Puts `text` on the clipboard; throws ClipboardMissing or HostError.
    virtual void copy(const std::string& text) = 0;

  protected:
    ~Clipboard() = default;
};

// The operations the diff-copy menu builds on, as the module offers them to its callers (so a
// replaced operation is the one the menu uses). Each may throw HostError.
class DiffCopySteps {
  public:
    virtual std::optional<std::string> staged_changes() = 0;
    virtual std::optional<std::string> unstaged_changes() = 0;
    // The abbreviated hash the user picked from the recent commits; nothing when none was.
    virtual std::optional<std::string> select_commit() = 0;
    virtual std::optional<std::string> commit_diff(const std::string& name) = 0;
    // True when git reads `name` as a revision of this repository: a `commit_diff` that gave
    // nothing for it has said why (git failed on a commit it knows).
    virtual bool names_revision(const std::string& name) = 0;

  protected:
    ~DiffCopySteps() = default;
};

inline constexpr long long kCommitsPerPage = 10;

// Pages through the history of HEAD, ten commits a page, until the user leaves.
void history_viewer(GitRunner& git, Console& console, Screen& screen, Codecs& codecs);

// Lists the ten newest commits and asks for one by number (read by `integers`): its abbreviated
// hash, or nothing after a cancel, an invalid answer or a printed failure.
std::optional<std::string> pick_commit(GitRunner& git, Console& console, IntegerReader& integers);

// The patch the commit `name` introduced, trimmed; nothing when git does not know the name (not
// printed) or after a printed failure: where git fails on a name it knows (a diff driver's text
// conversion that fails), git's error as the change captures print it. The name can never be read
// by git as an option.
std::optional<std::string> commit_diff(GitRunner& git, Console& console, const std::string& name);

// True when git reads `name` as one or more revisions of the repository here (`git rev-parse`,
// the name never read as an option); false where git cannot say.
bool names_revision(GitRunner& git, const std::string& name);

// The menu that copies the staged, unstaged or combined changes, or one commit's diff.
void diff_copy_dialogue(Console& console, DiffCopySteps& steps, Clipboard& clipboard);

}  // namespace vcs
