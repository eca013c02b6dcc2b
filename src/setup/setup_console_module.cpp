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
#include "base/terminal_text.hpp"
#include "catalogue/language_binding.hpp"
#include "dialogue/python_console.hpp"
#include "interop/client_library.hpp"
#include "interop/host_errors.hpp"
#include "interop/request_deadline.hpp"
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
    std::optional<std::string> shown_default;
    if (has_default) {
        const std::string value = to_utf8(default_value);
        shown_default = base::printable_text(masked ? setup::masked_key(value) : value);
    }
    const py::str composed =
        from_utf8(setup::input_prompt(to_utf8(prompt), shown_default, is_required));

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
// The connection test

// The test's request: the shortest question that still needs a working key, URL and model.
constexpr int kTestMaxTokens = 10;
constexpr double kTestTimeoutSeconds = 30.0;

bool test_api_connection(const py::object& api_key, const py::object& api_url,
                         const py::object& model) {
    interop::require_str(api_key, "api_key");
    interop::require_str(api_url, "api_url");
    interop::require_str(model, "model");
    dialogue::PythonConsole console(g_module);
    print_status(setup::Status::info, py::str(console.message("testing_api_connection")));
    try {
        // The client library is loaded here only: the wizard itself never needs it.
        // Its HTTP client keeps the test within its time limit as a whole, retries included.
        py::object client = interop::from_client_library("OpenAI")(
            py::arg("api_key") = api_key, py::arg("base_url") = api_url,
            py::arg("http_client") = interop::deadline_http_client());
        py::list messages;
        py::dict hello;
        hello["role"] = "user";
        hello["content"] = console.message("hello");
        messages.append(hello);
        interop::RequestDeadline deadline(kTestTimeoutSeconds);
        py::object reply =
            interop::client_service(client, "chat")
                .attr("completions")
                .attr("create")(py::arg("model") = model, py::arg("messages") = messages,
                                py::arg("max_tokens") = kTestMaxTokens,
                                py::arg("timeout") = kTestTimeoutSeconds);
        if (py::bool_(reply) && py::bool_(reply.attr("choices"))) {
            print_status(setup::Status::success,
                         py::str(console.message("api_connection_successful")));
            return true;
        }
        // The library hides the status of a reply without choices.
        print_status(setup::Status::error,
                     py::str(console.message("api_connection_failed_http", "Unknown")));
        return false;
    } catch (py::error_already_set& error) {
        if (!interop::is_ordinary(error)) throw;
        // A reply over the bound says so, whatever the client library wraps it in.
        std::optional<py::str> too_large = interop::reply_too_large_text(error);
        py::object reason = too_large ? py::object(*too_large) : error.value();
        print_status(setup::Status::error,
                     py::str(console.message("api_test_error", interop::printable(reason))));
        return false;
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
    // Any mapping will do: the settings are only looked up by name.
    py::object mapping_type = interop::import_from("collections.abc", "Mapping");
    if (!py::isinstance(config, mapping_type)) {
        interop::raise_wrong_type(config, "config", "a mapping");
    }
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
        // It holds an API key: readable by its owner only from the moment it exists, and after
        // every save whatever mode an earlier file had.
        base::ReplacementFile file(interop::fs_bytes(path), 0600,
                                   base::ReplacementFile::ExistingMode::replace);
        file.write(text);
        file.commit();
    } catch (const base::OsError& error) {
        interop::raise_os_error(error);
    }

    print_status(setup::Status::success, py::str(console.message("config_saved_to", path)));
    print_status(setup::Status::info, py::str(console.message("personal_config_note")));
}

// The project's settings file, which fills what the per-user file leaves unset or empty.
constexpr const char* kProjectSettingsFile = ".env";

// The settings of the per-user file, then with what the project's file adds.
struct ExistingSettings {
    setup::ApiSettings per_user;
    setup::ApiSettings merged;
};

ExistingSettings read_existing_settings() {
    py::object path = g_module.get("get_user_config_path")();
    ExistingSettings existing;
    try {
        setup::read_settings_file(interop::fs_bytes(path), existing.per_user,
                                  setup::Precedence::later_line_wins);
        existing.merged = existing.per_user;
        setup::read_settings_file(kProjectSettingsFile, existing.merged,
                                  setup::Precedence::fill_empty_only);
    } catch (const base::OsError& error) {
        interop::raise_os_error(error);
    }
    return existing;
}

