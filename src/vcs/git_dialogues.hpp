// The commit, push and hard-reset dialogues. Each ends every outcome it handles with one
// press-Enter pause; an interrupt ends it at once.
#pragma once

#include <optional>
#include <string>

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

void commit_dialogue(GitRunner& git, Console& console, CommitSteps& steps);
void push_dialogue(GitRunner& git, Console& console);
void reset_dialogue(GitRunner& git, Console& console);

}  // namespace vcs
