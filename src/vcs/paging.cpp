/*
 * Runs the shared paging loop for commit listings and offers small helpers. `page_through` gets
 * the commit count from its callback and, when there are none, says so and returns. Each round
 * `draw_page` clears the screen and hands `view.show_rows` the number of commits to skip. The
 * commands q, n and p leave or move; any other goes to the view's `own_command` when one is set.
 * `run_decoded` and `count_commits` read git's output as UTF-8, with an optional retry in the
 * platform's encoding.
 */
#include "vcs/paging.hpp"

#include "base/python_text.hpp"

namespace vcs {

namespace {

const std::string kPageRule(80, '=');
const std::string kPageLineRule(80, '-');

// `number` is the 1-based current page; `pages` is the total, rounded up.
struct Page {
    long long number;
    long long pages;
    long long commits;
};

void draw_page(Console& console, Screen& screen, const PagedView& view, const Page& page) {
    screen.clear();
    console.show("\n" + kPageRule);
    console.say(view.title_key);
    console.show(kPageRule);
    console.show(console.text(view.page_info_key, {{"current_page", page.number},
                                                   {"total_pages", page.pages},
                                                   {"total_commits", page.commits}}));
    console.show(kPageLineRule);
    // The rows start after the earlier pages' commits: page 3 at 10 a page skips 20.
    view.show_rows((page.number - 1) * view.per_page);
    console.show(kPageLineRule);
    console.say(view.navigation_key);
}

}  // namespace

std::string after_blank_line(std::string_view text) {
    std::string line(1, '\n');
    line.append(text);
    return line;
}

void say_and_pause(Console& console, std::string_view key) {
    console.say(key);
    console.pause();
}

// git runs a second time only when its output is not UTF-8 and `locale_fallback` is set; otherwise
// the UndecodableOutput reaches the caller.
std::string run_decoded(GitRunner& git, const std::vector<std::string>& arguments,
                        bool locale_fallback) {
    try {
        return git.run(arguments, Decoding::kStrictUtf8AsWritten).output;
    } catch (const UndecodableOutput&) {
        if (!locale_fallback) throw;
        return git.run(arguments, Decoding::kStrictLocaleAsWritten).output;
    }
}

long long count_commits(GitRunner& git, bool locale_fallback) {
    const std::string counted = run_decoded(git, {"rev-list", "--count", "HEAD"}, locale_fallback);
    const std::string_view trimmed = python_text::strip(counted);
    // Output that is not an integer throws Failure with the interpreter's message for int(), such
    // as for "abc".
    if (const std::optional<long long> count = python_text::parse_int(trimmed)) return *count;
    throw Failure("invalid literal for int() with base 10: '" + std::string(trimmed) + "'");
}

void page_through(Console& console, Screen& screen, const PagedView& view,
                  const std::function<long long()>& count) {
    console.show(after_blank_line(console.text("git_history_loading")));
    const long long commits = count();
    if (commits == 0) {
        say_and_pause(console, "git_history_no_commits");
        return;
    }
    // Pages are rounded up: 25 commits at 10 a page give 3.
    Page page{1, (commits + view.per_page - 1) / view.per_page, commits};
    bool leaving = false;
    while (!leaving) {
        draw_page(console, screen, view, page);
        // The command is read inside `interrupted_during`. `leaving`, set within the lambda, ends
        // the loop once that round's command is done.
        const bool interrupted = console.interrupted_during([&] {
            const std::string command = console.ask(view.command_key);
            if (command == "q") {
                leaving = true;
            } else if (command == "n") {
                if (page.number < page.pages) {
                    ++page.number;
                } else {
                    say_and_pause(console, "git_history_last_page");
                }
            } else if (command == "p") {
                if (page.number > 1) {
                    --page.number;
                } else {
                    say_and_pause(console, "git_history_first_page");
                }
            } else if (const std::optional<bool> leave =
                           view.own_command ? view.own_command(command) : std::nullopt) {
                leaving = *leave;
            } else {
                say_and_pause(console, "invalid_menu_choice");
            }
        });
        if (interrupted) {
            console.show(after_blank_line(console.text("program_cancelled")));
            return;
        }
    }
}

}  // namespace vcs