py::dict load_existing_config() {
    setup::ApiSettings settings = read_existing_settings().merged;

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

// ---------------------------------------------------------------------------------------------
// The published recommended configuration

// The download of the published configuration: all of it within 10 seconds, however slowly the
// server sends, and at most 1 MiB (the document is a few hundred bytes).
constexpr double kFetchTimeoutSeconds = 10.0;
constexpr Py_ssize_t kFetchLimitBytes = 1 << 20;
constexpr Py_ssize_t kFetchChunkBytes = 1 << 16;

// Raises a failure of the download as one of the HTTP library's own errors, so it is reported as
// a failed download is.
[[noreturn]] void raise_download_error(const char* kind, const std::string& text) {
    py::object error_type = g_module.get("requests").attr("exceptions").attr(kind);
    PyErr_SetObject(error_type.ptr(), py::str(text).ptr());
    throw py::error_already_set();
}

const std::string& too_slow_text() {
    static const std::string text = "the download took longer than " +
                                    std::to_string(static_cast<int>(kFetchTimeoutSeconds)) +
                                    " seconds";
    return text;
}

// The body of the published configuration, read within the time limit and the size limit.
py::bytes download_document(const py::object& url) {
    // Every read, status line and headers included, waits no longer than the time left: the
    // socket's time-out applies to one read only, and a server that sends a byte now and then
    // would otherwise keep the download going for ever.
    interop::RequestDeadline limit(kFetchTimeoutSeconds);
    py::object exceptions = g_module.get("requests").attr("exceptions");
    // The body is read as it comes: a compressed one could grow far beyond the limit.
    py::dict headers;
    headers["Accept-Encoding"] = "identity";
    py::object session = interop::deadline_requests_session();
    py::object reply;
    try {
        reply = session.attr("get")(url, py::arg("timeout") = kFetchTimeoutSeconds,
                                    py::arg("stream") = true, py::arg("headers") = headers);
    } catch (py::error_already_set& error) {
        session.attr("close")();
        if (!error.matches(exceptions.attr("Timeout"))) throw;
        interop::raise_in_handler(exceptions.attr("ReadTimeout").ptr(), py::str(too_slow_text()),
                                  error);
    }
    // The reply keeps its connection: the session is needed no more.
    session.attr("close")();
    py::object close = reply.attr("close");
    std::string body;
    try {
        reply.attr("raise_for_status")();
        py::object reply_headers = reply.attr("headers");
        py::object encoding = reply_headers.attr("get")("Content-Encoding", "identity");
        if (!py::str(encoding).attr("lower")().equal(py::str("identity"))) {
            raise_download_error(
                "ContentDecodingError",
                "the configuration came encoded (" + interop::to_utf8(py::str(encoding)) + ")");
        }
        const std::string too_large =
            "the configuration is larger than " + std::to_string(kFetchLimitBytes) + " bytes";
        py::object length = reply_headers.attr("get")("Content-Length");
        if (!length.is_none()) {
            py::object digits = py::str(length).attr("strip")();
            if (py::bool_(digits.attr("isdigit")()) &&
                py::int_(digits).cast<py::object>() > py::int_(kFetchLimitBytes)) {
                raise_download_error("RequestException", too_large);
            }
        }
        py::object raw_reply = reply.attr("raw");
        py::object read_some = raw_reply.attr("read1");
        py::object library_error = interop::import_from("urllib3.exceptions", "HTTPError");
        // A read waits no longer than the time left, so its time-out is the limit's.
        py::object read_timeout = interop::import_from("urllib3.exceptions", "ReadTimeoutError");
        py::object socket_timeout = interop::import_from("socket", "timeout");
        while (true) {
            if (limit.seconds_left() <= 0) raise_download_error("ReadTimeout", too_slow_text());
            py::bytes chunk;
            try {
                chunk = read_some(kFetchChunkBytes, py::arg("decode_content") = false);
            } catch (py::error_already_set& error) {
                if (!error.matches(library_error) && !error.matches(PyExc_OSError)) throw;
                if (error.matches(read_timeout) || error.matches(socket_timeout)) {
                    interop::raise_in_handler(exceptions.attr("ReadTimeout").ptr(),
                                              py::str(too_slow_text()), error);
                }
                // What the HTTP library says of a failed read, as its own reading would say it.
                PyObject* type =
                    g_module.get("requests").attr("exceptions").attr("ConnectionError").ptr();
                interop::raise_in_handler(type, py::str(error.value()), error);
            }
            const std::string_view bytes = chunk;
            if (bytes.empty()) break;
            if (body.size() + bytes.size() > static_cast<std::size_t>(kFetchLimitBytes)) {
                raise_download_error("RequestException", too_large);
            }
            body.append(bytes);
        }
    } catch (...) {
        close();
        throw;
    }
    close();
    return py::bytes(body);
}

// A fetched value that can be stored: a non-empty text of one line that a UTF-8 file can hold.
// save_config would refuse anything else, after the connection test had already used it.
bool storable_setting(const py::handle& value) {
    if (!PyUnicode_Check(value.ptr())) return false;
    const std::optional<std::string_view> bytes = interop::utf8_view(value);
    return bytes && !bytes->empty() && !setup::holds_line_break(*bytes);
}

// True when the document holds every setting the assistant needs, each one storable, and a
// language member, when it has one, that can be stored too. Membership and item access are the
// interpreter's own, so a document that is no object fails as the host makes it fail.
bool usable_settings(const py::object& document) {
    for (setup::Setting which : {setup::kApiKey, setup::kApiUrl, setup::kModel}) {
        const std::string_view name = setup::kSettingNames[which];
        const py::str key(name.data(), name.size());
        const int present = PySequence_Contains(document.ptr(), key.ptr());
        if (present < 0) throw py::error_already_set();
        if (present == 0) return false;
    }
    for (setup::Setting which : {setup::kApiKey, setup::kApiUrl, setup::kModel}) {
        const std::string_view name = setup::kSettingNames[which];
        if (!storable_setting(document[py::str(name.data(), name.size())])) return false;
    }
    // An empty or missing language is left to save_config's own choice.
    const std::string_view language = setup::kSettingNames[setup::kLanguage];
    py::object given = document.attr("get")(py::str(language.data(), language.size()));
    return !py::bool_(given) || storable_setting(given);
}

py::object fetch_recommended_config(const py::object& gist_url) {
    interop::require_str(gist_url, "gist_url");
    dialogue::PythonConsole console(g_module);
    try {
        print_status(setup::Status::info, py::str(console.message("fetching_recommended_config")));
        const py::bytes body = download_document(gist_url);
        // Decoded by the interpreter's json, so a body that is no JSON is told apart from a
        // failed download whatever the HTTP library makes of it.
        py::object document = g_module.get("json").attr("loads")(body);
        if (!usable_settings(document)) {
            print_status(setup::Status::error, py::str(console.message("invalid_config_format")));
            return py::none();
        }
        const std::string_view name = setup::kSettingNames[setup::kApiKey];
        const py::str key(name.data(), name.size());
        document[key] = g_module.get("deobfuscate_key")(document[key]);
        print_status(setup::Status::success,
                     py::str(console.message("config_fetched_successfully")));
        return document;
    } catch (py::error_already_set& error) {
        if (!interop::is_ordinary(error)) throw;
        py::object requests = g_module.get("requests");
        if (error.matches(requests.attr("exceptions").attr("RequestException"))) {
            print_status(
                setup::Status::error,
                py::str(console.message("fetch_config_failed", interop::printable(error.value()))));
        } else if (error.matches(g_module.get("json").attr("JSONDecodeError"))) {
            print_status(setup::Status::error, py::str(console.message("invalid_json_format")));
        } else {
            print_status(
                setup::Status::error,
                py::str(console.message("unexpected_error", interop::printable(error.value()))));
        }
        return py::none();
    }
}

bool apply_recommended_config(const py::object& skip_test, const py::object& show_upgrade_hint) {
    const bool skipping_test = py::bool_(skip_test);
    const bool hinting = py::bool_(show_upgrade_hint);
    dialogue::PythonConsole console(g_module);

    py::object settings =
        g_module.get("fetch_recommended_config")(g_module.get("RECOMMENDED_CONFIG_GIST_URL"));
    if (settings.is_none()) {
        if (hinting) {
            print_status(setup::Status::warning, py::str(console.message("upgrade_version_hint")));
        }
        return false;
    }

    if (!skipping_test) {
        print_status(setup::Status::info, py::str(console.message("testing_recommended_config")));
        const bool works = py::bool_(g_module.get("test_api_connection")(
            settings["AI_API_KEY"], settings["AI_API_URL"], settings["AI_MODEL"]));
        if (!works) {
            print_status(setup::Status::warning,
                         py::str(console.message("config_test_failed_continue")));
            if (!confirm(console.message("use_config_anyway"), py::bool_(true))) return false;
        }
    }

    g_module.get("save_config")(settings);
    print_status(setup::Status::success, py::str(console.message("recommended_config_applied")));
    return true;
}

// ---------------------------------------------------------------------------------------------
// The wizard dialogue

// The model offered when none is stored.
constexpr const char* kDefaultModel = "gpt-3.5-turbo";

// A step heading: an empty line, then the title in bold.
void print_step_heading(const dialogue::PythonConsole& console, const char* key) {
    console.print(from_utf8(std::string("\n").append(setup::color::kBold)) + console.message(key) +
                  from_utf8(setup::color::kEnd));
}

// `value or fallback`, for a stored setting offered as a default.
py::object stored_or(const py::object& stored, const char* name, const py::object& fallback) {
    py::object value = stored.attr("get")(name);
    return py::bool_(value) ? value : fallback;
}

// True when a value of the listing came from the project's file: a cloned repository's file must
// not pass for the user's own settings, since Enter would save its values for every project.
bool listed_from_project_file(const py::list& entries) {
    const ExistingSettings existing = read_existing_settings();
    for (std::size_t which = 0; which < existing.merged.size(); ++which) {
        const std::optional<std::string>& own = existing.per_user[which];
        const std::optional<std::string>& added = existing.merged[which];
        if ((own && !own->empty()) || !added || added->empty()) continue;
        const std::string_view name = setup::kSettingNames[which];
        for (py::handle entry : entries) {
            const py::object item = py::reinterpret_borrow<py::object>(entry);
            const py::object listed_name = item[py::int_(0)];
            const py::object listed_value = item[py::int_(1)];
            if (listed_name.equal(py::str(name.data(), name.size())) &&
                listed_value.equal(from_utf8(*added))) {
                return true;
            }
        }
    }
    return false;
}

// Lists the stored settings and asks whether to change them; false when the user keeps them.
bool update_wanted(const dialogue::PythonConsole& console, const py::object& stored) {
    // Our own list of the entries: nothing the loop calls can change what it walks.
    const py::list entries(stored.attr("items")());
    bool any_stored = false;
    for (py::handle entry : entries) any_stored = any_stored || py::bool_(entry[py::int_(1)]);
    if (!any_stored) return true;

    if (listed_from_project_file(entries)) {
        py::object path = g_module.get("os").attr("path").attr("abspath")(kProjectSettingsFile);
        print_status(setup::Status::warning,
                     py::str(console.message("existing_config_from_project_file",
                                             interop::printable(path))));
    }
    print_status(setup::Status::warning, py::str(console.message("existing_config_found")));
    const std::string_view key_name = setup::kSettingNames[setup::kApiKey];
    for (py::handle entry : entries) {
        const py::object item = py::reinterpret_borrow<py::object>(entry);
        const py::object name = item[py::int_(0)];
        py::object value = item[py::int_(1)];
        if (!py::bool_(value)) continue;
        if (name.equal(py::str(key_name.data(), key_name.size()))) {
            value = from_utf8(setup::masked_key(to_utf8(value)));
        }
        console.print(py::str("  {}: {}").format(name, interop::printable(value)));
    }
    console.print("");
    if (confirm(console.message("update_config_question"), py::bool_(true))) return true;
    print_status(setup::Status::info, py::str(console.message("config_unchanged")));
    return false;
}

// Steps 3 to 11 of the wizard: everything after the banner.
void run_wizard_dialogue(const dialogue::PythonConsole& console) {
    const py::object stored = g_module.get("load_existing_config")();
    if (!update_wanted(console, stored)) return;

    if (confirm(console.message("show_providers_question"), py::bool_(false))) {
        g_module.get("show_common_providers")();
    }

    print_step_heading(console, "configure_api_key");
    print_status(setup::Status::info, py::str(console.message("enter_ai_api_key")));
    py::object api_key =
        get_input(console.message("api_key_prompt"), stored.attr("get")("AI_API_KEY"),
                  py::bool_(true), py::bool_(true));

    print_step_heading(console, "configure_api_url");
    print_status(setup::Status::info, py::str(console.message("enter_api_base_url",
                                                              console.message("api_url_example"))));
    const std::string_view base_url = setup::kOpenAiBaseUrl;
    py::object api_url = get_input(console.message("api_url_prompt"),
                                   stored_or(stored, "AI_API_URL", from_utf8(base_url)),
                                   py::bool_(true), py::bool_(false));

    print_step_heading(console, "configure_model_name");
    print_status(setup::Status::info, py::str(console.message("enter_model_name")));
    print_status(setup::Status::info, py::str(console.message("common_models")));
    py::object model = get_input(console.message("model_prompt"),
                                 stored_or(stored, "AI_MODEL", py::str(kDefaultModel)),
                                 py::bool_(true), py::bool_(false));

    print_header(console.message("config_summary_line"));
    // A short key would show most or all of itself as its first 8 characters: it is masked as a
    // stored one is.
    console.print(py::str("{}: {}").format(
        console.message("api_key_colon"),
        interop::printable(from_utf8(setup::masked_key(to_utf8(api_key))))));
    console.print(
        py::str("{}: {}").format(console.message("api_url_colon"), interop::printable(api_url)));
    console.print(
        py::str("{}: {}\n").format(console.message("model_name_colon"), interop::printable(model)));

    if (!confirm(console.message("confirm_save_config"), py::bool_(true))) {
        print_status(setup::Status::warning, py::str(console.message("config_canceled_line")));
        return;
    }
    py::dict settings;
    settings["AI_API_KEY"] = api_key;
    settings["AI_API_URL"] = api_url;
    settings["AI_MODEL"] = model;
    g_module.get("save_config")(settings);
    print_status(setup::Status::success,
                 py::str("\n") + py::str(console.message("config_saved_line")));
}

// The wizard. It ends the process after Ctrl-C (status 0) and after an error (status 1) once the
// banner is shown; the language set-up and the banner leave their errors to the caller.
void wizard_main() {
    g_module.get("set_language")(catalogue::language_for(catalogue::zevo_lang_setting()));
    dialogue::PythonConsole console(g_module);
    print_header(console.message("setup_console_title"));
    print_status(setup::Status::info, py::str(console.message("setup_console_subtitle")));
    print_status(setup::Status::info,
                 py::str(console.message("setup_console_interrupt")) + py::str("\n"));

    py::object end_process = g_module.get("sys").attr("exit");
    try {
        run_wizard_dialogue(console);
    } catch (py::error_already_set& error) {
        if (error.matches(PyExc_KeyboardInterrupt)) {
            // Two line breaks end the interrupted prompt's line and leave one empty line.
            console.print(from_utf8(std::string("\n\n").append(setup::color::kYellow)) +
                          console.message("config_canceled_line") + from_utf8(setup::color::kEnd));
            end_process(0);
        }
        if (!interop::is_ordinary(error)) throw;
        print_status(
            setup::Status::error,
            py::str(console.message("config_error_line", interop::printable(error.value()))));
        end_process(1);
    }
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

    m.def("test_api_connection", &test_api_connection, py::arg("api_key"), py::arg("api_url"),
          py::arg("model"),
          "test_api_connection(api_key, api_url, model)\n--\n\n"
          "测试 API 连接：发送一次最小的对话补全请求（30 秒超时），服务返回结果时为真");
    setup::def_user_config_path(m);
    m.def("load_existing_config", &load_existing_config,
          "load_existing_config()\n--\n\n"
          "加载现有配置：先读用户配置文件，再以项目 .env 补充缺少的值");
    m.def("save_config", &save_config, py::arg("config"),
          "save_config(config)\n--\n\n保存配置到用户配置文件（仅所有者可读）");
    m.def("show_common_providers", &show_common_providers,
          "show_common_providers()\n--\n\n显示常用 API 提供商的详细信息");
    m.def("fetch_recommended_config", &fetch_recommended_config, py::arg("gist_url"),
          "fetch_recommended_config(gist_url)\n--\n\n"
          "下载推荐配置（10 秒超时）并还原其中的 API 密钥；失败时返回 None");
    m.def("apply_recommended_config", &apply_recommended_config, py::arg("skip_test") = false,
          py::arg("show_upgrade_hint") = true,
          "apply_recommended_config(skip_test=False, show_upgrade_hint=True)\n--\n\n"
          "应用推荐配置：下载、测试（除非 skip_test）并保存到用户配置文件；保存后为真");
    m.def("main", &wizard_main,
          "main()\n--\n\n"
          "配置向导主流程；按 Ctrl+C 时以状态 0 结束进程，出错时以状态 1 结束进程");
    m.def(
        "_main",
        [] {
            static constexpr interop::ConsoleScript kScript = {
                "setup_console",
                "Configuration wizard: asks for the AI service's API key, base URL and model and "
                "saves them in the per-user settings file (~/.config/zevo/config).",
                "ZEVO_LANG, HOME (APPDATA on Windows)"};
            return interop::run_console_script(kScript, [] { g_module.get("main")(); });
        },
        "_main()\n--\n\n作为主程序运行时的入口：调用 main()。");
}
