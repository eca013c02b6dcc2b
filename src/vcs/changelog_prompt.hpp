// The instruction that asks the AI service for an end-user changelog. It comes in a Chinese and
// an English version; the commit records go between the opening and the closing.
#pragma once

#include <string>
#include <string_view>

namespace vcs {

struct ChangelogPrompt {
    std::string_view opening;
    std::string_view closing;
};

// The Chinese version for the language code "zh", the English one for every other code.
const ChangelogPrompt& changelog_prompt(std::string_view language);

// One commit as the instruction lists it. The labels stay Chinese in both versions.
std::string changelog_record_text(std::string_view author, std::string_view date,
                                  std::string_view message);

}  // namespace vcs
