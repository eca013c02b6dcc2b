// The changelog: a paged browser of the commits, numbered from the newest, and the entry writer
// that puts an AI-written entry for the chosen commits at the top of `changelog.md`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vcs/commit_selection.hpp"
#include "vcs/host.hpp"
#include "vcs/paging.hpp"

namespace vcs {

inline constexpr long long kChangelogCommitsPerPage = 20;

// One commit as the log gives it: full hash, author name, author e-mail, author date (ISO-like)
// and subject.
struct CommitRecord {
    std::string hash;
    std::string author;
    std::string email;
    std::string date;
    std::string message;
};

// The commits of a log run whose five fields and whose commits are all separated by NUL, in
// git's order; fields left over after the last whole commit make no record.
std::vector<CommitRecord> log_records(std::string_view output);

// What the browser hands its select command to, as the module offers it to its callers.
class ChangelogSteps {
  public:
    // Runs the entry writer for a history of `total` commits; true when an entry was written.
    virtual bool select_commits(long long total) = 0;

  protected:
    ~ChangelogSteps() = default;
};

// The current time in UTC: the date as "%Y.%m.%d" and the seconds since midnight.
struct UtcTime {
    std::string date;
    long long seconds;
};

// `changelog.md` after a new entry went in front of it.
struct ChangelogUpdate {
    bool created;      // there was no file before
    std::string path;  // the full path, as shown
};

// What the entry writer needs of its host. Every call may throw HostError.
class ChangelogHost : public IntegerReader {
  public:
    // The number of commits the caller counted, as the bound of the selection.
    virtual long long total_commits() = 0;
    // The AI text for the records, written under the spinner; nothing when none came.
    virtual std::optional<std::string> changelog_text(const std::vector<CommitRecord>& records) = 0;
    virtual UtcTime now() = 0;
    // Puts `entry` in front of the working directory's `changelog.md` (created when missing), the
    // whole file replaced at once so a failure keeps the old content.
    virtual ChangelogUpdate prepend_to_changelog(const std::string& entry) = 0;

  protected:
    ~ChangelogHost() = default;
};

// Pages through the history, twenty commits a page, until the user leaves or an entry has been
// written.
void changelog_browser(GitRunner& git, Console& console, Screen& screen, ChangelogSteps& steps);

// Asks for the commit numbers, has the AI text written and puts the entry at the top of
// `changelog.md`; true when an entry was written. Every outcome ends with the pause.
bool changelog_entry(GitRunner& git, Console& console, ChangelogHost& host);

// The heading of an entry written at `time`: "## <date> <seconds, five digits>\n\n".
std::string changelog_heading(const UtcTime& time);

}  // namespace vcs
