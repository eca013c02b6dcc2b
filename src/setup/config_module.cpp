// Default settings module. The launcher normally brings its own `config`; this one lets the
// assistant run without it. The AI service's settings come from the environment, setting by
// setting, else from the per-user settings file that the wizard writes, read anew at every look-up
// so that what the wizard has just saved counts at once. The project's `.env` is never read here:
// a cloned repository must not choose the user's AI service.
#include "interop/interop.hpp"

#include <optional>
#include <string>

#include "base/errors.hpp"
#include "interop/service_keys.hpp"
#include "interop/settings_file.hpp"
#include "setup/user_config.hpp"
#include "setup/user_config_path.hpp"

namespace {

constexpr const char* kDefaultModel = "gpt-4o-mini";
constexpr const char* kDefaultEmbeddingModel = "text-embedding-3-small";

// The environment variable `name`; None where it is unset, and the empty text where it holds
// blanks alone, which set nothing (see `interop::blank_text`).
py::object environment_value(const char* name) {
    return interop::taken_setting(py::module_::import("os").attr("environ").attr("get")(name));
}

// The values of the per-user settings file, by the wizard's own reading rules; nothing where the
// file is missing or cannot be read.
setup::ApiSettings saved_settings() {
    setup::ApiSettings settings;
    try {
        setup::read_settings_file(interop::settings_file(), settings,
                                  setup::Precedence::later_line_wins);
    } catch (const base::OsError&) {
        // A home folder that cannot even be looked at holds no settings for us.
    }
    return settings;
}

py::object saved_value(setup::Setting which) {
    const std::optional<std::string> value = saved_settings()[which];
    if (!value || value->empty()) return py::none();
    return interop::from_utf8(*value);
}

// An environment variable that holds more than blanks, else the file's value, else `fallback`.
py::object setting(const char* variable, setup::Setting which, py::object fallback) {
    py::object value = environment_value(variable);
    if (py::bool_(value)) return value;
    py::object saved = saved_value(which);
    return saved.is_none() ? fallback : saved;
}

py::object environment_or(const char* variable, py::object fallback) {
    py::object value = environment_value(variable);
    return py::bool_(value) ? value : fallback;
}

// `Config`'s settings are read on the class; its metaclass turns each read into a fresh look-up.
py::object settings_metaclass() {
    py::dict members;
    auto add = [&](const char* name, py::cpp_function read) {
        members[name] = py::module_::import("builtins").attr("property")(read);
    };
    add("AI_API_KEY", py::cpp_function([](const py::object&) {
            return setting("AI_API_KEY", setup::kApiKey, py::str(""));
        }));
    add("AI_API_URL", py::cpp_function([](const py::object&) {
            return setting("AI_API_URL", setup::kApiUrl, py::str(""));
        }));
    // The model used when AI_MODEL is not set: the one the wizard saved, else ours.
    add("DEFAULT_MODEL", py::cpp_function([](const py::object&) {
            py::object saved = saved_value(setup::kModel);
            return saved.is_none() ? py::object(py::str(kDefaultModel)) : saved;
        }));
    add("EMBEDDING_API_KEY", py::cpp_function([](const py::object&) {
            return environment_or("EMBEDDING_API_KEY", py::str(""));
        }));
    add("EMBEDDING_API_URL", py::cpp_function([](const py::object&) {
            return environment_or("EMBEDDING_API_URL", py::str(""));
        }));
    add("EMBEDDING_MODEL", py::cpp_function([](const py::object&) {
            return environment_or("EMBEDDING_MODEL", py::str(kDefaultEmbeddingModel));
        }));
    members["__module__"] = "config";
    members["__qualname__"] = "ConfigType";
    py::object type = py::module_::import("builtins").attr("type");
    return type("ConfigType", py::make_tuple(type), members);
}

}  // namespace

PYBIND11_MODULE(config, m) {
    m.doc() = "默认配置模块：AI 服务设置取自环境变量，未设置的取自用户配置文件。";

    py::object metaclass = settings_metaclass();
    py::dict members;
    members["__module__"] = "config";
    members["__qualname__"] = "Config";
    members["__doc__"] =
        "应用配置：AI 服务与嵌入服务的设置，作为类属性读取（环境变量优先，其次为用户配置文件）。";
    py::object config = metaclass(
        "Config", py::make_tuple(py::module_::import("builtins").attr("object")), members);
    py::object validate = py::cpp_function(
        [config]() {
            return py::bool_(config.attr("AI_API_KEY")) && py::bool_(config.attr("AI_API_URL"));
        },
        py::name("validate_ai_config"),
        py::doc("AI 设置完整（已有 API 密钥和基础 URL）时返回 True。"));
    config.attr("validate_ai_config") =
        py::module_::import("builtins").attr("staticmethod")(validate);
    m.attr("Config") = config;

    // The same function as the wizard's: the per-user settings file, its folder created.
    setup::def_user_config_path(m);
}
