#include "vcs/enhanced_commit.hpp"

#include <optional>

#include "base/python_text.hpp"
#include "base/terminal_text.hpp"

namespace vcs {

namespace {

// The second line is eight blanks, as the question has always been sent.
constexpr std::string_view kSelectionQuestion =
    "请分析这个git diff，并从项目文件列表中选择与这些修改最相关的文件。\n"
    "        \n"
    "这些文件应该包含：\n"
    "1. 被修改文件的相关依赖\n"
    "2. 受影响的调用方\n"
    "3. 相关的配置或测试文件\n"
    "\n"
    "Git Diff:\n";

}  // namespace

std::string file_selection_request(std::string_view sent_staged) {
    std::string request(kSelectionQuestion);
    request += python_text::head(sent_staged, kSelectionDiffChars);
    request += '\n';
    return request;
}

void enhanced_commit_dialogue(GitRunner& git, Console& console, EnhancedCommitSteps& steps) {
    show_banner(console, "git_commit_enhanced");
    try {
        const std::optional<std::string> staged = staged_diff_to_commit(console, steps, {});
        if (!staged) return;

        steps.build_engine();
        steps.list_project();
        // Withheld before the cut, so a cut never leaves an environment file's lines unrecognised.
        if (!steps.choose_files(file_selection_request(steps.sent_diff(*staged)))) {
            // The plain dialogue starts afresh and ends with its own pause.
            steps.plain_commit();
            return;
        }
        steps.read_chosen_files();

        // A regeneration asks for a new message only: the files stay those chosen and read.
        const std::optional<std::string> message = agreed_message(console, steps, *staged);
        if (!message) return;
        commit_with_message(git, console, steps, *message);
    } catch (const Failure& failure) {
        console.say("git_commit_error", base::printable_text(failure.text()));
        console.pause();
    }
}

}  // namespace vcs
