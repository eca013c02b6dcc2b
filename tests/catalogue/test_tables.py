"""The message tables as a whole: key sets, fields, whitespace and the texts the screens rely on."""
import re
import string
from pathlib import Path

import pytest

import lingo_en
import lingo_zh

EN = lingo_en.translations
ZH = lingo_zh.translations

ENGLISH_ONLY = {
    "files": "files",
    "query_booster_file_count": "Files count",
}

WARNING_DETAILS = {
    "en": [
        "• This will overwrite existing comments in your source files",
        "• Only single-line comments (with specific line numbers) will be injected",
        "• Multi-line comment ranges (like \"1-3\") will be ignored",
        "• This operation is IRREVERSIBLE and may damage your code",
        "• Please backup your code before proceeding",
    ],
    "zh": [
        "• 此操作将覆盖源文件中的现有注释",
        "• 只有单行注释（具体行号）会被注入",
        "• 多行注释范围（如\"1-3\"）将被忽略",
        "• 此操作是不可逆的，可能损坏您的代码",
        "• 操作前请备份您的代码",
    ],
}

# (key, English, Chinese) for the texts the screens and callers rely on, exactly as stored.
QUOTED = [
    ('title', 'ZEVO - AI Directory Scanner', 'ZEVO - AI目录浏览器'),
    ('app_name', 'ZEVO', 'ZEVO'),
    ('main_menu_title', 'ZEVO Main Menu', 'ZEVO 主菜单'),
    ('invalid_menu_choice', 'Invalid choice. Please try again.', '无效选择。请重试。'),
    ('press_enter_continue', 'Press Enter to continue...', '按 Enter 继续...'),
    ('wizard_not_found', 'Configuration wizard file not found', '未找到配置向导文件'),
    ('config_setup_prompt', 'Please choose how you want to configure ZEVO:', '请选择您的配置方式：'),
    ('setup_console_title', 'ZEVO Configuration Wizard', 'ZEVO 配置向导'),
    ('setup_console_subtitle', 'Guide users to configure AI API related environment variables', '引导用户配置AI API相关的环境变量'),
    ('starting_setup_console', '\nStarting configuration wizard...', '\n正在启动配置向导...'),
    ('yes', 'yes', '是'),
    ('info', 'ℹ️  Info', 'ℹ️  信息'),
    ('total_dirs_files', 'Total: {} directories, {} files', '总计: {} 个目录, {} 个文件'),
    ('ai_service_unavailable', '✗ AI service temporarily unavailable', '✗ AI服务暂时不可用'),
    ('ai_response_error', '✗ AI response error', '✗ AI响应异常'),
    ('test_loading_styles', 'Test various loading animation styles', '测试各种加载动画样式'),
    ('connect_to_server', 'Connecting to server', '正在连接服务器'),
    ('sending_request', 'Sending request', '正在发送请求'),
    ('processing_response', 'Processing response', '正在处理响应'),
    ('parsing_data', 'Parsing data', '正在解析数据'),
    ('all_tests_complete', 'All tests complete!', '所有测试完成！'),
    ('loading_default', 'Loading', '加载中'),
    ('zevo_quick_setup', 'ZEVO - Quick Setup', 'ZEVO - Quick Setup'),
    ('api_key_not_set', 'API key not set, please set AI_API_KEY environment variable or provide api_key parameter', 'API密钥未设置，请设置AI_API_KEY环境变量或提供api_key参数'),
    ('api_url_not_set', 'API URL not set, please set AI_API_URL environment variable or provide base_url parameter', 'API URL未设置，请设置AI_API_URL环境变量或提供base_url参数'),
    ('messages_list', 'Message list, format: [{"role": "user", "content": "hello"}]', '消息列表，格式为[{"role": "user", "content": "hello"}]'),
    ('api_call_failed', 'API call failed: {}', 'API调用失败: {}'),
    ('get_models_failed', 'Failed to get model list: {}', '获取模型列表失败: {}'),
    ('available_models', 'Available models:', '可用模型:'),
    ('hello_introduce', 'Hello, please introduce yourself', '你好，请介绍一下你自己'),
    ('api_response_colon', 'API response: {}', 'API响应: {}'),
    ('error_colon', 'Error: {}', '错误: {}'),
    ('parse_api_response_failed', 'Failed to parse API response: {}, Original response: {}', '解析API响应失败: {}, 原始响应: {}'),
    ('prompt_placeholder_explain', 'Important: Use the following placeholders in your template:\n- {header}: Project header\n- {summary_placeholder}: Summary description\n- {type_placeholder}: Project type\n- {dir_name_placeholder}: Directory name\n- {dir_purpose_placeholder}: Directory purpose\n- {dir_size_placeholder}: Directory size\n- {file_name_placeholder}: File name\n- {file_purpose_placeholder}: File purpose\n- {file_size_placeholder}: File size\n- {content_header}: Content header\n- {directories_label}: Directories label\n- {files_label}: Files label\n- {directories_json}: Directories JSON\n- {files_json}: Files JSON\n- {instructions}: Analysis instructions', '重要：在模板中使用以下占位符：\n- {header}: 项目头部\n- {summary_placeholder}: 摘要描述\n- {type_placeholder}: 项目类型\n- {dir_name_placeholder}: 目录名称\n- {dir_purpose_placeholder}: 目录用途\n- {dir_size_placeholder}: 目录大小\n- {file_name_placeholder}: 文件名\n- {file_purpose_placeholder}: 文件用途\n- {file_size_placeholder}: 文件大小\n- {content_header}: 内容头部\n- {directories_label}: 目录标签\n- {files_label}: 文件标签\n- {directories_json}: 目录 JSON\n- {files_json}: 文件 JSON\n- {instructions}: 分析指令'),
    ('git_reset_warning', 'WARNING: This will reset all uncommitted changes!', '警告：此操作将重置所有未提交的更改！'),
    ('git_reset_confirm', 'Are you sure you want to reset to the last commit? [y/N]: ', '确定要回退到上一次提交吗？[y/N]: '),
    ('git_reset_success', 'Successfully reset to the last commit.', '成功回退到上一次提交。'),
    ('git_reset_cancelled', 'Operation cancelled.', '操作已取消。'),
    ('git_reset_error', 'Error resetting to last commit: {}', '回退到上一次提交时出错：{}'),
    ('git_history_page_info', 'Page {current_page} of {total_pages} (Total: {total_commits} commits)', '第 {current_page} 页，共 {total_pages} 页（总计 {total_commits} 个提交）'),
    ('git_commit', 'Commit Changes', '提交更改'),
    ('git_commit_generating_message', 'Generating commit message with AI...', '正在使用AI生成提交信息...'),
    ('git_commit_message_generated', 'AI-generated commit message:', 'AI生成的提交信息：'),
    ('git_commit_no_changes', 'No staged changes found to commit.', '没有找到暂存的更改可以提交。'),
    ('git_commit_no_staged_changes', 'No staged changes found.', '没有找到暂存的更改。'),
    ('git_commit_found_unstaged', 'Found the following unstaged changes:', '发现以下未暂存的更改：'),
    ('git_commit_stage_all_question', 'Do you want to stage and commit all these changes? [Y/n]: ', '是否要暂存并提交所有这些更改？[Y/n]: '),
    ('git_push_to_remote', 'Push to Remote Repository', '推送到远程仓库'),
    ('git_push_no_remote', 'No remote repository configured.', '没有配置远程仓库。'),
    ('git_push_remote_found', 'Found remote repositories:', '发现远程仓库：'),
    ('git_push_confirm', 'Do you want to push to remote repository? [Y/n]: ', '是否要推送到远程仓库？[Y/n]: '),
    ('git_pushing', 'Pushing to remote repository...', '正在推送到远程仓库...'),
    ('git_push_success', 'Successfully pushed to remote repository!', '成功推送到远程仓库！'),
    ('git_push_error', 'Error pushing to remote: {}', '推送到远程仓库时出错：{}'),
    ('git_push_cancelled', 'Push cancelled.', '推送已取消。'),
    ('git_push_nothing_to_push', 'Nothing to push - everything is up to date.', '没有内容需要推送 - 所有内容都是最新的。'),
    ('git_push_auth_error', 'Authentication failed. Please check your credentials.', '认证失败。请检查您的凭据。'),
    ('git_push_branch_error', 'Branch error. The branch may not exist on remote.', '分支错误。远程仓库中可能不存在该分支。'),
    ('git_commit_error', 'Error during commit: {}', '提交过程中出错：{}'),
    ('git_commit_success', 'Changes committed successfully!', '更改提交成功！'),
    ('git_commit_push_question', 'Commit successful! Do you want to push to remote repository? [Y/n]: ', '提交成功！是否要推送到远程仓库？[Y/n]: '),
    ('git_commit_prompt_accept', 'Accept this message and commit? [Y/n/R (regenerate)]: ', '接受此提交信息并提交？[Y/n/R (重新生成)]: '),
    ('git_commit_message_regenerated', 'Commit message regenerated.', '提交信息已重新生成。'),
    ('git_commit_cancelled', 'Commit cancelled.', '提交已取消。'),
    ('git_commit_no_ai_config', 'Please configure AI settings first to generate commit messages.', '请先配置AI设置以生成提交信息。'),
    ('git_commit_diff_error', 'Error getting git diff: {}', '获取git diff时出错：{}'),
    ('git_commit_ai_error', 'Error generating commit message with AI: {}', '使用AI生成提交信息时出错：{}'),
    ('changelog_page_info', 'Page {current_page} of {total_pages} (Total: {total_commits} commits)', '第 {current_page} 页，共 {total_pages} 页（总计 {total_commits} 个提交）'),
    ('inject_comments_desc', 'Inject comments back to source files from .zevo/comments.json', '从.zevo/comments.json将注释注入回源文件'),
    ('no_comments_file_found', 'No comments.json file found in .zevo directory.', '.zevo目录中未找到comments.json文件。'),
    ('line_out_of_range', 'Line {} is out of range for file {}', '行号 {} 超出文件 {} 的范围'),
    ('query_booster_read_file_error', 'Failed to read file {}: {}', '读取文件 {} 失败: {}'),
    ('query_booster_max_files_exceeded', 'Too many files selected ({} files). Maximum limit is {} files.',
     '选择的文件过多（{} 个文件）。最多读取 {} 个文件。'),
    ('query_booster_reading_limited', 'Reading first {} files only.', '仅读取前 {} 个文件。'),
    ('doc_gen_read_file_failed', 'Failed to read file {}: {}', '读取文件 {} 失败: {}'),
    # Why a chosen file is never sent: the rule that keeps it.
    ('refused_environment_file', '.env files are never sent to the AI service', '.env 文件永远不会发送给 AI 服务'),
    ('refused_credential_store',
     'credential stores (keys, tokens, logins, shell histories) are never sent to the AI service',
     '凭据文件（密钥、令牌、登录信息、命令历史）永远不会发送给 AI 服务'),
    ('refused_home_entry', 'hidden entries of a home folder are never sent to the AI service',
     '主目录中的隐藏文件和文件夹永远不会发送给 AI 服务'),
    ('refused_settings_file', "the assistant's own settings file is never sent to the AI service",
     '助手自己的设置文件永远不会发送给 AI 服务'),
    ('refused_key_holder', "files that hold the assistant's AI key are never sent to the AI service",
     '包含助手所用 AI 密钥的文件永远不会发送给 AI 服务'),
    ('refused_environment_link',
     'another name (a hard link) of an .env file or a credential store is never sent to the AI service',
     '.env 文件或凭据文件的另一个名称（硬链接）永远不会发送给 AI 服务'),
    ('refused_filtered_file',
     'files git stores through a filter (encrypted or kept in Git LFS) are never sent to the AI service',
     'Git 通过过滤器存储的文件（加密文件或 Git LFS 文件）永远不会发送给 AI 服务'),
    # Why nothing in a repository git refuses is listed or read: git's own first line.
    ('refused_git_repository', 'git refused the repository that holds it: {}', 'Git 拒绝了包含它的仓库：{}'),
    ('git_refused_repository', 'Git refused the repository {}, so nothing in it is listed or read: {}',
     'Git 拒绝了仓库 {}，其中的文件不会被列出或读取：{}'),
    # Why git could not answer for a repository otherwise: the listing's line names it from the start.
    ('git_silent_repository',
     'Git failed in the repository {} with exit status {} and said nothing, so nothing in it is listed or read',
     'Git 在仓库 {} 中失败（退出状态 {}），没有给出任何信息，其中的文件不会被列出或读取'),
    ('git_signalled_repository',
     'Git in the repository {} was ended by signal {}, so nothing in it is listed or read',
     '仓库 {} 中的 Git 被信号 {} 终止，其中的文件不会被列出或读取'),
    ('git_not_found_repository',
     'No git program was found to ask about the repository {}, so nothing in it is listed or read',
     '未找到可用于询问仓库 {} 的 git 程序，其中的文件不会被列出或读取'),
    ('git_not_started_repository',
     'The git program could not be started for the repository {}, so nothing in it is listed or read: {}',
     '无法为仓库 {} 启动 git 程序，其中的文件不会被列出或读取：{}'),
    ('git_unanswered_repository',
     'Git did not answer for every path it was asked about in the repository {}, so nothing in it is listed '
     'or read',
     'Git 没有回答在仓库 {} 中问到的每个路径，其中的文件不会被列出或读取'),
    ('refused_git_silent', 'git failed in the repository that holds it with exit status {} and said nothing',
     'Git 在包含它的仓库中失败（退出状态 {}），没有给出任何信息'),
    ('refused_git_signalled', 'git was ended by signal {} in the repository that holds it',
     'Git 在包含它的仓库中被信号 {} 终止'),
    ('refused_git_not_found', 'no git program was found to ask about the repository that holds it',
     '未找到可用于询问包含它的仓库的 git 程序'),
    ('refused_git_not_started', 'the git program could not be started for the repository that holds it: {}',
     '无法为包含它的仓库启动 git 程序：{}'),
    ('refused_git_unanswered', 'git did not answer for every path it was asked about in the repository that holds it',
     'Git 没有回答在包含它的仓库中问到的每个路径'),
    ('auto_doc_gen_warning', '⚠️  Generated documentation will be saved to .zevo/docs/ folder in the current directory', '⚠️  生成的文档将保存在当前目录下的 .zevo/docs/ 文件夹中'),
]


