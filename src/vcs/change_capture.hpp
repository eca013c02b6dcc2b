// Repository detection, capture of the staged and unstaged changes, and staging.
//
// The capture operations return a diff text: the changes (empty when there are none), the empty
// text when git reports a failure the caller should treat as "nothing to show", or nothing after
// an error line has been printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_buffer.hpp"
#include "vcs/host.hpp"

namespace vcs {

// Untracked files larger than this are named, not shown.
inline constexpr std::uintmax_t kMaxNewFileBytes = 1048576;
// A zero byte this early marks a file as binary.
inline constexpr size_t kBinaryProbeBytes = 4096;

// True when the current directory holds a `.git` directory (not a `.git` file).
bool is_git_repository();

// Whose view a captured diff gives. Text that goes to the AI service shows what the repository
// stores: a diff driver's text conversion (`textconv`) may show what it decodes, such as a
// decrypted secret. Text that stays with the user (the clipboard) shows what git shows them.
enum class DiffView {
    kAsStored,   // `--no-textconv`
    kAsGitShows  // text conversions applied, as a plain `git diff` does
};

// The staged diff. A git failure prints git's error text and gives nothing, so a broken
// repository is never mistaken for one with nothing staged. Bytes that are not UTF-8 (a file kept
// in another encoding) come written "\xNN".
std::optional<std::string> staged_changes(GitRunner& git, Console& console,
                                          DiffView view = DiffView::kAsStored);

// The unstaged diff followed by the untracked files, each shown as a new-file diff. The text is
// written into one buffer as it is made (no file's diff is kept beside it), so that the caller can
// turn it into its own form while handing the buffer back piece by piece. Where the top of the
// work tree is the home folder, the untracked files are those git's `status.showUntrackedFiles`
// shows (none for "no"). A git failure gives the empty text; in git's own view, where a diff
// driver's text conversion may be what failed, it prints git's error text and gives nothing.
// The untracked files cost no git run each: their diffs are written here, and the peak memory is
// about twice their bytes (bench/bench_untracked.py).
std::optional<base::ByteBuffer> unstaged_changes(GitRunner& git, Console& console,
                                                 DiffView view = DiffView::kAsStored);

// The staged diff, or the unstaged one when the staged command fails; stray bytes come written
// "\xNN", as in the other captures.
std::optional<std::string> git_diff(GitRunner& git, Console& console);

// `git add .`, and below the top of the work tree also `git add --update` (the tracked changes
// elsewhere, which the unstaged changes show); where the unstaged changes show no untracked file
// (see `unstaged_changes`), `git add --update` alone, so only what was shown is staged. False
// after printing the failure.
bool stage_all_changes(GitRunner& git, Console& console);

// The error text a dialogue shows for a failed git run: git's error output (else the failure's
// own text) with any credential inside a URL hidden, and without the usage listing git adds when
// it refuses a command line; where that refusal comes from being outside a repository, git's one
// line saying so.
std::string git_error_text(const GitFailure& failure, GitRunner& git);

// Appends the entries of the untracked files, named as git printed them, in their order, each
// after a line feed; nothing for a name that denotes no path. The new-file diffs are written
// natively from the files' bytes, as git writes them, with a few git runs for all files together
// (its settings, the files' attributes and the abbreviated object names); a file that attributes
// or settings make git show otherwise is shown by git itself. Each file is read, written into
// `text` and let go before the next. A file is opened without following a link anywhere on its
// path and judged on what was opened: a file swapped for a link since git listed it is shown as
// the link, never as what the link leads to.
void append_untracked_entries(const std::vector<std::string>& names, GitRunner& git,
                              Console& console, base::ByteBuffer& text,
                              DiffView view = DiffView::kAsStored);

}  // namespace vcs
