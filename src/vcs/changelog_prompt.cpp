/*
 * Holds the two fixed versions of the changelog instruction, each an opening and a closing text
 * with the commit records placed between them, and picks one by language code. It also builds the
 * text for one commit in the form both versions list it.
 */
#include "vcs/changelog_prompt.hpp"

namespace vcs {

namespace {

// The opening ends with a line feed and each record starts with one, so a blank line separates the
// heading from the first record; the closing starts with two line feeds.
constexpr ChangelogPrompt kChinese{
    "你是一个专业的产品文档编写专家,擅长编写面向最终用户的更新日志。\n"
    "\n"
    "根据以下开发提交记录,生成一份面向最终用户的更新日志。\n"
    "\n"
    "重要要求:\n"
    "1. 使用中文编写,语言要友好、易懂\n"
    "2. 按照功能分类组织(如: ✨新功能、🎨优化、🐛修复、📝文档等)\n"
    "3. 每个条目用用户能理解的语言描述,避免技术术语\n"
    "4. 使用 @作者名 的格式标注贡献者(不要包含邮箱或提交哈希)\n"
    "5. 使用Markdown格式\n"
    "6. 条目前使用emoji图标\n"
    "7. 重点描述对用户的价值和影响,而非技术实现细节\n"
    "\n"
    "提交记录:\n",
    "\n"
    "\n"
    "请生成一份用户友好的更新日志,不要包含二级标题(日期标题会自动生成)。\n"
    "每个条目格式示例: \"- ✨ 新增XXX功能,提升用户体验 @作者名\"\n",
};

constexpr ChangelogPrompt kEnglish{
    "You are a professional product documentation writer, skilled at creating user-friendly "
    "changelogs.\n"
    "\n"
    "Based on the following development commit records, generate a changelog for end users.\n"
    "\n"
    "Important requirements:\n"
    "1. Write in English with friendly, easy-to-understand language\n"
    "2. Organize by category (e.g., ✨Features, 🎨Improvements, 🐛Fixes, 📝Documentation, etc.)\n"
    "3. Describe each item in user-understandable language, avoid technical jargon\n"
    "4. Use @AuthorName format for contributors (don't include email or commit hash)\n"
    "5. Use Markdown format\n"
    "6. Use emoji icons before entries\n"
    "7. Focus on user value and impact, not technical implementation details\n"
    "\n"
    "Commit records:\n",
    "\n"
    "\n"
    "Please generate a user-friendly changelog without level-2 headings (date heading will be "
    "auto-generated).\n"
    "Entry format example: \"- ✨ Added XXX feature to improve user experience @AuthorName\"\n",
};

}  // namespace

// Only the exact code "zh" selects Chinese; "zh-CN", "ZH" or an empty code all get English.
const ChangelogPrompt& changelog_prompt(std::string_view language) {
    return language == "zh" ? kChinese : kEnglish;
}

std::string changelog_record_text(std::string_view author, std::string_view date,
                                  std::string_view message) {
    // Each record starts and ends with a line feed, so records placed one after another are split
    // by a blank line. For author "a", date "d" and message "m" the text is "\n作者: @a\n时间: d\n更改:
    // m\n". The fields are appended unchanged, so a message holding line breaks spans several
    // lines.
    std::string text = "\n作者: @";
    text.append(author);
    text.append("\n时间: ");
    text.append(date);
    text.append("\n更改: ");
    text.append(message);
    text.append("\n");
    return text;
}

}  // namespace vcs
