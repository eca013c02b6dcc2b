// Default settings module. The launcher normally brings its own `config`; this one lets the
// assistant run without it, taking every setting from the environment.
#include "interop/interop.hpp"

#include "setup/user_config_path.hpp"

namespace {

struct Config {};

constexpr const char* kDefaultModel = "gpt-4o-mini";
constexpr const char* kDefaultEmbeddingModel = "text-embedding-3-small";

py::object environment_value(const char* name, py::object fallback) {
    return py::module_::import("os").attr("environ").attr("get")(name, fallback);
}

// A setting counts as present when the environment or the class attribute gives a non-empty text.
bool setting_present(const py::object& config_class, const char* name) {
    return py::bool_(environment_value(name, py::none())) ||
           py::bool_(py::getattr(config_class, name, py::none()));
}

}  // namespace

PYBIND11_MODULE(config, m) {
    m.doc() = "默认配置模块：从环境变量读取 AI 服务设置。";

    py::class_<Config> config(m, "Config", "应用配置：AI 服务与嵌入服务的设置，作为类属性读取。");
    config.attr("AI_API_KEY") = environment_value("AI_API_KEY", py::str(""));
    config.attr("AI_API_URL") = environment_value("AI_API_URL", py::str(""));
    config.attr("DEFAULT_MODEL") = kDefaultModel;
    config.attr("EMBEDDING_API_KEY") = environment_value("EMBEDDING_API_KEY", py::str(""));
    config.attr("EMBEDDING_API_URL") = environment_value("EMBEDDING_API_URL", py::str(""));
    config.attr("EMBEDDING_MODEL") = environment_value("EMBEDDING_MODEL", py::none());
    if (!py::bool_(config.attr("EMBEDDING_MODEL")))
        config.attr("EMBEDDING_MODEL") = kDefaultEmbeddingModel;

    config.def_static(
        "validate_ai_config",
        [config]() {
            return setting_present(config, "AI_API_KEY") && setting_present(config, "AI_API_URL");
        },
        "AI 设置完整（已有 API 密钥和基础 URL）时返回 True。");

    // The same function as the wizard's: the per-user settings file, its folder created.
    setup::def_user_config_path(m);
}