def fields(text):
    return [(name, spec) for _, name, spec, _ in string.Formatter().parse(text) if name is not None]


def texts(table):
    return {key: value for key, value in table.items() if key != "warning_details"}


def test_key_sets():
    assert len(EN) == 664 and len(ZH) == 662
    assert set(EN) - set(ZH) == set(ENGLISH_ONLY) and set(ZH) <= set(EN)
    for key, text in ENGLISH_ONLY.items():
        assert EN[key] == text
    assert all(isinstance(value, str) for value in texts(EN).values())
    assert all(isinstance(value, str) for value in texts(ZH).values())


def test_keys_are_snake_case():
    allowed = set(string.ascii_lowercase + string.digits + "_")
    assert [key for key in EN if not set(key) <= allowed or key != key.strip("_")] == []


@pytest.mark.parametrize("code, table", [("en", EN), ("zh", ZH)])
def test_warning_details_is_a_list_of_five(code, table):
    assert type(table["warning_details"]) is list
    assert table["warning_details"] == WARNING_DETAILS[code]


def test_every_key_has_the_same_fields_in_both_languages():
    differing = {key: (fields(EN[key]), fields(ZH[key]))
                 for key in texts(ZH) if key != "messages_list" and fields(EN[key]) != fields(ZH[key])}
    assert differing == {}


