#include "vcs/changelog.hpp"

#include <cstdio>

#include "base/python_text.hpp"
#include "base/terminal_text.hpp"
#include "vcs/change_capture.hpp"
#include "vcs/git_text.hpp"

namespace vcs {

namespace {

const std::string kEntryRule(60, '=');
// The fields of a commit, each ended by NUL as the commits are (`-z`): no name, address or subject
// holds a NUL, so a "|" or any other character of a field stays in that field.
constexpr std::string_view kLogFormat = "--pretty=format:%H%x00%an%x00%ae%x00%ad%x00%s";
constexpr size_t kRecordFields = 5;

// The log of `count` commits after the first `skip`, newest first.
std::vector<std::string> log_arguments(long long skip, long long count) {
    return {"log",        std::string(kUtf8Records),        std::string(kLogFormat),
            "--date=iso", "--skip=" + std::to_string(skip), "--max-count=" + std::to_string(count),
            "-z"};
}

// Up to ten numbers outside the history are named one line each; more are named by their runs,
// so a long range cannot fill the screen.
constexpr long long kNumbersNamedOneByOne = 10;

// The cost of a new walk from HEAD, counted in commits fetched and dropped: without a
// commit-graph git takes about as long to pass one commit on its walk as to write out three
// (measured on a generated history of 100,000 commits), and a process start costs about a
// thousand.
constexpr long long kWrittenPerPassed = 3;
constexpr long long kWrittenPerStart = 1000;

// The first `count` characters (code points) of a text.
std::string_view first_characters(std::string_view text, size_t count) {
    size_t at = 0;
    for (size_t seen = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && seen++ == count) break;
    }
    return text.substr(0, at);
}

// Each commit's row comes from its own record (git ends it with NUL), so no character of a
// subject can start a row, shift the numbers or add to the count.
void show_changelog_rows(GitRunner& git, Console& console, long long skip) {
    // A commit whose text is not UTF-8 (a history converted from an older system) shows its stray
    // bytes escaped, in its own row only.
    const std::string output =
        git.run(log_arguments(skip, kChangelogCommitsPerPage), Decoding::kEscapingUtf8AsWritten)
            .output;
    long long number = skip;
    for (const CommitRecord& record : log_records(output)) {
        ++number;
        // Every field comes from the repository: shown with its control characters visible.
        console.show(base::printable_text(std::to_string(number) + ". [" +
                                          std::string(first_characters(record.hash, 7)) + "] " +
                                          record.message));
        console.show(
            base::printable_text("    作者: " + record.author + " | 时间: " + record.date));
    }
}

// The stretches of the history that one git run each fetches, covering every run of the
// selection. A stretch goes on over the gap to the next run when writing out the commits in the
// gap (and dropping them) costs no more than a new walk from HEAD, which passes again every commit
// before the gap; so a selection costs at most about one walk over its span, never one per
// number.
std::vector<NumberRun> fetch_stretches(const std::vector<NumberRun>& runs) {
    std::vector<NumberRun> stretches;
    for (const NumberRun& run : runs) {
        if (!stretches.empty()) {
            NumberRun& last = stretches.back();
            const long long gap = run.first - last.last - 1;
            if (gap <= kWrittenPerPassed * last.last + kWrittenPerStart) {
                last.last = run.last;
                continue;
            }
        }
        stretches.push_back(run);
    }
    return stretches;
}

// The records of the selected numbers (all within the history), newest first; a number whose
// log entry makes no record is left out. Each stretch is one git run whose fields and commits are
// separated by NUL, which no field can hold, so each commit is one record whatever its fields
// hold.
std::vector<CommitRecord> fetch_records(GitRunner& git, Console& console,
                                        const std::vector<NumberRun>& runs) {
    std::vector<CommitRecord> records;
    auto selected = runs.begin();
    for (const NumberRun& stretch : fetch_stretches(runs)) {
        console.poll_interrupt();
        // As written: a "\r" in a subject reaches the service as the subject holds it, and so do
        // the stray bytes of a commit that is not UTF-8, escaped, in its own record only.
        const std::string output =
            git.run(log_arguments(stretch.first - 1, stretch.last - stretch.first + 1),
                    Decoding::kEscapingUtf8AsWritten)
                .output;
        long long number = stretch.first;
        for (CommitRecord& record : log_records(output)) {
            while (selected != runs.end() && selected->last < number) ++selected;
            if (selected != runs.end() && selected->first <= number) {
                records.push_back(std::move(record));
            }
            ++number;
        }
    }
    return records;
}

// The numbers outside the history, one line each, or their runs when there are many.
bool refuse_outside(Console& console, const std::vector<NumberRun>& outside) {
    const bool one_by_one = count_numbers(outside) <= kNumbersNamedOneByOne;
    for (const NumberRun& run : outside) {
        if (!one_by_one) {
            console.say("changelog_invalid_selection", run_text(run));
            continue;
        }
        for (long long number = run.first; number <= run.last; ++number) {
            console.say("changelog_invalid_selection", std::to_string(number));
        }
    }
    console.pause();
    return false;
}

bool refuse(Console& console, std::string_view key) {
    say_and_pause(console, key);
    return false;
}

// A message filled with a text from outside (an answer, an error, a path), its control
// characters shown visibly.
bool refuse(Console& console, std::string_view key, std::string_view value) {
    console.say(key, base::printable_text(value));
    console.pause();
    return false;
}

}  // namespace

