// The instruction that asks the AI service for a bilingual conventional commit message. It is
// the same in every language; the diff goes between its two halves.
#pragma once

#include <string_view>

namespace vcs {

// Everything before the diff: the head, the custom instructions and the output rules.
extern const std::string_view kCommitPromptBeforeDiff;
// Everything after the diff: the format rules.
extern const std::string_view kCommitPromptAfterDiff;

}  // namespace vcs
