// The language chosen from ZEVO_LANG, on the interpreter: by the catalogue at load, and by a
// module's main program before anything else. Binding code only.
#pragma once

#include "interop/interop.hpp"

#include <string_view>

#include "catalogue/language.hpp"

namespace catalogue {

// "zh" or "en" for a ZEVO_LANG value, lower-cased as the host does it.
inline py::str language_for(const py::object& setting) {
    std::string lowered = py::str(setting.attr("lower")());
    std::string_view code = language_for_setting(lowered);
    return py::str(code.data(), code.size());
}

// The current ZEVO_LANG setting, "en" when unset.
inline py::object zevo_lang_setting() {
    return py::module_::import("os").attr("environ").attr("get")(
        "ZEVO_LANG", py::str(kDefaultSetting.data(), kDefaultSetting.size()));
}

// As a main-program block that starts with `import os` and `from lingo import set_language`:
// binds those names in `module`, keeps ZEVO_LANG ("en" when unset) as the module's `lang`, and
// switches the catalogue to "zh" for "zh", "zh-cn" or "zh_tw" in any letter case, else to "en".
inline void choose_language_for_main(py::module_ module) {
    module.attr("os") = py::module_::import("os");
    module.attr("set_language") = interop::import_from("lingo", "set_language");
    py::object setting = zevo_lang_setting();
    module.attr("lang") = setting;
    module.attr("set_language")(language_for(setting));
}

}  // namespace catalogue
