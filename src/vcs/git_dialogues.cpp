#include "vcs/git_dialogues.hpp"

#include <string_view>

#include "base/python_text.hpp"
#include "base/terminal_text.hpp"
#include "vcs/change_capture.hpp"
#include "vcs/git_text.hpp"

namespace vcs {

namespace {

const std::string kBannerRule(60, '=');
const std::string kMessageRule(40, '-');
constexpr std::string_view kGitOutputPrefix = "Git output: ";
constexpr std::string_view kGitNotFound = "Git command not found. Please ensure Git is installed.";

// git's words, the AI's message, file names and contents come from outside: what a dialogue
// prints of them shows control characters visibly, so no escape sequence reaches the terminal.
using base::printable_text;

void show_git_output(Console& console, std::string_view output) {
    if (!output.empty())
        console.show(std::string(kGitOutputPrefix) + printable_text(python_text::strip(output)));
}

void say_outside(Console& console, std::string_view key, std::string_view text) {
    console.say(key, printable_text(text));
}

// The hint for a failed push, recognised by phrases in git's error text; the first match wins.
std::optional<std::string_view> push_hint_key(std::string_view error) {
    // Only ASCII letters occur in the phrases, so ASCII case folding finds what str.lower() would.
    const std::string lowered = python_text::ascii_lower(error);
    if (lowered.find("nothing to push") != std::string::npos) return "git_push_nothing_to_push";
    if (lowered.find("authentication failed") != std::string::npos ||
        lowered.find("permission denied") != std::string::npos) {
        return "git_push_auth_error";
    }
    if (lowered.find("no such branch") != std::string::npos) return "git_push_branch_error";
    return std::nullopt;
}

enum class MessageChoice { kAccept, kDecline, kRegenerate };

// Asks until the answer is one the accept question knows.
MessageChoice ask_about_message(Console& console) {
    while (true) {
        const std::string answer = console.ask("git_commit_prompt_accept");
        if (answer.empty() || answer == "y" || answer == "yes") return MessageChoice::kAccept;
        if (answer == "n" || answer == "no") return MessageChoice::kDecline;
        if (answer == "r" || answer == "regenerate") return MessageChoice::kRegenerate;
        console.say("invalid_menu_choice");
    }
}

}  // namespace

void show_banner(Console& console, std::string_view title_key) {
    console.show("\n" + kBannerRule);
    console.say(title_key);
    console.show(kBannerRule);
}

bool is_yes(std::string_view answer) {
    return answer.empty() || answer == "y" || answer == "yes" || answer == "是";
}

std::optional<std::string> staged_diff_to_commit(Console& console, CommitSteps& steps,
                                                 std::string_view staging_notice) {
    std::optional<std::string> staged = steps.staged_changes();
    if (!staged) {
        console.pause();
        return std::nullopt;
    }
    if (!python_text::is_blank(*staged)) return staged;

    console.say("git_commit_no_staged_changes");
    const std::optional<std::string> unstaged = steps.unstaged_changes();
    if (!unstaged) {
        console.pause();
        return std::nullopt;
    }
    if (python_text::is_blank(*unstaged)) {
        console.say("git_commit_no_changes");
        console.pause();
        return std::nullopt;
    }
    console.say("git_commit_found_unstaged");
    console.show(printable_text(*unstaged));
    if (!is_yes(console.ask("git_commit_stage_all_question"))) {
        console.say("git_commit_cancelled");
        console.pause();
        return std::nullopt;
    }
    if (!staging_notice.empty()) console.show(staging_notice);
    if (!steps.stage_all_changes()) {
        console.pause();
        return std::nullopt;
    }
    staged = steps.staged_changes();
    if (!staged || python_text::is_blank(*staged)) {
        console.say("git_commit_no_changes");
        console.pause();
        return std::nullopt;
    }
    return staged;
}

std::optional<std::string> agreed_message(Console& console, CommitSteps& steps,
                                          const std::string& staged) {
    while (true) {
        std::optional<std::string> message = steps.commit_message(staged);
        if (!message) {
            console.say("git_commit_cancelled");
            console.pause();
            return std::nullopt;
        }
        console.show("");
        console.say("git_commit_message_generated");
        console.show(kMessageRule);
        console.show(printable_text(*message));
        console.show(kMessageRule);
        switch (ask_about_message(console)) {
            case MessageChoice::kAccept:
                return message;
            case MessageChoice::kDecline:
                console.say("git_commit_cancelled");
                console.pause();
                return std::nullopt;
            case MessageChoice::kRegenerate:
                console.say("git_commit_message_regenerated");
                break;
        }
    }
}

void commit_with_message(GitRunner& git, Console& console, CommitSteps& steps,
                         const std::string& message) {
    try {
        // Once git has committed, the commit is reported as made whatever bytes git wrote.
        const GitOutput result = git.run({"commit", "-m", message}, Decoding::kReplacingUtf8);
        console.show("");
        console.say("git_commit_success");
        show_git_output(console, result.output);
        console.show("");
        if (is_yes(console.ask("git_commit_push_question"))) {
            steps.push_to_remote();  // ends with its own pause
            return;
        }
        console.pause();
    } catch (const GitFailure& failure) {
        say_outside(console, "git_commit_error", git_error_text(failure, git));
        console.pause();
    }
}

void commit_dialogue(GitRunner& git, Console& console, CommitSteps& steps) {
    show_banner(console, "git_commit");
    try {
        console.show("正在检查更改...");
        const std::optional<std::string> staged =
            staged_diff_to_commit(console, steps, "正在暂存所有更改...");
        if (!staged) return;
        console.show("发现以下更改：\n" + printable_text(*staged) + "\n");
        const std::optional<std::string> message = agreed_message(console, steps, *staged);
        if (!message) return;
        commit_with_message(git, console, steps, *message);
    } catch (const Failure& failure) {
        say_outside(console, "git_commit_error", failure.text());
        console.pause();
    }
}

void push_dialogue(GitRunner& git, Console& console) {
    show_banner(console, "git_push_to_remote");
    try {
        console.show("正在检查远程仓库配置...");
        // Decoded leniently: what git lists or pushes is reported even when its bytes are odd.
        const GitOutput remotes = git.run({"remote", "-v"}, Decoding::kReplacingUtf8);
        if (python_text::is_blank(remotes.output)) {
            console.say("git_push_no_remote");
            console.pause();
            return;
        }
        console.say("git_push_remote_found");
        console.show(printable_text(hide_url_credentials(remotes.output)));
        if (!is_yes(console.ask("git_push_confirm"))) {
            console.say("git_push_cancelled");
            console.pause();
            return;
        }
        console.say("git_pushing");
        const GitOutput result = git.run({"push"}, Decoding::kReplacingUtf8);
        console.say("git_push_success");
        show_git_output(console, result.output);
        console.pause();
    } catch (const GitFailure& failure) {
        const std::string error = git_error_text(failure, git);
        say_outside(console, "git_push_error", error);
        if (auto hint = push_hint_key(error)) console.say(*hint);
        console.pause();
    } catch (const ProgramNotFound&) {
        console.say("git_push_error", kGitNotFound);
        console.pause();
    } catch (const Failure& failure) {
        say_outside(console, "git_push_error", failure.text());
        console.pause();
    }
}

void reset_dialogue(GitRunner& git, Console& console) {
    show_banner(console, "git_reset_warning");
    const std::string answer = console.ask("git_reset_confirm");
    if (answer == "y" || answer == "yes" || answer == "是") {
        try {
            // No encoding is named for the reset: the platform's default one reads its output.
            const GitOutput result =
                git.run({"reset", "--hard", "HEAD"}, Decoding::kReplacingLocale);
            console.say("git_reset_success");
            show_git_output(console, result.output);
        } catch (const GitFailure& failure) {
            say_outside(console, "git_reset_error", git_error_text(failure, git));
        } catch (const ProgramNotFound&) {
            console.say("git_reset_error", kGitNotFound);
        } catch (const Failure& failure) {
            say_outside(console, "git_reset_error", failure.text());
        }
    } else {
        console.say("git_reset_cancelled");
    }
    console.pause();
}

}  // namespace vcs
