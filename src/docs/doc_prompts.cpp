/*
 * Holds the fixed Chinese and English texts of the documentation generator's two AI requests, one
 * to choose files and one to write the document. It hands them out as string_views into string
 * literals, which have static storage, so callers may keep them. A boolean picks the language on
 * each call, and document types are looked up by exact string comparison. Each instruction ends
 * mid-list, with "6. " or "- ", so the language line the caller appends after it becomes its last
 * item.
 */
#include "docs/doc_prompts.hpp"

namespace docs {

namespace {

// Opens with two newlines to separate it from the file list text before it, and ends with "6. " so
// the language line completes item 6. The JSON asks for "files" and "reason", the keys the caller
// reads with defaults.
constexpr std::string_view kSelectionInstructionZh =
    "\n"
    "\n"
    "请分析这个项目，选择生成文档所需的最相关文件。\n"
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
    "3. 选择10-15个最相关的文件（严格限制）\n"
    "4. 优先选择核心代码文件、配置文件、入口文件\n"
    "5. 充分利用函数/类定义和注释信息来判断文件的相关性\n"
    "6. ";

// Must keep the same numbering as the Chinese text, since the language line completes item 6 in
// both.
constexpr std::string_view kSelectionInstructionEn =
    "\n"
    "\n"
    "Please analyze this project and select the most relevant files for generating the "
    "documentation.\n"
    "\n"
    "Please return strictly in the following JSON format:\n"
    "{\n"
    "    \"files\": [\"file1.py\", \"file2.py\", ...],\n"
    "    \"reason\": \"Reason for selecting these files\"\n"
    "}\n"
    "\n"
    "Notes:\n"
    "1. Return only JSON format, no other text\n"
    "2. File paths in the files array must be selected from the provided file list (only the path "
    "part, e.g., \"src/main.py\")\n"
    "3. Select 10-15 most relevant files (strict limit)\n"
    "4. Prioritize core code files, configuration files, entry files\n"
    "5. Use function/class definitions and comment information to determine file relevance\n"
    "6. ";

// Forms the start of the document request's system message; the trailing "- " turns the appended
// language line into the last requirement bullet.
constexpr std::string_view kReadmeInstructionZh =
    "你是一个专业的技术文档编写专家。基于提供的项目代码，生成一个完整的 README.md 文档。\n"
    "\n"
    "文档应包含：\n"
    "1. 项目标题和简介\n"
    "2. 主要功能特性\n"
    "3. 技术栈说明\n"
    "4. 安装步骤\n"
    "5. 使用说明（包含示例）\n"
    "6. 配置说明\n"
    "7. 目录结构说明\n"
    "8. 贡献指南（可选）\n"
    "9. 许可证信息（如果代码中有）\n"
    "\n"
    "要求：\n"
    "- 使用清晰的 Markdown 格式\n"
    "- 包含代码示例\n"
    "- 语言简洁明了\n"
    "- ";

// English twin of the readme text; it also ends with "- " for the language line.
constexpr std::string_view kReadmeInstructionEn =
    "You are a professional technical documentation expert. Based on the provided project code, "
    "generate a complete README.md document.\n"
    "\n"
    "The documentation should include:\n"
    "1. Project title and introduction\n"
    "2. Main features\n"
    "3. Technology stack description\n"
    "4. Installation steps\n"
    "5. Usage instructions (with examples)\n"
    "6. Configuration instructions\n"
    "7. Directory structure description\n"
    "8. Contribution guidelines (optional)\n"
    "9. License information (if present in code)\n"
    "\n"
    "Requirements:\n"
    "- Use clear Markdown format\n"
    "- Include code examples\n"
    "- Use concise and clear language\n"
    "- ";

// Chosen only for the exact type "api".
constexpr std::string_view kApiInstructionZh =
    "你是一个 API 文档编写专家。基于提供的后端代码，生成详细的 API 文档，方便前端开发者对接。\n"
    "\n"
    "文档应包含：\n"
    "1. API 概述\n"
    "2. 基础 URL 和认证方式\n"
    "3. 每个 API 端点的详细说明：\n"
    "   - 路径和方法（GET/POST/PUT/DELETE等）\n"
    "   - 请求参数（路径参数、查询参数、请求体）\n"
    "   - 请求示例\n"
    "   - 响应格式\n"
    "   - 响应示例\n"
    "   - 错误码说明\n"
    "4. 数据模型定义\n"
    "5. 通用错误处理\n"
    "\n"
    "要求：\n"
    "- 使用清晰的 Markdown 格式\n"
    "- 包含完整的请求/响应示例\n"
    "- 标注必填和可选参数\n"
    "- 说明数据类型\n"
    "- ";

// English twin of the API text; the same list ending applies.
constexpr std::string_view kApiInstructionEn =
    "You are an API documentation expert. Based on the provided backend code, generate detailed "
    "API documentation for frontend developers.\n"
    "\n"
    "The documentation should include:\n"
    "1. API overview\n"
    "2. Base URL and authentication methods\n"
    "3. Detailed description of each API endpoint:\n"
    "   - Path and method (GET/POST/PUT/DELETE, etc.)\n"
    "   - Request parameters (path parameters, query parameters, request body)\n"
    "   - Request examples\n"
    "   - Response format\n"
    "   - Response examples\n"
    "   - Error code descriptions\n"
    "4. Data model definitions\n"
    "5. Common error handling\n"
    "\n"
    "Requirements:\n"
    "- Use clear Markdown format\n"
    "- Include complete request/response examples\n"
    "- Mark required and optional parameters\n"
    "- Specify data types\n"
    "- ";

// Serves "structure" and every type that is neither "readme" nor "api".
constexpr std::string_view kStructureInstructionZh =
    "你是一个项目架构文档专家。基于提供的项目代码，生成详细的项目结构文档。\n"
    "\n"
    "文档应包含：\n"
    "1. 项目概述\n"
    "2. 目录结构树形图\n"
    "3. 核心模块说明\n"
    "4. 模块间依赖关系\n"
    "5. 主要文件功能说明\n"
    "6. 数据流向图（使用文字描述）\n"
    "7. 技术架构说明\n"
    "8. 扩展指南\n"
    "\n"
    "要求：\n"
    "- 使用清晰的 Markdown 格式\n"
    "- 使用树形图展示目录结构\n"
    "- 使用图表或文字清晰说明模块关系\n"
    "- 标注关键文件和模块\n"
    "- ";

// English fallback instruction for any type other than "readme" or "api".
constexpr std::string_view kStructureInstructionEn =
    "You are a project architecture documentation expert. Based on the provided project code, "
    "generate detailed project structure documentation.\n"
    "\n"
    "The documentation should include:\n"
    "1. Project overview\n"
    "2. Directory structure tree diagram\n"
    "3. Core module descriptions\n"
    "4. Module dependency relationships\n"
    "5. Main file functionality descriptions\n"
    "6. Data flow diagrams (described in text)\n"
    "7. Technical architecture description\n"
    "8. Extension guidelines\n"
    "\n"
    "Requirements:\n"
    "- Use clear Markdown format\n"
    "- Use tree diagrams to show directory structure\n"
    "- Use charts or text to clearly explain module relationships\n"
    "- Mark key files and modules\n"
    "- ";

// One row per type key; the description is inserted into both selection messages.
struct TypeDescription {
    std::string_view type;
    std::string_view chinese;
    std::string_view english;
};

// Keys are matched exactly and case-sensitively, so "README" finds no row and gets the generic
// word.
constexpr TypeDescription kTypeDescriptions[] = {
    {"readme", "README.md 文档（项目介绍、安装说明、使用指南等）",
     "README.md documentation (project introduction, installation guide, usage instructions, "
     "etc.)"},
    {"api", "API 文档（后端 API 接口说明，方便前端对接）",
     "API documentation (backend API interface description for frontend integration)"},
    {"structure", "项目结构文档（目录结构说明、模块关系图等）",
     "Project structure documentation (directory structure, module relationships, etc.)"},
};

}  // namespace

// Linear scan over three rows, e.g. "api" with chinese false gives the English API description; an
// unknown or empty type gives the generic word for documentation.
std::string_view document_type_description(std::string_view doc_type, bool chinese) {
    for (const TypeDescription& row : kTypeDescriptions) {
        if (row.type == doc_type) return chinese ? row.chinese : row.english;
    }
    return chinese ? "文档" : "documentation";
}

// The caller joins head, the description, before_list, the file list text, instruction and
// language_line, so head must end where the description belongs. Both language lines are English
// sentences; they differ only in the language they ask for.
SelectionTexts selection_system_texts(bool chinese) {
    if (chinese) {
        return {"你是一个代码分析助手。用户需要生成项目的",
                "。\n\n项目文件列表（包含文件中的函数/类定义和注释信息）：\n\n",
                kSelectionInstructionZh, "Please respond in Chinese."};
    }
    return {"You are a code analysis assistant. The user needs to generate ",
            " for the project.\n\nProject file list (including function/class definitions and "
            "comments):\n\n",
            kSelectionInstructionEn, "Please respond in English."};
}

// Unlike the functions taking `chinese`, false here selects the Chinese pair, and only true
// selects English.
SelectionRequestTexts selection_user_texts(bool english) {
    if (english) return {"I need to generate ", ", please help me select the files to analyze."};
    return {"我需要生成", "，请帮我选择需要分析的文件。"};
}

// Only exact "readme" and "api" get their own instruction; anything else, the empty string
// included, gets the structure one.
std::string_view document_instruction(std::string_view doc_type, bool chinese) {
    if (doc_type == "readme") return chinese ? kReadmeInstructionZh : kReadmeInstructionEn;
    if (doc_type == "api") return chinese ? kApiInstructionZh : kApiInstructionEn;
    return chinese ? kStructureInstructionZh : kStructureInstructionEn;
}

// Appended after the instruction, whose trailing "- " makes this line the final requirement.
std::string_view document_language_line(bool chinese) {
    return chinese ? "Please generate documentation in Chinese."
                   : "Please generate documentation in English.";
}

// The caller places header before the file blocks and closing after them, each separated by a
// blank line; english false gives the Chinese pair.
DocumentFrame document_frame(bool english) {
    if (english) {
        return {"Relevant project code files:",
                "Please generate professional documentation based on the above code."};
    }
    return {"相关项目代码文件：", "请基于以上代码生成专业的文档。"};
}

}  // namespace docs
