// chat_link: the chat-completions client through which every AI feature talks to the service.
#include "interop/interop.hpp"

#include <optional>
#include <string>
#include <utility>

#include "catalogue/language_binding.hpp"
#include "interop/ai_request.hpp"
#include "interop/client_library.hpp"
#include "interop/request_deadline.hpp"
#include "interop/service_keys.hpp"

namespace {

// The module this code reads its own attributes from by name (os, OpenAI, ChatLink,
// create_chat_link) and looks catalogue texts up through; bind in the initializer sets it before
// any function here can run.
interop::ModuleGlobals g_module;

// Used twice: as the bound of the RequestDeadline around the whole request and as the per-call
// timeout handed to create.
constexpr double kRequestTimeoutSeconds = 30.0;
constexpr Py_ssize_t kReplyTextLimit = 200;  // characters of a reply shown in a parse failure

// Copied into a fresh dict on each construction and passed as default_headers, so no two clients
// share one headers object.
constexpr std::pair<const char*, const char*> kDefaultHeaders[] = {
    {"User-Agent", "chat-link/1.0.0"},
    {"Accept", "application/json"},
    {"Content-Type", "application/json"},
};

// The catalogue text of `key`, through this module's own `t`.
template <typename... Args>
py::object t(const char* key, Args&&... args) {
    return g_module.message(key, std::forward<Args>(args)...);
}

// Its value is the same variable that base_url is read from; it is passed to the web-page texts so
// a failure can point the user at that setting.
constexpr const char* kUrlSetting = "AI_API_URL";

// Describes the exception object the error carries, not its traceback.
py::str error_text(const py::error_already_set& error) {
    return interop::error_description(error.value());
}

// The text of a failed request: the library's own, or what a reply over the bound or a web page
// in place of the API means.
py::str request_error_text(const py::error_already_set& error) {
    // Checked in this order: a reply over the bound first, then a page in place of the API, and
    // only then the plain description.
    if (std::optional<py::str> too_large = interop::reply_too_large_text(error)) return *too_large;
    if (std::optional<py::str> page = interop::web_page_failure_text(error, kUrlSetting))
        return *page;
    return error_text(error);
}

// A field of a reply object, or nothing when the reply lacks it. The library's models give None
// for a field the service left out, so where a model records the fields the reply carried
// (`model_fields_set`), that record decides; elsewhere a missing attribute does.
std::optional<py::object> reply_field(const py::handle& source, const char* name) {
    PyObject* carried = PyObject_GetAttrString(source.ptr(), "model_fields_set");
    // No such attribute means the object is not such a model; any other failure while reading it
    // propagates.
    if (carried == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
    } else {
        py::object fields = py::reinterpret_steal<py::object>(carried);
        // Only a real set counts as the record; an attribute of any other type falls through to
        // the plain attribute read. Example: a model built from {"id": "x"} records {"id"}, so
        // "usage" gives nothing even though the attribute reads None.
        if (PyAnySet_Check(fields.ptr()) && !fields.contains(name)) return std::nullopt;
    }
    // A plain object, or a model that did carry the field: the attribute itself, with only
    // AttributeError turned into nothing.
    PyObject* value = PyObject_GetAttrString(source.ptr(), name);
    if (value != nullptr) return py::reinterpret_steal<py::object>(value);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return std::nullopt;
}

// Only an absent field takes the fallback; a field the reply carried as None stays None.
py::object field_or(const py::handle& source, const char* name, py::object fallback) {
    std::optional<py::object> value = reply_field(source, name);
    return value ? *value : fallback;
}

// A field without a default: a reply that lacks it fails as getattr() would.
py::object required_field(const py::handle& source, const char* name) {
    std::optional<py::object> value = reply_field(source, name);
    if (value) return *value;
    // The message copies Python's own getattr wording with the object's type name, so callers see
    // the same AttributeError as a plain attribute access.
    interop::raise(PyExc_AttributeError,
                   "'" + interop::type_name(source) + "' object has no attribute '" + name + "'");
}

// A setting: the given text when it is not empty, else the environment variable (None if unset;
// the empty text when it holds blanks alone).
py::object given_or_environment(const py::object& given, const char* variable) {
    // Truthiness decides, so None and the empty string both fall through to the environment.
    if (py::bool_(given)) return given;
    return interop::taken_setting(g_module.get("os").attr("getenv")(variable));
}

// The same, else what `Config` holds under the variable's name (the default `config` takes it
// from the per-user settings file), so settings saved by the wizard work without being exported.
py::object given_environment_or_config(const py::object& given, const char* variable,
                                       const py::object& config,
                                       interop::LookedUp looked_up = interop::LookedUp::kAsIs) {
    // os.getenv is fetched from the module on each call, so the variable is read afresh every time
    // a client is built.
    return interop::chat_setting(g_module.get("os").attr("getenv"), given, variable, config,
                                 looked_up);
}

// -- ChatLink ---------------------------------------------------------------------------------

void chat_link_init(const py::object& self, const py::object& api_key, const py::object& base_url,
                    const py::object& model) {
    // Types are checked before anything is read, so a wrong type fails before the environment or
    // Config is touched.
    interop::require_optional_str(api_key, "api_key");
    interop::require_optional_str(base_url, "base_url");
    interop::require_optional_str(model, "model");
    // Imported on every construction, so a changed `config` reaches the next client.
    py::object config = interop::import_from("config", "Config");

    // Only the key is looked up stripped, so blanks around a saved key do not reach the service;
    // the URL is taken as it is.
    self.attr("api_key") =
        given_environment_or_config(api_key, "AI_API_KEY", config, interop::LookedUp::kStripped);
    self.attr("base_url") = given_environment_or_config(base_url, "AI_API_URL", config);
    // The model skips Config's lookup by variable name and falls back to DEFAULT_MODEL, so an
    // unset or blank AI_MODEL still yields a model.
    py::object chosen_model = given_or_environment(model, "AI_MODEL");
    self.attr("model") = py::bool_(chosen_model) ? chosen_model : config.attr("DEFAULT_MODEL");

    // Checked after all three are stored, so a construction that fails here still leaves them set
    // on self.
    if (!py::bool_(self.attr("api_key"))) interop::raise(PyExc_ValueError, t("api_key_not_set"));
    if (!py::bool_(self.attr("base_url"))) interop::raise(PyExc_ValueError, t("api_url_not_set"));

    py::dict headers;
    for (const auto& [name, value] : kDefaultHeaders) headers[name] = value;
    // Its HTTP client keeps a request within its time limit as a whole (see chat_completion).
    self.attr("client") = g_module.get("OpenAI")(
        py::arg("api_key") = self.attr("api_key"), py::arg("base_url") = self.attr("base_url"),
        py::arg("default_headers") = headers,
        py::arg("http_client") = interop::deadline_http_client());
}

// The library's reply as a ChatResult; a reply that does not convert raises RuntimeError.
py::dict to_chat_result(const py::object& reply) {
    // When is_page_text judges the reply to be page text, it is reported with the web-page
    // explanation and its first 200 characters before any field is read.
    if (interop::is_page_text(reply)) {
        interop::raise(PyExc_RuntimeError,
                       t("parse_api_response_failed", interop::web_page_text(kUrlSetting),
                         reply[py::slice(0, kReplyTextLimit, 1)]));
    }
    try {
        py::list choices;
        // choices and, in each, message, role and index are required; a missing one raises
        // AttributeError, which the handler below turns into the parse failure.
        py::object reply_choices = required_field(reply, "choices");
        for (py::handle choice : reply_choices) {
            py::object reply_message = required_field(choice, "message");
            py::dict message;
            message["role"] = required_field(reply_message, "role");
            // A missing content becomes the empty string, while a content the service sent as None
            // stays None.
            message["content"] = field_or(reply_message, "content", py::str(""));
            py::dict converted;
            converted["index"] = required_field(choice, "index");
            converted["message"] = message;
            converted["finish_reason"] = field_or(choice, "finish_reason", py::none());
            choices.append(converted);
        }
        py::dict result;
        // Missing scalar fields take neutral values (empty text, 0), so a returned result holds
        // every key whatever the reply left out.
        result["id"] = field_or(reply, "id", py::str(""));
        result["object"] = field_or(reply, "object", py::str(""));
        result["created"] = field_or(reply, "created", py::int_(0));
        result["model"] = field_or(reply, "model", py::str(""));
        result["choices"] = choices;
        // Without a usage record (or with None) every counter falls back to 0.
        py::object usage = field_or(reply, "usage", py::none());
        py::dict counters;
        for (const char* counter : {"prompt_tokens", "completion_tokens", "total_tokens"}) {
            // Example: a usage model that carried only prompt_tokens 12 gives 12, 0 and 0.
            counters[counter] = field_or(usage, counter, py::int_(0));
        }
        result["usage"] = counters;
        return result;
    } catch (py::error_already_set& error) {
        // Errors that is_ordinary does not accept are rethrown as they are, untouched by the parse
        // message.
        if (!interop::is_ordinary(error)) throw;
        // The reply's str() cut to 200 characters goes into the message together with the
        // description of the failure.
        py::object reply_text = py::str(reply)[py::slice(0, kReplyTextLimit, 1)];
        interop::raise_in_handler(PyExc_RuntimeError,
                                  t("parse_api_response_failed", error_text(error), reply_text),
                                  error);
    }
}

py::object chat_link_chat_completion(const py::object& self, const py::object& messages,
                                     const py::object& model, const py::object& temperature,
                                     const py::object& max_tokens, const py::object& stream) {
    // Arguments are checked and converted before the try, so a bad argument raises its own error
    // rather than the api_call_failed RuntimeError.
    interop::require_list(messages, "messages");
    interop::require_optional_str(model, "model");
    // temperature is converted to float, so an int such as 1 is sent as 1.0; a max_tokens of None
    // is sent as None.
    py::float_ sent_temperature = interop::to_float(temperature, "temperature");
    py::object sent_max_tokens =
        max_tokens.is_none() ? py::none() : py::object(interop::to_int(max_tokens, "max_tokens"));
    // stream is taken by truthiness, so any truthy value asks for a stream.
    const bool streamed = py::bool_(stream);

    try {
        // An empty or None model falls back to the one chosen at construction.
        py::object model_used = py::bool_(model) ? model : self.attr("model");
        py::object create =
            interop::client_service(self.attr("client"), "chat").attr("completions").attr("create");
        // 30 seconds for the whole request, retries included, however slowly the reply comes.
        interop::RequestDeadline deadline(kRequestTimeoutSeconds);
        py::object reply = create(
            py::arg("model") = model_used, py::arg("messages") = messages,
            py::arg("temperature") = sent_temperature, py::arg("max_tokens") = sent_max_tokens,
            py::arg("stream") = streamed, py::arg("timeout") = kRequestTimeoutSeconds);
        // A stream is returned unconverted; its chunks are read by the caller after this deadline
        // object is gone.
        if (streamed) return reply;
        return to_chat_result(reply);
    } catch (py::error_already_set& error) {
        if (!interop::is_ordinary(error)) throw;
        // Every ordinary failure of the request or its conversion is raised again as RuntimeError
        // with the api_call_failed text.
        interop::raise_in_handler(PyExc_RuntimeError,
                                  t("api_call_failed", request_error_text(error)), error);
    }
}

py::list chat_link_get_models(const py::object& self) {
    // Tells failures of the list request from failures while reading its entries: only the first
    // kind goes through request_error_text, with its checks for a reply over the bound or a web
    // page.
    bool listed = false;
    try {
        py::list models;
        py::object page = interop::client_service(self.attr("client"), "models").attr("list")();
        listed = true;
        py::object entries = page.attr("data");
        for (py::handle entry : entries) {
            py::dict model;
            // All four fields are required; an entry missing any of them fails the whole listing
            // rather than being skipped.
            for (const char* field : {"id", "object", "created", "owned_by"}) {
                model[field] = required_field(entry, field);
            }
            models.append(model);
        }
        return models;
    } catch (py::error_already_set& error) {
        if (!interop::is_ordinary(error)) throw;
        py::str text = listed ? error_text(error) : request_error_text(error);
        interop::raise_in_handler(PyExc_RuntimeError, t("get_models_failed", text), error);
    }
}

// -- Self-test --------------------------------------------------------------------------------

constexpr Py_ssize_t kModelsShown = 5;

// The `chat_link` console script: lists the first models and asks the service one question; false
// when that failed.
bool run_self_test(py::module_ module) {
    // The language is chosen before any catalogue text is printed.
    catalogue::choose_language_for_main(module);
    try {
        // Built through the module's own create_chat_link, so settings come from the environment
        // and Config as for any other caller.
        py::object client = g_module.get("create_chat_link")();
        interop::print(t("available_models"));
        py::object models = client.attr("get_models")();
        // The slice shows at most five; a service with fewer lists them all.
        for (py::handle model : models[py::slice(0, kModelsShown, 1)]) {
            interop::print(py::str("- {}").format(interop::printable(model["id"])));
        }
        py::list messages;
        py::dict question;
        question["role"] = "user";
        question["content"] = t("hello_introduce");
        messages.append(question);
        py::object result = client.attr("chat_completion")(messages);
        // Only the first choice's content is printed; a result with no choices raises IndexError
        // here, reported below when is_ordinary accepts it.
        py::object answer = result["choices"][py::int_(0)]["message"]["content"];
        interop::print(t("api_response_colon", interop::printable(answer)));
        return true;
    } catch (py::error_already_set& error) {
        if (!interop::is_ordinary(error)) throw;
        interop::print(t("error_colon", interop::printable(error_text(error))));
        return false;
    }
}

// Name, description and environment variables of the chat_link console script, handed to
// run_console_script with the self-test.
constexpr interop::ConsoleScript kConsoleScript = {
    "chat_link",
    "Self-test of the chat client: lists the first five models of the AI service and asks it one "
    "question. Ends with status 1 when that fails.",
    "AI_API_KEY, AI_API_URL, AI_MODEL (each else from the per-user settings file), ZEVO_LANG"};

}  // namespace

