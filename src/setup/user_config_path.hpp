// `get_user_config_path` on the interpreter: one function, offered by the default `config`
// module and by the configuration wizard. Binding code only.
#pragma once

#include "interop/interop.hpp"

namespace setup {

// The path of the per-user settings file, a `pathlib.Path`; its folder (with any missing parent)
// is created on every call, the file never. A folder that cannot be created raises the host's
// OSError.
py::object user_config_path();

// Adds `user_config_path` to `module` as `get_user_config_path`.
void def_user_config_path(py::module_& module);

}  // namespace setup
