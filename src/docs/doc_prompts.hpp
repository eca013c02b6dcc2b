// The fixed texts of the documentation generator's two AI requests: the choice of files and the
// document itself, each with a Chinese and an English version.
#pragma once

#include <string_view>

namespace docs {

// The description of a document type that the file selection names ("readme", "api",
// "structure"); a type without a row gets the plain word for documentation.
std::string_view document_type_description(std::string_view doc_type, bool chinese);

// The file selection's system message is `head` + description + `before_list` + the file list
// text + `instruction` + `language_line` + "\n"; its user message is `user_before` +
// description + `user_after`.
struct SelectionTexts {
    std::string_view head;
    std::string_view before_list;
    std::string_view instruction;
    std::string_view language_line;
};
SelectionTexts selection_system_texts(bool chinese);

struct SelectionRequestTexts {
    std::string_view user_before;
    std::string_view user_after;
};
SelectionRequestTexts selection_user_texts(bool english);

// The document request's system message is the instruction of the type, then the language
// line, then "\n". "readme" and "api" have their own instructions; every other type gets the
// structure instruction.
std::string_view document_instruction(std::string_view doc_type, bool chinese);
std::string_view document_language_line(bool chinese);

// The document request's user message: `header`, "\n\n", the file blocks, "\n\n", `closing`.
struct DocumentFrame {
    std::string_view header;
    std::string_view closing;
};
DocumentFrame document_frame(bool english);

}  // namespace docs
