// The fixed texts of the documentation-set generator: its three AI requests (the plan, the file
// rounds of one document, the document itself), each with a Chinese and an English version, and
// the fixed lines of the run and of its entry dialogue.
#pragma once

#include <array>
#include <string_view>

namespace docs {

// ---------------------------------------------------------------------------------------------
// The plan request

// The system message is `head` + the listing text + `instructions`.
struct PlanTexts {
    std::string_view head;
    std::string_view instructions;
    std::string_view analyzing_line;  // printed after the catalogue's analyzing line
    std::string_view spinner;
    std::string_view planned_before_count;  // "\n✓ ...", the count, `planned_after_count`
    std::string_view planned_after_count;
    std::string_view analysis_label;
    std::string_view too_few;
};
PlanTexts plan_texts(bool chinese);

// The plan request's user message.
std::string_view plan_user_message(bool english);

// The key of the plan reply's analysis.
std::string_view plan_analysis_key(bool english);

// Printed in every language when a reply is not JSON.
inline constexpr std::string_view kJsonParseFailed = "\n✗ JSON解析失败";

// ---------------------------------------------------------------------------------------------
// The file request of one round

// The system message is `before_title` + title + `before_round` + round number +
// `before_listing` + the listing text + `rules_before_title` + title + `rules_after_title`.
struct FileRequestTexts {
    std::string_view before_title;
    std::string_view before_round;
    std::string_view before_listing;
    std::string_view rules_before_title;
    std::string_view rules_after_title;
};
FileRequestTexts file_request_texts(bool chinese);

// The user message is `kFileRequestUserBefore` + title + `kFileRequestUserAfter`, in every
// language.
inline constexpr std::string_view kFileRequestUserBefore =
    "Please analyze and select files for generating the ";
inline constexpr std::string_view kFileRequestUserAfter = " document.";

// The key of the reply's need-more flag.
std::string_view need_more_key(bool english);

// The title a file request shows for an entry with neither a title nor a file name.
inline constexpr std::string_view kUntitledDocument = "文档";

// Printed in every language after a choice: the count between these two, then the reason.
inline constexpr std::string_view kChosenBeforeCount = "\n✓ AI选择了 ";
inline constexpr std::string_view kChosenAfterCount = " 个文件";
inline constexpr std::string_view kReasonLabel = "理由: ";

// ---------------------------------------------------------------------------------------------
// The document request

// The system message is `before_title` + title + `before_description` + description +
// `requirements`.
struct DocumentTexts {
    std::string_view before_title;
    std::string_view before_description;
    std::string_view requirements;
};
DocumentTexts document_texts(bool chinese);

// The user message is `prefix` + "\n\n" + file blocks + "\n\n" + context + `closing`.
struct DocumentFrameTexts {
    std::string_view prefix;
    std::string_view closing;
};
DocumentFrameTexts document_frame_texts(bool english);

// ---------------------------------------------------------------------------------------------
// The run

struct RunTexts {
    std::string_view step_one;
    std::string_view planning_failed;
    std::string_view plan_size;  // one "{}": the number of planned documents
    std::string_view description_label;
    std::string_view enter_prompt;
    std::string_view step_two;
};
RunTexts run_texts(bool chinese);

// Fixed in every language.
inline constexpr std::string_view kUnknownDocument = "未知文档";
inline constexpr std::string_view kNoFilesSkipped = "\n✗ 未选择文件，跳过此文档";
inline constexpr std::string_view kDocumentFailed = "文档生成失败";
inline constexpr std::string_view kViewedFilesHeading = "\n\n已查看的文件：\n";
inline constexpr std::string_view kGeneratedHeading = "\n生成的文档：";
inline constexpr std::string_view kLocationLabel = "\n文档位置: ";
inline constexpr std::string_view kTruncatedSuffix = "\n...(truncated)";
inline constexpr std::string_view kReadFailedPrefix = "# Read failed: ";

// ---------------------------------------------------------------------------------------------
// The entry dialogue

struct DialogueNotes {
    std::string_view heading;
    std::array<std::string_view, 4> notes;
};
DialogueNotes dialogue_notes(bool chinese);

}  // namespace docs
