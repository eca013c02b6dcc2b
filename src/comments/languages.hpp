// The two fixed tables of the comment harvester: file suffix to language, and language to the
// regular expressions (the interpreter's dialect) that find its comments. The texts are exactly
// those the Python side shows; the harvester (`harvester.cpp`) compiles them for RE2 through
// base/python_regex.hpp.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace comments {

struct SuffixLanguage {
    std::string_view suffix;  // lower case, with its leading dot
    std::string_view language;
};

// A `single_line` or `multiline` value. `is_list` is false only where the table holds a single
// expression instead of a list (Python's single-line set); readers treat both alike.
struct ExpressionList {
    std::span<const std::string_view> expressions;
    bool is_list = true;
};

struct LanguagePatterns {
    std::string_view language;
    std::optional<ExpressionList> single_line;  // applied to one line at a time, no flags
    std::optional<ExpressionList> multiline;    // applied to the whole text, dot-all and multi-line
};

// Every suffix key in the order the Python mapping holds them.
std::span<const SuffixLanguage> suffix_table();

// Every language that has comment expressions, in the order of the Python mapping.
std::span<const LanguagePatterns> pattern_table();

// The language of a file name (the last path component): its suffix is the text from the last
// "." when that dot is neither the first nor the last character, lower-cased as Python does.
// `name` is the file-system encoding of the name.
std::optional<std::string_view> language_of_name(std::string_view name);

// The suffix of a file name as above, lower-cased as Python does, when that gives ASCII text of
// at most `longest` bytes (the only suffixes an ASCII key can equal); nothing otherwise.
std::optional<std::string> ascii_lowered_suffix(
    std::string_view name, std::size_t longest = std::numeric_limits<std::size_t>::max());

}  // namespace comments
