#include "interop/interop.hpp"

#include "catalogue/language.hpp"

namespace {

interop::ModuleGlobals g_module;

struct TableModule {
    const char* module;
    const char* code;
    const char* warning;
};

constexpr TableModule kTableModules[] = {
    {"lingo_en", "en", "Warning: Could not load English translations (en)"},
    {"lingo_zh", "zh", "Warning: Could not load Chinese translations (zh)"},
};

// `from <module> import translations`, or a null object when that import fails.
py::object import_table(const char* module) {
    py::object loaded;
    try {
        loaded = py::module_::import(module);
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_ImportError)) return {};
        throw;
    }
    PyObject* table = PyObject_GetAttrString(loaded.ptr(), "translations");
    if (table == nullptr) {
        // A module without the name fails the import, as `from ... import` does.
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
            return {};
        }
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(table);
}

// The current ZEVO_LANG setting mapped to "zh" or "en".
py::str language_from_environment() {
    py::object setting =
        py::module_::import("os").attr("environ").attr("get")("ZEVO_LANG", catalogue::kDefaultSetting);
    std::string_view code = catalogue::language_for_setting(interop::utf8(setting));
    return py::str(code.data(), code.size());
}

class Lingo {
public:
    explicit Lingo(const py::object& language)
        : language_(language.is_none() ? py::object(language_from_environment()) : language) {}

    // Binds both tables on first use; a table that cannot be imported becomes an empty mapping.
    py::object translations() {
        if (!translations_.is_none()) return translations_;
        py::dict tables;
        translations_ = tables;
        for (const TableModule& source : kTableModules) {
            py::object table = import_table(source.module);
            if (!table) {
                interop::print(source.warning);
                table = py::dict();
            }
            tables[source.code] = table;
        }
        return translations_;
    }

    py::object get(const py::object& key) {
        interop::require_str(key, "key");
        py::object tables = translations();
        py::object table = tables.contains(language_) ? tables[language_] : tables["en"];
        PyObject* value = PyDict_Check(table.ptr()) ? PyDict_GetItemWithError(table.ptr(), key.ptr())
                                                    : nullptr;
        if (value != nullptr) return py::reinterpret_borrow<py::object>(value);
        if (PyErr_Occurred()) throw py::error_already_set();
        if (!PyDict_Check(table.ptr())) {
            // A table that is some other mapping: ask it the host's way.
            if (table.contains(key)) return table[key];
        }
        return key;
    }

    py::object t(const py::object& key, const py::args& args, const py::kwargs& kwargs) {
        interop::require_str(key, "key");
        py::object value = get(key);
        if (PyList_Check(value.ptr())) return value;
        try {
            return value.attr("format")(*args, **kwargs);
        } catch (py::error_already_set& e) {
            // All or nothing: a text the values cannot fill comes back as stored.
            if (e.matches(PyExc_IndexError) || e.matches(PyExc_KeyError) ||
                e.matches(PyExc_ValueError) || e.matches(PyExc_AttributeError)) {
                return value;
            }
            throw;
        }
    }

    py::object language_;
    py::object translations_ = py::none();
};

py::object current_catalogue() { return g_module.get("_lingo"); }

}  // namespace

PYBIND11_MODULE(lingo, m) {
    g_module.bind(m);
    m.doc() = "消息目录与语言选择：按键查找当前语言的文本并填入参数。";

    py::class_<Lingo>(m, "Lingo", py::dynamic_attr(), "消息目录：保存语言代码，首次查找时加载中英文消息表。")
        .def(py::init([](const py::object& language) {
                 interop::require_optional_str(language, "language");
                 return Lingo(language);
             }),
             py::arg("language") = py::none(), "创建消息目录；language 为 None 时由 ZEVO_LANG 决定。")
        .def_property_readonly("translations", &Lingo::translations,
                               "语言代码到消息表的映射，首次使用时加载。")
        .def("get", &Lingo::get, py::arg("key"), "返回键在本目录语言中的原始值；没有该键时返回键本身。")
        .def("t", &Lingo::t, py::arg("key"), "返回键对应的文本，并用位置参数和关键字参数填充。")
        .def_readwrite("language", &Lingo::language_)
        .def_readwrite("_translations", &Lingo::translations_);

    m.def(
        "t",
        [](const py::object& key, const py::args& args, const py::kwargs& kwargs) {
            interop::require_str(key, "key");
            return current_catalogue().attr("t")(key, *args, **kwargs);
        },
        py::arg("key"), "在当前消息目录中查找键并填充参数。");

    m.def(
        "get_language", [] { return current_catalogue().attr("language"); },
        "返回当前消息目录的语言代码。");

    m.def(
        "set_language",
        [m](const py::object& language) {
            interop::require_str(language, "language");
            m.attr("_lingo") = m.attr("Lingo")(language);
        },
        py::arg("language"), "以给定语言代码替换当前消息目录。");

    m.attr("_lingo") = m.attr("Lingo")();
}
