#include "vcs/history_dialogues.hpp"

#include <algorithm>
#include <vector>

#include "base/python_text.hpp"
#include "base/terminal_text.hpp"
#include "vcs/change_capture.hpp"
#include "vcs/git_text.hpp"

namespace vcs {

namespace {

const std::string kPageLineRule(80, '-');
const std::string kMenuRule(60, '=');
const std::string kMenuLineRule(60, '-');
constexpr std::string_view kGitMissing = "Git command not found. Please ensure Git is installed.";
constexpr std::string_view kStagedHeading = "# Staged Changes\n";
constexpr std::string_view kUnstagedHeading = "# Unstaged Changes\n";
constexpr std::string_view kDiffContentLabel = "Diff content:";

// Encodings tried, in order, on a commit's text that neither UTF-8 nor the platform's encoding
// reads; "latin1" comes last and reads anything.
constexpr std::string_view kFallbackEncodings[] = {"gbk", "gb2312"};

// ISO-8859-1 bytes as UTF-8: each byte is the code point of the same value.
std::string latin1_as_utf8(std::string_view raw) {
    std::string text;
    text.reserve(raw.size());
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text.push_back(c);
        } else {
            text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return text;
}

// One commit's text in the first encoding that reads it: UTF-8, the platform's, then the
// fallbacks.
std::string record_text(Codecs& codecs, std::string_view raw) {
    if (python_text::is_well_formed_utf8(raw)) return std::string(raw);
    if (std::optional<std::string> text = codecs.decode_locale(raw)) return *text;
    for (const std::string_view encoding : kFallbackEncodings) {
        if (std::optional<std::string> text = codecs.decode(raw, encoding)) return *text;
    }
    return latin1_as_utf8(raw);
}

// A page of the log always shows. When it is not all UTF-8, a second run takes git's bytes and
// each commit's record (git ends it with NUL) is decoded by itself: one commit written in another
// encoding (a history converted from an older system) never turns the other commits of its page
// into another encoding's reading of their UTF-8.
std::string page_output(GitRunner& git, Codecs& codecs, const std::vector<std::string>& arguments) {
    try {
        return git.run(arguments, Decoding::kStrictUtf8AsWritten).output;
    } catch (const UndecodableOutput&) {
        const std::string raw = git.run(arguments, Decoding::kBytes).output;
        std::string text;
        text.reserve(raw.size());
        const std::vector<std::string_view> records = commit_records(raw);
        for (size_t i = 0; i < records.size(); ++i) {
            if (i > 0) text.push_back('\0');
            text += record_text(codecs, records[i]);
        }
        return text;
    }
}

// The rows of one page: git's own lines, graph lines included. Each commit's text is a record of
// its own (git ends it with NUL), split into its lines at git's line feeds only, so no character
// of a subject can start a row.
void show_history_rows(GitRunner& git, Console& console, Codecs& codecs, long long skip) {
    const std::string output =
        page_output(git, codecs,
                    {"log", std::string(kUtf8Records), "--oneline", "--graph", "--decorate",
                     "--pretty=format:%h - %an, %ar : %s", "--skip=" + std::to_string(skip),
                     "--max-count=" + std::to_string(kCommitsPerPage), "-z"});
    for (const std::string_view record : commit_records(python_text::strip(output))) {
        for (const std::string_view row : non_empty_lines(record)) {
            if (!python_text::is_blank(row)) console.show(base::printable_text(row));
        }
    }
}

// The diff when it holds more than white space; else nothing, after the message that says so.
// A capture that gave nothing has printed why (git failed): no "nothing found" contradicts it.
std::optional<std::string> present_diff(Console& console, std::optional<std::string> diff,
                                        std::string_view nothing_key) {
    if (!diff) return std::nullopt;
    if (python_text::is_blank(*diff)) {
        console.say(nothing_key);
        return std::nullopt;
    }
    return diff;
}

// Both parts or nothing: a part the capture could not give has been reported, and the other alone
// would pass for all the changes. After a failed staged part the unstaged one is not asked for.
std::optional<std::string> all_changes(Console& console, DiffCopySteps& steps) {
    const std::optional<std::string> staged = steps.staged_changes();
    if (!staged) return std::nullopt;
    const std::optional<std::string> unstaged = steps.unstaged_changes();
    if (!unstaged) return std::nullopt;
    if (staged->empty() && unstaged->empty()) {
        console.say("git_copy_diff_no_changes");
        return std::nullopt;
    }
    std::string combined;
    if (!python_text::is_blank(*staged)) combined = std::string(kStagedHeading) + *staged;
    if (!python_text::is_blank(*unstaged)) {
        if (!combined.empty()) combined += "\n\n";
        combined += std::string(kUnstagedHeading) + *unstaged;
    }
    return combined;
}

std::optional<std::string> one_commit(Console& console, DiffCopySteps& steps) {
    std::string name = console.ask_prompt(console.text("git_copy_diff_select_commit"), false);
    if (name.empty()) {
        std::optional<std::string> picked = steps.select_commit();
        if (!picked || picked->empty()) {
            console.say("git_commit_cancelled");
            return std::nullopt;
        }
        name = std::move(*picked);
    }
    console.say("git_copy_diff_getting_commit_diff");
    std::optional<std::string> diff = steps.commit_diff(name);
    if (!diff) {
        // For a commit git knows, the capture has said why it gave nothing.
        if (!steps.names_revision(name)) {
            console.say("git_copy_diff_commit_not_found", base::printable_text(name));
        }
        return std::nullopt;
    }
    return present_diff(console, std::move(diff), "git_copy_diff_no_changes");
}

// The text the menu's `choice` copies; nothing after the message that says why there is none.
std::optional<std::string> diff_to_copy(Console& console, DiffCopySteps& steps,
                                        const std::string& choice) {
    if (choice == "1")
        return present_diff(console, steps.staged_changes(), "git_copy_diff_no_staged");
    if (choice == "2") {
        return present_diff(console, steps.unstaged_changes(), "git_copy_diff_no_unstaged");
    }
    if (choice == "3") return all_changes(console, steps);
    if (choice == "4") return one_commit(console, steps);
    console.say("invalid_menu_choice");
    return std::nullopt;
}

// Without a clipboard library the diff is shown, so it can still be copied by hand.
void copy_to_clipboard(Console& console, Clipboard& clipboard, const std::string& text) {
    try {
        clipboard.copy(text);
        const auto lines = std::count(text.begin(), text.end(), '\n') + 1;
        console.show(
            after_blank_line(console.text("git_copy_diff_success", std::to_string(lines))));
    } catch (const ClipboardMissing&) {
        console.show(after_blank_line(console.text("git_copy_diff_pyperclip_error")));
        console.show("\n" + kMenuRule);
        console.show(kDiffContentLabel);
        console.show(kMenuRule);
        console.show(base::printable_text(text));  // the copy would have kept it raw
        console.show(kMenuRule);
    } catch (const Failure& failure) {
        console.say("git_copy_diff_error", base::printable_text(failure.text()));
    }
}

}  // namespace

void history_viewer(GitRunner& git, Console& console, Screen& screen, Codecs& codecs) {
    const PagedView view{
        "git_history_title",
        "git_history_page_info",
        "git_history_navigation",
        "git_history_enter_command",
        kCommitsPerPage,
        [&](long long skip) { show_history_rows(git, console, codecs, skip); },
        nullptr,
    };
    try {
        page_through(console, screen, view, [&] { return count_commits(git, true); });
    } catch (const GitFailure& failure) {
        console.say("git_history_error", base::printable_text(git_error_text(failure, git)));
        console.pause();
    } catch (const ProgramNotFound&) {
        console.say("git_history_error", kGitMissing);
        console.pause();
    } catch (const Failure& failure) {
        console.say("git_history_error", base::printable_text(failure.text()));
        console.pause();
    }
}

std::optional<std::string> pick_commit(GitRunner& git, Console& console, IntegerReader& integers) {
    try {
        // One record per commit, ended by NUL: a "\r" in a subject stays in its row, and a
        // commit whose text is not UTF-8 shows its stray bytes escaped in its own row only.
        const GitOutput listed =
            git.run({"log", std::string(kUtf8Records), "--oneline", "--max-count=10", "-z"},
                    Decoding::kEscapingUtf8AsWritten);
        // `--oneline` ends the last record with NUL too.
        std::string_view records = listed.output;
        if (records.ends_with('\0')) records.remove_suffix(1);
        const std::string_view trimmed = python_text::strip(records);
        if (trimmed.empty()) {
            console.say("git_history_no_commits");
            return std::nullopt;
        }
        const std::vector<std::string_view> commits = commit_records(trimmed);
        console.show(after_blank_line(console.text("git_copy_diff_showing_commits")));
        console.show(kPageLineRule);
        for (size_t i = 0; i < commits.size(); ++i) {
            console.show(
                base::printable_text(std::to_string(i + 1) + ". " + std::string(commits[i])));
        }
        console.show(kPageLineRule);
        const std::string answer =
            console.ask_prompt(after_blank_line(console.text("git_copy_diff_enter_number")), true);
        if (answer == "q") return std::nullopt;
        // Read as the interpreter's int() reads it: digits of other scripts (the full-width
        // ones of an East Asian input method) count too.
        const std::optional<long long> number = integers.read(answer);
        if (number && *number >= 1 && *number <= static_cast<long long>(commits.size())) {
            return std::string(python_text::first_word(commits[*number - 1]));
        }
        console.say("git_copy_diff_invalid_selection");
    } catch (const GitFailure& failure) {
        console.say("git_history_error", base::printable_text(git_error_text(failure, git)));
    } catch (const Failure& failure) {
        console.say("git_copy_diff_error", base::printable_text(failure.text()));
    }
    return std::nullopt;
}

std::optional<std::string> commit_diff(GitRunner& git, Console& console, const std::string& name) {
    try {
        // Behind --end-of-options git reads the name as a revision even when it begins with "-",
        // so a typed "--output=file" names no commit instead of writing a file.
        const GitOutput shown =
            git.run({"show", "--pretty=format:", "--no-color", "--end-of-options", name},
                    Decoding::kStrictUtf8);
        return std::string(python_text::strip(shown.output));
    } catch (const GitFailure& failure) {
        // git fails on a commit it knows when what it runs to show it fails (a diff driver's text
        // conversion): its error, as the staged and unstaged changes report it. A name git does
        // not know the caller reports.
        if (names_revision(git, name)) {
            console.say("git_commit_diff_error",
                        base::printable_text(git_error_text(failure, git)));
        }
        return std::nullopt;
    } catch (const Failure& failure) {
        console.say("git_copy_diff_error", base::printable_text(failure.text()));
        return std::nullopt;
    }
}

bool names_revision(GitRunner& git, const std::string& name) {
    try {
        // `--revs-only` leaves out what is no revision (a file's name), so a name that names
        // nothing gives no output.
        const GitOutput parsed = git.run({"rev-parse", "--revs-only", "--end-of-options", name},
                                         Decoding::kReplacingUtf8);
        return !python_text::is_blank(parsed.output);
    } catch (const Failure&) {
        return false;
    }
}

void diff_copy_dialogue(Console& console, DiffCopySteps& steps, Clipboard& clipboard) {
    console.show("\n" + kMenuRule);
    console.say("git_copy_diff_menu_title");
    console.show(kMenuRule);
    console.show("1. " + console.text("git_copy_diff_option_staged"));
    console.show("2. " + console.text("git_copy_diff_option_unstaged"));
    console.show("3. " + console.text("git_copy_diff_option_all_changes"));
    console.show("4. " + console.text("git_copy_diff_option_commit"));
    console.show(kMenuLineRule);
    console.show("5. " + console.text("git_copy_diff_option_back"));
    console.show(kMenuRule);
    const std::string choice =
        console.ask_prompt(console.text("git_copy_diff_select_option"), false);
    if (choice == "5") return;
    const std::optional<std::string> text = diff_to_copy(console, steps, choice);
    if (text && !text->empty()) copy_to_clipboard(console, clipboard, *text);
    console.pause();
}

}  // namespace vcs
