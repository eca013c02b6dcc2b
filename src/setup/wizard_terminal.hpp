// The configuration wizard's terminal layer: its colours, its banner and status lines, and the
// prompts of its questions. Plain C++: what is shown, never how it is read.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace setup {

// The wizard writes ANSI colours on every platform, whether or not the output is a terminal.
namespace color {
inline constexpr std::string_view kHeader = "\x1b[95m";  // the only magenta
inline constexpr std::string_view kBlue = "\x1b[94m";
inline constexpr std::string_view kCyan = "\x1b[96m";
inline constexpr std::string_view kGreen = "\x1b[92m";
inline constexpr std::string_view kYellow = "\x1b[93m";
inline constexpr std::string_view kRed = "\x1b[91m";
inline constexpr std::string_view kBold = "\x1b[1m";
inline constexpr std::string_view kUnderline = "\x1b[4m";
inline constexpr std::string_view kEnd = "\x1b[0m";  // resets colour and attributes
}  // namespace color

// The members of the `Colors` namespace class, in declaration order.
struct NamedColor {
    std::string_view name;
    std::string_view sequence;
};
inline constexpr std::array<NamedColor, 9> kColors = {{
    {"HEADER", color::kHeader},
    {"BLUE", color::kBlue},
    {"CYAN", color::kCyan},
    {"GREEN", color::kGreen},
    {"YELLOW", color::kYellow},
    {"RED", color::kRed},
    {"BOLD", color::kBold},
    {"UNDERLINE", color::kUnderline},
    {"END", color::kEnd},
}};

// The width of the wizard's rules and of the field its banner titles are centred in.
inline constexpr std::size_t kRuleWidth = 60;

// 60 "=".
std::string rule();

enum class Status { success, error, info, warning };

// One coloured status line: colour, sign, text, reset.
std::string status_line(Status status, std::string_view text);

// The three lines of a banner: an empty line and a rule, the title centred in 60 characters
// (the odd space on the right; a longer title whole), a rule and an empty line.
std::array<std::string, 3> banner_lines(std::string_view title);

// An API key as the wizard shows a stored one: its first 8 characters, "..." and its last 4;
// "***" alone for a key of 12 characters or fewer, which would give too much of itself away.
std::string masked_key(std::string_view key);

// The prompt of a free-text question: the shown default in brackets, else the prompt with a red
// "*" when an answer is required.
std::string input_prompt(std::string_view prompt, std::optional<std::string_view> shown_default,
                         bool required);

// The prompt of a yes/no question, with the default in capitals.
std::string confirm_prompt(std::string_view prompt, bool default_yes);

}  // namespace setup
