/*
 * Builds the configuration wizard's display strings: rules, coloured status lines, centred
 * banners, masked keys and question prompts. Each function returns one finished string, usually
 * the text wrapped between a colour sequence and the reset, assembled by the local join helper.
 * Lengths come from python_text::length rather than byte counts.
 */
#include "setup/wizard_terminal.hpp"

#include "base/python_text.hpp"

namespace setup {

namespace {

std::string join(std::initializer_list<std::string_view> pieces) {
    std::string joined;
    for (std::string_view piece : pieces) joined.append(piece);
    return joined;
}

}  // namespace

std::string rule() { return std::string(kRuleWidth, '='); }

std::string status_line(Status status, std::string_view text) {
    switch (status) {
        case Status::success:
            return join({color::kGreen, "✓ ", text, color::kEnd});
        case Status::error:
            return join({color::kRed, "✗ ", text, color::kEnd});
        case Status::info:
            return join({color::kCyan, "ℹ ", text, color::kEnd});
        case Status::warning:
            return join({color::kYellow, "⚠ ", text, color::kEnd});
    }
    // Reached only for a value outside the four enumerators: the text is returned uncoloured and
    // without a sign.
    return std::string(text);
}

std::array<std::string, 3> banner_lines(std::string_view title) {
    const std::size_t length = python_text::length(title);
    // A title of 11 characters gives padding 49, split 24 left and 25 right; a title of 60 or more
    // gets no padding.
    const std::size_t padding = length < kRuleWidth ? kRuleWidth - length : 0;
    const std::string left(padding / 2, ' ');
    const std::string right(padding - padding / 2, ' ');
    const std::string bar = join({color::kHeader, color::kBold, rule(), color::kEnd});
    return {"\n" + bar, join({color::kHeader, color::kBold, left, title, right, color::kEnd}),
            bar + "\n"};
}

std::string masked_key(std::string_view key) {
    // A 20-character key becomes its first 8, "..." and last 4.
    if (python_text::length(key) <= 12) return "***";
    return join({python_text::head(key, 8), "...", python_text::tail(key, 4)});
}

std::string input_prompt(std::string_view prompt, std::optional<std::string_view> shown_default,
                         bool required) {
    // An empty default counts as none, so the required mark is shown instead of brackets.
    if (shown_default && !shown_default->empty()) {
        return join({color::kCyan, prompt, " [", *shown_default, "]: ", color::kEnd});
    }
    const std::string mark = required ? join({color::kRed, "*", color::kEnd}) : std::string();
    return join({color::kCyan, prompt, mark, ": ", color::kEnd});
}

std::string confirm_prompt(std::string_view prompt, bool default_yes) {
    return join({color::kCyan, prompt, " [", default_yes ? "Y/n" : "y/N", "]: ", color::kEnd});
}

}  // namespace setup