PYBIND11_MODULE(chat_link, m) {
    // Bound first, so every lookup and catalogue text through g_module refers to this module.
    g_module.bind(m);
    py::options options;
    // Each signature is written by hand as the first docstring line ending in "--", the form
    // Python reads as the text signature.
    options.disable_function_signatures();

    m.doc() = "AI 对话客户端：通过 OpenAI 客户端库发送对话补全请求并读取模型列表。";
    // Stored on the module because the functions fetch os, OpenAI and ChatLink through g_module by
    // name when they run.
    m.attr("os") = py::module_::import("os");
    for (const char* name : {"Optional", "Dict", "Any", "List"}) {
        m.attr(name) = interop::import_from("typing", name);
    }
    m.attr("OpenAI") = interop::from_client_library("OpenAI");
    m.attr("t") = interop::import_from("lingo", "t");

    py::object chat_link = interop::plain_class(
        m, "ChatLink", "AI 对话客户端：密钥、基础 URL 和模型取自参数、环境变量与 Config。");
    interop::def_method(chat_link, "__init__",
                        "__init__(self, api_key=None, base_url=None, model=None)\n--\n\n"
                        "创建客户端。\n\nArgs:\n"
                        "    api_key: API 密钥（可选，为空时使用环境变量 AI_API_KEY）\n"
                        "    base_url: API 基础 URL（可选，为空时使用环境变量 AI_API_URL）\n"
                        "    model: 默认模型（可选，为空时使用环境变量 AI_MODEL，再为空时使用 "
                        "Config.DEFAULT_MODEL）",
                        &chat_link_init, py::arg("self"), py::arg("api_key") = py::none(),
                        py::arg("base_url") = py::none(), py::arg("model") = py::none());
    interop::def_method(
        chat_link, "chat_completion",
        "chat_completion(self, messages, model=None, temperature=0.7, max_tokens=None, "
        "stream=False)\n--\n\n"
        "发送一次对话补全请求（30 秒超时）。\n\nArgs:\n"
        "    messages: 消息列表，每条含 role 和 content\n"
        "    model: 使用的模型（可选，为空时使用客户端的模型）\n"
        "    temperature: 采样温度\n"
        "    max_tokens: 最大生成令牌数（可选）\n"
        "    stream: 是否流式返回\n    \nReturns:\n"
        "    回复字典（流式请求时为客户端库的原始流对象）",
        &chat_link_chat_completion, py::arg("self"), py::arg("messages"),
        py::arg("model") = py::none(), py::arg("temperature") = 0.7,
        py::arg("max_tokens") = py::none(), py::arg("stream") = false);
    interop::def_method(chat_link, "get_models",
                        "get_models(self)\n--\n\n获取服务提供的模型列表。\n\nReturns:\n"
                        "    模型字典的列表，每个含 id、object、created 和 owned_by",
                        &chat_link_get_models, py::arg("self"));
    // Stored only after all its methods are attached, so create_chat_link finds the finished
    // class.
    m.attr("ChatLink") = chat_link;

    // Fetches ChatLink from the module at each call rather than capturing the class.
    m.def(
        "create_chat_link", [] { return g_module.get("ChatLink")(); },
        "create_chat_link()\n--\n\n按环境变量和 Config 创建对话客户端。");
    m.def(
        "_main",
        [m] {
            // The self-test's outcome becomes the status: true gives 0, false gives 1.
            return interop::run_console_script(kConsoleScript,
                                               [&] { return run_self_test(m) ? 0 : 1; });
        },
        "_main()\n--\n\n自检：列出前五个模型并向服务提问一次。");
}
