// setup_console: the configuration wizard's terminal helpers, the per-user settings file and the
// provider guide, on the interpreter.
//
// Lines go through the interpreter's `print`, answers come from its `input()` and, masked, from
// `getpass.getpass`, and texts from the module's own `t`; all are looked up at call time. The
// line layouts, the file's format and its reading rules are plain C++ (setup/).
#include "interop/interop.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "base/files.hpp"
#include "dialogue/python_console.hpp"
#include "interop/host_errors.hpp"
#include "setup/provider_guide.hpp"
#include "setup/user_config.hpp"
#include "setup/user_config_path.hpp"
#include "setup/wizard_terminal.hpp"

namespace {

using interop::from_utf8;
using interop::to_utf8;

interop::ModuleGlobals g_module;

// Where the published recommended configuration lives.
constexpr const char* kRecommendedConfigUrl =
    "https://gist.githubusercontent.com/zevo-assistant/7c3e1f0a9b2d4e6f8a1c3b5d7e9f0a2b/raw/"
    "recommended_config.json";

// ---------------------------------------------------------------------------------------------
// Output helpers

void print_status(setup::Status status, const py::handle& text) {
    interop::print(from_utf8(setup::status_line(status, to_utf8(text))));
}

auto status_helper(setup::Status status) {
    return [status](const py::object& text) {
        interop::require_str(text, "text");
        print_status(status, text);
    };
}

void print_header(const py::object& text) {
    interop::require_str(text, "text");
    for (const std::string& line : setup::banner_lines(to_utf8(text))) {
        interop::print(from_utf8(line));
    }
}

// ---------------------------------------------------------------------------------------------
// Input helpers

py::object get_input(const py::object& prompt, const py::object& default_value,
                     const py::object& required, const py::object& mask) {
    interop::require_str(prompt, "prompt");
    interop::require_optional_str(default_value, "default");
    const bool is_required = py::bool_(required);
    const bool masked = py::bool_(mask);
    const bool has_default = !default_value.is_none() && py::len(default_value) > 0;

    // A masked answer is a secret: its default is shown masked too, and Enter still keeps it.
    std::optional<std::string> shown;
    if (has_default) {
        const std::string value = to_utf8(default_value);
        shown = masked ? setup::masked_key(value) : value;
    }
    const py::str composed = from_utf8(setup::input_prompt(to_utf8(prompt), shown, is_required));

    dialogue::PythonConsole console(g_module);
    while (true) {
        // The masked-input facility is loaded at the first masked question.
        py::object answer = masked ? py::module_::import("getpass").attr("getpass")(composed)
                                   : console.ask_text(composed).attr("strip")();
        if (py::bool_(answer)) return answer;
        if (has_default) return default_value;
        if (!is_required) return py::none();
        print_status(setup::Status::error, py::str(console.message("this_field_required")));
    }
}

bool confirm(const py::object& prompt, const py::object& default_value) {
    interop::require_str(prompt, "prompt");
    const bool default_yes = py::bool_(default_value);
    const py::str composed = from_utf8(setup::confirm_prompt(to_utf8(prompt), default_yes));

    dialogue::PythonConsole console(g_module);
    while (true) {
        py::object answer = console.ask_text(composed).attr("strip")().attr("lower")();
        if (!py::bool_(answer)) return default_yes;
        // The catalogue's words are looked up for each answer, so a switch of language counts.
        py::object yes = console.message("yes");
        if (answer.equal(py::str("y")) || answer.equal(py::str("yes")) || answer.equal(yes)) {
            return true;
        }
        py::object no = console.message("no");
        if (answer.equal(py::str("n")) || answer.equal(py::str("no")) || answer.equal(no)) {
            return false;
        }
        print_status(setup::Status::error, py::str(console.message("enter_y_n")));
    }
}

// ---------------------------------------------------------------------------------------------
// The per-user settings file

// The strict UTF-8 of a text; a text that no UTF-8 file can hold (a lone surrogate) raises the
// host's UnicodeEncodeError.
std::string file_text(const py::handle& text) {
    if (std::optional<std::string_view> bytes = interop::utf8_view(text)) {
        return std::string(*bytes);
    }
    return py::bytes(text.attr("encode")("utf-8"));  // raises, with the host's own message
}

// A value to store: a text of one line. Anything else is refused before the file is opened, so
// the file can never gain a line nobody wrote.
std::string setting_value(const py::handle& value, std::string_view name) {
    const std::string shown(name);
    if (!PyUnicode_CheckExact(value.ptr())) interop::raise_wrong_type(value, shown, "str");
    std::string text = file_text(value);
    if (setup::holds_line_break(text)) {
        interop::raise(PyExc_ValueError, shown + " must not contain a line break");
    }
    return text;
}

// The language line's code: the mapping's own, else ZEVO_LANG of the environment (even when
// empty), else "en".
std::string language_to_store(const py::object& config) {
    const std::string_view name = setup::kSettingNames[setup::kLanguage];
    py::object given = config.attr("get")(py::str(name.data(), name.size()));
    if (py::bool_(given)) return setting_value(given, name);
    py::object environment = g_module.get("os").attr("environ").attr("get")("ZEVO_LANG");
    if (!environment.is_none()) return setting_value(environment, name);
    return std::string(setup::kDefaultLanguage);
}

void save_config(const py::object& config) {
    interop::require_dict(config, "config");
    py::object path = g_module.get("get_user_config_path")();

    setup::ApiSettings values;
    values[setup::kLanguage] = language_to_store(config);
    for (setup::Setting which : {setup::kApiKey, setup::kApiUrl, setup::kModel}) {
        const std::string_view name = setup::kSettingNames[which];
        py::object value = config[py::str(name.data(), name.size())];  // KeyError when missing
        values[which] = setting_value(value, name);
    }

    dialogue::PythonConsole console(g_module);
    auto comment = [&](const char* key) { return file_text(py::str(console.message(key))); };
    setup::ConfigComments comments;
    comments.title = comment("ai_api_config_file");
    comments.generated_by = comment("generated_by_wizard");
    comments.location = file_text(py::str(console.message("config_file_location", path)));
    comments.api_key = comment("ai_api_key_comment");
    comments.api_url = comment("ai_api_url_comment");
    comments.model = comment("ai_model_name_comment");
    const std::string text = setup::config_file_text(comments, values);

    try {
        // It holds an API key: readable by its owner only from the moment it exists.
        base::ReplacementFile file(interop::fs_bytes(path), 0600);
        file.write(text);
        file.commit();
    } catch (const base::OsError& error) {
        interop::raise_os_error(error);
    }

    print_status(setup::Status::success, py::str(console.message("config_saved_to", path)));
    print_status(setup::Status::info, py::str(console.message("personal_config_note")));
}

py::dict load_existing_config() {
    py::object path = g_module.get("get_user_config_path")();
    setup::ApiSettings settings;
    try {
        setup::read_settings_file(interop::fs_bytes(path), settings,
                                  setup::Precedence::later_line_wins);
        setup::read_settings_file(".env", settings, setup::Precedence::fill_empty_only);
    } catch (const base::OsError& error) {
        interop::raise_os_error(error);
    }

    py::object environment = g_module.get("os").attr("environ").attr("get")("ZEVO_LANG");
    std::optional<std::string> language;
    if (!environment.is_none()) language = to_utf8(environment);
    setup::fill_language(settings, language);

    py::dict result;
    for (std::size_t which = 0; which < settings.size(); ++which) {
        const std::string_view name = setup::kSettingNames[which];
        const std::optional<std::string>& value = settings[which];
        result[py::str(name.data(), name.size())] =
            value ? py::object(from_utf8(*value)) : py::object(py::none());
    }
    return result;
}

// ---------------------------------------------------------------------------------------------

void show_common_providers() {
    interop::reraise_host_errors([] {
        dialogue::PythonConsole console(g_module);
        setup::show_provider_guide(console);
    });
}

}  // namespace