@pytest.mark.parametrize("code, table, expected", [("en", EN, 115), ("zh", ZH, 115)])
def test_positional_fields(code, table, expected):
    with_fields = [key for key, text in texts(table).items() if "{}" in text]
    assert len(with_fields) == expected
    assert not [key for key, text in texts(table).items() if "{{" in text or "}}" in text]


@pytest.mark.parametrize("table", [EN, ZH], ids=["en", "zh"])
def test_named_fields_only_where_callers_fill_them(table):
    named = {key for key, text in texts(table).items()
             if key != "messages_list" and any(name for name, _ in fields(text))}
    assert named == {"git_history_page_info", "changelog_page_info", "prompt_placeholder_explain"}
    for key in ("git_history_page_info", "changelog_page_info"):
        assert [name for name, _ in fields(table[key])] == ["current_page", "total_pages", "total_commits"]


@pytest.mark.parametrize("table", [EN, ZH], ids=["en", "zh"])
def test_leading_white_space(table):
    starts_with_break = {key for key, text in texts(table).items() if text.startswith("\n")}
    assert starts_with_break == {"git_commit_potential_issues", "git_commit_warning_header",
                                 "starting_setup_console"}
    leading_spaces = {key: len(text) - len(text.lstrip(" "))
                      for key, text in texts(table).items() if text.startswith(" ")}
    assert leading_spaces == {"git_generate_changelog_description": 3, "api_provider_url": 5,
                              "api_provider_models": 5, "enter_empty_line_end": 1,
                              "enter_empty_line_skip": 1}
    assert not [key for key, text in texts(table).items() if text.endswith("\n") or "\r" in text]
    assert "\\r" in table["use_carriage_return"]


