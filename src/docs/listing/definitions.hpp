// The class and function definitions that a project listing shows beside a source file, found
// with expressions in the interpreter's `re` dialect, run on RE2 through the shared
// translation (base/python_regex).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"

namespace listing {

// One expression and how a name it captures is written: `before` + name + `after`. The name is
// the first capturing group that took part in the match and is not empty.
struct DefinitionPattern {
    std::string_view expression;  // interpreter's dialect
    bool multi_line = false;      // re.MULTILINE
    std::string_view before;
    std::string_view after;
};

// The expressions of a family of languages, chosen by file suffix.
struct DefinitionFamily {
    std::span<const std::string_view> suffixes;  // lower case, with the leading dot
    DefinitionPattern class_like;
    DefinitionPattern function_like;
    std::span<const std::string_view> excluded_functions;  // names never taken as functions
};

// A listing's rules: every class-like text, then every function-like text, in text order,
// repeats dropped when `distinct`, at most `limit` texts.
struct DefinitionRules {
    std::span<const DefinitionFamily> families;
    std::size_t limit = 0;
    bool distinct = false;
};

// The documentation generators' rules: Python classes and functions defined at a line start,
// JavaScript and TypeScript classes and functions anywhere; at most ten texts such as
// "class Widget", "def run()" and "function render()".
const DefinitionRules& documentation_definitions();

// The prompt assistant's rules: eight language families (Python, JavaScript and TypeScript,
// Java, C#, PHP, Go, Rust, C and C++), bare names, repeats dropped, at most 20.
const DefinitionRules& prompt_definitions();

// The family of a lower-cased suffix, or none.
const DefinitionFamily* family_of(const DefinitionRules& rules, std::string_view suffix);

// The definitions in a text (decoded as the host reads source files).
std::vector<std::string> definitions_in_text(std::string_view text, const DefinitionFamily& family,
                                             const DefinitionRules& rules,
                                             base::Interrupt& interrupt);

// How much of a file a listing reads for its comments and definitions: the start of a huge file
// holds what the AI service needs to choose it, and reading all of it would cost every listing
// its size in time and memory.
inline constexpr std::size_t kListedSourceBytes = std::size_t{4} << 20;

// The definitions of a file whose lower-cased suffix is `suffix`. Only a regular file is read
// (links followed), its first kListedSourceBytes, decoded as UTF-8 with undecodable bytes
// dropped and universal line ends; a suffix without a family, or a file that cannot be read,
// gives an empty list.
// `known_regular`: a directory listing already saw a regular file.
std::vector<std::string> definitions_in_file(const std::string& path, std::string_view suffix,
                                             const DefinitionRules& rules,
                                             base::Interrupt& interrupt,
                                             bool known_regular = false);

}  // namespace listing
