#include "vcs/enhanced_commit_prompt.hpp"

namespace vcs {

namespace {

// clang-format off: each line of the instructions stays whole.
constexpr std::string_view kInstruction =
    "你是一个专业的Git提交信息生成专家。用户会提供：\n"
    "1. Git diff（代码修改）\n"
    "2. 相关的代码文件内容作为上下文\n"
    "3. 项目结构\n"
    "\n"
    "你的任务是基于提供的git diff和代码上下文，生成高质量的conventional commit message。\n"
    "\n"
    "生成的提交信息应该：\n"
    "1. 遵循conventional commits格式\n"
    "2. 准确描述修改的内容和目的\n"
    "3. 考虑修改对相关文件和模块的影响\n"
    "4. 指出潜在的影响范围或需要注意的地方\n"
    "5. 生成英文和中文两个版本，英文在上，中文在下，用换行分隔\n"
    "\n";

constexpr std::string_view kClosing =
    "\n"
    "\n"
    "请基于以上信息生成conventional commit message。\n"
    "\n"
    "格式要求：\n"
    "1. 使用conventional commits格式（type(scope): description）\n"
    "2. 英文版本在前，中文版本在后\n"
    "3. 每个版本不超过50字符的标题\n"
    "4. 可以包含简要的变更说明\n"
    "5. 带上修改可能会导致的问题和需要检查的地方\n"
    "\n"
    "必须生成英文和中文两个版本，换行隔开每个语言的版本，提交信息要简洁，英文在上中文在下";
// clang-format on

constexpr EnhancedCommitPrompt kPrompt{
    kInstruction,
    "请用中文生成提交信息。",
    "Please generate commit message in English.",
    "项目结构：\n```\n",
    "\n```\n\nGit Diff（代码修改）：\n```diff\n",
    "\n```\n\n相关代码文件（作为上下文）：\n",
    kClosing,
    "## ",
    "\n```\n",
    "\n```",
};

}  // namespace

const EnhancedCommitPrompt& enhanced_commit_prompt() { return kPrompt; }

}  // namespace vcs