def test_prompts_that_end_with_a_space():
    en = {key for key, text in texts(EN).items() if text.endswith(" ")}
    zh = {key for key, text in texts(ZH).items() if text.endswith(" ")}
    assert (len(en), len(zh)) == (21, 19)
    assert en - zh == {"changelog_select_prompt", "git_copy_diff_enter_number", "git_copy_diff_select_commit"}
    assert zh - en == {"recommend_setup_console"}


@pytest.mark.parametrize("key", ["api_key_colon", "api_url_colon", "anthropic_claude", "azure_openai_label",
                                 "google_gemini", "claude_pricing", "gemini_pricing", "openai_pricing",
                                 "zevo_quick_setup"])
def test_texts_shared_by_both_languages(key):
    assert EN[key] == ZH[key]


@pytest.mark.parametrize("key, english, chinese", QUOTED, ids=[row[0] for row in QUOTED])
def test_quoted_texts(key, english, chinese):
    assert (EN[key], ZH[key]) == (english, chinese)


@pytest.mark.parametrize("code, table", [("en", EN), ("zh", ZH)])
def test_placeholder_explanation_lists_the_template_fields(code, table):
    lines = table["prompt_placeholder_explain"].split("\n")
    assert len(lines) == 16
    names = [line.split(":", 1)[0] for line in lines[1:]]
    assert names == ["- {header}", "- {summary_placeholder}", "- {type_placeholder}", "- {dir_name_placeholder}",
                     "- {dir_purpose_placeholder}", "- {dir_size_placeholder}", "- {file_name_placeholder}",
                     "- {file_purpose_placeholder}", "- {file_size_placeholder}", "- {content_header}",
                     "- {directories_label}", "- {files_label}", "- {directories_json}", "- {files_json}",
                     "- {instructions}"]


