// The prompt assistant's fixed instructions to the AI service: Chinese texts whose last line,
// the language line, follows the current language.
#pragma once

#include <string_view>

namespace prompting {

// -- Stage one: the AI service chooses the files -------------------------------------------------

// The file-selection instruction; it ends with "6. ", which the language line completes.
std::string_view selection_instruction();
// "请用中文回复。" or "Please respond in English.".
std::string_view selection_language_line(bool chinese);

// The pieces of the user text around the task text and the listing text.
struct SelectionRequest {
    std::string_view before_task;
    std::string_view before_listing;
    std::string_view closing;
};
const SelectionRequest& selection_request();

// The listing text's labels.
struct ListingLabels {
    std::string_view path;         // before the path
    std::string_view definitions;  // the definitions line, before the names
    std::string_view comments;     // the comments line, before the comment texts
};
const ListingLabels& listing_labels();

// -- Stage two: the answer ------------------------------------------------------------------------

// What one mode sends: the system text (the language line follows it), and the user message,
// built as `request_heading` + task text + the tree block + (the diff block) + `files_heading`
// + file block + `closing`.
struct AnswerMode {
    std::string_view system;
    bool writes_prompt;  // the prompt modes ask for a prompt, the others for an answer
    std::string_view request_heading;
    bool shows_diff;
    std::string_view files_heading;
    std::string_view closing;
    std::string_view spinner;  // a fixed spinner text; empty: the catalogue's generating text
};

// The mode named `mode`, compared exactly; any other text is the concise prompt mode.
const AnswerMode& answer_mode(std::string_view mode);

std::string_view answer_language_line(bool chinese, bool writes_prompt);

// The fixed pieces around the project tree and the diff.
struct AnswerFrame {
    std::string_view before_tree;  // "\n\n项目结构：\n```\n"
    std::string_view after_tree;   // "\n```\n\n"
    std::string_view before_diff;  // "Git Diff（代码修改）：\n```diff\n"
    std::string_view after_diff;   // "\n```\n\n"
    std::string_view file_heading;
    std::string_view file_fence;
    std::string_view file_end;
};
const AnswerFrame& answer_frame();

// -- The answer file's name
// ------------------------------------------------------------------------

// The file-name instruction; the language line follows it directly.
std::string_view answer_name_instruction();
// "请用中文生成一个简洁的文件名。" or "Please generate a concise filename in English.".
std::string_view answer_name_language_line(bool chinese);

// The user text around the beginning of the answer.
struct AnswerNameRequest {
    std::string_view opening;
    std::string_view closing;
};
const AnswerNameRequest& answer_name_request();

// Shown, in every language, when the default file name is used.
std::string_view default_answer_name_notice();

}  // namespace prompting
