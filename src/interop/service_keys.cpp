#include "interop/service_keys.hpp"

#include <optional>

#include "interop/conversions.hpp"

namespace interop {

namespace {

// `owner.<name>`, or None when reading it fails with an ordinary error (a missing attribute, a
// property that raises); an interrupt passes.
py::object attribute_or_none(const py::object& owner, const char* name) {
    PyObject* value = PyObject_GetAttrString(owner.ptr(), name);
    if (value != nullptr) return py::reinterpret_steal<py::object>(value);
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
    PyErr_Clear();
    return py::none();
}

// What `lookup()` gives as a key: a text (the lookups strip it); nothing for an ordinary error or
// no text.
template <typename Lookup>
std::optional<std::string> key_from(Lookup&& lookup) {
    try {
        py::object value = lookup();
        if (!PyUnicode_Check(value.ptr())) return std::nullopt;
        return fs_bytes(value);
    } catch (py::error_already_set& error) {
        if (!is_ordinary(error)) throw;
        return std::nullopt;
    }
}

// The `Config` that `vector_link` bound when it was loaded, if it is: a `config` replaced since
// (or one the launcher sets there) leaves the embeddings client reading that one.
std::optional<py::object> embedding_client_config() {
    py::object modules = py::module_::import("sys").attr("modules");
    py::object loaded = modules.attr("get")("vector_link");
    if (loaded.is_none()) return std::nullopt;
    return loaded.attr("Config");
}

}  // namespace

bool blank_text(const py::handle& value) {
    if (!PyUnicode_Check(value.ptr())) return false;
    // `str.strip` itself, whatever a subclass makes of its own.
    py::object stripped = py::module_::import("builtins").attr("str").attr("strip")(value);
    return PyUnicode_GetLength(stripped.ptr()) == 0;
}

py::object taken_setting(py::object value, LookedUp looked_up) {
    if (!PyUnicode_Check(value.ptr())) return value;
    if (looked_up == LookedUp::kStripped) {
        // An exact text comes back, whatever a subclass makes of `strip`.
        return py::module_::import("builtins").attr("str").attr("strip")(value);
    }
    return blank_text(value) ? py::str("") : value;
}

py::object chat_setting(const py::object& getenv, const py::object& given, const char* variable,
                        const py::object& config, LookedUp looked_up) {
    if (py::bool_(given)) return given;
    py::object value = taken_setting(getenv(variable), looked_up);
    if (py::bool_(value)) return value;
    py::object configured = taken_setting(attribute_or_none(config, variable), looked_up);
    return py::bool_(configured) ? configured : value;
}

py::object embedding_setting(const py::object& config, const py::object& given,
                             const char* preferred, const char* fallback, LookedUp looked_up) {
    if (py::bool_(given)) return given;
    py::object value = taken_setting(config.attr(preferred), looked_up);
    return py::bool_(value) ? value : taken_setting(config.attr(fallback), looked_up);
}

std::vector<std::string> keys_in_use() {
    std::vector<std::string> keys;
    const auto add = [&](std::optional<std::string> key) {
        if (key) keys.push_back(std::move(*key));
    };
    // `Config` as the import system gives it now: the chat client's, and the one the embeddings
    // client binds when it is loaded. Without it the environment's key is still the one a chat
    // client takes.
    py::object config = py::none();
    try {
        config = import_from("config", "Config");
    } catch (py::error_already_set& error) {
        if (!is_ordinary(error)) throw;
    }
    add(key_from([&] {
        return chat_setting(py::module_::import("os").attr("getenv"), py::none(), "AI_API_KEY",
                            config, LookedUp::kStripped);
    }));
    const auto embedding_key = [&](const py::object& from) {
        add(key_from([&] {
            return embedding_setting(from, py::none(), "EMBEDDING_API_KEY", "AI_API_KEY",
                                     LookedUp::kStripped);
        }));
    };
    if (!config.is_none()) embedding_key(config);
    std::optional<py::object> bound;
    try {
        bound = embedding_client_config();
    } catch (py::error_already_set& error) {
        if (!is_ordinary(error)) throw;
    }
    if (bound && !bound->is(config)) embedding_key(*bound);
    return keys;
}

}  // namespace interop