def test_loading_twice_gives_the_same_table():
    import importlib

    assert importlib.import_module("lingo_en").translations is EN
    assert importlib.import_module("lingo_zh").translations is ZH


SOURCES = Path(__file__).resolve().parents[2] / "src"

# Calls that take a catalogue key as their first argument.
LOOKUP = re.compile(r"\b(?:message|say|say_with|say_after|say_and_pause|refuse|text|ask|t|print_message|"
                    r"under_spinner|ask_git_ai|print_step_heading|comment)\(\s*\"([a-z][a-z0-9_]*)\"")
LITERAL = re.compile(r"\"([a-z][a-z0-9_]*)\"")

# English keys that name something else where they occur in the sources: "files" is the field of
# the AI service's file-selection reply.
NOT_LOOKED_UP = {"files"}


def module_sources():
    sources = [path for path in SOURCES.rglob("*") if path.suffix in (".cpp", ".hpp")
               and path.parent.name != "catalogue"]
    assert len(sources) > 50
    return {path: path.read_text(encoding="utf-8") for path in sources}


def test_every_key_the_modules_look_up_is_in_both_tables():
    sources = module_sources()
    looked_up = {key: path.name for path, text in sources.items() for key in LOOKUP.findall(text)}
    assert len(looked_up) > 150
    assert {key: where for key, where in looked_up.items() if key not in EN or key not in ZH} == {}
    assert not NOT_LOOKED_UP & set(looked_up)
    # Keys also sit in tables of the sources (menus, spinners): every literal that names an
    # English key is shown in Chinese too.
    named = {key: path.name for path, text in sources.items() for key in LITERAL.findall(text) if key in EN}
    assert {key: where for key, where in named.items() if key not in ZH and key not in NOT_LOOKED_UP} == {}
