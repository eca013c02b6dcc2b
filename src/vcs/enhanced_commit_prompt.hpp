// The request for a commit message written with project context: the diff, the chosen files and
// the project tree. The instructions are the same Chinese texts in every language; only the
// language line follows the current language.
#pragma once

#include <string_view>

namespace vcs {

// Each file text is cut to this many characters, unmarked.
inline constexpr size_t kContextFileChars = 1000;

struct EnhancedCommitPrompt {
    std::string_view instruction;  // the system message before the language line
    std::string_view chinese_line;
    std::string_view english_line;
    // The user message: before_tree, tree, before_diff, diff, before_files, the file sections
    // joined with "\n", closing.
    std::string_view before_tree;
    std::string_view before_diff;
    std::string_view before_files;
    std::string_view closing;
    // One file section: file_heading, path, before_text, text, after_text.
    std::string_view file_heading;
    std::string_view before_text;
    std::string_view after_text;
};

const EnhancedCommitPrompt& enhanced_commit_prompt();

}  // namespace vcs
