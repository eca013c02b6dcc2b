/*
 * Supplies every language-dependent text of the documentation-set generator's three AI requests,
 * its console lines and its entry dialogue, each accessor picking between a Chinese and an English
 * set by one flag. Callers join the returned fragments in the order the header documents, putting
 * titles, round numbers, counts and listings between them. Every value is a string_view into a
 * string literal, so it stays valid for the whole program. The flag's sense differs between
 * accessors: plan_texts, file_request_texts, document_texts, run_texts and dialogue_notes take
 * `chinese`, while plan_user_message, plan_analysis_key, need_more_key and document_frame_texts
 * take `english`.
 */
#include "docs/docset_prompts.hpp"

namespace docs {

namespace {

// ---------------------------------------------------------------------------------------------
// The plan request

constexpr std::string_view kPlanInstructionsZh =
    "\n"
    "\n"
    "请分析项目特点，然后规划需要生成的文档。最少生成10个文档，最多15个。\n"
    "\n"
    "严格按照以下JSON格式返回：\n"
    "{\n"
    "    \"documents\": [\n"
    "        {\n"
    "            \"序号\": 1,\n"
    "            \"文档标题\": \"项目架构概览\",\n"
    "            \"文件名\": \"01_项目架构概览.md\",\n"
    "            \"说明\": \"介绍项目的整体架构设计和核心组件\"\n"
    "        },\n"
    "        {\n"
    "            \"序号\": 2,\n"
    "            \"文档标题\": \"快速开始\",\n"
    "            \"文件名\": \"02_快速开始.md\",\n"
    "            \"说明\": \"帮助用户快速开始使用项目\"\n"
    "        }\n"
    "    ],\n"
    "    \"项目分析\": \"对项目的简要分析说明，包括项目类型、主要功能等\"\n"
    "}\n"
    "\n"
    "注意：\n"
    "1. 只返回JSON，不要其他文字\n"
    "2. 文档数量在10-15个之间\n"
    "3. 文档标题要具体、有针对性，要基于实际项目情况\n"
    "4. 文件名使用数字前缀（01_、02_等）\n"
    "5. 根据项目实际情况规划文档，不要生成不相关的文档\n"
    "6. 用中文回复";

// Starts with two newlines because it is appended straight after the listing text. Its
// "project_analysis" key must equal plan_analysis_key(true), and its bounds of 10 and 15 must stay
// in step with too_few and the dialogue notes.
constexpr std::string_view kPlanInstructionsEn =
    "\n"
    "\n"
    "Please analyze the project characteristics and plan the documents that need to be "
    "generated. Generate at least 10 documents, at most 15 documents.\n"
    "\n"
    "Return strictly in the following JSON format:\n"
    "{\n"
    "    \"documents\": [\n"
    "        {\n"
    "            \"number\": 1,\n"
    "            \"title\": \"Project Architecture Overview\",\n"
    "            \"filename\": \"01_Project_Architecture_Overview.md\",\n"
    "            \"description\": \"Introduce the overall architecture design and core components "
    "of the project\"\n"
    "        },\n"
    "        {\n"
    "            \"number\": 2,\n"
    "            \"title\": \"Quick Start\",\n"
    "            \"filename\": \"02_Quick_Start.md\",\n"
    "            \"description\": \"Help users quickly get started with the project\"\n"
    "        }\n"
    "    ],\n"
    "    \"project_analysis\": \"Brief analysis of the project, including project type, main "
    "functions, etc.\"\n"
    "}\n"
    "\n"
    "Notes:\n"
    "1. Return only JSON, no other text\n"
    "2. Number of documents between 10-15\n"
    "3. Document titles should be specific and targeted, based on actual project situation\n"
    "4. Filenames use number prefixes (01_, 02_, etc.)\n"
    "5. Plan documents based on actual project situation, don't generate irrelevant documents\n"
    "6. Respond in English";

// ---------------------------------------------------------------------------------------------
// The file request

constexpr std::string_view kFileRulesZh =
    "\n"
    "\n"
    "请选择5-10个最相关的文件来帮助你理解项目并生成这个文档。\n"
    "\n"
    "严格按照以下JSON格式返回：\n"
    "{\n"
    "    \"files\": [\"src/main.py\", \"src/config.py\", ...],\n"
    "    \"reason\": \"选择这些文件的原因\",\n"
    "    \"需要更多文件\": false\n"
    "}\n"
    "\n"
    "注意：\n"
    "1. 只返回JSON，不要其他文字\n"
    "2. files数组中填写相对路径\n"
    "3. 选择与\"";

// Opens with the closing quote that pairs with the open quote ending kFileRulesZh, so the title
// sits quoted between the two fragments.
constexpr std::string_view kFileRulesAfterTitleZh =
    "\"最相关的5-10个文件\n"
    "4. 如果觉得信息不够，可以设置\"需要更多文件\"为true（但不要超过3轮）\n"
    "5. 用中文回复";

// The "need_more_files" key in the sample reply must equal need_more_key(true). The text ends on
// an open quote that the title and kFileRulesAfterTitleEn complete.
constexpr std::string_view kFileRulesEn =
    "\n"
    "\n"
    "Please select 5-10 most relevant files to help you understand the project and generate "
    "this document.\n"
    "\n"
    "Return strictly in the following JSON format:\n"
    "{\n"
    "    \"files\": [\"src/main.py\", \"src/config.py\", ...],\n"
    "    \"reason\": \"Reason for selecting these files\",\n"
    "    \"need_more_files\": false\n"
    "}\n"
    "\n"
    "Notes:\n"
    "1. Return only JSON, no other text\n"
    "2. Use relative paths in the files array\n"
    "3. Select 5-10 files most relevant to \"";

// With the title "Quick Start", rule 3 reads: Select 5-10 files most relevant to "Quick Start",
// and rule 4 follows on the next line.
constexpr std::string_view kFileRulesAfterTitleEn =
    "\"\n"
    "4. If you feel information is insufficient, set \"need_more_files\" to true (but no more "
    "than 3 iterations)\n"
    "5. Respond in English";

}  // namespace

// The braces fill PlanTexts by position, so the literals must stay in its field order. For 12
// planned documents the result line is "\n✓ AI planned " + "12" + " documents".
PlanTexts plan_texts(bool chinese) {
    if (chinese) {
        return {
            "你是一个专业的技术文档规划专家。你需要分析这个项目，然后决定应该生成哪些文档来"
            "全面介绍这个项目。\n\n项目文件列表：\n",
            kPlanInstructionsZh,
            "AI正在分析项目并规划文档...",
            "AI规划中...",
            "\n✓ AI规划了 ",
            " 个文档",
            "项目分析: ",
            "\n✗ 文档数量不足（少于10个）"};
    }
    return {
        "You are a professional technical documentation planning expert. You need to analyze "
        "this project and decide which documents should be generated to comprehensively "
        "introduce the project.\n\nProject file list:\n",
        kPlanInstructionsEn,
        "AI is analyzing the project and planning documentation...",
        "AI planning...",
        "\n✓ AI planned ",
        " documents",
        "Project analysis: ",
        "\n✗ Insufficient documents (less than 10)"};
}

// The flag here means English, the opposite of plan_texts, so a caller passes the negation of the
// value it gives there.
std::string_view plan_user_message(bool english) {
    return english ? "Please analyze this project and plan the documentation that should be "
                     "generated."
                   : "请分析这个项目并规划应该生成的文档。";
}

// Must name the same key that the chosen instructions show in their sample JSON, or the analysis
// is not found in the reply.
std::string_view plan_analysis_key(bool english) {
    return english ? "project_analysis" : "项目分析";
}

FileRequestTexts file_request_texts(bool chinese) {
    if (chinese) {
        return {"你是一个专业的技术文档分析助手。你正在分析一个项目以生成《", "》文档。\n\n这是第 ",
                " 轮分析。你需要选择最相关的文件来理解项目并生成高质量的文档。\n\n项目文件列表：\n",
                kFileRulesZh, kFileRulesAfterTitleZh};
    }
    return {
        "You are a professional technical documentation analysis assistant. You are analyzing "
        "a project to generate a \"",
        "\" document.\n\nThis is iteration ",
        ". You need to select the most relevant files to understand the project and generate "
        "high-quality documentation.\n\nProject file list:\n",
        kFileRulesEn, kFileRulesAfterTitleEn};
}

// Must match the flag key that the same language's file rules show in their sample reply.
std::string_view need_more_key(bool english) {
    return english ? "need_more_files" : "需要更多文件";
}

// Filled by position as before_title, before_description, requirements, with the title and then
// the description placed between them.
DocumentTexts document_texts(bool chinese) {
    if (chinese) {
        return {"你是一个专业的技术文档编写专家。请基于提供的项目代码生成《",
                "》文档。\n\n文档说明：",
                "\n\n要求：\n1. 使用清晰的Markdown格式\n2. 包含必要的代码示例\n3. "
                "结构清晰，层次分明\n4. 内容要与文档说明相符\n5. 使用中文编写"};
    }
    return {"You are a professional technical documentation expert. Please generate a \"",
            "\" document based on the provided project code.\n\nDocument description: ",
            "\n\nRequirements:\n1. Use clear Markdown format\n2. Include necessary code "
            "examples\n3. Clear structure with proper hierarchy\n4. Content should match the "
            "document description\n5. Write in English"};
}

// Takes `english`, so the Chinese frame is the fallback here, while the other accessors fall back
// to English.
DocumentFrameTexts document_frame_texts(bool english) {
    if (english) {
        return {"Relevant project code files:",
                "\n\nPlease generate the document based on the above code."};
    }
    return {"相关项目代码文件：", "\n\n请基于以上代码生成文档。"};
}

// plan_size keeps its "{}" for the planned-document count, and the six literals follow RunTexts'
// field order.
RunTexts run_texts(bool chinese) {
    if (chinese) {
        return {"第一步：AI分析项目并规划文档", "\n✗ 文档规划失败",
                "\nAI规划生成以下 {} 个文档：", "     说明: ",
                "\n按 Enter 开始生成文档...",   "第二步：生成文档内容"};
    }
    return {"Step 1: AI analyzes project and plans documentation",
            "\n✗ Documentation planning failed",
            "\nAI planned to generate the following {} documents:",
            "     Description: ",
            "\nPress Enter to start generating documents...",
            "Step 2: Generate document content"};
}

// Exactly four notes fill the fixed-size array. The "10-15" note repeats the plan request's
// bounds.
DialogueNotes dialogue_notes(bool chinese) {
    if (chinese) {
        return {"说明：",
                {"• AI将自主分析项目", "• AI将决定生成哪些文档（10-15个）",
                 "• AI将自主选择需要查看的文件", "• 整个过程完全自主，无需人工干预"}};
    }
    return {"Note:",
            {"• AI will autonomously analyze the project",
             "• AI will decide which documents to generate (10-15)",
             "• AI will autonomously select files to read",
             "• The entire process is fully autonomous, no manual intervention required"}};
}

}  // namespace docs
