// The context-enhanced commit dialogue: the AI first picks the project files that matter for the
// staged diff, then writes the message from the diff, those files and the project tree.
#pragma once

#include <string>
#include <string_view>

#include "vcs/git_dialogues.hpp"
#include "vcs/host.hpp"

namespace vcs {

// What the enhanced dialogue needs beyond the plain commit's operations. The engine that lists,
// chooses and reads the project files lives behind these calls, one per run; `commit_message`
// writes the message from the diff with the files read and the engine's project tree.
class EnhancedCommitSteps : public CommitSteps {
  public:
    virtual void build_engine() = 0;
    // Lists the project (under the dialogue's spinner).
    virtual void list_project() = 0;
    // Has the AI choose the files for `request`; false when it chose none (the engine has said
    // why).
    virtual bool choose_files(const std::string& request) = 0;
    // Reads the chosen files (under the dialogue's spinner).
    virtual void read_chosen_files() = 0;
    // The plain commit dialogue, which takes over when no file was chosen.
    virtual void plain_commit() = 0;
    // `diff` as it may be sent to the AI service (boundary::withheld_environment_content).
    virtual std::string sent_diff(std::string_view diff) = 0;

  protected:
    ~EnhancedCommitSteps() = default;
};

// How much of the staged diff the file choice sees, in characters.
inline constexpr size_t kSelectionDiffChars = 2000;

// The file-choice request for the staged diff as it may be sent: the fixed question, its first
// kSelectionDiffChars characters and a line feed.
std::string file_selection_request(std::string_view sent_staged);

void enhanced_commit_dialogue(GitRunner& git, Console& console, EnhancedCommitSteps& steps);

}  // namespace vcs