std::vector<CommitRecord> log_records(std::string_view output) {
    const std::vector<std::string_view> fields = commit_records(output);
    std::vector<CommitRecord> records;
    records.reserve(fields.size() / kRecordFields);
    for (size_t at = 0; at + kRecordFields <= fields.size(); at += kRecordFields) {
        // A commit's record trimmed at its two ends, as a whole line of the log was.
        records.push_back(CommitRecord{std::string(python_text::strip(fields[at])),
                                       std::string(fields[at + 1]), std::string(fields[at + 2]),
                                       std::string(fields[at + 3]),
                                       std::string(python_text::rstrip(fields[at + 4]))});
    }
    return records;
}

std::string changelog_heading(const UtcTime& time) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%05lld", time.seconds);
    return "## " + time.date + " " + seconds + "\n\n";
}

void changelog_browser(GitRunner& git, Console& console, Screen& screen, ChangelogSteps& steps) {
    long long total = 0;
    const PagedView view{
        "changelog_title",
        "changelog_page_info",
        "changelog_navigation",
        "changelog_enter_command",
        kChangelogCommitsPerPage,
        [&](long long skip) { show_changelog_rows(git, console, skip); },
        [&](const std::string& command) -> std::optional<bool> {
            if (command != "s") return std::nullopt;
            return steps.select_commits(total);
        },
    };
    try {
        page_through(console, screen, view, [&] { return total = count_commits(git, false); });
    } catch (const GitFailure& failure) {
        console.say("git_history_error", base::printable_text(git_error_text(failure, git)));
        console.pause();
    } catch (const Failure& failure) {
        console.say("git_history_error", base::printable_text(failure.text()));
        console.pause();
    }
}

bool changelog_entry(GitRunner& git, Console& console, ChangelogHost& host) {
    try {
        console.show("\n" + kEntryRule);
        const std::string answer =
            console.ask_prompt(after_blank_line(console.text("changelog_select_prompt")), false);
        if (answer.empty()) return refuse(console, "changelog_no_commits_selected");

        std::vector<CommitRecord> records;
        try {
            const std::vector<NumberRun> runs = parse_selection(answer, host);
            // Checked before anything is expanded or fetched, so a long range costs nothing.
            const std::vector<NumberRun> outside = outside_range(runs, host.total_commits());
            if (!outside.empty()) return refuse_outside(console, outside);
            records = fetch_records(git, console, runs);
        } catch (const SelectionError&) {
            return refuse(console, "changelog_invalid_selection", answer);
        } catch (const UndecodableOutput&) {
            return refuse(console, "changelog_invalid_selection", answer);
        }
        if (records.empty()) return refuse(console, "changelog_no_commits_selected");

        // A blank text is no entry: the file is left as it is.
        const std::optional<std::string> text = host.changelog_text(records);
        if (!text || python_text::is_blank(*text)) {
            return refuse(console, "changelog_generation_failed");
        }

        const std::string entry = changelog_heading(host.now()) + *text + "\n\n";
        const ChangelogUpdate update = host.prepend_to_changelog(entry);
        console.show(after_blank_line(
            console.text(update.created ? "changelog_created" : "changelog_appended")));
        const std::string path = base::printable_text(update.path);
        console.say("changelog_file_path", path);
        console.show(after_blank_line(console.text("changelog_generated_success", path)));
        console.pause();
        return true;
    } catch (const Failure& failure) {
        return refuse(console, "git_history_error", failure.text());
    }
}

}  // namespace vcs