PYBIND11_MODULE(setup_console, m) {
    g_module.bind(m);
    py::options options;
    options.disable_function_signatures();
    m.doc() = "\nZEVO 配置向导\n引导用户配置AI API相关的环境变量\n";

    // The host's facilities, then the names taken from the other modules, in the order they are
    // loaded; a missing one stops the load with the import error.
    m.attr("os") = py::module_::import("os");
    m.attr("sys") = py::module_::import("sys");
    m.attr("json") = py::module_::import("json");
    m.attr("Path") = interop::import_from("pathlib", "Path");
    m.attr("requests") = py::module_::import("requests");
    m.attr("Lingo") = interop::import_from("lingo", "Lingo");
    m.attr("set_language") = interop::import_from("lingo", "set_language");
    m.attr("get_language") = interop::import_from("lingo", "get_language");
    m.attr("t") = interop::import_from("lingo", "t");
    // Required of the settings module, then replaced by this module's own function below.
    m.attr("get_user_config_path") = interop::import_from("config", "get_user_config_path");
    m.attr("deobfuscate_key") = interop::import_from("key_scrambler", "deobfuscate_key");

    m.attr("RECOMMENDED_CONFIG_GIST_URL") = kRecommendedConfigUrl;

    py::object colors = interop::plain_class(m, "Colors", "终端颜色（ANSI 转义序列）");
    for (const setup::NamedColor& entry : setup::kColors) {
        colors.attr(py::str(entry.name.data(), entry.name.size())) =
            py::str(entry.sequence.data(), entry.sequence.size());
    }
    m.attr("Colors") = colors;

    m.def("print_header", &print_header, py::arg("text"), "print_header(text)\n--\n\n打印标题");
    m.def("print_success", status_helper(setup::Status::success), py::arg("text"),
          "print_success(text)\n--\n\n打印成功信息");
    m.def("print_error", status_helper(setup::Status::error), py::arg("text"),
          "print_error(text)\n--\n\n打印错误信息");
    m.def("print_info", status_helper(setup::Status::info), py::arg("text"),
          "print_info(text)\n--\n\n打印提示信息");
    m.def("print_warning", status_helper(setup::Status::warning), py::arg("text"),
          "print_warning(text)\n--\n\n打印警告信息");
    m.def("get_input", &get_input, py::arg("prompt"), py::arg("default") = py::none(),
          py::arg("required") = true, py::arg("mask") = false,
          "get_input(prompt, default=None, required=True, mask=False)\n--\n\n"
          "获取用户输入；mask 为真时不回显输入（已有的默认密钥也只显示其遮蔽形式）");
    m.def("confirm", &confirm, py::arg("prompt"), py::arg("default") = true,
          "confirm(prompt, default=True)\n--\n\n获取用户确认（是/否）");

    setup::def_user_config_path(m);
    m.def("load_existing_config", &load_existing_config,
          "load_existing_config()\n--\n\n"
          "加载现有配置：先读用户配置文件，再以项目 .env 补充缺少的值");
    m.def("save_config", &save_config, py::arg("config"),
          "save_config(config)\n--\n\n保存配置到用户配置文件（仅所有者可读）");
    m.def("show_common_providers", &show_common_providers,
          "show_common_providers()\n--\n\n显示常用 API 提供商的详细信息");
}
