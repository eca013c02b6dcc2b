// The prompt assistant's answers in a Markdown file: the one file name in the working directory
// that a proposed name becomes, and the file's content.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace prompting {

// The name used when the AI service proposes none, or none that can be written.
inline constexpr std::string_view kDefaultAnswerName = "ai-answer.md";

// Longest answer-file name in bytes, numbering excluded: well inside the 255 bytes that file
// systems allow for one name.
inline constexpr std::size_t kMaxAnswerNameBytes = 200;

// A proposed name (already trimmed and without its code fence) as one plain file name that ends
// with ".md": path separators and the ".", ".." and empty parts between them go, the remaining
// parts are joined with "-", control and hidden format characters are removed and the name is cut
// to kMaxAnswerNameBytes on a character boundary; a name that comes to nothing (empty, blank, or
// ".md" alone) becomes kDefaultAnswerName. The result can never leave the directory.
std::string safe_answer_name(std::string_view proposed);

// The `number`-th variant of a safe name: the name itself for 0, else "-<number>" before ".md".
std::string numbered_answer_name(std::string_view name, std::size_t number);

// The answer file's content: a heading, a blank line, the answer and a line end.
std::string answer_document(std::string_view answer);

}  // namespace prompting
