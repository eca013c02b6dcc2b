// What the paged views of the history share: the screen, the commit count, and the loop that
// draws a page, asks for a command and moves between pages.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vcs/host.hpp"

namespace vcs {

// The terminal's screen.
class Screen {
  public:
    // Clears it; a failure to do so is ignored.
    virtual void clear() = 0;

  protected:
    ~Screen() = default;
};

// The text on a line of its own after an empty line, in one print.
std::string after_blank_line(std::string_view text);

// A message, then the pause.
void say_and_pause(Console& console, std::string_view key);

// git's standard output as UTF-8 text, its line ends as git wrote them: a "\r" in a commit's
// subject stays inside that commit's record. Output that is not UTF-8 fails with
// UndecodableOutput, unless `locale_fallback` is set: git then runs again with its output decoded
// in the platform's encoding.
std::string run_decoded(GitRunner& git, const std::vector<std::string>& arguments,
                        bool locale_fallback);

// The number of commits reachable from HEAD, read as `run_decoded` reads it.
long long count_commits(GitRunner& git, bool locale_fallback);

// One paged view: its catalogue texts, its page size, its rows and its own commands.
struct PagedView {
    std::string_view title_key;
    std::string_view page_info_key;
    std::string_view navigation_key;
    std::string_view command_key;
    long long per_page;
    // Prints the rows of the page that skips `skip` commits.
    std::function<void(long long skip)> show_rows;
    // A command beyond "q", "n" and "p": nothing when `command` is none of the view's own;
    // otherwise true to leave the view, false to draw the same page again.
    std::function<std::optional<bool>(const std::string& command)> own_command;
};

// Shows the loading line, takes the count from `count` and pages through the commits until the
// user leaves (no commits: a message and the pause). Ctrl-C ends the view quietly only while it
// asks for a command or carries one out; every failure passes to the caller.
void page_through(Console& console, Screen& screen, const PagedView& view,
                  const std::function<long long()>& count);

}  // namespace vcs
