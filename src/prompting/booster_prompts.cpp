/*
 * Holds the assistant's fixed texts to the AI service and hands them out through accessors that
 * return views of, or references to, data with static storage. Stage one pairs the selection
 * instruction and its language line with the SelectionRequest pieces and the ListingLabels. Stage
 * two looks up an AnswerMode by name, falling back to kConciseMode, adds the language line chosen
 * by chinese and writes_prompt, and frames the tree, diff and files with AnswerFrame. The
 * file-name request uses its own instruction, language line, opening and closing.
 */
#include "prompting/booster_prompts.hpp"

namespace prompting {

namespace {

// The JSON shape spelled out here, an object with a "files" array and a "reason" string, is the
// form the reply is asked to take; renaming those keys changes what any reader of the reply must
// expect.
constexpr std::string_view kSelectionInstruction =
    "你是一个代码分析助手。用户会提供一个任务提示词和项目的文件列表（包含文件中的函数/"
    "类定义和注释信息）。\n"
    "你需要分析这个提示词，然后从文件列表中选择最相关的文件。\n"
    "\n"
    "文件列表格式说明：\n"
    "- 每个文件会显示其路径\n"
    "- 如果是代码文件，会显示其中的函数、类、方法等定义\n"
    "- 如果有注释，会显示部分注释内容作为参考\n"
    "\n"
    "请严格按照以下JSON格式返回：\n"
    "{\n"
    "    \"files\": [\"file1.py\", \"file2.py\", ...],\n"
    "    \"reason\": \"选择这些文件的原因\"\n"
    "}\n"
    "\n"
    "注意：\n"
    "1. 只返回JSON格式，不要有其他文字\n"
    "2. files数组中的文件路径必须从提供的文件列表中选择（只填写路径部分，如\"src/main.py\"）\n"
    "3. 选择最多7-8个最相关的文件（严格限制，数字越小越好）\n"
    "4. 优先选择代码文件，避免选择配置文件或文档文件（除非任务明确需要）\n"
    "5. 充分利用函数/类定义和注释信息来判断文件的相关性\n"
    "6. ";

// In field order: the text before the task, the text between the task and the listing, and the
// closing after the listing.
constexpr SelectionRequest kSelectionRequest{
    "用户任务提示词：\n",
    "\n\n项目文件列表（包含定义和注释信息）：\n",
    "\n\n请分析并返回需要查看的文件路径。",
};

// The definitions and comments labels start with a two-space indent and a tree branch, so their
// lines sit under the path line.
constexpr ListingLabels kListingLabels{"📄 ", "  ├─ 定义: ", "  └─ 注释: "};

// The question, review and search texts end in an empty line, which sets off the language line
// appended after them; the two prompt texts end with a single line break.
constexpr std::string_view kQuestionText =
    "你是一个智能代码助手。用户会提供：\n"
    "1. 他们的问题\n"
    "2. 相关的代码文件内容\n"
    "\n"
    "你的任务是基于提供的代码文件内容，直接回答用户的问题。\n"
    "回答应该：\n"
    "1. 准确、具体、有帮助\n"
    "2. 引用相关代码片段作为依据\n"
    "3. 清晰地解释代码的逻辑和实现\n"
    "4. 如果问题与代码无关，请明确说明\n"
    "\n";

constexpr std::string_view kConciseQuestionText =
    "你是一个智能代码助手。用户会提供：\n"
    "1. 他们的问题\n"
    "2. 相关的代码文件内容\n"
    "\n"
    "你的任务是基于提供的代码文件内容，简洁地回答用户的问题。\n"
    "回答应该：\n"
    "1. 高度简洁，控制在3-5句话以内\n"
    "2. 直接给出答案，不需要过多解释\n"
    "3. 只在必要时引用关键代码片段\n"
    "4. 避免冗长的背景说明\n"
    "\n"
    "严格要求：保持简洁，直奔主题。\n"
    "\n";

constexpr std::string_view kReviewText =
    "你是一个专业的代码审查专家。用户会提供：\n"
    "1. 用户的审查要求或问题\n"
    "2. Git diff（暂存或未暂存的修改）\n"
    "3. 相关的代码文件内容作为上下文\n"
    "\n"
    "你的任务是基于提供的git diff和代码上下文，对代码修改进行专业审查。\n"
    "审查应该：\n"
    "1. 分析修改的目的和影响\n"
    "2. 指出潜在的问题、风险或改进建议\n"
    "3. 检查代码质量、性能、安全性等方面\n"
    "4. 评估修改是否符合最佳实践\n"
    "5. 提供具体的改进建议（如有必要）\n"
    "6. 如果用户有特定审查要求，重点关注这些方面\n"
    "\n";

constexpr std::string_view kConciseReviewText =
    "你是一个专业的代码审查专家。用户会提供：\n"
    "1. 用户的审查要求或问题\n"
    "2. Git diff（暂存或未暂存的修改）\n"
    "3. 相关的代码文件内容作为上下文\n"
    "\n"
    "你的任务是基于提供的git diff和代码上下文，对代码修改进行简洁的审查。\n"
    "审查应该：\n"
    "1. 高度简洁，控制在5-10句话以内\n"
    "2. 只指出最关键的问题或风险（如有）\n"
    "3. 不提供详细的代码示例或具体实现方案\n"
    "4. 快速评估修改是否合理\n"
    "5. 如果没有明显问题，简要说明修改看起来合理即可\n"
    "6. 如果用户有特定审查要求，聚焦在这些方面\n"
    "\n"
    "严格要求：保持简洁，避免冗长的解释。\n"
    "\n";

// The example inside is sent word for word as part of the instruction; it shows the "path:line"
// line, fenced code and short note the reply is asked to give for each match.
constexpr std::string_view kCodeSearchText =
    "你是一个代码搜索专家。用户会提供：\n"
    "1. 搜索需求或查询\n"
    "2. 相关的代码文件内容\n"
    "\n"
    "你的任务是根据用户的搜索需求，在提供的代码文件中查找相关的代码段。\n"
    "\n"
    "输出格式要求（非常重要）：\n"
    "每个找到的代码段必须严格按照以下格式输出：\n"
    "\n"
    "文件路径:行号\n"
    "```\n"
    "代码内容\n"
    "```\n"
    "简要说明\n"
    "\n"
    "例如：\n"
    "src/main.py:45\n"
    "```python\n"
    "def process_data(input_data):\n"
    "    return input_data.strip()\n"
    "```\n"
    "数据处理函数\n"
    "\n"
    "重要规则：\n"
    "1. 文件路径必须是相对路径（相对于项目根目录）\n"
    "2. 必须包含准确的行号\n"
    "3. 路径和行号之间用冒号(:)分隔，格式为 \"路径:行号\"\n"
    "4. 代码段要完整且有上下文\n"
    "5. 每个代码段都要有简要说明其用途\n"
    "6. 如果找到多个相关代码段，按相关性排序\n"
    "7. 如果没找到相关代码，明确说明\n"
    "\n";

// The prompt modes' system text: opening, instruction, closing.
constexpr std::string_view kDetailedPromptText =
    "你是一个提示词工程专家。用户会提供：\n"
    "1. 他们的原始任务提示词\n"
    "2. 相关的代码文件内容\n"
    "\n"
    "你的任务是生成一个增强版的提示词，这个提示词应该：\n"
    "1. 包含原始任务的核心意图\n"
    "2. 融入相关代码的上下文信息\n"
    "3. 明确技术栈和实现细节\n"
    "4. 提供具体的实现建议和代码示例\n"
    "5. 清晰、具体、可执行\n"
    "6. 适合直接发给AI助手使用"
    "\n\n只返回增强后的提示词内容，不要有其他说明文字。\n";

// Used only through kConciseMode, so it serves both the concise prompt mode and any mode name not
// in kModes.
constexpr std::string_view kConcisePromptText =
    "你是一个提示词工程专家。用户会提供：\n"
    "1. 他们的原始任务提示词\n"
    "2. 相关的代码文件内容\n"
    "\n"
    "你的任务是生成一个简洁的增强版提示词，这个提示词应该：\n"
    "1. 包含原始任务的核心意图\n"
    "2. 提及相关的关键文件和技术栈\n"
    "3. 保持高度简洁，不超过5-8句话\n"
    "4. 绝对禁止：提供任何代码实现细节、具体步骤、实现建议或方案\n"
    "5. 只描述\"要做什么\"和\"相关上下文\"，不描述\"怎么做\"\n"
    "6. 适合直接发给AI助手，让AI自主决定所有实现细节\n"
    "\n"
    "严格要求：简洁版提示词长度应控制在原始提示词的2-3倍以内，重点是上下文而非实现方案。"
    "\n\n只返回增强后的提示词内容，不要有其他说明文字。\n";

// The two prompt modes share kPromptHeading and kCodeFiles; the review modes use kContextFiles.
constexpr std::string_view kQuestionHeading = "用户问题：\n";
constexpr std::string_view kReviewHeading = "用户审查要求：\n";
constexpr std::string_view kPromptHeading = "原始提示词：\n";
constexpr std::string_view kCodeFiles = "相关代码文件：\n";
constexpr std::string_view kContextFiles = "相关代码文件（作为上下文）：\n";

// Both question modes show this spinner text; the two prompt modes give an empty view instead.
constexpr std::string_view kAnswering = "AI正在回答问题...";

// answer_mode searches these pairs in order, so a repeated name would only ever reach its first
// entry.
struct NamedMode {
    std::string_view name;
    AnswerMode mode;
};

// Each entry follows AnswerMode's field order: system, writes_prompt, request_heading, shows_diff,
// files_heading, closing, spinner. Only the two diff_review entries set shows_diff, and only
// "detailed" sets writes_prompt.
constexpr NamedMode kModes[] = {
    {"question",
     {kQuestionText, false, kQuestionHeading, false, kCodeFiles,
      "\n\n请基于以上代码内容回答用户的问题。", kAnswering}},
    {"question_concise",
     {kConciseQuestionText, false, kQuestionHeading, false, kCodeFiles,
      "\n\n请简洁地回答用户的问题。", kAnswering}},
    {"diff_review",
     {kReviewText, false, kReviewHeading, true, kContextFiles, "\n\n请基于以上信息审查代码修改。",
      "AI正在审查代码修改..."}},
    {"diff_review_concise",
     {kConciseReviewText, false, kReviewHeading, true, kContextFiles,
      "\n\n请简洁地审查这些代码修改。", "AI正在快速审查代码修改..."}},
    {"code_search",
     {kCodeSearchText, false, "用户搜索需求：\n", false, "代码文件内容：\n",
      "\n\n请根据用户需求查找相关的代码段，并严格按照要求的格式输出。", "AI正在搜索相关代码段..."}},
    {"detailed",
     {kDetailedPromptText,
      true,
      kPromptHeading,
      false,
      kCodeFiles,
      "\n\n请生成增强版提示词。",
      {}}},
};

// Kept out of kModes: a misspelled or unknown mode name gets this mode with no error.
constexpr AnswerMode kConciseMode{
    kConcisePromptText, true, kPromptHeading, false, kCodeFiles, "\n\n请生成增强版提示词。", {}};

// In AnswerFrame's field order; the tree and diff pieces open and close Markdown code fences, the
// diff's tagged "diff", and the last three are the per-file heading marker, the fence after a
// heading and the closing fence.
constexpr AnswerFrame kAnswerFrame{
    "\n\n项目结构：\n```\n",
    "\n```\n\n",
    "Git Diff（代码修改）：\n```diff\n",
    "\n```\n\n",
    "## ",
    "\n```\n",
    "\n```",
};

}  // namespace

// The objects behind these accessors have static storage, so callers may keep the returned views
// and references for the program's whole run.
std::string_view selection_instruction() { return kSelectionInstruction; }

std::string_view selection_language_line(bool chinese) {
    return chinese ? "请用中文回复。" : "Please respond in English.";
}

const SelectionRequest& selection_request() { return kSelectionRequest; }

const ListingLabels& listing_labels() { return kListingLabels; }

// The comparison is exact bytes, so case or stray spaces in `mode` lead to the fallback.
const AnswerMode& answer_mode(std::string_view mode) {
    for (const NamedMode& named : kModes) {
        if (named.name == mode) return named.mode;
    }
    return kConciseMode;
}

// Four results: writes_prompt picks the enhanced-prompt wording or the answer wording, chinese
// picks the language.
std::string_view answer_language_line(bool chinese, bool writes_prompt) {
    if (writes_prompt) {
        return chinese ? "请用中文生成增强提示词。"
                       : "Please generate the enhanced prompt in English.";
    }
    return chinese ? "请用中文回答用户问题。" : "Please answer the user's question in English.";
}

const AnswerFrame& answer_frame() { return kAnswerFrame; }

// -- The answer file's name
// ------------------------------------------------------------------------

std::string_view answer_name_instruction() {
    // The spaces that indent each later line and the run of spaces at the end are part of the text
    // sent; the language line follows straight after them.
    return "你是一个文件名生成助手。用户要求将AI的回答保存为Markdown文件。\n"
           "                    "
           "请根据回答的内容，生成一个简洁、描述性的Markdown文件名（不包含.md后缀）。\n"
           "                    文件名要求：\n"
           "                    1. 简洁明了，反映内容主题\n"
           "                    2. 使用连字符（-）连接单词，不要空格\n"
           "                    3. 全部使用小写字母\n"
           "                    4. 不超过4-5个单词\n"
           "                    5. 只返回文件名，不要其他任何内容\n"
           "                    \n"
           "                    ";
}

std::string_view answer_name_language_line(bool chinese) {
    return chinese ? "请用中文生成一个简洁的文件名。"
                   : "Please generate a concise filename in English.";
}

// Built once, on the first call, as a function-local static; both pieces carry indentation spaces
// that are sent as they are.
const AnswerNameRequest& answer_name_request() {
    static const AnswerNameRequest request{
        .opening =
            "请将以下AI回答内容生成一个合适的文件名：\n"
            "                    \n"
            "                    ",
        .closing =
            "\n"
            "                    \n"
            "                    只返回文件名（不包含.md后缀）。",
    };
    return request;
}

std::string_view default_answer_name_notice() { return "生成文件名失败，使用默认文件名..."; }

}  // namespace prompting
