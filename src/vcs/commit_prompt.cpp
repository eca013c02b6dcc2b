/*
 * Holds the fixed instruction that asks the AI service for a commit message, split into the text
 * before the diff and the text after it, so a caller places the diff between them with no
 * formatting step. The part before the diff asks for a bilingual conventional-commit message and
 * lists output rules. It ends with an empty line, so the diff starts on a line of its own. The
 * part after the diff opens with two line feeds, so at least one blank line follows the diff
 * before the format rules. Both parts are exposed as string views over character arrays with
 * static storage, which stay valid for the whole run.
 */
#include "vcs/commit_prompt.hpp"

namespace vcs {

namespace {

// clang-format off: each line of the instruction stays whole.
constexpr char kBeforeDiff[] =
    // The head.
    "# Conventional Commit Message Generator\n"
    "## System Instructions\n"
    "You are an expert Git commit message generator that creates conventional commit messages "
    "based on staged changes. Analyze the provided git diff output and generate appropriate "
    "conventional commit messages following the specification.\n"
    "\n"
    // Custom instructions: the bilingual message. They are asked in both languages because a real
    // model, asked in one, still puts lines of the other into every message it writes here.
    "\n"
    "自定义指令：生成中文和英文两个版本的提交信息，每个版本都要简洁明了，英文在上中文在下，用换行分"
    "隔。\n"
    "格式要求：\n"
    "1. 使用conventional commits格式\n"
    "2. 英文版本在前，中文版本在后\n"
    "3. 每个版本不超过50字符的标题\n"
    "4. 可以包含简要的变更说明\n"
    "\n"
    "请分析以下git diff内容并生成合适的提交信息："
    // Output rules; the diff follows on a line of its own after an empty line.
    "\n"
    "\n"
    "## CRITICAL: Commit Message Output Rules\n"
    "- DO NOT include any memory bank status indicators like \"[Memory Bank: Active]\" or "
    "\"[Memory Bank: Missing]\"\n"
    "- DO NOT include any task-specific formatting or artifacts from other rules\n"
    "- ONLY Generate a clean conventional commit message as specified below\n"
    "\n"
    "## Git Context\n"
    "The following git diff shows the changes to be committed:\n"
    "\n";

// The format rules.
constexpr char kAfterDiff[] =
    "\n"
    "\n"
    "## Conventional Commits Format\n"
    "Generate commit messages following this exact structure:\n"
    "```\n"
    "<type>[optional scope]: <description>\n"
    "[optional body]\n"
    "[optional footer(s)]\n"
    "```\n"
    "\n"
    "### Core Types (Required)\n"
    "- **feat**: New feature or functionality (MINOR version bump)\n"
    "- **fix**: Bug fix or error correction (PATCH version bump)\n"
    "\n"
    "### Additional Types (Extended)\n"
    "- **docs**: Documentation changes only\n"
    "- **style**: Code style changes (whitespace, formatting, semicolons, etc.)\n"
    "- **refactor**: Code refactoring without feature changes or bug fixes\n"
    "- **perf**: Performance improvements\n"
    "- **test**: Adding or fixing tests\n"
    "- **build**: Build system or external dependency changes\n"
    "- **ci**: CI/CD configuration changes\n"
    "- **chore**: Maintenance tasks, tooling changes\n"
    "- **revert**: Reverting previous commits\n"
    "\n"
    "### Scope Guidelines\n"
    "- Use parentheses: `feat(api):`, `fix(ui):`\n"
    "- Common scopes: `api`, `ui`, `auth`, `db`, `config`, `deps`, `docs`\n"
    "- For monorepos: package or module names\n"
    "- Keep scope concise and lowercase\n"
    "\n"
    "### Description Rules\n"
    "- Use imperative mood (\"add\" not \"added\" or \"adds\")\n"
    "- Start with lowercase letter\n"
    "- No period at the end\n"
    "- Maximum 50 characters\n"
    "- Be concise but descriptive\n"
    "\n"
    "### Body Guidelines (Optional)\n"
    "- Start one blank line after description\n"
    "- Explain the \"what\" and \"why\", not the \"how\"\n"
    "- Wrap at 72 characters per line\n"
    "- Use for complex changes requiring explanation\n"
    "\n"
    "### Footer Guidelines (Optional)\n"
    "- Start one blank line after body\n"
    "- **Breaking Changes**: `BREAKING CHANGE: description`\n"
    "\n"
    "## Analysis Instructions\n"
    "When analyzing staged changes:\n"
    "1. Determine Primary Type based on the nature of changes\n"
    "2. Identify Scope from modified directories or modules\n"
    "3. Craft Description focusing on the most significant change\n"
    "4. Determine if there are Breaking Changes\n"
    "5. For complex changes, include a detailed body explaining what and why\n"
    "6. Add appropriate footers for issue references or breaking changes\n"
    "\n"
    "For significant changes, include a detailed body explaining the changes.\n"
    "\n"
    "Return ONLY the commit message in the conventional format, nothing else.\n"
    "\n"
    "带上修改可能会导致的问题和需要检查的地方\n"
    "\n"
    "必须生成英文和中文两个版本,换行隔开每个语言的版本,提交信息要简洁,英文在上中文在下";

// clang-format on

}  // namespace

// sizeof of a character array counts its terminating NUL, so subtracting one gives the text's
// length. For example, an array initialised with "ab" has sizeof 3 and gives a view of 2
// characters. The length is taken from the array, not found by scanning for a NUL.
const std::string_view kCommitPromptBeforeDiff(kBeforeDiff, sizeof kBeforeDiff - 1);
// The same length rule as the view above. This view ends at the last character of the Chinese
// closing demand, with no line feed after it, so anything a caller appends follows on that same
// line.
const std::string_view kCommitPromptAfterDiff(kAfterDiff, sizeof kAfterDiff - 1);

}  // namespace vcs
