// The language choice that a module's main program makes before anything else.
#pragma once

#include "interop/interop.hpp"

#include <string_view>

#include "catalogue/language.hpp"

namespace catalogue {

// As a main-program block that starts with `import os` and `from lingo import set_language`:
// binds those names in `module`, keeps ZEVO_LANG ("en" when unset) as the module's `lang`, and
// switches the catalogue to "zh" for "zh", "zh-cn" or "zh_tw" in any letter case, else to "en".
inline void choose_language_for_main(py::module_ module) {
    module.attr("os") = py::module_::import("os");
    module.attr("set_language") = interop::import_from("lingo", "set_language");
    py::object setting = module.attr("os").attr("environ").attr("get")(
        "ZEVO_LANG", py::str(kDefaultSetting.data(), kDefaultSetting.size()));
    module.attr("lang") = setting;
    // lower() of any text, as the host does it, before the comparison.
    std::string lowered = py::str(setting.attr("lower")());
    std::string_view code = language_for_setting(lowered);
    module.attr("set_language")(py::str(code.data(), code.size()));
}

}  // namespace catalogue
