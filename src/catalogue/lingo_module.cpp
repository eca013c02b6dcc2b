/*
 * Exposes the message catalogue to the interpreter: a `Lingo` class holds a language code and, on
 * first use of its `translations` property, imports the English and Chinese table modules into one
 * dict keyed by code. `get` picks the table for the instance's language and looks a key up, and
 * `t` fills the text `get` returns. The module keeps one current instance in its `_lingo` global,
 * made at import from ZEVO_LANG. The module-level `t` and `get_language` read that global on each
 * call, and `set_language` replaces it with a new instance.
 */
#include "interop/interop.hpp"

#include "catalogue/language_binding.hpp"

namespace {

// Holds the module object, so the free functions below can read and replace its globals (`_lingo`,
// `Lingo`) after import.
interop::ModuleGlobals g_module;

// One table module to import: its name, the code its table is stored under, and the line printed
// when the import fails.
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
    try {
        return interop::import_from(module, "translations");
    } catch (py::error_already_set& e) {
        // Only an import failure is absorbed; any other error reaches the caller.
        if (e.matches(PyExc_ImportError)) return {};
        throw;
    }
}

// -- Lingo ------------------------------------------------------------------------------------

void lingo_init(const py::object& self, const py::object& language) {
    interop::require_optional_str(language, "language");
    self.attr("language") =
        language.is_none() ? py::object(catalogue::language_for(catalogue::zevo_lang_setting()))
                           : language;
    self.attr("_translations") = py::none();
}

// Binds both tables on first use; a table that cannot be imported becomes an empty mapping.
py::object lingo_translations(const py::object& self) {
    py::object loaded = self.attr("_translations");
    if (!loaded.is_none()) return loaded;
    py::dict tables;
    // The dict is cached before the imports run, so every later call returns this same dict.
    self.attr("_translations") = tables;
    for (const TableModule& source : kTableModules) {
        py::object table = import_table(source.module);
        if (!table) {
            interop::print(source.warning);
            table = py::dict();
        }
        tables[source.code] = table;
    }
    return tables;
}

py::object lingo_get(const py::object& self, const py::object& key) {
    interop::require_str(key, "key");
    py::object tables = self.attr("translations");
    py::object language = self.attr("language");
    // A code with no table falls back to the English one: for Lingo("fr"), `get` reads
    // tables["en"].
    py::object table = tables.contains(language) ? tables[language] : tables["en"];
    // No fall-back to another language: a key this table lacks comes back as itself.
    return table.contains(key) ? py::object(table[key]) : key;
}

py::object lingo_t(const py::object& self, const py::object& key, const py::args& args,
                   const py::kwargs& kwargs) {
    interop::require_str(key, "key");
    py::object value = self.attr("get")(key);
    // A list-valued entry is returned as it is, with no filling.
    if (PyList_Check(value.ptr())) return value;
    // All or nothing: a text the values cannot fill comes back as stored.
    return interop::fill_text(value, args, kwargs);
}

py::object current_catalogue() { return g_module.get("_lingo"); }

}  // namespace

PYBIND11_MODULE(lingo, m) {
    g_module.bind(m);
    py::options options;
    // Each docstring below begins with its own signature line, ended by the "--" marker, in place
    // of a generated one.
    options.disable_function_signatures();
    m.doc() = "消息目录与语言选择：按键查找当前语言的文本并填入参数。";

    py::object lingo =
        interop::plain_class(m, "Lingo", "消息目录：保存语言代码，首次查找时加载中英文消息表。");
    interop::def_method(lingo, "__init__",
                        "__init__(self, language=None)\n--\n\n"
                        "创建消息目录；language 为 None 时由环境变量 ZEVO_LANG 决定。",
                        &lingo_init, py::arg("self"), py::arg("language") = py::none());
    lingo.attr("translations") =
        py::module_::import("builtins")
            .attr("property")(interop::native_function(
                m.attr("__name__").cast<std::string>(), "Lingo", "translations",
                "语言代码到消息表的映射，首次使用时加载。", py::cpp_function(&lingo_translations)));
    interop::def_method(
        lingo, "get", "get(self, key)\n--\n\n返回键在本目录语言中的原始值；没有该键时返回键本身。",
        &lingo_get, py::arg("self"), py::arg("key"));
    interop::def_method(
        lingo, "t",
        "t(self, key, *args, **kwargs)\n--\n\n返回键对应的文本，并用位置参数和关键字参数填充。",
        &lingo_t, py::arg("self"), py::arg("key"));
    m.attr("Lingo") = lingo;

    m.def(
        "t",
        [](const py::object& key, const py::args& args, const py::kwargs& kwargs) {
            interop::require_str(key, "key");
            return current_catalogue().attr("t")(key, *args, **kwargs);
        },
        py::arg("key"), "t(key, *args, **kwargs)\n--\n\n在当前消息目录中查找键并填充参数。");
    m.def(
        "get_language", [] { return current_catalogue().attr("language"); },
        "get_language()\n--\n\n返回当前消息目录的语言代码。");
    m.def(
        "set_language",
        [](const py::object& language) {
            interop::require_str(language, "language");
            // The new catalogue is built through the module's `Lingo`, so it loads its tables
            // again on first use.
            g_module.set("_lingo", g_module.get("Lingo")(language));
        },
        py::arg("language"), "set_language(language)\n--\n\n以给定语言代码替换当前消息目录。");

    m.attr("_lingo") = lingo();
}
