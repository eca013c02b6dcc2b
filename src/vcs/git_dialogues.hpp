// The commit, push and hard-reset dialogues. Each ends every outcome it handles with one
// press-Enter pause; an interrupt ends it at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vcs/host.hpp"

namespace vcs {

// The operations the commit dialogue builds on, as the module offers them to its callers (so a
// replaced operation is the one the dialogue uses). Each may throw HostError.
class CommitSteps {
  public:
    virtual std::optional<std::string> staged_changes() = 0;
    virtual std::optional<std::string> unstaged_changes() = 0;
    virtual bool stage_all_changes() = 0;
    // The AI's message for the diff, or nothing after the generator printed why not.
    virtual std::optional<std::string> commit_message(const std::string& diff) = 0;
    virtual void push_to_remote() = 0;

  protected:
    ~CommitSteps() = default;
};

// The commit dialogues' shared steps. Each one that ends the dialogue has shown its pause.

// The banner: the title's catalogue text between two rules.
void show_banner(Console& console, std::string_view title_key);

// Yes/no questions whose default is yes.
bool is_yes(std::string_view answer);

// Makes sure something is staged, offering to stage everything (after `staging_notice`, when not
// empty); the staged diff, or nothing when the dialogue has ended.
std::optional<std::string> staged_diff_to_commit(Console& console, CommitSteps& steps,
                                                 std::string_view staging_notice);

// Shows the AI's message for `staged` until the user accepts one; nothing when the dialogue has
// ended.
std::optional<std::string> agreed_message(Console& console, CommitSteps& steps,
                                          const std::string& staged);

// Commits with `message` and offers the push; a commit git refuses is reported.
void commit_with_message(GitRunner& git, Console& console, CommitSteps& steps,
                         const std::string& message);

void commit_dialogue(GitRunner& git, Console& console, CommitSteps& steps);
void push_dialogue(GitRunner& git, Console& console);
void reset_dialogue(GitRunner& git, Console& console);

}  // namespace vcs
